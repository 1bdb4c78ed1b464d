/*
 * Drives SessionReviewModel with a hand-fed video input and a worker whose answers can be held
 * back, and reads the rows, report, selection and notifications that result. A test usually
 * attaches an input, changes its data, segments or sectors, calls changed(), and compares the
 * model before and after. While the gate is held an analysis stays parked; releasing the gate and
 * then flushing the fake time lets it end. Footage coverage and placement are checked directly on
 * functions that need no model.
 */
#include "apps/desktop/features/sessions/session_review_model.h"

#include "apps/desktop/features/sessions/session_video_review_input.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/tests/features/sessions/session_review_fixtures.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::AnswerGate;
using quintrel::testing::FakeVideoInput;
using quintrel::testing::playbackWithSamples;
using quintrel::testing::runTask;

// The end is derived from start and duration, so a lap cannot contradict itself: reviewLap(1,
// 5'000, 60'000) ends at 65'000, exactly where lap 2 of reviewedSession() starts.
SessionLapSummary reviewLap(int number, qint64 start, qint64 duration, SessionLapType type = SessionLapType::timed, bool best = false)
{
    return {number, start, start + duration, duration, type, best, std::nullopt};
}

// An out lap and three timed laps, listed out of order; lap 2 carries the best-lap flag.
SessionRecordingSummary reviewedSession()
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("s1");
    // The expected gaps follow from these durations: against lap 2's 59'000, lap 1 is 1'000 behind
    // and lap 3 is 2'000 behind. Once the model has sorted the laps by session order, rows()[n] is
    // lap n, which the index checks below rely on.
    s.laps = {reviewLap(2, 65'000, 59'000, SessionLapType::timed, true), reviewLap(0, 0, 5'000, SessionLapType::out), reviewLap(1, 5'000, 60'000),
              reviewLap(3, 124'000, 61'000)};
    return s;
}

// A worker whose answers the test holds and can make fail.
struct FakeWorker {
    AnswerGate gate;
    int runs = 0;
    bool fail = false;

    // The analysis is taken by value so that it lives in the coroutine's own frame while the run
    // is parked on the gate; a reference could outlast its argument.
    QCoro::Task<SessionAnalysisReport> run(SessionReviewModel::Analysis analysis)
    {
        // Counted before the wait, so a test can see that a run has started while its answer is
        // still held.
        ++runs;
        co_await gate.pass();
        // Read after the gate, so a failure shows up when the answer arrives and not when the run
        // starts.
        if (fail)
            throw std::runtime_error("worker failed");
        co_return analysis();
    }

    // Not a coroutine lambda: its captures would live in the model's copy, freed with the model
    // while the run is still parked on the gate.
    SessionReviewModel::OffThread offThread()
    {
        // Only the worker's address is captured, so the worker has to outlive each run started
        // through this function.
        return [this](SessionReviewModel::Analysis analysis) { return run(std::move(analysis)); };
    }
};

// The library's samples of one session, or a read that fails.
struct FakeSamples final : SessionStreamSource {
    GpsSampleList gps;
    bool fail = false;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        // Thrown inside the coroutine, so the error reaches the caller when it awaits the task and
        // not at the call itself.
        if (fail)
            throw std::runtime_error("unreadable");
        co_return GpsSampleList(gps);
    }
    // The other streams are empty, so GPS alone decides what the analysis finds.
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override { co_return TelemetrySampleList(); }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override { co_return HeartRateSampleList(); }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        co_return SessionCanBusChannelData();
    }
};

// Fills just the group and the session span. Segments share the group "g" unless a test names
// another, so by default they count as chapters of one recording.
SessionVideoSegment footage(qint64 start, qint64 end, QString group = QStringLiteral("g"))
{
    SessionVideoSegment s;
    s.groupId = std::move(group);
    s.sessionStartMs = start;
    s.sessionEndMs = end;
    return s;
}

