/*
 * Copies the title, the status lines and the cancel label out of the given localizations into one
 * record, so the texts keep the language that was current at the call even if the application's
 * language changes afterwards.
 */
#include "apps/desktop/features/export/video_export_labels.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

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
