/*
 * Drives the session export view model over fake services, so every footage check, optimal-lap
 * lookup, save-panel answer and queue hand-over is scripted by the test. A test sets the fake's
 * answers, changes a choice or runs a coroutine with runTask, then compares the model's state with
 * what the fake recorded. Two more witnesses sit beside that: a notification count, which shows
 * that ignored calls stay silent, and the captured log. Answers have to be set before the call
 * that consumes them, and the order of entries in the fake's lists is the order in which the model
 * asked.
 */
#include "apps/desktop/features/export/desktop_session_export_view_model.h"
#include "apps/desktop/tests/features/export/session_export_fakes.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::FakeSessionExportServices;
using quintrel::testing::LoggingTestScope;
using quintrel::testing::exportLayoutWithIntro;
using quintrel::testing::exportOptimalPlan;
using quintrel::testing::videoExportSession;
using quintrel::testing::runTask;

// Members are destroyed in reverse order: the subscription goes before the model it listens to,
// the model before the fake and the layout it uses, and the log capture last.
struct SessionExportFixture {
    explicit SessionExportFixture(SessionRecordingSummary session, DesktopSessionExportOptions options = {},
                                  std::optional<int> introSeconds = std::nullopt)
        : layout(exportLayoutWithIntro(introSeconds))
    {
        // The layout getter reads the member through this on each call, so the fixture must stay
        // at its address while the model lives.
        model = std::make_shared<DesktopSessionExportViewModel>(
            fake.services(), [this] { return layout; }, std::move(session), options);
        // Listening starts after construction, so the count covers only what a test does
        // afterwards.
        listening = model->addListener([this] { ++notifications; });
    }

    // Without a key the message alone decides. With a key, the search goes on past entries that
    // have the right message but another value, so one match among several is enough.
    bool logged(const QString &message, const char *key = nullptr, const Json &value = nullptr)
    {
        for (const DiagnosticLogEntry &entry : logging.entries()) {
            if (entry.message != message)
                continue;
            // A key missing from the fields reads as a null Json, so expecting null also matches
            // an entry that has fields but lacks that key.
            if (!key || (entry.fields && entry.fields->value(key, Json()) == value))
                return true;
        }
        return false;
    }

    LoggingTestScope logging;
    FakeSessionExportServices fake;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    std::shared_ptr<DesktopSessionExportViewModel> model;
    Subscription listening;
    int notifications = 0;
};

// Fills the two fields these tests do not vary with neutral values, so a call names just the
// blocker and, where it matters, the reason.
DesktopExportFootageCheck blockedBy(DesktopExportCheckBlocker blocker,
                                    std::optional<SessionVideoExportFailureReason> reason = std::nullopt)
{
    return {blocker, reason, 0, std::nullopt};
}

// An empty path plays a user who cancels the save panel. The counter is bumped through a pointer,
// so it must outlive the returned chooser; the coroutine also reads its captures from the lambda
// object, which has to live until the task is done.
DesktopExportFileChooser chooserAnswering(std::optional<QString> path, int *calls)
{
    return [path, calls](QString) -> QCoro::Task<std::optional<QString>> {
        ++*calls;
        co_return path;
    };
}

TEST(DesktopSessionExportViewModel, LapRangeDefaultsToTheFirstTwoTimedLapsAndKeepsItsOrder)
{
    SessionExportFixture f(videoExportSession(3));
    auto &m = *f.model;
    const auto &candidates = m.lapRangeLaps();
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_TRUE(m.offersLapRange());
    EXPECT_EQ(m.lapRangeFrom()->number, 1);
    EXPECT_EQ(m.lapRangeTo()->number, 2);
    // The range already has its default ends while the whole video is still the choice, so the
    // preset does not affect the target until a range is picked.
    EXPECT_TRUE(m.wholeVideoSelected());

    // A start at or past the end pushes the end one lap on; picking a start chooses the range.
    m.setLapRangeFrom(candidates[1]);
    EXPECT_TRUE(m.lapRangeSelected());
    // The range was 1 to 2. Start 2 is not before end 2, so the end moves to lap 3.
    EXPECT_EQ(m.lapRangeFrom()->number, 2);
    EXPECT_EQ(m.lapRangeTo()->number, 3);
    EXPECT_EQ(m.currentTarget().lapRange->firstLapNumber(), 2);
    EXPECT_EQ(m.currentTarget().lapRange->lastLapNumber(), 3);
    EXPECT_TRUE(f.logged("Export lap range chosen", "first", 2));

    // Ignored: the last candidate as start, an end at or before the start, a lap that is no candidate.
    const int before = f.notifications;
    // With the range at 2 to 3, lap 3 as start leaves no later lap for the end, lap 2 as end
    // equals the start, and lap 1 lies before it.
    m.setLapRangeFrom(candidates[2]);
    m.setLapRangeTo(candidates[1]);
    m.setLapRangeTo(candidates[0]);
    m.setLapRangeTo(m.session().laps.first());
    // An equal count shows that the four calls were dropped outright, not applied and then undone.
    EXPECT_EQ(f.notifications, before);
    EXPECT_EQ(m.lapRangeFrom()->number, 2);
    EXPECT_EQ(m.lapRangeTo()->number, 3);

    // A range needs two different laps, so with one timed lap selecting it is ignored without a
    // notification.
    SessionExportFixture single(videoExportSession(1));
    EXPECT_FALSE(single.model->offersLapRange());
    single.model->selectLapRange();
    EXPECT_FALSE(single.model->lapRangeSelected());
    EXPECT_EQ(single.notifications, 0);
}

