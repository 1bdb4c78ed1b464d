/*
 * Drives SessionVideoAutoSyncController through runs, applies, group changes and disposal, with
 * both of its callbacks replaced by queues of unanswered promises. A test starts a task, takes the
 * queued call, reports progress or reconfigures the controller while the task is suspended, then
 * settles the promise and checks the result. The controller, both queues and the log scope are
 * shared within one test through the fixture. Order matters: a call is queued only once a task has
 * reached its callback, and the task has its value only after the promise is settled.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/features/video_sync/started_task.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

using M = VideoAutoSyncMethod;
using Result = SessionVideoAutoSyncRunResult;

// Fills the outcome by position, so the order here must follow the declaration of
// VideoAutoSyncMethodOutcome. With the defaults, foundOutcome(M::rpm, 50) is an unapplied,
// high-confidence find at 50 ms.
VideoAutoSyncMethodOutcome foundOutcome(M method, qint64 offsetMs, bool applied = false,
    VideoAutoSyncConfidence confidence = VideoAutoSyncConfidence::high)
{
    return {method, true, std::nullopt, true, applied, offsetMs, confidence};
}

VideoAutoSyncMethodOutcome emptyOutcome(M method) { return VideoAutoSyncMethodOutcome::failed(method); }

// One pending detection. Holding progress and answer lets a test report and finish it at a chosen
// moment, even after the controller has moved on to another group.
struct DetectCall {
    QString groupId;
    // Called with no outcome when a method's analysis starts, and with an outcome when it ends.
    SessionVideoAutoSyncProgress progress;
    VideoAutoSyncMode mode;
    std::optional<M> only;
    SharedPromise<std::optional<VideoAutoSyncBreakdown>> answer;
};

// One pending save. The answer says whether saving succeeded; an error set on it is thrown inside
// the apply callback.
struct ApplyCall {
    QString groupId;
    qint64 offsetMs;
    QString source;
    SharedPromise<bool> answer;
};

// Gives each test a fresh controller on group g1, with working offset 0 and no detected or stored
// source. The constructor body runs after the members are initialised, so configure can already
// use the controller.
struct AutoSyncFixture : ::testing::Test {
    AutoSyncFixture()
    {
        runTask(logs.log.setVerbosity(DiagnosticLogVerbosity::trace));
        configure("g1");
    }

    // Sends a complete selection each time: an argument left out falls back to its default and is
    // not carried over from the previous call. recordingClock is absent from the default set,
    // which the refusal test relies on.
    void configure(const QString &group, VideoAutoSyncMethodSet available = {M::chirp, M::goproGps, M::rpm, M::captureWindow},
        std::optional<qint64> detected = std::nullopt, std::optional<QString> detectedSource = std::nullopt,
        qint64 working = 0, std::optional<QString> stored = std::nullopt)
    {
        controller.configureSelection({.availableMethods = available, .detectedOffsetMs = detected,
            .detectedSource = detectedSource, .groupId = group, .storedSource = stored, .workingOffsetMs = working});
    }

    DetectCall takeDetect()
    {
        EXPECT_FALSE(detects.empty());
        // Moved out before the pop, because pop_front destroys the element. The moved promise
        // still settles the future that the callback awaits.
        auto call = std::move(detects.front());
        detects.pop_front();
        return call;
    }

    // Keeps the log order and drops other scopes, so a test can compare the whole list exactly.
    QStringList messages(DiagnosticLogLevel level)
    {
        QStringList texts;
        for (const auto &entry : logs.entries()) {
            if (entry.level == level && entry.scope == u"video_sync")
                texts.append(entry.message);
        }
        return texts;
    }

    // Declaration order matters from here on: the controller's lambdas write to the queues, so the
    // queues must be built before it and destroyed after it.
    LoggingTestScope logs;
    std::deque<DetectCall> detects;
    std::deque<ApplyCall> applies;
    // Both callbacks queue their arguments with an unsettled promise and suspend on its future.
    // The future is held as a local because the test may pop the queue entry before the coroutine
    // resumes, which would leave a reference into the deque dangling.
    SessionVideoAutoSyncController controller {
        [this](QString groupId, qint64 offsetMs, QString source) -> QCoro::Task<bool> {
            applies.push_back({groupId, offsetMs, source, {}});
            auto future = applies.back().answer.future();
            co_return co_await future;
        },
        [this](QString groupId, SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode,
            std::optional<M> only) -> QCoro::Task<std::optional<VideoAutoSyncBreakdown>> {
            detects.push_back({groupId, std::move(progress), mode, only, {}});
            auto future = detects.back().answer.future();
            co_return co_await future;
        }};
};

TEST_F(AutoSyncFixture, FullRunPublishesProgressAndTakesTheAppliedResult)
{
    Started run(controller.run(std::nullopt, VideoAutoSyncMode::automatic));
    EXPECT_TRUE(controller.isRunning());
    auto call = takeDetect();
    EXPECT_EQ(call.groupId, "g1");
    EXPECT_EQ(call.mode, VideoAutoSyncMode::automatic);
    EXPECT_FALSE(call.only);

    // Without an outcome the call marks chirp as being analysed; the second call ends that and
    // publishes the outcome while the run is still open.
    call.progress(M::chirp, std::nullopt);
    EXPECT_EQ(controller.analysingMethods(), VideoAutoSyncMethodSet {M::chirp});
    const auto chirp = foundOutcome(M::chirp, 1234, true, VideoAutoSyncConfidence::medium);
    call.progress(M::chirp, chirp);
    EXPECT_TRUE(controller.analysingMethods().empty());
    EXPECT_EQ(controller.outcomeOf(M::chirp), chirp);

    // The applied part is what ends a full run as applied; a find without it gives notFound, as
    // the next test shows.
    const VideoAutoSyncBreakdown breakdown {{chirp}, VideoAutoSyncAppliedResult {1234, QStringLiteral("chirp")}};
    call.answer.setValue(breakdown);
    EXPECT_EQ(run.value(), Result::applied);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_EQ(controller.workingOffsetMs(), 1234);
    EXPECT_EQ(controller.workingSource(), "chirp");
    EXPECT_EQ(controller.detectedOffsetMs(), 1234);
    EXPECT_EQ(controller.detectedSource(), "chirp");
    EXPECT_EQ(controller.lastBreakdown(), breakdown);
    // Methods the clip is not offered show as not run, after the live outcomes.
    ASSERT_EQ(controller.methodOutcomes().size(), 5u);
    EXPECT_EQ(controller.methodOutcomes()[0].method, M::chirp);
    EXPECT_EQ(controller.methodOutcomes()[1], VideoAutoSyncMethodOutcome::unavailable(M::recordingClock, std::nullopt));
    EXPECT_TRUE(applies.empty()); // the detect callback saved it already
    EXPECT_EQ(messages(DiagnosticLogLevel::debug),
        (QStringList {"Automatic video auto-sync started", "Automatic video auto-sync applied a result"}));
}

// A find alone is no success for a full run: rpm reports 50 ms, but without an applied result the
// working offset stays 0 and the find is only offered through unappliedFind.
TEST_F(AutoSyncFixture, AFullRunWithoutAppliedResultIsNotFound)
{
    Started run(controller.run());
    auto call = takeDetect();
    call.answer.setValue(VideoAutoSyncBreakdown {{foundOutcome(M::rpm, 50)}, std::nullopt});
    EXPECT_EQ(run.value(), Result::notFound);
    EXPECT_EQ(controller.workingOffsetMs(), 0);
    EXPECT_EQ(controller.unappliedFind(), foundOutcome(M::rpm, 50));
    EXPECT_TRUE(messages(DiagnosticLogLevel::info).contains("On-demand video auto-sync found no applicable result"));
}

// A run belongs to the group it was started for. Progress and the final answer can each arrive
// after the switch, so both paths must notice that the run is stale; otherwise the 99 ms of g1
// would land in g2.
TEST_F(AutoSyncFixture, ChangingGroupWhileDetectingDropsTheOldRun)
{
    Started run(controller.run());
    auto call = takeDetect();
    call.progress(M::chirp, std::nullopt);

    configure("g2");
    EXPECT_FALSE(controller.isRunning());
    EXPECT_TRUE(controller.analysingMethods().empty());
    // Listening starts after the switch, so the switch's own notifications are not counted and
    // zero means the stale run caused none.
    int notified = 0;
    auto subscription = controller.addListener([&] { ++notified; });

    call.progress(M::goproGps, std::nullopt);
    call.progress(M::chirp, foundOutcome(M::chirp, 99));
    call.answer.setValue(VideoAutoSyncBreakdown {{foundOutcome(M::chirp, 99)}, VideoAutoSyncAppliedResult {99, "chirp"}});
    EXPECT_EQ(run.value(), Result::superseded);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(controller.analysingMethods().empty());
    EXPECT_FALSE(controller.outcomeOf(M::chirp));
    EXPECT_FALSE(controller.detectedOffsetMs());
    EXPECT_EQ(controller.groupId(), "g2");

    // The same for a run overtaken by dispose.
    Started late(controller.run());
    auto second = takeDetect();
    // Disposal falls between start and answer, so the 5 ms result comes too late and the offset
    // stays 0. A run started afterwards is unavailable, not superseded.
    controller.dispose();
    second.answer.setValue(VideoAutoSyncBreakdown {{}, VideoAutoSyncAppliedResult {5, "rpm"}});
    EXPECT_EQ(late.value(), Result::superseded);
    EXPECT_EQ(controller.workingOffsetMs(), 0);
    EXPECT_EQ(runTask(controller.run()), Result::unavailable);
}

// A single-method breakdown carries no applied result here, so the verdict comes from the offset
// found. With 700 ms in use, finding 700 gives confirmed and an applied outcome, while 820 gives
// found and an unapplied one.
TEST_F(AutoSyncFixture, SingleMethodRunsReportFoundOrConfirmed)
{
    configure("g1", {M::chirp, M::goproGps, M::rpm, M::captureWindow}, 700, QStringLiteral("rpm"), 700,
        QStringLiteral("rpm"));
    for (const auto &[offset, expected] : {std::pair {qint64(700), Result::confirmed}, {qint64(820), Result::found}}) {
        Started run(controller.run(M::rpm));
        auto call = takeDetect();
        EXPECT_EQ(call.only, M::rpm);
        // Starting the analysis hides the earlier rpm outcome until the new one arrives.
        call.progress(M::rpm, std::nullopt);
        EXPECT_FALSE(controller.outcomeOf(M::rpm));
        call.answer.setValue(VideoAutoSyncBreakdown {{foundOutcome(M::rpm, offset)}, std::nullopt});
        EXPECT_EQ(run.value(), expected);
        EXPECT_EQ(controller.outcomeOf(M::rpm)->applied, expected == Result::confirmed);
    }
    Started nothing(controller.run(M::chirp));
    // A failed outcome inside a breakdown still counts as a completed search, hence notFound. The
    // failed result is for a missing breakdown or an exception.
    takeDetect().answer.setValue(VideoAutoSyncBreakdown {{emptyOutcome(M::chirp)}, std::nullopt});
    EXPECT_EQ(nothing.value(), Result::notFound);
}

TEST_F(AutoSyncFixture, AFailedSingleRunPutsTheEarlierOutcomeBack)
{
    configure("g1", {M::chirp, M::rpm}, 300, QStringLiteral("rpm"), 0);
    const auto stored = controller.outcomeOf(M::rpm);
    ASSERT_TRUE(stored);
    // This outcome comes from the configured detected offset and source, without a run. It is
    // unapplied because the working offset is 0, not 300.
    EXPECT_EQ(*stored, foundOutcome(M::rpm, 300, false));

    Started nothing(controller.run(M::rpm));
    auto call = takeDetect();
    call.progress(M::rpm, std::nullopt);
    // An empty answer ends the run as failed without a warning, and the outcome hidden by the
    // progress call comes back.
    call.answer.setValue(std::nullopt);
    EXPECT_EQ(nothing.value(), Result::failed);
    EXPECT_EQ(controller.outcomeOf(M::rpm), stored);
    EXPECT_TRUE(messages(DiagnosticLogLevel::warning).isEmpty());

    Started throws(controller.run(M::rpm));
    // The error is rethrown at the callback's co_await and reaches run, which turns it into failed
    // plus one warning, so the caller sees no exception.
    takeDetect().answer.setError(std::make_exception_ptr(std::runtime_error("decoder gone")));
    EXPECT_EQ(throws.value(), Result::failed);
    EXPECT_EQ(controller.outcomeOf(M::rpm), stored);
    EXPECT_EQ(messages(DiagnosticLogLevel::warning), QStringList {"On-demand video auto-sync controller failed"});
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(AutoSyncFixture, RunsThatCannotStartAreRefusedAtOnce)
{
    // Counted after the setup, to show that the refused runs below add no log entry.
    const auto logged = logs.entries().size();
    EXPECT_EQ(runTask(controller.run(M::recordingClock)), Result::unavailable);
    // phoneClock may be available, yet no run can use it: alone it leaves canRun false, and asking
    // for it by name is refused too.
    configure("g1", {M::phoneClock});
    EXPECT_FALSE(controller.canRun());
    EXPECT_EQ(runTask(controller.run()), Result::unavailable);
    EXPECT_EQ(runTask(controller.run(M::phoneClock)), Result::unavailable);
    EXPECT_EQ(logs.entries().size(), logged);

    configure("g1");
    // A pending save blocks a run: run returns superseded before it reaches the detect callback,
    // and the save can still complete normally afterwards.
    Started apply(controller.applyMethod(foundOutcome(M::chirp, 40)));
    EXPECT_EQ(runTask(controller.run()), Result::superseded);
    EXPECT_TRUE(detects.empty());
    EXPECT_FALSE(controller.outcomeOf(M::chirp));
    applies.front().answer.setValue(true);
    EXPECT_TRUE(apply.value());
}

TEST_F(AutoSyncFixture, ApplyingAnOutcomeMovesTheOffsetsUnlessItFailsOrIsOvertaken)
{
    Started run(controller.run());
    // With no applied result, both finds stay unapplied and the working offset stays 0, the
    // starting point for the applies below.
    takeDetect().answer.setValue(
        VideoAutoSyncBreakdown {{foundOutcome(M::chirp, 100), foundOutcome(M::rpm, 180)}, std::nullopt});
    run.value();

    // Refused, then thrown: nothing moves.
    Started refused(controller.applyMethod(*controller.outcomeOf(M::rpm)));
    EXPECT_TRUE(controller.isApplying());
    EXPECT_EQ(applies.front().source, "rpm");
    applies.front().answer.setValue(false);
    applies.pop_front();
    EXPECT_FALSE(refused.value());
    Started thrown(controller.applyMethod(*controller.outcomeOf(M::rpm)));
    // Only the exception is logged: the warning list below has a single entry although two applies
    // failed.
    applies.front().answer.setError(std::make_exception_ptr(std::runtime_error("save failed")));
    applies.pop_front();
    EXPECT_FALSE(thrown.value());
    EXPECT_EQ(controller.workingOffsetMs(), 0);
    EXPECT_FALSE(controller.outcomeOf(M::rpm)->applied);
    EXPECT_EQ(messages(DiagnosticLogLevel::warning), QStringList {"Detected video sync method could not be applied"});

    // A successful save moves the working and detected values together and flags rpm alone as
    // applied, which also empties unappliedFind.
    Started taken(controller.applyMethod(*controller.outcomeOf(M::rpm)));
    applies.front().answer.setValue(true);
    applies.pop_front();
    EXPECT_TRUE(taken.value());
    EXPECT_EQ(controller.workingOffsetMs(), 180);
    EXPECT_EQ(controller.detectedSource(), "rpm");
    EXPECT_TRUE(controller.outcomeOf(M::rpm)->applied);
    EXPECT_FALSE(controller.outcomeOf(M::chirp)->applied);
    EXPECT_FALSE(controller.unappliedFind());

    // The phone clock moves the working offset but is no detected result.
    Started phone(controller.applyMethod(foundOutcome(M::phoneClock, -20, false, VideoAutoSyncConfidence::medium)));
    applies.front().answer.setValue(true);
    applies.pop_front();
    EXPECT_TRUE(phone.value());
    EXPECT_EQ(controller.workingOffsetMs(), -20);
    EXPECT_EQ(controller.workingSource(), "phoneClock");
    EXPECT_EQ(controller.detectedOffsetMs(), 180);
    EXPECT_EQ(controller.detectedSource(), "rpm");

    // The save succeeds, but the selection has become g2 meanwhile, so the apply reports false and
    // chirp's 100 ms never reaches the new group.
    Started overtaken(controller.applyMethod(*controller.outcomeOf(M::chirp)));
    configure("g2");
    applies.front().answer.setValue(true);
    EXPECT_FALSE(overtaken.value());
    EXPECT_EQ(controller.workingOffsetMs(), 0);
    EXPECT_FALSE(controller.isApplying());
    EXPECT_FALSE(runTask(controller.applyMethod(emptyOutcome(M::chirp))));
}

// The working source follows from comparing the working offset with the detected one: with chirp
// detected at 500, moving to 520 reads as manual and returning to 500 reads as chirp again.
TEST_F(AutoSyncFixture, WorkingOffsetFollowsTheDetectedSourceOnlyAtTheDetectedOffset)
{
    configure("g1", {M::chirp, M::rpm}, 500, QStringLiteral("chirp"), 500, QStringLiteral("chirp"));
    controller.updateWorkingOffset(520);
    EXPECT_EQ(controller.workingSource(), "manual");
    controller.updateWorkingOffset(500);
    EXPECT_EQ(controller.workingSource(), "chirp");
    controller.updateWorkingOffset(530);
    // Returns the detected offset it went back to; g2 below has none, so the result there is
    // empty.
    EXPECT_EQ(controller.restoreAutoOffset(), 500);
    EXPECT_EQ(controller.workingOffsetMs(), 500);
    EXPECT_EQ(controller.workingSource(), "chirp");

    configure("g2");
    EXPECT_FALSE(controller.restoreAutoOffset());
    controller.dispose();
    controller.updateWorkingOffset(9);
    EXPECT_EQ(controller.workingOffsetMs(), 0);
}

// captureWindow stands first in the breakdown but is passed over, so goproGps is the find on
// offer.
TEST_F(AutoSyncFixture, UnappliedFindOffersOnlyDetectorFindsForGroupsWithoutASavedSource)
{
    Started run(controller.run());
    takeDetect().answer.setValue(VideoAutoSyncBreakdown {
        {foundOutcome(M::captureWindow, 10, false, VideoAutoSyncConfidence::medium), foundOutcome(M::goproGps, 20)},
        std::nullopt});
    run.value();
    EXPECT_EQ(controller.unappliedFind()->method, M::goproGps);

    // Same group again with a saved source: live outcomes stay, nothing is offered.
    configure("g1", {M::chirp, M::goproGps, M::rpm, M::captureWindow}, 10, QStringLiteral("captureWindow"), 10,
        QStringLiteral("captureWindow"));
    EXPECT_EQ(controller.outcomeOf(M::goproGps), foundOutcome(M::goproGps, 20));
    // Still unapplied although the new working offset is also 10: the outcome of the run is kept
    // and not rebuilt from the new selection.
    EXPECT_EQ(controller.outcomeOf(M::captureWindow), foundOutcome(M::captureWindow, 10, false, VideoAutoSyncConfidence::medium));
    EXPECT_FALSE(controller.unappliedFind());
}

// The available set decides only for captureWindow here; rpm and a missing source are offered even
// with an empty set. A source such as manual maps to no method.
TEST(SessionVideoAutoSyncSourcesTest, SourceNamesAndOfferedResults)
{
    EXPECT_EQ(videoAutoSyncMethodForSource(QStringLiteral("goproGps")), M::goproGps);
    EXPECT_FALSE(videoAutoSyncMethodForSource(QStringLiteral("manual")));
    EXPECT_FALSE(videoAutoSyncMethodForSource(std::nullopt));
    EXPECT_FALSE(sessionVideoAutoSyncResultOffered(QStringLiteral("captureWindow"), {M::chirp}));
    EXPECT_TRUE(sessionVideoAutoSyncResultOffered(QStringLiteral("captureWindow"), {M::captureWindow}));
    EXPECT_TRUE(sessionVideoAutoSyncResultOffered(QStringLiteral("rpm"), {}));
    EXPECT_TRUE(sessionVideoAutoSyncResultOffered(std::nullopt, {}));
}

} // namespace