TEST(SessionReviewModel, SmallSessionsAreAnalysedInlineAndLargeOnesOnTheWorker)
{
    struct Case {
        int samples;
        bool onWorker;
    };
    // The two cases sit on either side of the limit: 5'999 samples are analysed during attach,
    // 6'000 go to the worker.
    for (const Case c : {Case{5'999, false}, Case{6'000, true}}) {
        SCOPED_TRACE(c.samples);
        FakeTime time;
        FakeWorker worker;
        // Held before attach, so the large case can be observed in the middle of its run.
        worker.gate.hold();
        SessionReviewModel model(std::nullopt, false, reviewedSession(), worker.offThread());
        FakeVideoInput input;
        input.data = playbackWithSamples(c.samples);
        int notified = 0;
        Subscription listening = model.addListener([&] { ++notified; });
        model.attach(&input);
        EXPECT_EQ(worker.runs, c.onWorker ? 1 : 0);
        EXPECT_EQ(model.building(), c.onWorker);
        // The inline case must have its report by the time attach returns, without any flush.
        EXPECT_EQ(model.report().has_value(), !c.onWorker);
        if (c.onWorker) {
            worker.gate.release();
            // The flush resumes the model with the worker's answer; until then building() stays
            // true.
            time.flush();
        }
        ASSERT_TRUE(model.report());
        EXPECT_FALSE(model.building());
        EXPECT_EQ(model.analysedData(), input.data);
        // Session order, with the report's top speed on lap 1 only.
        ASSERT_EQ(model.rows().size(), 4u);
        EXPECT_EQ(model.rows()[1].lap.number, 1);
        // Sample 100, the fast one, lies at 5'100 ms and so inside lap 1, which runs from 5'000 to
        // 65'000.
        EXPECT_EQ(model.rows()[1].topSpeedKph, 200);
        // Even 6'000 samples end at 10'999 ms, long before lap 3 starts at 124'000, so that lap
        // has no speed to report.
        EXPECT_FALSE(model.rows()[3].topSpeedKph);
        // Lap 1's 60'000 less the flagged best lap's 59'000.
        EXPECT_EQ(model.rows()[1].deltaToBestMs, 1'000);
        EXPECT_GE(notified, 1);
    }
}

TEST(SessionReviewModel, TheDefaultWorkerAnalysesALargeSession)
{
    // No worker is passed, so the model uses its own. That is why this test waits in real time and
    // has no fake clock to flush.
    SessionReviewModel model(std::nullopt, false, reviewedSession());
    FakeVideoInput input;
    input.data = playbackWithSamples(6'000);
    // A quick worker may have finished before the model awaits it.
    model.attach(&input);
    // The wait is asserted because a timeout would leave no report for the checks below to read.
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return !model.building(); }));
    ASSERT_TRUE(model.report());
    EXPECT_EQ(model.rows()[1].topSpeedKph, 200);
}