TEST(DesktopSessionExportViewModel, ScopeChangesCheckOnceAndTheSameChoiceDoesNothing)
{
    SessionExportFixture f(videoExportSession(3));
    auto &m = *f.model;
    // Index and lap number agree here because the first entry of laps is not a timed lap: laps[2]
    // is lap 2, as the checked target confirms.
    const SessionLapSummary lap2 = m.session().laps[2];
    m.selectLap(lap2);
    // The fake counts from construction, so a single entry also shows that building the model ran
    // no check of its own.
    ASSERT_EQ(f.fake.checkedTargets.size(), 1);
    EXPECT_EQ(f.fake.checkedTargets[0].type, SessionVideoExportTargetType::lap);
    EXPECT_EQ(f.fake.checkedTargets[0].lapNumber, 2);
    const int notified = f.notifications;
    m.selectLap(lap2);
    EXPECT_EQ(f.notifications, notified);
    EXPECT_EQ(f.fake.checkedTargets.size(), 1);

    // Not on offer yet: neither the optimal laps nor the day optimal can be chosen.
    m.selectOptimalLap();
    // The offers come from resolveOptimalLaps, which this test does not run, so both calls leave
    // lap 2 chosen.
    m.selectDayOptimal();
    EXPECT_EQ(m.selectedLap(), lap2);

    // The intro title does not change the footage: no check.
    m.setStartWithIntroTitle(true);
    EXPECT_EQ(f.fake.checkedTargets.size(), 1);
    EXPECT_TRUE(f.logged("Export intro title chosen", "introTitle", true));

    m.selectWholeVideo();
    m.setIncludeInAndOutLaps(true);
    // The three entries are lap 2, the whole video, and the whole video with in and out laps.
    ASSERT_EQ(f.fake.checkedTargets.size(), 3);
    EXPECT_FALSE(f.fake.checkedTargets[1].includeInAndOutLaps);
    EXPECT_TRUE(f.fake.checkedTargets[2].includeInAndOutLaps);
    // The intro title started no check, yet its value travels with the next target that is
    // checked.
    EXPECT_EQ(f.fake.checkedTargets[2].startWithIntroTitle, true);
}

TEST(DesktopSessionExportViewModel, OnlyTheNewestOfOverlappingChecksPublishes)
{
    SessionExportFixture f(videoExportSession(3));
    auto &m = *f.model;
    // Held checks wait in pending until answerOldest releases them one by one, which lets two of
    // them overlap.
    f.fake.holdChecks = true;
    m.selectLap(m.session().laps[1]);
    m.selectWholeVideo();
    ASSERT_EQ(f.fake.pending.size(), 2u);
    EXPECT_TRUE(m.checking());

    // This answers the lap check, which the whole-video choice has already replaced. Its blocker
    // must be dropped, and checking stays true because the newer check is still open.
    f.fake.answerOldest(blockedBy(DesktopExportCheckBlocker::targetNotCovered,
                                  SessionVideoExportFailureReason::lapVideoUnavailable));
    EXPECT_TRUE(m.checking());
    EXPECT_EQ(m.blocker(), std::nullopt);

    // The whole video without in and out laps whose footage misses the timed laps.
    f.fake.answerOldest(blockedBy(DesktopExportCheckBlocker::targetNotCovered,
                                  SessionVideoExportFailureReason::lapVideoUnavailable));
    EXPECT_FALSE(m.checking());
    EXPECT_EQ(m.blocker(), DesktopExportCheckBlocker::targetNotCovered);
    EXPECT_TRUE(m.timedLapsUnfilmed());
    // The generation stands at 2 after two started checks, although only the second one published
    // a result.
    EXPECT_EQ(m.checkGeneration(), 2);

    // After disposal a running check stores and notifies nothing.
    m.setIncludeInAndOutLaps(true);
    // Read after the option change, so the notifications of that change are not mistaken for ones
    // sent after disposal.
    const int notified = f.notifications;
    m.dispose();
    f.fake.answerOldest({});
    // This is still the blocker stored by the second check; the third check's answer arrived after
    // disposal and replaced nothing.
    EXPECT_EQ(m.blocker(), DesktopExportCheckBlocker::targetNotCovered);
    EXPECT_EQ(f.notifications, notified);
}

