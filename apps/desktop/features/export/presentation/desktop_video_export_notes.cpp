/*
 * Turns the reason an export is blocked into one localized sentence. The blocker picks the branch;
 * within a branch the first matching detail wins, so the order of the tests is the priority. For a
 * missing source, an exact reason comes before the drive's name, and the unnamed drive is the
 * fallback. For an uncovered target, the optimal scope comes before the lap flags.
 */
#include "apps/desktop/features/export/presentation/desktop_video_export_notes.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

QString desktopVideoExportBlockerText(const AppLocalizations &l10n, DesktopExportCheckBlocker blocker,
    const std::optional<DesktopExportFootageUnavailability> &unavailability,
    std::optional<DesktopOptimalExportScope> optimalScope, DesktopVideoExportBlockerFlags flags)
{
    using Reason = DesktopExportFootageUnavailability::Reason;
    switch (blocker) {
    case DesktopExportCheckBlocker::noLinkedFootage:
        return l10n.desktopSessionVideoNotImported();
    // Without unavailability details the three tests fail and the text blames a disconnected
    // drive.
    case DesktopExportCheckBlocker::sourceFileMissing:
        if (unavailability && unavailability->reason == Reason::fileMissing)
            return l10n.desktopVideoFootageNotFound();
        if (unavailability && unavailability->reason == Reason::permissionDenied)
            return l10n.desktopVideoFootageAccessNeeded();
        if (unavailability && unavailability->volumeLabel)
            return l10n.desktopVideoNamedDriveDisconnected(*unavailability->volumeLabel);
        return l10n.desktopVideoDriveDisconnected();
    case DesktopExportCheckBlocker::targetNotCovered:
        // An empty scope equals neither value, so an ordinary export goes on to the flags.
        if (optimalScope == DesktopOptimalExportScope::sessionOptimal)
            return l10n.videoOptimalLapVideoUnavailable();
        if (optimalScope == DesktopOptimalExportScope::dayOptimal)
            return l10n.dayVideoExportDayOptimalNoFootage();
        if (flags.lapSelected)
            return l10n.videoExportLapUnavailable();
        if (flags.lapRangeSelected)
            return l10n.videoExportLapRangeUnavailable();
        if (flags.timedLapsOnly)
            return l10n.videoExportTimedLapsUnavailable();
        return l10n.videoExportSourceMissing();
    case DesktopExportCheckBlocker::optimalLapUnavailable:
        return l10n.dayVideoExportDayOptimalUnavailable();
    }
    // Reached when the value matches none of the cases, so the caller still gets a text.
    return l10n.videoExportSourceMissing();
}

} // namespace quintrel
