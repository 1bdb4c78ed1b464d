/*
 * Gives each warning kind a fixed name, spelled like its enumerator, and falls back to "unknown"
 * for a value outside the enumeration.
 */
#include "quintrel_core/features/session_import/domain/import_warning.h"

namespace quintrel {

QString importWarningKindName(ImportWarningKind kind)
{
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a kind added without a name. The names are separate literals: renaming an enumerator leaves
    // the text that is written unchanged.
    switch (kind) {
    case ImportWarningKind::unrecognisedFile:
        return QStringLiteral("unrecognisedFile");
    case ImportWarningKind::noGpsData:
        return QStringLiteral("noGpsData");
    case ImportWarningKind::negativeTimestampsClamped:
        return QStringLiteral("negativeTimestampsClamped");
    case ImportWarningKind::overlappingSamplesMerged:
        return QStringLiteral("overlappingSamplesMerged");
    case ImportWarningKind::gpxTimingApproximate:
        return QStringLiteral("gpxTimingApproximate");
    case ImportWarningKind::lapCountFromSummary:
        return QStringLiteral("lapCountFromSummary");
    case ImportWarningKind::extraFilesIgnored:
        return QStringLiteral("extraFilesIgnored");
    case ImportWarningKind::accelAxesInverted:
        return QStringLiteral("accelAxesInverted");
    case ImportWarningKind::accelChannelsDropped:
        return QStringLiteral("accelChannelsDropped");
    case ImportWarningKind::extraChannelsDropped:
        return QStringLiteral("extraChannelsDropped");
    case ImportWarningKind::mappedValuesOutOfRange:
        return QStringLiteral("mappedValuesOutOfRange");
    case ImportWarningKind::gpxWholeSecondTimes:
        return QStringLiteral("gpxWholeSecondTimes");
    case ImportWarningKind::archiveLapsBeyondData:
        return QStringLiteral("archiveLapsBeyondData");
    case ImportWarningKind::fileTooLarge:
        return QStringLiteral("fileTooLarge");
    case ImportWarningKind::clockSteppedBack:
        return QStringLiteral("clockSteppedBack");
    }
    // Reached only by a number cast to the kind that matches no enumerator: clockSteppedBack is
    // 14, so 15 ends here.
    return QStringLiteral("unknown");
}

} // namespace quintrel