TEST(DesktopSessionExportViewModel, FailedAndMissingFileChecksShowTheirBlockers)
{
    SessionExportFixture f(videoExportSession(2));
    auto &m = *f.model;
    f.fake.checkAnswer = blockedBy(DesktopExportCheckBlocker::sourceFileMissing);
    // The reason for the missing file is a separate answer from the check itself, and the model
    // exposes it next to the blocker.
    f.fake.unavailability = DesktopExportFootageUnavailability {DesktopExportFootageUnavailability::Reason::volumeMissing,
                                                                QStringLiteral("CARD")};
    runTask(m.refreshPreflight());
    EXPECT_EQ(m.blocker(), DesktopExportCheckBlocker::sourceFileMissing);
    EXPECT_EQ(m.footageUnavailability()->volumeLabel, QStringLiteral("CARD"));

    // A throwing check counts as noLinkedFootage. The volume label of the earlier check has to be
    // cleared with it, or it would outlive the blocker it explained.
    f.fake.checkThrows = true;
    runTask(m.refreshPreflight());
    EXPECT_EQ(m.blocker(), DesktopExportCheckBlocker::noLinkedFootage);
    EXPECT_EQ(m.footageUnavailability(), std::nullopt);
    EXPECT_FALSE(m.checking());
    EXPECT_TRUE(f.logged("export_preflight_failed"));
}

