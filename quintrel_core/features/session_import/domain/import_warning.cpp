#include "quintrel_core/features/session_import/domain/import_warning.h"

namespace quintrel {

QString importWarningText(const ImportWarning &warning)
{
    const qint64 n = warning.count.value_or(0);
    const QString detail = warning.detail.value_or(QString());
    switch (warning.kind) {
    case ImportWarningKind::unrecognisedFile:
        return QStringLiteral("Unrecognised file: ") + detail;
    case ImportWarningKind::noGpsData:
        return QStringLiteral("No GPS data in ") + detail;
    case ImportWarningKind::negativeTimestampsClamped:
        return QStringLiteral("Some samples had negative timestamps and were moved to the session start.");
    case ImportWarningKind::overlappingSamplesMerged:
        return QStringLiteral("Overlapping samples sharing a timestamp were merged.");
    case ImportWarningKind::gpxTimingApproximate:
        return QStringLiteral("The GPX file had no timestamps; lap timing is approximate.");
    case ImportWarningKind::lapCountFromSummary:
        return QStringLiteral("Laps read from ") + detail + QStringLiteral(": ") + QString::number(n);
    case ImportWarningKind::extraFilesIgnored:
        return QStringLiteral("Files not used by this import: ") + detail;
    case ImportWarningKind::accelAxesInverted:
        return QStringLiteral("The file's g-force axes were inverted and have been corrected against the GPS data.");
    case ImportWarningKind::accelChannelsDropped:
        return QStringLiteral("The file's g-force data did not match the car's motion and was left out.");
    case ImportWarningKind::extraChannelsDropped:
        return n == 1 ? QStringLiteral("1 extra channel in the file was not imported.")
                      : QString::number(n) + QStringLiteral(" extra channels in the file were not imported.");
    case ImportWarningKind::mappedValuesOutOfRange:
        return n == 1 ? QStringLiteral("1 reading outside the plausible range for its channel was skipped.")
                      : QString::number(n)
                + QStringLiteral(" readings outside the plausible range for their channel were skipped.");
    }
    return QString();
}

} // namespace quintrel
