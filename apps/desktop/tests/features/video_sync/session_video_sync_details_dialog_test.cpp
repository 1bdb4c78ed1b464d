/*
 * These tests check how auto-sync results are worded and how the details dialog follows a
 * controller while a run is in progress. DetailsFixture joins a real controller to a detect
 * callback that parks each call in a queue, so a test decides when progress arrives and when the
 * run ends. Button presses reach callbacks that write to a log, and the run-all callback also
 * starts the controller. The dialog reads status, clock error and sync source through functions,
 * while notice and controller changes must show up in a dialog that is already open. Rows may be
 * rebuilt on a change, so lookups first flush widgets waiting for deletion.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"

#include "apps/desktop/tests/features/video_sync/video_sync_test_support.h"
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/platform/screen_wake_lock.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/features/video_sync/started_task.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_l10n/l10n/domain_labels.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <deque>

namespace quintrel {
namespace {

using testing::named;
using M = VideoAutoSyncMethod;

// Builds the outcome of a method that ran and found an offset. Tests vary only the method, the
// offset, whether it was applied and the confidence.
VideoAutoSyncMethodOutcome found(M method, qint64 offsetMs, bool applied, VideoAutoSyncConfidence confidence)
{
    return {method, true, std::nullopt, true, applied, offsetMs, confidence};
}

// Wording and icon depend on confidence and on whether the result was applied. A medium find reads
// "detected but uncertain" with the info icon until it is applied, then plain "detected" with a
// filled check. A high-confidence find that was not applied gets the outlined check.
TEST(SessionVideoSyncDetails, MethodOutcomesReadByWhatTheyFound)
{
    const auto l10n = testing::englishCatalogue();
    const auto text = [&](const VideoAutoSyncMethodOutcome &outcome) {
        return sessionVideoSyncMethodPresentation(outcome, *l10n).text;
    };
    const auto uncertain = found(M::chirp, 1500, false, VideoAutoSyncConfidence::medium);
    EXPECT_EQ(text(uncertain), QStringLiteral("Sync chirp — detected but uncertain (+1.500s)"));
    EXPECT_EQ(sessionVideoSyncMethodPresentation(uncertain, *l10n).icon, QStringLiteral("info"));
    auto applied = uncertain;
    applied.applied = true;
    EXPECT_EQ(text(applied), QStringLiteral("Sync chirp — detected (+1.500s)"));
    EXPECT_EQ(sessionVideoSyncMethodPresentation(applied, *l10n).icon, QStringLiteral("check_circle"));
    EXPECT_EQ(sessionVideoSyncMethodPresentation(found(M::rpm, -40, false, VideoAutoSyncConfidence::high), *l10n).icon,
              QStringLiteral("check_circle_outline"));
    // The capture window is worded as "estimated" even at high confidence. Offsets stay in seconds
    // with three decimals, so -61250 ms reads -61.250s and is not split into minutes.
    EXPECT_EQ(text(found(M::captureWindow, -61250, true, VideoAutoSyncConfidence::high)),
              QStringLiteral("Camera timer — estimated (-61.250s)"));
    EXPECT_EQ(text(VideoAutoSyncMethodOutcome::failed(M::goproGps)), QStringLiteral("GoPro GPS — not detected"));
    // Only some reasons have a sentence of their own. No reason at all and the unsupported reason
    // both fall back to "not available".
    EXPECT_EQ(text(VideoAutoSyncMethodOutcome::unavailable(M::chirp, VideoAutoSyncUnavailableReason::noSlates)),
              QStringLiteral("Sync chirp — no sync tones were recorded in this session"));
    EXPECT_EQ(text(VideoAutoSyncMethodOutcome::unavailable(M::loudness, std::nullopt)),
              QStringLiteral("Loudness match — not available"));
    EXPECT_EQ(text(VideoAutoSyncMethodOutcome::unavailable(M::rpm, VideoAutoSyncUnavailableReason::unsupported)),
              QStringLiteral("Engine revs — not available"));
}

TEST(SessionVideoSyncDetails, LagAndClockWarningAppearOnlyPastTheirThresholds)
{
    const auto l10n = testing::englishCatalogue();
    // A lag of 4 ms is too small to mention and a negative one is never reported. Longer lags are
    // given in seconds in the number format of the language, so 1250 ms is "1,25" in German.
    EXPECT_EQ(sessionVideoSyncGpsDeliveryLagSeconds(4, QStringLiteral("en")), std::nullopt);
    EXPECT_EQ(sessionVideoSyncGpsDeliveryLagSeconds(-120, QStringLiteral("en")), std::nullopt);
    EXPECT_EQ(sessionVideoSyncGpsDeliveryLagSeconds(120, QStringLiteral("en")), QStringLiteral("0.12"));
    EXPECT_EQ(sessionVideoSyncGpsDeliveryLagSeconds(1250, QStringLiteral("de")), QStringLiteral("1,25"));

    EXPECT_EQ(sessionVideoSyncCameraClockWarning(std::nullopt, CameraClockBrand::goPro, *l10n), std::nullopt);
    // The limit of 30000 ms is itself still tolerated and counts in both directions, which is why
    // the negative value is tried here and 30001 below.
    EXPECT_EQ(sessionVideoSyncCameraClockWarning(SessionVideoClockError {-30000}, CameraClockBrand::goPro, *l10n),
              std::nullopt);
    // A missing brand is treated as CameraClockBrand::other, so the expected text is built from
    // the advice for that brand.
    const auto warning =
        sessionVideoSyncCameraClockWarning(SessionVideoClockError {30001}, std::nullopt, *l10n);
    ASSERT_TRUE(warning);
    const auto advice = cameraClockAdvice(SessionVideoClockError {30001}, CameraClockBrand::other, *l10n);
    EXPECT_EQ(*warning, advice.problem + QLatin1Char(' ') + advice.fix);
}

// A dialog over a real controller whose detect and apply calls wait for the test.
struct DetailsFixture {
    // One detect call held open by the test: progress reports on single methods, only names the
    // method asked for or is empty for a full run, and answer ends the run.
    struct DetectCall {
        SessionVideoAutoSyncProgress progress;
        std::optional<M> only;
        SharedPromise<std::optional<VideoAutoSyncBreakdown>> answer;
    };

    DetailsFixture()
    {
        configure(std::nullopt, std::nullopt, 0);
    }

    // Replaces the controller's selection, using one source for both the detected and the stored
    // value. It may be called while a dialog is open, and the dialog must then follow.
    void configure(std::optional<qint64> detected, std::optional<QString> source, qint64 working,
                   VideoAutoSyncMethodSet available = {M::chirp, M::goproGps, M::rpm, M::captureWindow, M::phoneClock})
    {
        controller.configureSelection({.availableMethods = available, .detectedOffsetMs = detected,
                                       .detectedSource = source, .groupId = QStringLiteral("g1"),
                                       .storedSource = source, .workingOffsetMs = working});
    }

    // The dialog keeps pointers and callbacks into this fixture, so it has to be destroyed first.
    // Declaring it after the fixture in a test ensures that.
    std::unique_ptr<SessionVideoSyncDetailsDialog> open(int lagMs = 0,
                                                        std::function<std::optional<QString>()> syncSourceOf = {})
    {
        SessionVideoSyncDetailsInputs inputs;
        inputs.controller = &controller;
        inputs.methods = {M::chirp, M::goproGps, M::rpm, M::captureWindow, M::phoneClock};
        inputs.statusOf = [] { return SessionVideoSyncStatus::autoChirp; };
        // This one runs the controller and so ends in the detect queue. The single-method callback
        // below only writes to the log and starts nothing.
        inputs.onRunAutoSync = [this]() -> QCoro::Task<> {
            calls << QStringLiteral("runAll");
            co_await controller.run();
        };
        inputs.onRunMethod = [this](M method) -> QCoro::Task<> {
            calls << QStringLiteral("run:") + videoAutoSyncMethodName(method);
            co_return;
        };
        inputs.notice = &notice;
        inputs.onApplyOutcome = [this](VideoAutoSyncMethodOutcome outcome) -> QCoro::Task<> {
            calls << QStringLiteral("apply:%1").arg(outcome.offsetMs.value_or(0));
            co_return;
        };
        inputs.onRestoreAuto = [this] { calls << QStringLiteral("restore"); };
        // Reads the fixture's member at the time of the call, so a test can set the error just
        // before opening a dialog.
        inputs.clockErrorOf = [this] { return clockError; };
        inputs.gpsDeliveryLagMs = lagMs;
        inputs.syncSourceOf = std::move(syncSourceOf);
        inputs.wakeLock = &wakeLock;
        auto dialog = std::make_unique<SessionVideoSyncDetailsDialog>(std::move(inputs), *l10n);
        dialog->show();
        return dialog;
    }

    QString rowText(QWidget &dialog, M method) const
    {
        // Rows replaced during an update may still be children of the dialog until their deferred
        // deletion is carried out. Without this flush findChild could return an old row of the
        // same name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("sync-method-text-") + videoAutoSyncMethodName(method));
        return label ? label->text() : QStringLiteral("(no row)");
    }

    template <typename W = QWidget>
    static W *shown(QWidget &dialog, const QString &name)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *widget = dialog.findChild<W *>(name);
        // isVisibleTo ignores whether the dialog itself is on screen and looks only at what is
        // hidden inside it. A hidden widget and a missing one both come back as null.
        return widget && widget->isVisibleTo(&dialog) ? widget : nullptr;
    }

    std::unique_ptr<AppLocalizations> l10n = testing::englishCatalogue();
    testing::LoggingTestScope logs;
    // A deque keeps references to its entries valid when more calls are appended at the end.
    std::deque<DetectCall> detects;
    QStringList calls;
    SessionVideoSyncNotice notice;
    std::optional<SessionVideoClockError> clockError;
    // The backend does nothing, so holds are counted without touching the machine's real power
    // settings.
    ScreenWakeLock wakeLock {std::make_unique<NoopScreenWakeLockBackend>()};
    // Declared last because its detect callback uses the members above; it is therefore also
    // destroyed before them. The first callback answers true at once, and only detection waits for
    // the test.
    SessionVideoAutoSyncController controller {
        [](QString, qint64, QString) -> QCoro::Task<bool> { co_return true; },
        [this](QString, SessionVideoAutoSyncProgress progress, VideoAutoSyncMode,
               std::optional<M> only) -> QCoro::Task<std::optional<VideoAutoSyncBreakdown>> {
            detects.push_back({std::move(progress), only, {}});
            // The future is taken before the wait and kept in the coroutine, so the waiting call
            // no longer depends on its queue entry.
            auto future = detects.back().answer.future();
            co_return co_await future;
        }};
};

// Whether Apply is offered depends on comparing the found offset with the working one. At 1500 and
// 1500 the result is already in effect, so both Apply and Restore are absent; at 1500 and 900 both
// appear.
TEST(SessionVideoSyncDetailsDialog, ApplyIsOfferedUnlessTheResultIsAlreadyInEffect)
{
    DetailsFixture f;
    f.configure(1500, QStringLiteral("chirp"), 1500);
    auto dialog = f.open();
    EXPECT_EQ(f.rowText(*dialog, M::chirp), QStringLiteral("Sync chirp — detected (+1.500s)"));
    EXPECT_EQ(DetailsFixture::shown(*dialog, QStringLiteral("sync-method-apply-chirp")), nullptr);
    EXPECT_EQ(DetailsFixture::shown(*dialog, QStringLiteral("sync-restore-auto")), nullptr);
    EXPECT_EQ(f.rowText(*dialog, M::goproGps), QStringLiteral("GoPro GPS — not run"));

    // The same find at another working offset can be applied again, and restored.
    f.configure(1500, QStringLiteral("chirp"), 900);
    // Looked up only after the selection has changed, since the earlier lookup had nothing to
    // return.
    auto *apply = DetailsFixture::shown<QPushButton>(*dialog, QStringLiteral("sync-method-apply-chirp"));
    ASSERT_NE(apply, nullptr);
    apply->click();
    DetailsFixture::shown<QPushButton>(*dialog, QStringLiteral("sync-restore-auto"))->click();
    EXPECT_EQ(f.calls, (QStringList {"apply:1500", "restore"}));

    // Run-alone buttons for offered methods, never for the phone clock.
    EXPECT_NE(DetailsFixture::shown(*dialog, QStringLiteral("sync-method-run-rpm")), nullptr);
    // The phone clock still has a row for its result, but no button to run it.
    EXPECT_NE(DetailsFixture::shown(*dialog, QStringLiteral("sync-method-row-phoneClock")), nullptr);
    EXPECT_EQ(DetailsFixture::shown(*dialog, QStringLiteral("sync-method-run-phoneClock")), nullptr);
    DetailsFixture::shown<QToolButton>(*dialog, QStringLiteral("sync-method-run-rpm"))->click();
    EXPECT_EQ(f.calls.back(), QStringLiteral("run:rpm"));
    testing::keepWidgetShot(*dialog, QStringLiteral("sync_details_found"));
}

TEST(SessionVideoSyncDetailsDialog, FollowsARunLiveAndHoldsTheScreenAwake)
{
    DetailsFixture f;
    auto dialog = f.open();
    // The hold is registered under the dialog's own address, so the test asks about that holder
    // and not just about any hold.
    EXPECT_TRUE(f.wakeLock.isHeld(dialog.get()));
    auto *detect = DetailsFixture::shown<QPushButton>(*dialog, QStringLiteral("sync-detect-auto"));
    ASSERT_NE(detect, nullptr);
    detect->click();
    // The click reaches the detect callback before it returns, so no event loop is needed before
    // looking at the queue.
    ASSERT_EQ(f.detects.size(), 1u);
    EXPECT_EQ(f.calls, QStringList {"runAll"});
    EXPECT_FALSE(detect->isEnabled());
    EXPECT_TRUE(detect->text().isEmpty()); // the ring stands in

    // Progress without an outcome means the method has started; the later call with an outcome
    // means it has finished. The run as a whole stays open until answer is set.
    f.detects.front().progress(M::chirp, std::nullopt);
    EXPECT_EQ(f.rowText(*dialog, M::chirp), QStringLiteral("Sync chirp — analysing…"));
    // A run in progress blocks the single-method buttons of the other rows too, so two runs cannot
    // overlap from this dialog.
    EXPECT_FALSE(DetailsFixture::shown<QToolButton>(*dialog, QStringLiteral("sync-method-run-rpm"))->isEnabled());
    const auto chirp = found(M::chirp, 2000, false, VideoAutoSyncConfidence::medium);
    f.detects.front().progress(M::chirp, chirp);
    EXPECT_EQ(f.rowText(*dialog, M::chirp), QStringLiteral("Sync chirp — detected but uncertain (+2.000s)"));
    EXPECT_EQ(DetailsFixture::shown(*dialog, QStringLiteral("sync-method-apply-chirp")), nullptr); // still running
    testing::keepWidgetShot(*dialog, QStringLiteral("sync_details_running"));

    // Setting the answer resumes the waiting controller at once, so the button and the Apply offer
    // can be checked on the next lines.
    f.detects.front().answer.setValue(VideoAutoSyncBreakdown {{chirp}, std::nullopt});
    EXPECT_TRUE(detect->isEnabled());
    EXPECT_EQ(detect->text(), QStringLiteral("Run auto-sync"));
    EXPECT_NE(DetailsFixture::shown(*dialog, QStringLiteral("sync-method-apply-chirp")), nullptr);

    dialog->close();
    // Closing must release the hold by itself, since the dialog object is still alive at this
    // point.
    EXPECT_FALSE(f.wakeLock.isHeld(dialog.get()));
    EXPECT_EQ(f.wakeLock.holderCountForTesting(), 0);
}

TEST(SessionVideoSyncDetailsDialog, ShowsNoticeLagAndClockLinesWhenTheyHoldSomething)
{
    DetailsFixture f;
    // Collects the names in a fixed order, so one comparison shows both which lines are present
    // and which are not.
    const auto lines = [](QWidget &dialog) {
        QStringList shown;
        for (const char *name : {"sync-log-notice", "sync-camera-clock-warning", "sync-gps-delivery-lag",
                                 "sync-gps-delivery-lag-realign"}) {
            if (DetailsFixture::shown(dialog, QString::fromLatin1(name)))
                shown << QString::fromLatin1(name);
        }
        return shown;
    };
    // A lag of 4 ms, an empty notice and no clock error leave all the optional lines hidden, while
    // the status line remains.
    auto quiet = f.open(4, [] { return std::optional<QString>(QStringLiteral("manual")); });
    EXPECT_EQ(lines(*quiet), QStringList {});
    EXPECT_EQ(named<QLabel>(*quiet, "sync-details-status")->text(), QStringLiteral("Auto"));

    // One hour is 3600000 ms, far past the limit of 30000, so the warning must appear.
    f.clockError = SessionVideoClockError {-3600000, SessionVideoClockErrorKind::timeZone};
    auto full = f.open(120, [] { return std::optional<QString>(QStringLiteral("goproGps")); });
    // Set after the dialog was opened, so the line shows that the notice is followed live.
    f.notice.setText(QStringLiteral("Auto-sync found and applied."));
    EXPECT_EQ(lines(*full), (QStringList {"sync-log-notice", "sync-camera-clock-warning", "sync-gps-delivery-lag",
                                          "sync-gps-delivery-lag-realign"}));
    EXPECT_TRUE(named<QLabel>(*full, "sync-gps-delivery-lag")->text().contains(QStringLiteral("GPS shown 0.12 s earlier")));
    testing::keepWidgetShot(*full, QStringLiteral("sync_details_lines"));

    // The lag is again 120 ms, but the sync source is the chirp. The lag line stays and the
    // realign line goes, as that one depends on the GPS being the source.
    auto chirpAligned = f.open(120, [] { return std::optional<QString>(QStringLiteral("chirp")); });
    EXPECT_EQ(lines(*chirpAligned), (QStringList {"sync-log-notice", "sync-camera-clock-warning", "sync-gps-delivery-lag"}));
}

TEST(SessionVideoSyncDetailsDialog, PhoneClipExplainsWhySoundIsNotUsed)
{
    DetailsFixture f;
    auto dialog = f.open();
    // Starts from an empty queue so that front() is certain to be the call made by the run below.
    f.detects.clear();
    // Started directly on the controller instead of through a button, so the open dialog has to
    // pick up the run by listening to the controller.
    testing::Started run(f.controller.run(M::chirp));
    ASSERT_EQ(f.detects.size(), 1u);
    const auto notUsed =
        VideoAutoSyncMethodOutcome::unavailable(M::chirp, VideoAutoSyncUnavailableReason::phoneClipPlacedAtFirstFrame);
    f.detects.front().progress(M::chirp, notUsed);
    f.detects.front().answer.setValue(VideoAutoSyncBreakdown {{notUsed}, std::nullopt});
    // The answer has already been set, so the task is finished and its result can be taken here.
    run.value();
    EXPECT_EQ(f.rowText(*dialog, M::chirp), QStringLiteral("Sync chirp — not used for this phone’s own video"));
    auto *why = DetailsFixture::shown<QToolButton>(*dialog, QStringLiteral("sync-method-why-chirp"));
    ASSERT_NE(why, nullptr);
    why->click();
    // The explanation is a child of the dialog and opens without blocking the click, otherwise the
    // test could not go on to inspect it.
    auto *explanation = dialog->findChild<QDialog *>(QStringLiteral("sync-phone-clip-sound-explanation"));
    ASSERT_NE(explanation, nullptr);
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_TRUE(named<QLabel>(*explanation, "sync-phone-clip-sound-explanation-body")
                    ->text()
                    .startsWith(QStringLiteral("This video was recorded by this phone.")));
}

} // namespace
} // namespace quintrel
