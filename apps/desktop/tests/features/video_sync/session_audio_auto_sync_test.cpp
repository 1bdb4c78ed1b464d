/*
 * Runs the audio auto sync view model and its dialog against a scripted recording source. A run
 * queues its request in the source and waits there; the test reports progress through the queued
 * callback and then answers, which lets the run finish. Applying a result goes back to the source,
 * which stores a changed recording and notifies its listeners, and the view model and dialog
 * follow from that notice. The first tests read the view model's state, the later ones drive the
 * dialog by key and mouse and check focus and lifetime.
 */
#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_dialog.h"
#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_view_model.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"

#include "apps/desktop/tests/features/video_sync/video_sync_test_support.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/features/video_sync/started_task.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>

namespace quintrel {
namespace {

using M = VideoAutoSyncMethod;
using R = VideoAutoSyncUnavailableReason;
using testing::runTask;

// Builds a find that is not in effect. A test that plays a run which applied its result sets the
// applied flag itself.
VideoAutoSyncMethodOutcome foundAt(M method, qint64 offsetMs, VideoAutoSyncConfidence confidence)
{
    return {method, true, std::nullopt, true, false, offsetMs, confidence};
}

// A ten-minute recording that its clock placed at 60 s. The working and automatic offsets are
// equal, so it starts with an automatic place in effect. Track fields are in microseconds and the
// sync controller in milliseconds, so 60'000'000 here is 60'000 there.
SessionAudioTrack helmetRecording()
{
    SessionAudioTrackFields f;
    f.id = QStringLiteral("t1");
    f.label = QStringLiteral("Helmet mic");
    f.fingerprint = QStringLiteral("fp");
    f.durationUs = 600'000'000;
    f.mapping = AudioTimeMapping{60'000'000};
    f.syncSource = QStringLiteral("recordingClock");
    f.autoOffsetUs = 60'000'000;
    f.autoSyncSource = QStringLiteral("recordingClock");
    return SessionAudioTrack(f);
}

// The session's audio as the test scripts it: runs wait for the test's answer; applies store
// the recording at once.
class ScriptedRecordingSync final : public ChangeNotifier, public SessionAudioRecordingSync {
public:
    // One waiting run. An empty method means that all of them were asked for, the progress
    // callback is the run's own, and fulfilling the promise resumes it.
    struct DetectCall {
        std::optional<M> only;
        SessionVideoAutoSyncProgress progress;
        SharedPromise<std::optional<VideoAutoSyncBreakdown>> answer;
    };

    std::optional<SessionAudioTrack> recordingOf(const QString &trackId) const override
    {
        // Another id is treated like a missing recording.
        return track && track->id() == trackId ? track : std::nullopt;
    }
    bool offersEngineRevs() const override { return engineRevs; }
    // The view model's subscription is an ordinary listener here, so hasListeners can tell whether
    // some view model is still alive.
    Subscription watchRecordings(std::function<void()> changed) override { return addListener(std::move(changed)); }
    // Hands out the shared flag itself, so a test can declare the audio gone while this object
    // still exists to be inspected.
    std::shared_ptr<const bool> aliveToken() const override { return alive; }
    // The arguments are taken by value because a coroutine outlives the call that started it:
    // references to the caller's temporaries would dangle after the first wait.
    QCoro::Task<std::optional<VideoAutoSyncBreakdown>> detectAutoSync(QString, SessionVideoAutoSyncProgress progress,
        VideoAutoSyncMode, std::optional<M> only) override
    {
        // The request is queued before the wait, so a test finds it as soon as the run has
        // started. The future is then held by the coroutine, which lets the queue entry be removed
        // while the run still waits.
        detects.push_back({only, std::move(progress), {}});
        auto answer = detects.back().answer.future();
        co_return co_await answer;
    }
    QCoro::Task<bool> applyAutoSync(QString trackId, qint64 offsetMs, QString source) override
    {
        // Logged as id:milliseconds:source before the failure switch is looked at, so a refused
        // apply shows up as well.
        applies << QStringLiteral("%1:%2:%3").arg(trackId).arg(offsetMs).arg(source);
        if (!applyStores)
            co_return false;
        // Writes the working and the automatic place together, in microseconds, so an applied
        // result also becomes the one that restoring goes back to.
        store(track->copyWith({.mapping = AudioTimeMapping{offsetMs * 1000}, .syncSource = source,
                               .autoOffsetUs = offsetMs * 1000, .autoSyncSource = source}));
        co_return true;
    }