TEST(SessionReviewModel, DataArrivingWhileAnAnalysisRunsIsAnalysedAfterIt)
{
    FakeTime time;
    FakeWorker worker;
    worker.gate.hold();
    SessionReviewModel model(std::nullopt, false, reviewedSession(), worker.offThread());
    FakeVideoInput input;
    input.data = playbackWithSamples(6'000);
    model.attach(&input);
    // Also above the inline limit, so a second analysis has to show up in the worker's count.
    const auto second = playbackWithSamples(7'000);
    input.data = second;
    input.changed();
    // Still one run: new data does not start a second analysis beside the one in progress.
    EXPECT_EQ(worker.runs, 1);
    worker.gate.release();
    time.flush();
    // The follow-up starts without another changed(), and since the gate is now open it ends
    // within the same flush.
    EXPECT_EQ(worker.runs, 2);
    EXPECT_EQ(model.analysedData(), second);
    EXPECT_FALSE(model.building());
    // The same data again starts nothing.
    input.changed();
    EXPECT_EQ(worker.runs, 2);
}

// A newer record of the session with another lap, arriving while its analysis runs: the rows
// take the lap at once, the selection stays, and the analysis runs again over the new laps.
TEST(SessionReviewModel, ARenewedSessionIsAnalysedAgainOverItsNewLaps)
{
    FakeTime time;
    FakeWorker worker;
    worker.gate.hold();
    SessionReviewModel model(std::nullopt, false, reviewedSession(), worker.offThread());
    FakeVideoInput input;
    input.data = playbackWithSamples(6'000);
    model.attach(&input);
    ASSERT_EQ(worker.runs, 1);
    // Lap 1 is chosen because the default would be the flagged lap 2; a renewal that fell back to
    // the default would then be noticed.
    model.selectLap(reviewLap(1, 5'000, 60'000));
    SessionRecordingSummary renewed = reviewedSession();
    // Lap 4 starts where lap 3 ends, 124'000 + 61'000 = 185'000. Its 58'000 is also handed over
    // below as the all-time best.
    renewed.laps.append(reviewLap(4, 185'000, 58'000));
    EXPECT_TRUE(model.renewSession(renewed, 58'000, true));
    // The gate is still held here, so the fifth row comes from the summary and not from an
    // analysis.
    EXPECT_EQ(model.rows().size(), 5u);
    EXPECT_EQ(model.selectedLapKey(), sessionLapKey(reviewLap(1, 5'000, 60'000)));
    EXPECT_EQ(model.allTimeBestLapDurationMs(), 58'000);
    EXPECT_TRUE(model.ownsAllTimeBestLap());
    worker.gate.release();
    time.flush();
    // The run over the old laps is dropped for one over the new.
    EXPECT_EQ(worker.runs, 2);
    ASSERT_TRUE(model.report().has_value());
    EXPECT_EQ(model.report()->rows.size(), 5u);
    EXPECT_FALSE(model.building());

    // A note changes no lap: nothing runs again. Another session is refused.
    renewed.notes = QStringLiteral("Wet");
    // True means the record was accepted, even though its laps are the same as before; the new
    // note must still reach session().
    EXPECT_TRUE(model.renewSession(renewed, 58'000, true));
    time.flush();
    EXPECT_EQ(worker.runs, 2);
    EXPECT_EQ(model.session().notes, renewed.notes);
    SessionRecordingSummary other = renewed;
    other.id = QStringLiteral("s2");
    EXPECT_FALSE(model.renewSession(other, 58'000, true));
    EXPECT_EQ(model.session().id, "s1");
}

TEST(SessionReviewModel, AFailedAnalysisShowsTheSummaryAndIsNotRetriedForTheSameData)
{
    FakeTime time;
    FakeWorker worker;
    // The gate is not held in this test, so the run goes straight on to its failure.
    worker.fail = true;
    SessionReviewModel model(std::nullopt, false, reviewedSession(), worker.offThread());
    FakeVideoInput input;
    input.data = playbackWithSamples(6'000);
    int notified = 0;
    Subscription listening = model.addListener([&] { ++notified; });
    model.attach(&input);
    time.flush();
    EXPECT_FALSE(model.report());
    EXPECT_FALSE(model.building());
    // Data whose analysis failed still counts as analysed, in line with the changed() below
    // starting no second run.
    EXPECT_EQ(model.analysedData(), input.data);
    EXPECT_GE(notified, 1);
    // Summary values: the gap to the flagged best lap, no top speed, none for the out lap.
    EXPECT_EQ(model.rows()[3].deltaToBestMs, 2'000);
    // Lap 2 is itself the best lap, and the best lap gets no gap instead of a gap of zero.
    EXPECT_FALSE(model.rows()[2].deltaToBestMs);
    EXPECT_FALSE(model.rows()[0].deltaToBestMs);
    EXPECT_FALSE(model.rows()[1].topSpeedKph);
    input.changed();
    EXPECT_EQ(worker.runs, 1);
}

// The held run outlives the model's use in both passes: first the model is only disposed, then it
// is destroyed as well. In neither may the late answer notify anyone or leave a report.
TEST(SessionReviewModel, AnAnalysisEndingAfterDisposalOrDestructionIsDropped)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        FakeTime time;
        FakeWorker worker;
        worker.gate.hold();
        auto model = std::make_unique<SessionReviewModel>(std::nullopt, false, reviewedSession(), worker.offThread());
        FakeVideoInput input;
        input.data = playbackWithSamples(6'000);
        model->attach(&input);
        int notified = 0;
        // Added after attach, so the count covers just what happens from disposal on.
        Subscription listening = model->addListener([&] { ++notified; });
        model->dispose();
        EXPECT_FALSE(input.hasListeners());
        if (destroy) {
            // The subscription belongs to the model's listeners, so it is ended before the model
            // goes.
            listening.cancel();
            model.reset();
        }
        // The parked run resumes only now, when its model is already disposed or gone.
        worker.gate.release();
        time.flush();
        EXPECT_EQ(notified, 0);
        if (model) {
            EXPECT_FALSE(model->report());
            EXPECT_FALSE(model->building());
        }
    }
}

TEST(SessionReviewModel, SamplesReadThroughTheLibraryAreAnalysedAndAFailedReadLeavesTheSummary)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        FakeTime time;
        FakeSamples samples;
        samples.gps = playbackWithSamples(200)->gpsSamples();
        samples.fail = fail;
        // The worker is a temporary that ends with this statement, so its function must not be
        // called. With 200 samples, below the limit of 6'000, the analysis runs inline.
        SessionReviewModel model(std::nullopt, false, reviewedSession(), FakeWorker{}.offThread());
        PlaybackSourceReviewInput input(samples, model.session());
        // Attached before the load, so the samples reach the model as a change of an input it
        // already listens to.
        model.attach(&input);
        runTask(input.load(), &time);
        EXPECT_EQ(input.playbackData() == nullptr, fail);
        EXPECT_EQ(model.report().has_value(), !fail);
        EXPECT_EQ(model.rows()[1].topSpeedKph.has_value(), !fail);
        // The gap needs lap durations alone, 61'000 - 59'000, so it is the same whether or not the
        // samples could be read.
        EXPECT_EQ(model.rows()[3].deltaToBestMs, 2'000);
    }
}

TEST(SessionReviewModel, SectorTimesFillTimedLapsAndGoWithTheInput)
{
    SessionReviewModel model(std::nullopt, false, reviewedSession(), FakeWorker{}.offThread());
    FakeVideoInput input;
    // Two sectors; lap 3 has no entry of its own.
    input.sectors = SessionVideoSectorTimingSnapshot(2, {{1, {30'000'000, 30'000'000}}, {2, {29'000'000, 30'000'000}}},
                                                     {29'000'000, 30'000'000}, {29'000'000, 30'000'000});
    model.attach(&input);
    EXPECT_EQ(input.sectorRequests, 1);
    // The out lap gets no sector list at all, whereas timed lap 3, which has no entry, gets a list
    // of two default values, as long as the sector count.
    EXPECT_FALSE(model.rows()[0].sectorTimesMicros);
    // The two sectors add up to the lap: 30'000'000 + 30'000'000 microseconds are lap 1's 60'000
    // ms.
    EXPECT_EQ(model.rows()[1].sectorTimesMicros, (SectorMicrosList{30'000'000, 30'000'000}));
    EXPECT_EQ(model.rows()[3].sectorTimesMicros, SectorMicrosList(2));
    const auto statuses = model.sectorStatusesFor(model.rows()[2].lap);
    ASSERT_TRUE(statuses);
    EXPECT_EQ(statuses->size(), 2u);
    model.attach(nullptr);
    EXPECT_FALSE(model.rows()[1].sectorTimesMicros);
    EXPECT_FALSE(model.sectorStatusesFor(model.rows()[2].lap));
}

TEST(SessionReviewModel, SelectionDefaultsToTheBestLapThenTheFirstAndNoneWithoutLaps)
{
    SessionReviewModel flagged(std::nullopt, false, reviewedSession(), FakeWorker{}.offThread());
    // The key is the lap's number and start, so two laps with the same number but different starts
    // stay distinct.
    EXPECT_EQ(flagged.selectedLapKey(), QStringLiteral("2-65000"));
    ASSERT_TRUE(flagged.selectedRow());
    EXPECT_EQ(flagged.selectedRow()->lap.number, 2);
    int notified = 0;
    Subscription listening = flagged.addListener([&] { ++notified; });
    flagged.selectLap(flagged.rows()[3].lap);
    // Selecting the selected lap again is no change, so the two calls notify once.
    flagged.selectLap(flagged.rows()[3].lap);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(flagged.previousTimedLap(flagged.rows()[3].lap)->number, 2);
    // Only the out lap precedes lap 1, and it does not count as a timed lap.
    EXPECT_FALSE(flagged.previousTimedLap(flagged.rows()[1].lap));
    EXPECT_FALSE(flagged.previousTimedLap(flagged.rows()[0].lap));

    auto unflagged = reviewedSession();
    // Index 0 is lap 2, since the summary lists its laps out of order.
    unflagged.laps[0].isBest = false;
    SessionReviewModel first(std::nullopt, false, unflagged, FakeWorker{}.offThread());
    // First means first in session order: the out lap is second in the summary's list but starts
    // at 0.
    EXPECT_EQ(first.selectedLapKey(), QStringLiteral("0-0"));
    // Without a flag there is no gap, although lap 2 is still the shortest; the model does not
    // pick a best lap by duration here.
    EXPECT_FALSE(first.rows()[2].deltaToBestMs);

    SessionRecordingSummary empty;
    SessionReviewModel none(std::nullopt, false, empty, FakeWorker{}.offThread());
    EXPECT_TRUE(none.rows().empty());
    EXPECT_FALSE(none.selectedLapKey());
    EXPECT_FALSE(none.bestLap());
}

TEST(SessionReviewModel, FootageCoverageOfALap)
{
    // The lap spans 10'000 to 70'000, and the cases below are measured against those two ends.
    const auto minute = reviewLap(1, 10'000, 60'000);
    struct Case {
        const char *name;
        std::vector<SessionVideoSegment> segments;
        SessionLapFootageCoverage expected;
    };
    // Footage from 10'400 leaves 400 ms bare and still counts as full, while footage up to 69'400
    // leaves 600 ms and is partial, so the tolerance lies between. The overlapping clips cover
    // 10'000 to 50'000, 40 of 60 seconds; adding up their lengths would give 60 and wrongly read
    // as full.
    const std::vector<Case> cases{
        {"no footage", {}, SessionLapFootageCoverage::unknown},
        {"400 ms missing", {footage(10'400, 80'000)}, SessionLapFootageCoverage::full},
        {"600 ms missing", {footage(0, 69'400)}, SessionLapFootageCoverage::partial},
        {"touches the end only", {footage(70'000, 90'000), footage(0, 10'000)}, SessionLapFootageCoverage::none},
        {"overlapping clips count once", {footage(10'000, 40'000), footage(20'000, 50'000)}, SessionLapFootageCoverage::partial},
        {"touching clips merge", {footage(40'000, 70'000), footage(10'000, 40'000, "h")}, SessionLapFootageCoverage::full},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionReviewModel::coverageOf(minute, c.segments), c.expected) << c.name;
    // A lap without length has nothing to cover, so it is none even inside footage, neither full
    // nor unknown.
    EXPECT_EQ(SessionReviewModel::coverageOf(reviewLap(1, 10'000, 0), {footage(0, 90'000)}), SessionLapFootageCoverage::none);
}

TEST(SessionReviewModel, FootageIsPlacedAtItsGroupsSavedSyncOffsetAsThePlayerPlacesIt)
{
    // Two chapters of one recording that starts 1 s into the session by its files.
    const QList<SessionVideoSegment> recording{footage(1'000, 61'000), footage(61'000, 121'000)};
    const auto startsOf = [](const std::vector<SessionVideoSegment> &placed) {
        std::vector<std::pair<qint64, qint64>> spans;
        for (const SessionVideoSegment &s : placed)
            spans.emplace_back(s.sessionStartMs, s.sessionEndMs);
        return spans;
    };
    using Spans = std::vector<std::pair<qint64, qint64>>;
    struct Case {
        const char *name;
        std::optional<qint64> offset;
        qint64 lag;
        Spans expected;
    };
    // With an offset the recording starts at the negated offset plus the lag, and the next chapter
    // keeps its distance of 60'000. An offset of -396'000 starts the first chapter at 396'000 and
    // the second at 456'000; one of 30'000 puts the start at -30'000, before the session.
    const std::vector<Case> cases{
        {"where its files put it", -1'000, 0, {{1'000, 61'000}, {61'000, 121'000}}},
        {"a manual offset 395 s back", -396'000, 0, {{396'000, 456'000}, {456'000, 516'000}}},
        {"a manual offset forward", 30'000, 0, {{-30'000, 30'000}, {30'000, 90'000}}},
        {"the phone clock's lag", -1'000, 250, {{1'250, 61'250}, {61'250, 121'250}}},
        {"no offset known: its files' span, still moved by the lag", std::nullopt, 250, {{1'250, 61'250}, {61'250, 121'250}}},
    };
    for (const Case &c : cases) {
        const auto placed = sessionVideoSegmentsAsPlayed(recording, [&](const QString &) { return c.offset; }, c.lag);
        EXPECT_EQ(startsOf(placed), c.expected) << c.name;
    }
    // Each group at its own offset; the lap the moved footage now lies under is covered.
    const QList<SessionVideoSegment> two{footage(0, 60'000, "front"), footage(0, 60'000, "rear")};
    const auto placed = sessionVideoSegmentsAsPlayed(two,
        [](const QString &group) { return std::optional<qint64>(group == "front" ? -400'000 : 0); }, 0);
    EXPECT_EQ(startsOf(placed), (Spans{{400'000, 460'000}, {0, 60'000}}));
    const auto lapSeven = reviewLap(7, 400'000, 60'000);
    EXPECT_EQ(SessionReviewModel::coverageOf(lapSeven, {placed[0]}), SessionLapFootageCoverage::full);
    // The same footage left where its files put it, 0 to 60'000, never reaches lap 7 at 400'000.
    EXPECT_EQ(SessionReviewModel::coverageOf(lapSeven, {two[0]}), SessionLapFootageCoverage::none);
}

TEST(SessionReviewModel, FootageChangesRebuildTheRowsAndDetachingDropsThem)
{
    SessionReviewModel model(std::nullopt, false, reviewedSession(), FakeWorker{}.offThread());
    FakeVideoInput input;
    input.segments = {footage(0, 200'000)};
    int notified = 0;
    Subscription listening = model.addListener([&] { ++notified; });
    model.attach(&input);
    // Attaching sets footage and rows together but notifies once.
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(model.hasFootage());
    // Lap 1 runs from 5'000 to 65'000, well within the clip.
    EXPECT_EQ(model.rows()[1].footageCoverage, SessionLapFootageCoverage::full);
    // An equal list in a new object, or the same input again, changes nothing.
    input.segments = {footage(0, 200'000)};
    input.changed();
    model.attach(&input);
    EXPECT_EQ(notified, 1);
    model.attach(nullptr);
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(model.hasFootage());
    // Back to unknown and not none: without an input nothing can be said about the footage.
    EXPECT_EQ(model.rows()[1].footageCoverage, SessionLapFootageCoverage::unknown);
    EXPECT_FALSE(input.hasListeners());
}

} // namespace
} // namespace quintrel