TEST(DesktopSessionExportViewModel, OptimalLapsAreResolvedOnceAndTheRequestedOneIsChosenOrMissed)
{
    {
        SessionExportFixture f(videoExportSession(3), {false, DesktopOptimalExportScope::sessionOptimal, std::nullopt});
        f.fake.optimalLaps.sessionOptimalPlan = exportOptimalPlan(false);
        // Both tasks exist before either is waited for, so the second call has to share the first
        // one's lookup instead of asking the services again.
        auto first = f.model->resolveOptimalLaps();
        auto second = f.model->resolveOptimalLaps();
        runTask(std::move(first));
        runTask(std::move(second));
        EXPECT_EQ(f.fake.optimalLapsCalls, 1);
        EXPECT_EQ(f.model->optimalScope(), DesktopOptimalExportScope::sessionOptimal);
        // Resolving also chooses the requested lap, and that choice starts a footage check like
        // one made by hand.
        EXPECT_EQ(f.fake.checkedTargets.last().type, SessionVideoExportTargetType::optimalLap);
        EXPECT_FALSE(f.model->resolvingOptimalLaps());
        EXPECT_FALSE(f.model->requestedOptimalUnavailable());
    }
    {
        // A day of one session offers no day optimal, even with split lines.
        SessionExportFixture f(videoExportSession(3), {false, DesktopOptimalExportScope::dayOptimal, std::nullopt});
        f.fake.optimalLaps.hasSectorSplitLines = true;
        // The candidates include the session itself, so one entry means there is no other session
        // to combine with. Split lines are present, which leaves the count as the only reason for
        // the refusal.
        f.fake.optimalLaps.dayOptimalCandidates = {f.model->session()};
        runTask(f.model->resolveOptimalLaps());
        EXPECT_FALSE(f.model->dayOptimalOffered());
        EXPECT_TRUE(f.model->requestedOptimalUnavailable());
        EXPECT_TRUE(f.logged("The optimal lap the export was opened for is not on offer.", "requested", "dayOptimal"));
    }
    {
        SessionExportFixture f(videoExportSession(3), {false, DesktopOptimalExportScope::dayOptimal, std::nullopt});
        f.fake.optimalLaps.hasSectorSplitLines = true;
        // A second session turns the same setup into an offer, and the requested day optimal is
        // then chosen and prepared once.
        f.fake.optimalLaps.dayOptimalCandidates = {f.model->session(), videoExportSession(2, QStringLiteral("s-2"))};
        runTask(f.model->resolveOptimalLaps());
        EXPECT_TRUE(f.model->dayOptimalOffered());
        EXPECT_EQ(f.model->optimalScope(), DesktopOptimalExportScope::dayOptimal);
        EXPECT_EQ(f.fake.dayOptimalChecks, 1);
        EXPECT_EQ(f.model->dayOptimalLapMs(), 95'000);
    }
    {
        SessionExportFixture f(videoExportSession(3), {false, DesktopOptimalExportScope::sessionOptimal, std::nullopt});
        // A failing lookup ends like a lap that is not on offer: the request is marked unavailable
        // and the resolving state ends, with the error reported to the logging backend.
        f.fake.optimalLapsThrow = true;
        runTask(f.model->resolveOptimalLaps());
        EXPECT_TRUE(f.model->requestedOptimalUnavailable());
        EXPECT_FALSE(f.model->resolvingOptimalLaps());
        ASSERT_FALSE(f.logging.backend->errors.empty());
    }
}

TEST(DesktopSessionExportViewModel, IntroTitleFollowsTheLayoutUntilChosen)
{
    // An intro of 8 s in the layout switches the title on by default; an explicit choice then wins
    // although the layout still has its intro.
    SessionExportFixture withIntro(videoExportSession(2), {}, 8);
    EXPECT_TRUE(withIntro.model->startWithIntroTitle());
    EXPECT_EQ(withIntro.model->layoutIntroSeconds(), 8);
    withIntro.model->setStartWithIntroTitle(false);
    EXPECT_FALSE(withIntro.model->startWithIntroTitle());

    SessionExportFixture plain(videoExportSession(2));
    EXPECT_FALSE(plain.model->startWithIntroTitle());
    EXPECT_EQ(plain.model->layoutIntroSeconds(), std::nullopt);
}

TEST(DesktopSessionExportViewModel, HandOverQueuesWithTheChosenPathOrStopsOnTheWay)
{
    int chooserCalls = 0;
    {
        SessionExportFixture f(videoExportSession(3));
        // The id comes from the queue, while the suggested file name is built from the session id,
        // here s-1.
        const auto id = runTask(f.model->enqueue(chooserAnswering(QStringLiteral("/videos/ring.mp4"), &chooserCalls), {}, {}));
        EXPECT_EQ(id, QStringLiteral("entry-1"));
        EXPECT_EQ(f.fake.queuedPaths, QStringList {"/videos/ring.mp4"});
        EXPECT_EQ(f.fake.suggestedNames, QStringList {"s-1.mp4"});
        EXPECT_FALSE(f.model->enqueueing());
        // The whole video leaves out the in and out laps by default, hence true.
        EXPECT_TRUE(f.logged("Export handed to the queue.", "timed_laps_only", true));
    }
    {
        // A blocked re-check stores its blocker and never opens the save panel.
        SessionExportFixture f(videoExportSession(3));
        // The hand-over runs its own check, with an answer separate from the one used for choices.
        // A blocker found there is shown as a blocker and not as a failed hand-over.
        f.fake.handOverCheck = blockedBy(DesktopExportCheckBlocker::sourceFileMissing);
        chooserCalls = 0;
        EXPECT_EQ(runTask(f.model->enqueue(chooserAnswering(QStringLiteral("/x.mp4"), &chooserCalls), {}, {})), std::nullopt);
        EXPECT_EQ(chooserCalls, 0);
        EXPECT_EQ(f.model->blocker(), DesktopExportCheckBlocker::sourceFileMissing);
        EXPECT_FALSE(f.model->enqueueFailed());
    }
    {
        SessionExportFixture f(videoExportSession(3));
        // Cancelling the panel is a normal way out: nothing is queued, no failure is shown and the
        // model is ready for another attempt.
        EXPECT_EQ(runTask(f.model->enqueue(chooserAnswering(std::nullopt, &chooserCalls), {}, {})), std::nullopt);
        EXPECT_FALSE(f.model->enqueueing());
        EXPECT_FALSE(f.model->enqueueFailed());
        EXPECT_TRUE(f.fake.queuedPaths.isEmpty());
        EXPECT_TRUE(f.logged("Export abandoned at the save panel.", "day_optimal", false));
    }
    {
        // No request built, then a failing hand-over: both leave the failure shown.
        SessionExportFixture f(videoExportSession(3));
        f.fake.queueAnswer = std::nullopt;
        EXPECT_EQ(runTask(f.model->enqueue(chooserAnswering(QStringLiteral("/x.mp4"), &chooserCalls), {}, {})), std::nullopt);
        EXPECT_TRUE(f.model->enqueueFailed());
        // Another choice clears the failure. It also means the next assertion on enqueueFailed can
        // pass only if the throwing hand-over raises it again.
        f.model->selectLap(f.model->session().laps[1]);
        EXPECT_FALSE(f.model->enqueueFailed());
        f.fake.handOverThrows = true;
        EXPECT_EQ(runTask(f.model->enqueue(chooserAnswering(QStringLiteral("/x.mp4"), &chooserCalls), {}, {})), std::nullopt);
        EXPECT_TRUE(f.model->enqueueFailed());
        EXPECT_TRUE(f.logged("export_enqueue_failed"));
    }
}

// The day-optimal lap goes out as its plan's optimal-lap target, and its log line says so.
TEST(DesktopSessionExportViewModel, DayOptimalHandOverCarriesThePlansTarget)
{
    SessionExportFixture f(videoExportSession(3));
    f.fake.optimalLaps.hasSectorSplitLines = true;
    f.fake.optimalLaps.dayOptimalCandidates = {f.model->session(), videoExportSession(2, QStringLiteral("s-2"))};
    // The day optimal gets a real plan's target before it is chosen, so the preparation made for
    // the choice already carries it.
    f.fake.dayOptimalAnswer.dayOptimal->exportTarget = exportOptimalPlan(false).exportTarget();
    runTask(f.model->resolveOptimalLaps());
    f.model->selectDayOptimal();
    // Enqueueing without a preparation answers none, so the rest of the test depends on this.
    ASSERT_TRUE(f.model->dayOptimalPreparation());
    int chooserCalls = 0;
    EXPECT_EQ(runTask(f.model->enqueue(chooserAnswering(QStringLiteral("/d.mp4"), &chooserCalls), {}, {})),
              QStringLiteral("entry-1"));
    ASSERT_EQ(f.fake.handOverTargets.size(), 1);
    // The queue sees an ordinary optimal-lap target; the file name suffix is what still tells the
    // day optimal apart from the session's own.
    EXPECT_EQ(f.fake.handOverTargets.front().type, SessionVideoExportTargetType::optimalLap);
    EXPECT_EQ(f.fake.suggestedNames, QStringList {"s-1-day-optimal.mp4"});
    EXPECT_TRUE(f.logged("Export handed to the queue.", "target", "optimalLap"));
    EXPECT_TRUE(f.logged("Export handed to the queue.", "timed_laps_only", false));
    EXPECT_TRUE(f.logged("Export handed to the queue.", "contributors", 2));
}

TEST(DesktopSessionExportViewModel, DayOptimalHandOverWaitsForItsPreparation)
{
    SessionExportFixture f(videoExportSession(3));
    f.fake.optimalLaps.hasSectorSplitLines = true;
    f.fake.optimalLaps.dayOptimalCandidates = {f.model->session(), videoExportSession(2, QStringLiteral("s-2"))};
    runTask(f.model->resolveOptimalLaps());
    int chooserCalls = 0;
    // Chosen while nothing is prepared: the hand-over answers none and changes nothing.
    f.fake.dayOptimalAnswer.dayOptimal.reset();
    f.model->selectDayOptimal();
    ASSERT_EQ(f.model->optimalScope(), DesktopOptimalExportScope::dayOptimal);
    // Taken after the choice, so an equal count shows that enqueue returned before announcing any
    // state, and the chooser count shows that no panel opened.
    const int notified = f.notifications;
    EXPECT_EQ(runTask(f.model->enqueue(chooserAnswering(QStringLiteral("/d.mp4"), &chooserCalls), {}, {})), std::nullopt);
    EXPECT_EQ(f.notifications, notified);
    EXPECT_EQ(chooserCalls, 0);
}

} // namespace
} // namespace quintrel