    void store(SessionAudioTrack next)
    {
        // The recording is replaced before the notice goes out, because listeners read it back
        // through recordingOf.
        track = std::move(next);
        notifyListeners();
    }
    void removeRecording()
    {
        track.reset();
        notifyListeners();
    }
    void answer(std::optional<VideoAutoSyncBreakdown> breakdown)
    {
        // Needs a waiting run, since front() on an empty deque is undefined. The entry is taken
        // off the queue before the promise is fulfilled, because that may resume the run at once
        // and the queue must already be up to date.
        DetectCall call = std::move(detects.front());
        detects.pop_front();
        call.answer.setValue(std::move(breakdown));
    }

    std::optional<SessionAudioTrack> track = helmetRecording();
    bool engineRevs = true;
    bool applyStores = true;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::deque<DetectCall> detects;
    QStringList applies;
};

struct AutoSyncFixture {
    testing::LoggingTestScope logs;
    std::unique_ptr<AppLocalizations> l10n = testing::englishCatalogue();
    // Declared before the model, which is given a reference to it, and so destroyed after the
    // model.
    ScriptedRecordingSync audio;
    std::shared_ptr<SessionAudioAutoSyncViewModel> model =
        std::make_shared<SessionAudioAutoSyncViewModel>(audio, QStringLiteral("t1"));

