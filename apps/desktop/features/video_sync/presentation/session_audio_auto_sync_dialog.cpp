/*
 * Opens the sync details dialog for a session recording and wires it to a view model made for that
 * track. A second request finds the open dialog by object name and trackId and raises it.
 * Otherwise the view model, the notice line and its subscription go into one shared holder, which
 * the dialog's callbacks keep alive. Each change of the model rewrites the notice through
 * sessionAudioAutoSyncNotice.
 */
#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_dialog.h"

#include "apps/desktop/app/first_paint_watcher.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/held_catalogue.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

namespace quintrel {

namespace {

// What the open dialog holds: its view model and the line it shows under the status.
struct SessionAudioSyncDetails {
    std::shared_ptr<SessionAudioAutoSyncViewModel> model;
    SessionVideoSyncNotice notice;
    // Declared last so that it is destroyed first, before the notice and the model its listener
    // reads.
    Subscription noticeFollows;
};

} // namespace

std::optional<QString> sessionAudioAutoSyncNotice(std::optional<SessionVideoAutoSyncRunResult> result, bool applyFailed,
                                                  const AppLocalizations &l10n)
{
    // A failed apply outranks the run's result, so a run that found a place still reports the
    // error.
    if (applyFailed)
        return l10n.sessionAudioError();
    if (!result)
        return std::nullopt;
    switch (*result) {
    case SessionVideoAutoSyncRunResult::applied: return l10n.videoSyncAutoDetected();
    case SessionVideoAutoSyncRunResult::found: return l10n.videoSyncMethodFoundApplyHint();
    case SessionVideoAutoSyncRunResult::notFound: return l10n.sessionAudioAutoSyncNotFound();
    case SessionVideoAutoSyncRunResult::failed: return l10n.videoSyncAutoFailed();
    // These outcomes give no line, the same as no run at all.
    case SessionVideoAutoSyncRunResult::confirmed:
    case SessionVideoAutoSyncRunResult::superseded:
    case SessionVideoAutoSyncRunResult::unavailable: break;
    }
    return std::nullopt;
}

void showSessionAudioAutoSyncDialog(QWidget *page, SessionAudioRecordingSync &audio, const QString &trackId,
                                    const AppLocalizations &l10n, bool runOnOpen, ScreenWakeLock *wakeLock)
{
    if (!page)
        return;
    const QString name = QStringLiteral("session-audio-auto-sync");
    for (auto *open : page->findChildren<SessionVideoSyncDetailsDialog *>(name, Qt::FindDirectChildrenOnly)) {
        if (open->property("trackId").toString() != trackId)
            continue;
        open->raise();
        open->activateWindow();
        auto *run = open->findChild<QPushButton *>(QStringLiteral("sync-detect-auto"));
        // Going through the button keeps its own rules: while it is hidden or disabled, no run
        // starts.
        if (runOnOpen && run && run->isVisibleTo(open) && run->isEnabled())
            run->click();
        return;
    }
    // Checked after the search above, so an open dialog is still raised when its recording is
    // gone, but no new one is made.
    if (!audio.recordingOf(trackId))
        return;
    auto held = std::make_shared<SessionAudioSyncDetails>();
    held->model = std::make_shared<SessionAudioAutoSyncViewModel>(audio, trackId);
    // The listener takes a plain pointer because a shared one would form a ring: the holder owns
    // the model, the model its listener, and the listener the holder.
    SessionAudioSyncDetails *details = held.get();
    HeldCatalogue text = l10n;
    held->noticeFollows = held->model->addListener([details, text] {
        details->notice.setText(
            sessionAudioAutoSyncNotice(details->model->lastResult(), details->model->lastApplyFailed(), *text));
    });

    // The inputs keep what the dialog shows alive for as long as it stands.
    SessionVideoSyncDetailsInputs inputs;
    inputs.controller = &held->model->autoSync();
    inputs.methods = SessionAudioAutoSyncViewModel::methods();
    // This copy of the holder keeps the notice alive, which inputs.notice only points to. The
    // other callbacks share just the model, so dropping held here would leave that pointer
    // dangling.
    inputs.statusOf = [held] { return held->model->status(); };
    inputs.onRunAutoSync = [model = held->model] { return model->runAutoSync(); };
    inputs.onRunMethod = [model = held->model](VideoAutoSyncMethod method) { return model->runMethod(method); };
    inputs.notice = &held->notice;
    inputs.onApplyOutcome = [model = held->model](VideoAutoSyncMethodOutcome outcome) {
        return model->applyOutcome(std::move(outcome));
    };
    inputs.onRestoreAuto = [model = held->model] { startDetached(model->restoreAuto()); };
    inputs.gpsDeliveryLagMs = 0;
    inputs.wakeLock = wakeLock;
    auto *dialog = new SessionVideoSyncDetailsDialog(std::move(inputs), l10n, page);
    dialog->setObjectName(name);
    // Read back by the search at the top, which tells the dialogs of different recordings apart by
    // it.
    dialog->setProperty("trackId", trackId);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow(); // the keyboard goes with it, window manager or not
    // The search starts once the dialog stands drawn, so it never opens on a blank frame.
    if (runOnOpen) {
        // Held weakly, so waiting for the first paint does not prolong the model's life; if the
        // dialog closes before that, nothing runs.
        callAfterFirstPaint(*dialog, [model = std::weak_ptr(held->model)] {
            if (const auto alive = model.lock())
                startDetached(alive->runAutoSync());
        });
    }
}

} // namespace quintrel
