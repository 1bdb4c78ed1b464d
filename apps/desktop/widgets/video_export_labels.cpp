/*
 * Turns export metadata into the localized texts shown for a job. The target is named by the first
 * check that matches, and the public function then wraps that name when an intro title leads the
 * export. The job texts are built separately, from the localizations alone.
 */
#include "apps/desktop/widgets/video_export_labels.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

namespace {

QString exportedTargetLabel(const AppLocalizations &l10n, const SessionVideoExportJobMetadata &metadata)
{
    // A lap target without a number falls through to the range and timed-laps checks, and reads as
    // the whole video if neither matches.
    if (metadata.targetType == SessionVideoExportTargetType::lap && metadata.lapNumber)
        return l10n.backgroundTaskLap(*metadata.lapNumber);
    if (metadata.targetType == SessionVideoExportTargetType::optimalLap)
        return metadata.isDayOptimal() ? l10n.dayVideoExportUnitDayOptimal() : l10n.analysisOptimalLap();
    if (const std::optional<SessionVideoExportLapRange> range = metadata.lapRange())
        return l10n.backgroundTaskLapRange(range->firstLapNumber(), range->lastLapNumber());
    if (metadata.isTimedLapsOnly())
        return l10n.videoExportTargetTimedLaps();
    return l10n.backgroundTaskWholeVideo();
}

} // namespace

QString videoExportTargetLabel(const AppLocalizations &l10n, const std::optional<SessionVideoExportJobMetadata> &metadata)
{
    // Returns before the intro check, so missing metadata never gets the intro wording.
    if (!metadata)
        return l10n.backgroundTaskWholeVideo();
    const QString label = exportedTargetLabel(l10n, *metadata);
    return metadata->startsWithIntroTitle() ? l10n.backgroundTaskWithIntroTitle(label) : label;
}

// Each text is fetched here, in the language of the given localizations, so changing language
// later needs a new call.
SessionVideoExportJobText buildVideoExportJobText(const AppLocalizations &l10n)
{
    SessionVideoExportJobText text;
    text.title = l10n.videoExport();
    text.subtitle = l10n.videoExportPreparingStatus();
    text.queuedSubtitle = l10n.videoExportQueued();
    text.renderingSubtitle = l10n.videoExportRenderingStatus();
    text.savingToPhotosSubtitle = l10n.videoExportSavingToPhotosStatus();
    text.completedSubtitle = l10n.videoExportComplete();
    text.failedSubtitle = l10n.videoExportFailed();
    text.cancelledSubtitle = l10n.videoExportCancelled();
    text.cancelActionLabel = l10n.cancelVideoExport();
    text.pausedSubtitle = l10n.videoExportPaused();
    return text;
}

} // namespace quintrel