    std::optional<QString> notice() const
    {
        return sessionAudioAutoSyncNotice(model->lastResult(), model->lastApplyFailed(), *l10n);
    }
};

TEST(SessionAudioAutoSync, TheControllerFollowsTheRecordingAsItIsStored)
{
    AutoSyncFixture f;
    EXPECT_EQ(SessionAudioAutoSyncViewModel::methods(),
              (std::vector<M>{M::chirp, M::rpm, M::soundMatch, M::recordingClock, M::loudness}));
    const SessionVideoAutoSyncController &sync = f.model->autoSync();
    EXPECT_EQ(sync.groupId(), QStringLiteral("t1"));
    EXPECT_EQ(sync.availableMethods(), (VideoAutoSyncMethodSet{M::chirp, M::rpm, M::soundMatch, M::recordingClock, M::loudness}));
    EXPECT_EQ(sync.workingOffsetMs(), 60'000);
    EXPECT_EQ(sync.detectedOffsetMs(), 60'000);
    EXPECT_EQ(sync.detectedSource(), QStringLiteral("recordingClock"));
    // What the clock found before shows as found, and in effect.
    const auto clock = sync.outcomeOf(M::recordingClock);
    ASSERT_TRUE(clock);
    EXPECT_TRUE(clock->found && clock->applied);
    // A place that comes from the recording's clock counts as an estimate.
    EXPECT_EQ(f.model->status(), SessionVideoSyncStatus::estimated);
    EXPECT_TRUE(sync.canRun());

    // Dragged by hand on the ribbon: the working offset moves, the clock's place stays to restore.
    f.audio.store(f.audio.track->copyWith({.mapping = AudioTimeMapping{61'500'000}, .syncSource = QStringLiteral("manual")}));
    EXPECT_EQ(sync.workingOffsetMs(), 61'500);
    // The store changed the mapping and its source but left the automatic fields alone, which is
    // why the detected offset below still reads 60'000.
    EXPECT_EQ(sync.workingSource(), QStringLiteral("manual"));
    EXPECT_EQ(sync.detectedOffsetMs(), 60'000);
    EXPECT_EQ(f.model->status(), SessionVideoSyncStatus::manual);
    // Restoring goes through the ordinary apply with the kept automatic offset and source, as the
    // logged call shows.
    runTask(f.model->restoreAuto());
    EXPECT_EQ(f.audio.applies, QStringList{"t1:60000:recordingClock"});
    EXPECT_EQ(sync.workingOffsetMs(), 60'000);

    // Where engine revs cannot be heard, they are not offered; a recording gone offers nothing.
    f.audio.engineRevs = false;
    // Setting the flag notifies nobody. Storing the same recording again sends the notice that
    // makes the controller ask anew.
    f.audio.store(*f.audio.track);
    EXPECT_FALSE(sync.availableMethods().contains(M::rpm));
    f.audio.removeRecording();
    EXPECT_FALSE(sync.groupId());
    EXPECT_FALSE(sync.canRun());
}

TEST(SessionAudioAutoSync, AMethodRunAloneIsOfferedAndItsApplyStoresTheRecordingWithItsName)
{
    AutoSyncFixture f;
    // The run stops inside detectAutoSync, and the holder keeps it alive while the test plays the
    // detector's part.
    testing::Started<void> run(f.model->runMethod(M::soundMatch));
    ASSERT_EQ(f.audio.detects.size(), 1u);
    EXPECT_EQ(f.audio.detects.front().only, M::soundMatch);
    // Progress without an outcome says that the method has begun; the later call with one says
    // what it found.
    f.audio.detects.front().progress(M::soundMatch, std::nullopt);
    EXPECT_TRUE(f.model->autoSync().analysingMethods().contains(M::soundMatch));
    const VideoAutoSyncMethodOutcome sound = foundAt(M::soundMatch, 45'120, VideoAutoSyncConfidence::high);
    f.audio.detects.front().progress(M::soundMatch, sound);
    f.audio.answer(VideoAutoSyncBreakdown{{sound}, std::nullopt});
    run.value();
    EXPECT_EQ(f.model->lastResult(), SessionVideoAutoSyncRunResult::found);
    EXPECT_EQ(f.notice(), f.l10n->videoSyncMethodFoundApplyHint());
    EXPECT_TRUE(f.audio.applies.isEmpty()); // a find is only offered

    runTask(f.model->applyOutcome(*f.model->autoSync().outcomeOf(M::soundMatch)));
    EXPECT_EQ(f.audio.applies, QStringList{"t1:45120:soundMatch"});
    EXPECT_EQ(f.audio.track->syncSource(), QStringLiteral("soundMatch"));
    // The status groups by kind, not by method name: a match by sound shows the same automatic
    // status as a chirp.
    EXPECT_EQ(f.model->status(), SessionVideoSyncStatus::autoChirp);
    EXPECT_EQ(f.model->autoSync().workingOffsetMs(), 45'120);
    EXPECT_EQ(f.model->autoSync().detectedSource(), QStringLiteral("soundMatch"));
    EXPECT_TRUE(f.model->autoSync().outcomeOf(M::soundMatch)->applied);
    // The hint to apply has served its purpose once the find is in effect.
    EXPECT_EQ(f.notice(), std::nullopt);

    // A store that fails says so and leaves the recording where it was.
    f.audio.applyStores = false;
    // The clock's find from before is still there to apply after a run of another method, so it
    // serves for the refused store.
    runTask(f.model->applyOutcome(*f.model->autoSync().outcomeOf(M::recordingClock)));
    EXPECT_EQ(f.audio.track->syncSource(), QStringLiteral("soundMatch"));
    EXPECT_EQ(f.notice(), f.l10n->sessionAudioError());
}

TEST(SessionAudioAutoSync, ARunOfEveryMethodSaysWhatItFoundAndAppliesNothingWhenNothingWasFound)
{
    // An answer listing methods that found nothing differs from no answer at all: the first ends
    // as not found, the second as failed.
    const struct {
        const char *what;
        std::optional<VideoAutoSyncBreakdown> answer;
        std::optional<SessionVideoAutoSyncRunResult> result;
    } cases[] = {
        {"nothing found",
         VideoAutoSyncBreakdown{{VideoAutoSyncMethodOutcome::unavailable(M::recordingClock, R::noTimecode),
                                 VideoAutoSyncMethodOutcome::failed(M::chirp), VideoAutoSyncMethodOutcome::failed(M::rpm),
                                 VideoAutoSyncMethodOutcome::unavailable(M::loudness, R::shortRecording),
                                 VideoAutoSyncMethodOutcome::failed(M::soundMatch)},
                                std::nullopt},
         SessionVideoAutoSyncRunResult::notFound},
        {"did not run", std::nullopt, SessionVideoAutoSyncRunResult::failed},
    };
    for (const auto &c : cases) {
        // A new fixture for each case keeps the last result and the request queue from carrying
        // over.
        AutoSyncFixture f;
        testing::Started<void> run(f.model->runAutoSync());
        ASSERT_EQ(f.audio.detects.size(), 1u) << c.what;
        EXPECT_EQ(f.audio.detects.front().only, std::nullopt) << c.what;
        EXPECT_TRUE(f.model->autoSync().isRunning()) << c.what;
        f.audio.answer(c.answer);
        run.value();
        EXPECT_EQ(f.model->lastResult(), c.result) << c.what;
        EXPECT_TRUE(f.audio.applies.isEmpty()) << c.what;
        // The recording keeps its 60 s place, so a run without a find does not disturb the sync it
        // already had.
        EXPECT_EQ(f.audio.track->mapping().offsetUs, 60'000'000) << c.what;
    }
    AutoSyncFixture f;
    testing::Started<void> run(f.model->runAutoSync());
    f.audio.answer(cases[0].answer);
    run.value();
    EXPECT_EQ(f.notice(), QStringLiteral("No automatic sync match found in this recording."));
    // No progress was reported in this run, so the method's outcome must have come from the final
    // answer.
    EXPECT_EQ(f.model->autoSync().outcomeOf(M::chirp), VideoAutoSyncMethodOutcome::failed(M::chirp));
}

// Sends the key to the widget at once, without the event queue. The release matters as much as the
// press, since a Qt button clicks when Space is let go.
void pressKey(QWidget *target, Qt::Key key)
{
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void clickWidget(QWidget *target)
{
    ASSERT_NE(target, nullptr);
    // The middle of the widget is used because a button counts a click only if the release falls
    // inside it.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // On release the left button is named as the cause but is no longer among the buttons held.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

template <typename W = QWidget>
W *shownIn(QWidget &root, const QString &name)
{
    // Widgets marked with deleteLater stay findable until this event is delivered, so a rebuilt
    // row could otherwise be met in its old form. Pointers fetched before this call may no longer
    // be valid after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto *widget = root.findChild<W *>(name);
    // A missing and a hidden widget both give null. Visibility is taken relative to the root, so
    // it does not depend on the root itself being on screen.
    return widget && widget->isVisibleTo(&root) ? widget : nullptr;
}

// The recording's sync details as a keyboard user meets them: open on the run of every method,
// rows for the five methods, a row's Apply reached with Tab, and the focus back on what opened
// them once closed; a method run alone is chosen with the mouse.
TEST(SessionAudioAutoSyncDialog, OpensOnItsRunKeepsTheFocusedRowAndGivesTheFocusBack)
{
    AutoSyncFixture f;
    QWidget page;
    auto *opener = new QPushButton(QStringLiteral("Sync"), &page);
    (new QVBoxLayout(&page))->addWidget(opener);
    page.show();
    // Qt reports a focus widget only for the active window, so the page, and later the dialog, is
    // made active before focus is checked.
    QApplication::setActiveWindow(&page);
    opener->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), opener);

    showSessionAudioAutoSyncDialog(&page, f.audio, QStringLiteral("t1"), *f.l10n);
    auto *dialog = page.findChild<SessionVideoSyncDetailsDialog *>(QStringLiteral("session-audio-auto-sync"));
    ASSERT_NE(dialog, nullptr);
    QApplication::setActiveWindow(dialog);
    for (const M method : SessionAudioAutoSyncViewModel::methods())
        EXPECT_NE(shownIn(*dialog, "sync-method-row-" + videoAutoSyncMethodName(method)), nullptr)
            << videoAutoSyncMethodName(method).toStdString();
    // Searched for directly, so a row that exists but is hidden would fail here too.
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("sync-method-row-goproGps")), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("sync-method-row-captureWindow")), nullptr);
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-details-status")->text(), QStringLiteral("Estimated"));
    EXPECT_EQ(shownIn(*dialog, "sync-gps-delivery-lag"), nullptr);
    EXPECT_EQ(shownIn(*dialog, "sync-camera-clock-warning"), nullptr);
    auto *runAll = shownIn<QPushButton>(*dialog, "sync-detect-auto");
    ASSERT_NE(runAll, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), runAll);

    // Space runs every method; the rows follow the run.
    pressKey(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(f.audio.detects.size(), 1u);
    EXPECT_EQ(f.audio.detects.front().only, std::nullopt);
    // The method has begun but has no outcome yet, which the row shows as analysing.
    f.audio.detects.front().progress(M::chirp, std::nullopt);
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-method-text-chirp")->text(), QStringLiteral("Sync chirp — analysing…"));
    // The sound match is in effect although the revs were found with higher confidence. That
    // leaves the revs' row with something to apply later on.
    VideoAutoSyncMethodOutcome sound = foundAt(M::soundMatch, 45'120, VideoAutoSyncConfidence::medium);
    sound.applied = true;
    const VideoAutoSyncBreakdown found{{VideoAutoSyncMethodOutcome::unavailable(M::chirp, R::noSlates),
                                        foundAt(M::rpm, 44'900, VideoAutoSyncConfidence::high), sound},
                                       VideoAutoSyncAppliedResult{45'120, QStringLiteral("soundMatch")}};
    for (const VideoAutoSyncMethodOutcome &outcome : found.outcomes)
        f.audio.detects.front().progress(outcome.method, outcome);
    // The run stores what it applies before it answers.
    f.audio.store(f.audio.track->copyWith({.mapping = AudioTimeMapping{45'120'000}, .syncSource = QStringLiteral("soundMatch"),
                                           .autoOffsetUs = 45'120'000, .autoSyncSource = QStringLiteral("soundMatch")}));
    f.audio.answer(found);
    // The run's button passed the keyboard on while it ran and has it back.
    EXPECT_EQ(QApplication::focusWidget(), runAll);
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-method-text-chirp")->text(),
              QStringLiteral("Sync chirp — no sync tones were recorded in this session"));
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-method-text-soundMatch")->text(),
              QStringLiteral("Synced clip’s sound — detected (+45.120s)"));
    // The notice comes from the run's answer, while the status below follows the recording stored
    // just before it.
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-log-notice")->text(), f.l10n->videoSyncAutoDetected());
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-details-status")->text(), QStringLiteral("Auto"));
    EXPECT_EQ(shownIn(*dialog, "sync-method-apply-soundMatch"), nullptr); // in effect already

    // Tab reaches the revs' Apply; Space applies it, and the focus stays in the dialog.
    auto *apply = shownIn<QPushButton>(*dialog, "sync-method-apply-rpm");
    ASSERT_NE(apply, nullptr);
    // The limit of 20 ends the loop if Tab cannot reach the button, and the assertion after it
    // then fails instead of the test hanging.
    for (int i = 0; i < 20 && QApplication::focusWidget() != apply; ++i)
        pressKey(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), apply);
    pressKey(apply, Qt::Key_Space);
    EXPECT_EQ(f.audio.applies, QStringList{"t1:44900:rpm"});
    EXPECT_EQ(testing::named<QLabel>(*dialog, "sync-method-text-rpm")->text(), QStringLiteral("Engine revs — detected (+44.900s)"));
    // A result in effect has no Apply button, as the sound match showed, so the widget that had
    // the focus goes away and the focus must land on another one in the dialog.
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    testing::keepWidgetShot(*dialog, QStringLiteral("session_audio_auto_sync"));

    // The recorder clock alone, with the mouse: only that method is asked for.
    auto *clockOnly = shownIn<QToolButton>(*dialog, "sync-method-run-recordingClock");
    ASSERT_NE(clockOnly, nullptr);
    clickWidget(clockOnly);
    // One request again: answering the first run took it off the queue, and applying the revs
    // asked for no detection.
    ASSERT_EQ(f.audio.detects.size(), 1u);
    EXPECT_EQ(f.audio.detects.front().only, M::recordingClock);
    f.audio.answer(VideoAutoSyncBreakdown{{foundAt(M::recordingClock, 60'000, VideoAutoSyncConfidence::medium)}, std::nullopt});

    // Opening it again raises the same dialog; Escape closes it and the opener has the focus.
    showSessionAudioAutoSyncDialog(&page, f.audio, QStringLiteral("t1"), *f.l10n);
    // One dialog with this name on the page shows that the second call reused the open one.
    EXPECT_EQ(page.findChildren<SessionVideoSyncDetailsDialog *>(QStringLiteral("session-audio-auto-sync")).size(), 1);
    pressKey(QApplication::focusWidget(), Qt::Key_Escape);
    // Closing deletes the dialog through a posted event, which has to be delivered before the
    // search can come up empty.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChild<SessionVideoSyncDetailsDialog *>(QStringLiteral("session-audio-auto-sync")), nullptr);
    QApplication::setActiveWindow(&page);
    EXPECT_EQ(QApplication::focusWidget(), opener);
}

// Closed while a run of every method goes on, the run still ends (its view model lives on until
// then), and a run that ends after the session's audio went asks nothing more of it.
TEST(SessionAudioAutoSyncDialog, ARunGoesOnWhenItsDialogCloses)
{
    AutoSyncFixture f;
    // The fixture's own view model listens to the audio too. Without it, a remaining listener can
    // only belong to the dialog's view model.
    f.model.reset();
    QWidget page;
    // The first pass closes the dialog with the audio still there, the second also declares the
    // audio gone before the answer arrives.
    for (const bool audioGone : {false, true}) {
        showSessionAudioAutoSyncDialog(&page, f.audio, QStringLiteral("t1"), *f.l10n);
        auto *dialog = page.findChild<SessionVideoSyncDetailsDialog *>(QStringLiteral("session-audio-auto-sync"));
        ASSERT_NE(dialog, nullptr);
        clickWidget(shownIn<QPushButton>(*dialog, "sync-detect-auto"));
        ASSERT_EQ(f.audio.detects.size(), 1u) << audioGone;
        // Deleted outright while the run is still waiting, so the run has to finish without its
        // dialog.
        delete dialog;
        EXPECT_TRUE(f.audio.hasListeners()) << audioGone; // the run holds its view model
        *f.audio.alive = !audioGone;
        const VideoAutoSyncMethodOutcome chirp{M::chirp, true, std::nullopt, true, true, 59'800, VideoAutoSyncConfidence::high};
        f.audio.answer(VideoAutoSyncBreakdown{{chirp}, VideoAutoSyncAppliedResult{59'800, QStringLiteral("chirp")}});
        // Once answered, the run lets go of the view model, whose subscription ends with it. A
        // view model kept alive by mistake would show here as a listener.
        EXPECT_FALSE(f.audio.hasListeners()) << audioGone;
        // The answer says that its result was applied by the detector, so the view model has
        // nothing to apply itself in either pass.
        EXPECT_TRUE(f.audio.applies.isEmpty()) << audioGone;
        *f.audio.alive = true;
    }
}

} // namespace
} // namespace quintrel
