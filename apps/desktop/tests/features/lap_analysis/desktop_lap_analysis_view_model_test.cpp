/*
 * Checks the lap analysis view model without widgets: loading, the base lap, drawn laps and their
 * colours, adopted summaries, laps of other sessions and the data derived from them. The fixture
 * feeds it synthetic loops through streams whose reads can be held back, made to fail and counted,
 * so a test decides in which order overlapping loads end. Tasks are run to their end with
 * runTask(), and the outcome is read from the getters, a notification counter and the captured
 * log. The tests at the end work without the fixture: one goes over imported sample logs, the
 * other compares coaching traces built by different routes.
 */
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"
#include "apps/desktop/tests/support/sample_log_library.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/copy_of.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The session is made from the loop declared before it, and at the end the subscription goes
// first, then the model, then the streams the model was given.
struct ViewModelTest : ::testing::Test {
    LoggingTestScope scope;
    // Lap 3 (index 2) is the fastest; lap 2 loses time in its second corner.
    LoopSession here{{{70, 70, 70, 70}, {70, 55, 70, 70}, {76, 70, 70, 70}, {70, 70, 70, 66}}};
    LoopSession there{{{70, 70, 70, 70}, {72, 70, 70, 70}, {70, 70, 71, 70}}};
    LapAnalysisStreams streams;
    LapAnalysisUnits units;
    std::vector<TestTrack> catalogue{loopTrack()};
    SessionRecordingSummary session = loopSummary(QStringLiteral("here"), here);
    std::unique_ptr<DesktopLapAnalysisViewModel> vm;
    int notifications = 0;
    Subscription listening;

    void SetUp() override
    {
        streams.gps.insert(QStringLiteral("here"), here.gps->rows());
        // Three ids share the same rows, so a test can add laps of several sessions that differ in
        // nothing but their id.
        for (const auto *id : {"there", "again", "far"})
            streams.gps.insert(QString::fromLatin1(id), there.gps->rows());
        vm = make(session);
        // Tests compare the counter with a value noted just before the step they check, since
        // earlier steps may have raised it.
        listening = vm->addListener([this] { ++notifications; });
    }

    std::unique_ptr<DesktopLapAnalysisViewModel> make(const SessionRecordingSummary &summary)
    {
        DesktopLapAnalysisViewModel::Options options;
        // Reads the catalogue when a load asks for it, not when the model is made. A test can
        // therefore empty it after SetUp() and still reach the model that was made there.
        options.loadTrackCatalog = [this]() -> QCoro::Task<std::vector<TestTrack>> { co_return copyOf(catalogue); };
        return std::make_unique<DesktopLapAnalysisViewModel>(streams, summary, units, std::move(options));
    }
    // These tests are about laps of other sessions: the optimal lap seeded by the load is
    // taken off the list again.
    void openAndLoad(DesktopLapAnalysisViewModel &model, int lap = 0)
    {
        model.openLap(model.session().laps[lap]);
        runTask(model.load());
        // Goes over a copy, because each removal changes the list that addedLaps() reports.
        for (const auto &added : std::vector<ComparisonLap>(model.addedLaps()))
            if (isOptimalOrigin(added.origin()))
                model.removeComparisonLap(added);
    }
    // Makes a new summary at each call. Laps are told apart by key, not by address, so a second
    // call with the same arguments names the same lap and can be used to look it up or remove it.
    ComparisonLap own(const QString &id, int lap) const
    {
        auto summary = std::make_shared<const SessionRecordingSummary>(loopSummary(id, there));
        return ComparisonLap(summary, summary->laps[lap], ComparisonLapOrigin::ownSession);
    }
    // The index counts in the model's current session, not in the fixture's. After a summary with
    // only laps 2 and 4 is adopted, mine(0) is lap 2.
    ComparisonLap mine(int lap) const
    {
        return ComparisonLap(std::make_shared<const SessionRecordingSummary>(vm->session()), vm->session().laps[lap],
                             ComparisonLapOrigin::thisSession);
    }
    // A failed read does not throw out of here; it leaves its code in addFailureCode().
    void add(const ComparisonLap &lap) { runTask(vm->addComparisonLap(lap, streams)); }
};

} // namespace

TEST_F(ViewModelTest, LoadDerivesTheSessionAndPicksTheFastestOtherLapAsBase)
{
    EXPECT_FALSE(vm->hasTelemetry());
    openAndLoad(*vm);
    EXPECT_TRUE(vm->hasTelemetry());
    EXPECT_FALSE(vm->isLoading());
    EXPECT_EQ(vm->loadFailureCode(), std::nullopt);
    ASSERT_TRUE(vm->analysisReportForTesting());
    EXPECT_FALSE(vm->traceBundle().series.empty());
    ASSERT_TRUE(vm->baseLap());
    // Lap 1 is open, so the choice is among laps 2, 3 and 4, and lap 3 at index 2 is the fastest.
    // It was picked by default, hence not explicit.
    EXPECT_EQ(vm->baseLap()->key(), mine(2).key());
    EXPECT_FALSE(vm->baseLapIsExplicit());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Lap analysis telemetry loaded."), "gearSource", "none"));

    // Two catalogue lines, both crossed inside the lap: three contiguous bands.
    ASSERT_EQ(vm->sectorBands().size(), 3u);
    EXPECT_EQ(vm->sectorBands().front().start, 0.0);
    // Compared exactly: neighbouring bands must share one cut, without a gap or an overlap from
    // rounding.
    EXPECT_EQ(vm->sectorBands()[1].start, vm->sectorBands()[0].end);
    EXPECT_EQ(vm->sectorBands().back().end, 1.0);
    EXPECT_FALSE(vm->sectorsAreEstimated());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Lap analysis sectors resolved."), "source", "curated"));

    // The opened lap is teal; the base lap is green once it is shown.
    EXPECT_EQ(vm->drawnColorOf(mine(0)), LapIdentityColor::teal);
    EXPECT_EQ(vm->drawnColorOf(mine(2)), std::nullopt);
    vm->toggleShownLap(mine(2));
    EXPECT_EQ(vm->drawnColorOf(mine(2)), LapIdentityColor::green);
}

TEST_F(ViewModelTest, AnOvertakenOrDisposedLoadStoresNothing)
{
    vm->openLap(session.laps[0]);
    // Each hold stops one read of this id, in the order of the calls: the first gate belongs to
    // load a, the second to load b.
    const auto first = streams.hold(QStringLiteral("here"));
    const auto second = streams.hold(QStringLiteral("here"));
    // A QCoro task starts running when it is called, so both loads are under way after these two
    // lines and b has already overtaken a.
    auto a = SharedFuture<>::fromTask(vm->load());
    auto b = SharedFuture<>::fromTask(vm->load());
    first->setValue();
    // The first load's vehicle rows are processed on a worker before it finds itself overtaken.
    EXPECT_TRUE(waitUntil(
        [&] { return hasLogLine(scope, QStringLiteral("Dropped a telemetry load that no longer applies."), "reason", "superseded"); }));
    // The flag now stands for load b. The end of the overtaken load must neither clear it nor
    // store its rows.
    EXPECT_TRUE(vm->isLoading());
    EXPECT_FALSE(vm->hasTelemetry());
    second->setValue();
    runTask(b.toTask());
    EXPECT_FALSE(vm->isLoading());
    EXPECT_TRUE(vm->hasTelemetry());

    auto other = make(session);
    const auto gate = streams.hold(QStringLiteral("here"));
    auto c = SharedFuture<>::fromTask(other->load());
    other->dispose();
    gate->setValue();
    runTask(c.toTask());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Dropped a telemetry load that no longer applies."), "reason", "disposed"));
    // After disposal the model's state is left as it was, the loading flag included, so it keeps
    // the value it had when dispose() was called.
    EXPECT_TRUE(other->isLoading());
    EXPECT_FALSE(other->hasTelemetry());
    runTask(other->load());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Ignored a load on a disposed model.")));
}

TEST_F(ViewModelTest, LoadFailuresCarryTheBackendCodeUntilALoadSucceeds)
{
    streams.failures.insert(QStringLiteral("here"), std::make_exception_ptr(CloudBackendException(QStringLiteral("firebase_storage"),
                                                                                                  QStringLiteral("unavailable"))));
    openAndLoad(*vm);
    EXPECT_EQ(vm->loadFailureCode(), QStringLiteral("firebase_storage/unavailable"));
    EXPECT_FALSE(vm->isLoading());
    // Replaces the failure stored under the same id. A plain exception carries no backend code, so
    // the model reports "unknown", where the backend's own exception gave its plugin and code
    // joined by a slash.
    streams.failures.insert(QStringLiteral("here"), std::make_exception_ptr(std::runtime_error("disk")));
    runTask(vm->load());
    EXPECT_EQ(vm->loadFailureCode(), QStringLiteral("unknown"));
    streams.failures.clear();
    runTask(vm->load());
    EXPECT_EQ(vm->loadFailureCode(), std::nullopt);
    EXPECT_TRUE(vm->hasTelemetry());
}

TEST_F(ViewModelTest, AdoptingARefreshedSummaryRemapsTheLaps)
{
    openAndLoad(*vm);
    SessionRecordingSummary stranger = session;
    stranger.id = QStringLiteral("stranger");
    // A summary with another id is ignored as a whole: the session stays and the listeners hear
    // nothing.
    const int seen = notifications;
    vm->adoptSession(stranger);
    EXPECT_EQ(notifications, seen);
    EXPECT_EQ(vm->session().id, QStringLiteral("here"));

    // The user's base is lap 3; the refreshed summary drops laps 1 and 3.
    vm->selectBaseLap(mine(2));
    SessionRecordingSummary refreshed = session;
    refreshed.laps = {session.laps[1], session.laps[3]};
    vm->adoptSession(refreshed);
    // Lap 1 was open and lap 3 was the base, and both are gone. Of the two that remain, lap 2 is
    // opened and lap 4 becomes the base, which still counts as the user's choice.
    ASSERT_TRUE(vm->openedLap());
    EXPECT_EQ(vm->openedLap()->lap().number, 2);
    ASSERT_TRUE(vm->baseLap());
    EXPECT_EQ(vm->baseLap()->lap().number, 4);
    EXPECT_TRUE(vm->baseLapIsExplicit());
    // Opens the lap that is also the base. A default base would move to the other lap, lap 2, but
    // an explicit one stays where it is.
    vm->openLap(refreshed.laps[1]);
    EXPECT_EQ(vm->baseLap()->lap().number, 4);
}

TEST_F(ViewModelTest, AnAdoptedSummaryWithOtherLapsGetsItsReportFromAWorker)
{
    openAndLoad(*vm);
    ASSERT_TRUE(vm->analysisReportForTesting());
    // The same laps under another track name: the report stands, nothing is rebuilt.
    SessionRecordingSummary renamed = session;
    renamed.trackName = QStringLiteral("Renamed");
    vm->adoptSession(renamed);
    EXPECT_FALSE(vm->reportRebuild());
    ASSERT_TRUE(vm->analysisReportForTesting());
    EXPECT_TRUE(vm->analysisReportForTesting()->rowForLap(session.laps[1]));

    // Laps 1 and 3 left: no report until the worker's is published, then the base follows it.
    // The adoption tells its listeners once, when the report is in.
    SessionRecordingSummary fewer = session;
    fewer.laps = {session.laps[0], session.laps[2]};
    const int seen = notifications;
    vm->adoptSession(fewer);
    ASSERT_TRUE(vm->reportRebuild());
    // A worker that finishes before the rebuild first waits publishes (and tells) at once.
    const bool publishedAtOnce = vm->reportRebuild()->isReady();
    // While the worker runs there is no report at all: the old one, with rows for laps that have
    // left, is not kept as a stopgap.
    if (!publishedAtOnce) {
        EXPECT_FALSE(vm->analysisReportForTesting());
        EXPECT_EQ(notifications, seen);
    }
    runTask(vm->reportRebuild()->toTask());
    // Delivers what is still posted before counting, so that a second notification for the same
    // adoption would show up here.
    drainPostedEvents();
    EXPECT_EQ(notifications, seen + 1);
    ASSERT_TRUE(vm->analysisReportForTesting());
    EXPECT_TRUE(vm->analysisReportForTesting()->rowForLap(session.laps[2]));
    EXPECT_FALSE(vm->analysisReportForTesting()->rowForLap(session.laps[1]));
    ASSERT_TRUE(vm->baseLap());
    // Lap 1 is still open, which leaves lap 3 as the only other lap.
    EXPECT_EQ(vm->baseLap()->lap().number, 3);

    // A rebuild overtaken by a later summary publishes nothing; nor does one after disposal.
    vm->adoptSession(session);
    // Kept as a copy, because reportRebuild() hands out the newer rebuild once the next summary is
    // adopted.
    const SharedFuture<> overtaken = *vm->reportRebuild();
    vm->adoptSession(fewer);
    runTask(vm->reportRebuild()->toTask());
    runTask(overtaken.toTask());
    // Lap 2 is in the full summary but not in the shorter one, so a row for it would mean that the
    // overtaken rebuild had been published after all.
    EXPECT_FALSE(vm->analysisReportForTesting()->rowForLap(session.laps[1]));
    vm->adoptSession(session);
    const SharedFuture<> orphaned = *vm->reportRebuild();
    // Noted before disposal: a worker that had finished by then may have published its report
    // already, and only a rebuild still pending must leave none.
    const bool pendingAtDispose = !orphaned.isReady();
    vm->dispose();
    runTask(orphaned.toTask());
    if (pendingAtDispose) {
        EXPECT_FALSE(vm->analysisReportForTesting());
    }
}

// A sync saved into the record (the video's offset and alignment) or a note leaves the laps as
// they were: the derivations and the sectors stand. Re-timed laps renew both.
TEST_F(ViewModelTest, ARecordThatMovesOnlyTheVideoKeepsTheDerivationsAndSectors)
{
    openAndLoad(*vm);
    // Holding these pointers keeps the old objects alive, so the address checks below cannot be
    // misled by a new object placed at a freed address.
    const auto axis = vm->distanceAxis();
    const auto series = vm->seriesForLap(mine(0));
    ASSERT_NE(axis, nullptr);
    ASSERT_NE(series, nullptr);
    ASSERT_TRUE(vm->sectorsResolution());
    const SharedFuture<> sectors = *vm->sectorsResolution();
    // The load's own resolution may still be on its worker: count from after it.
    runTask(SharedFuture<>(sectors).toTask());
    drainPostedEvents();
    const auto resolutions = [&] {
        const auto entries = scope.entries();
        return std::count_if(entries.begin(), entries.end(),
            [](const auto &entry) { return entry.message == QStringLiteral("Lap analysis sectors resolved."); });
    };
    const auto resolvedBefore = resolutions();
    const int seen = notifications;

    SessionRecordingSummary synced = session;
    synced.videoTelemetryOffsetMs = 1'200;
    synced.videoAlignmentId = QStringLiteral("alignment-1");
    synced.notes = QStringLiteral("dry line");
    vm->adoptSession(synced);
    drainPostedEvents();
    EXPECT_EQ(notifications, seen + 1);
    EXPECT_EQ(vm->session().videoTelemetryOffsetMs, 1'200);
    EXPECT_EQ(vm->distanceAxis().get(), axis.get());
    EXPECT_EQ(vm->seriesForLap(mine(0)).get(), series.get());
    // Compares the futures themselves: the very same resolution must stand, not a new one that
    // happened to give equal bands.
    EXPECT_TRUE(*vm->sectorsResolution() == sectors);
    EXPECT_EQ(resolutions(), resolvedBefore);
    EXPECT_EQ(vm->sectorBands().size(), 3u);

    SessionRecordingSummary retimed = synced;
    // One millisecond on lap 4 is enough, although that lap is neither open nor the base: the
    // model looks at the whole list of laps, not only at those in use.
    retimed.laps[3].durationMs += 1;
    vm->adoptSession(retimed);
    ASSERT_TRUE(vm->sectorsResolution());
    EXPECT_FALSE(*vm->sectorsResolution() == sectors);
    runTask(vm->sectorsResolution()->toTask());
    EXPECT_EQ(resolutions(), resolvedBefore + 1);
    EXPECT_NE(vm->distanceAxis().get(), axis.get());
    EXPECT_EQ(vm->sectorBands().size(), 3u);
}

TEST_F(ViewModelTest, ComparisonLapsJoinOnceAndShareTheirRecording)
{
    openAndLoad(*vm);
    add(mine(1));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Ignored an add of a lap that belongs to this session.")));
    EXPECT_TRUE(vm->addedLaps().empty());

    // Laps 1 and 2 of another session fall in one window: one read, both committed.
    const int reads = streams.gpsReads;
    // One gate is enough, since the second add joins the read of the first. A read of its own
    // would pass the gate and raise the count to reads + 2.
    const auto gate = streams.hold(QStringLiteral("there"));
    auto first = SharedFuture<>::fromTask(vm->addComparisonLap(own(QStringLiteral("there"), 0), streams));
    auto second = SharedFuture<>::fromTask(vm->addComparisonLap(own(QStringLiteral("there"), 1), streams));
    EXPECT_TRUE(vm->isAddingLap());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Joining a recording load already in flight.")));
    gate->setValue();
    runTask(second.toTask());
    runTask(first.toTask());
    EXPECT_FALSE(vm->isAddingLap());
    EXPECT_EQ(streams.gpsReads, reads + 1);
    ASSERT_EQ(vm->addedLaps().size(), 2u);
    const auto laps = vm->comparisonLaps();
    // Four laps of this session and the two added ones. The session's own come first, so index 4
    // is the first added lap.
    ASSERT_EQ(laps.size(), 6u);
    EXPECT_EQ(laps[4].key(), QStringLiteral("own/there/1-0"));

    add(own(QStringLiteral("there"), 0));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Ignored a lap that is already on the comparison.")));

    // Removing one of the two keeps the shared recording; the other still has its data.
    vm->removeComparisonLap(own(QStringLiteral("there"), 0));
    // Both laps use one recording, so it may be let go only with the last of them; dropping it
    // with the first would leave this lap without a profile.
    EXPECT_NE(vm->distanceProfileFor(own(QStringLiteral("there"), 1)), nullptr);
    vm->removeComparisonLap(own(QStringLiteral("there"), 1));
    EXPECT_TRUE(vm->addedLaps().empty());
    add(own(QStringLiteral("there"), 1));
    // With both laps removed the recording was let go, so this add reads it again: one read for
    // the joined adds and one for this, two in all.
    EXPECT_EQ(streams.gpsReads, reads + 2);
}

TEST_F(ViewModelTest, AFailedAddLeavesItsCodeAndNothingInFlight)
{
    openAndLoad(*vm);
    streams.failures.insert(QStringLiteral("far"), std::make_exception_ptr(CloudBackendException(QStringLiteral("firebase_storage"),
                                                                                                 QStringLiteral("object-not-found"))));
    add(own(QStringLiteral("far"), 0));
    // A failed add must also clear the in-flight state and leave no half-added lap on the list, or
    // a later attempt at the same lap could be refused.
    EXPECT_EQ(vm->addFailureCode(), QStringLiteral("firebase_storage/object-not-found"));
    EXPECT_FALSE(vm->isAddingLap());
    EXPECT_TRUE(vm->addedLaps().empty());
    streams.failures.insert(QStringLiteral("far"), std::make_exception_ptr(std::runtime_error("gone")));
    add(own(QStringLiteral("far"), 0));
    EXPECT_EQ(vm->addFailureCode(), QStringLiteral("unknown"));
    streams.failures.clear();
    add(own(QStringLiteral("far"), 0));
    EXPECT_EQ(vm->addFailureCode(), std::nullopt);
    EXPECT_EQ(vm->addedLaps().size(), 1u);
}

TEST_F(ViewModelTest, AtMostSixLapsAreDrawn)
{
    openAndLoad(*vm);
    // Two sessions of three laps make six added laps. With the opened lap that is seven for six
    // places: the opened lap and the first five are drawn, and the last one added stays hidden.
    for (const auto *id : {"there", "again"})
        for (int lap = 0; lap < 3; ++lap)
            add(own(QString::fromLatin1(id), lap));
    ASSERT_EQ(vm->addedLaps().size(), 6u);
    EXPECT_EQ(vm->drawnLaps().size(), 6u);
    EXPECT_TRUE(vm->isDrawnFull());
    const auto hidden = vm->addedLaps().back();
    EXPECT_FALSE(vm->isShown(hidden));
    // A refused toggle changes nothing, so the listeners must not be told of it; the log line is
    // the only trace.
    const int seen = notifications;
    vm->toggleShownLap(hidden);
    EXPECT_FALSE(vm->isShown(hidden));
    EXPECT_EQ(notifications, seen);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Lap visibility refused at the drawn-lap cap.")));

    // Six distinct colours; hiding and showing a lap gives its colour back.
    std::set<LapIdentityColor> colours;
    for (const auto &lap : vm->drawnLaps())
        colours.insert(*vm->drawnColorOf(lap));
    EXPECT_EQ(colours.size(), 6u);
    const auto lap = vm->addedLaps()[1];
    const auto before = vm->drawnColorOf(lap);
    // Hiding frees one of the six places, so showing the lap again is not refused at the cap.
    vm->toggleShownLap(lap);
    EXPECT_EQ(vm->drawnColorOf(lap), std::nullopt);
    vm->toggleShownLap(lap);
    EXPECT_EQ(vm->drawnColorOf(lap), before);
}

TEST_F(ViewModelTest, PinnedColoursTradeWithAnAutomaticHolder)
{
    openAndLoad(*vm);
    add(own(QStringLiteral("there"), 0));
    add(own(QStringLiteral("there"), 1));
    const auto a = own(QStringLiteral("there"), 0);
    const auto b = own(QStringLiteral("there"), 1);
    // Teal belongs to the opened lap. Green stays with the base lap even while that lap is not
    // drawn, so the added laps begin at amber.
    ASSERT_EQ(vm->drawnColorOf(a), LapIdentityColor::amber);
    ASSERT_EQ(vm->drawnColorOf(b), LapIdentityColor::purple);
    // Amber is held by lap a, but only by automatic choice, so the pin takes it and a receives
    // purple, the colour that b gives up. No colour is drawn twice.
    vm->chooseLapColor(b, LapIdentityColor::amber);
    EXPECT_EQ(vm->drawnColorOf(b), LapIdentityColor::amber);
    EXPECT_EQ(vm->drawnColorOf(a), LapIdentityColor::purple);
    EXPECT_EQ(vm->chosenColorOf(b), LapIdentityColor::amber);

    // Back to automatic: the pin goes and a free colour comes in the same call.
    vm->chooseLapColor(b, std::nullopt);
    EXPECT_EQ(vm->chosenColorOf(b), std::nullopt);
    // Lap a keeps the purple it got in the trade, so the amber just unpinned is free again and
    // comes straight back to b.
    EXPECT_EQ(vm->drawnColorOf(b), LapIdentityColor::amber);
    const int seen = notifications;
    // There is no pin left to remove, so this call must stay silent.
    vm->chooseLapColor(b, std::nullopt);
    EXPECT_EQ(notifications, seen);
}

TEST_F(ViewModelTest, RemovingAnExplicitBaseReturnsToTheDefault)
{
    openAndLoad(*vm);
    add(own(QStringLiteral("there"), 1));
    const auto added = own(QStringLiteral("there"), 1);
    vm->selectBaseLap(added);
    EXPECT_TRUE(vm->baseLapIsExplicit());
    // Opening another lap picks a new default base, but leaves one chosen by the user alone.
    vm->openLap(session.laps[3]);
    EXPECT_EQ(vm->baseLap()->key(), added.key());
    vm->removeComparisonLap(added);
    EXPECT_FALSE(vm->baseLapIsExplicit());
    // Lap 4 is open by now, and the fastest of the others is lap 3.
    EXPECT_EQ(vm->baseLap()->key(), mine(2).key());
}

TEST_F(ViewModelTest, DerivedDataIsKeyedByTheLapsItCameFrom)
{
    openAndLoad(*vm);
    const auto subject = mine(0);
    const auto axis = vm->distanceAxis();
    ASSERT_NE(axis, nullptr);
    EXPECT_TRUE(axis->reference);
    EXPECT_TRUE(axis->projectedReference);
    EXPECT_NE(vm->deltaSeries(), nullptr);

    // The subject as its own base: its own profile as reference, a flat zero delta, no trace.
    vm->selectBaseLap(subject);
    const auto self = vm->distanceAxis();
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->reference);
    EXPECT_FALSE(self->projectedReference);
    EXPECT_EQ(vm->deltaTraceForLap(subject), nullptr);
    const auto flat = vm->deltaSeriesForLap(subject);
    ASSERT_NE(flat, nullptr);
    // Two points are enough for a flat line. They lie one lap duration apart, so the line spans
    // the whole lap.
    ASSERT_EQ(flat->pointCount(), 2);
    EXPECT_EQ(flat->points->back().elapsedMs - flat->points->front().elapsedMs, session.laps[0].durationMs);
    vm->selectBaseLap(mine(2));
    // Pointer equality: going back to the earlier base finds the axis derived for that pair of
    // laps instead of building it again.
    EXPECT_EQ(vm->distanceAxis(), axis);

    // A lap of another session starts together with the subject lap.
    add(own(QStringLiteral("there"), 2));
    const auto other = own(QStringLiteral("there"), 2);
    const auto series = vm->seriesForLap(other);
    ASSERT_FALSE(series->empty());
    const auto &speed = series->front();
    // The other lap's times are moved onto the subject's timeline. They start no earlier than the
    // subject lap and run for at most the other lap's own duration, whatever its times were in its
    // own session.
    EXPECT_GE(speed.points->front().elapsedMs, session.laps[0].startedAtMs);
    EXPECT_LE(speed.points->back().elapsedMs, session.laps[0].startedAtMs + other.lap().durationMs);
    EXPECT_EQ(vm->seriesForLap(other), series);
    // For the subject itself the instant comes back unchanged.
    EXPECT_EQ(vm->alignedInstantFor(subject, 1234), 1234);
    const auto aligned = vm->alignedInstantFor(other, session.laps[0].startedAtMs + 20'000);
    ASSERT_TRUE(aligned);
    // Twenty seconds into the subject lap, the other lap is at the same place after about twenty
    // seconds of its own. The laps differ in pace, so 1.5 seconds either way are allowed.
    EXPECT_NEAR(double(*aligned - session.laps[0].startedAtMs), 20'000, 1'500);
    EXPECT_NE(vm->deltaSeriesForLap(other), nullptr);
}

TEST_F(ViewModelTest, WithoutABaseThereIsNoDelta)
{
    SessionRecordingSummary single = session;
    single.laps = {session.laps[0]};
    auto lone = make(single);
    openAndLoad(*lone);
    EXPECT_EQ(lone->baseLap(), std::nullopt);
    // The lap is still offered as its own base, but it is never taken as one by default.
    EXPECT_TRUE(lone->baseCandidates().size() == 1u);
    EXPECT_EQ(lone->deltaSeries(), nullptr);
    const auto axis = lone->distanceAxis();
    ASSERT_NE(axis, nullptr);
    EXPECT_FALSE(axis->reference);
}

TEST_F(ViewModelTest, TheSectorsOfALoadAreThoseOfTheSubjectLapWhenTheDataLand)
{
    // Estimated lines: the bands are cut on the subject lap's own distance.
    catalogue = {};
    // Gives the bands a model resolves when the lap was open from the start. The deduced return
    // type is a value, so the bands are copied out before the local model is destroyed.
    const auto bandsWith = [&](int lap) {
        const auto model = make(session);
        model->openLap(session.laps[lap]);
        runTask(model->load());
        return model->sectorBands();
    };
    const auto ofLap1 = bandsWith(1);
    const auto ofLap3 = bandsWith(3);
    ASSERT_EQ(ofLap3.size(), 3u);
    // If both laps gave equal bands, the final comparison could not tell which lap they were cut
    // on.
    ASSERT_NE(ofLap1, ofLap3);

    // The subject changes while the data derive with the sectors of the lap opened before.
    vm->openLap(session.laps[1]);
    const auto gate = streams.hold(QStringLiteral("here"));
    auto loading = SharedFuture<>::fromTask(vm->load());
    gate->setValue();
    // The load began with lap 2 as its subject and is still unfinished here. Bands cut for that
    // lap must not be left standing once the data are in.
    vm->openLap(session.laps[3]);
    runTask(loading.toTask());
    EXPECT_EQ(vm->sectorBands(), ofLap3);
    EXPECT_TRUE(vm->cornerModel());
}

TEST_F(ViewModelTest, GeometryFollowsTheSubjectLap)
{
    // No catalogue segments: the lines are estimated from the session's corners.
    catalogue = {};
    openAndLoad(*vm);
    EXPECT_TRUE(vm->sectorsAreEstimated());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Lap analysis sectors resolved."), "source", "estimated"));
    // Cuts near a third and two thirds of the lap: three sectors the subject lap crosses into.
    ASSERT_EQ(vm->sectorLinesForTesting().size(), 2u);
    for (const auto &line : vm->sectorLinesForTesting())
        EXPECT_EQ(line.source, QStringLiteral("estimated"));
    EXPECT_EQ(vm->sectorBands().size(), 3u);

    const auto subject = mine(0);
    const qint64 start = session.laps[0].startedAtMs;
    // One apex for each of the loop's four corners.
    EXPECT_EQ(vm->cornerApexElapsedMsFor(subject)->size(), 4u);
    // Corners are named only on tracks with curated corners.
    EXPECT_EQ(vm->cursorCornerAt(subject, start + 10'000), std::nullopt);
    EXPECT_EQ(vm->trackPositionMsFor(subject, start + 5'000), start + 5'000);
    const auto faster = mine(2);
    // Takes an instant in the subject lap and gives the time at which the faster lap is at the
    // same place, in that lap's own recording time. Its start is therefore subtracted before the
    // comparison with 20 seconds.
    const auto place = vm->trackPositionMsFor(faster, start + 20'000);
    ASSERT_TRUE(place);
    EXPECT_NEAR(double(*place - faster.lap().startedAtMs), 20'000, 1'500);
    // Matches by time since the start of the lap instead of by place. One millisecond past the
    // faster lap's duration that lap has no position any more, so no value comes back.
    EXPECT_EQ(vm->gpsAtSameElapsedInto(faster, start + faster.lap().durationMs + 1), std::nullopt);
    EXPECT_TRUE(vm->gpsAtSameElapsedInto(faster, start + 1'000));
    EXPECT_FALSE(vm->lapOutline()->empty());
    EXPECT_FALSE(vm->pathFor(faster)->empty());

    const auto rotations = vm->cornerRotations();
    EXPECT_FALSE(rotations->empty());
    EXPECT_EQ(vm->cornerRotations(), rotations);
}

// Real logs imported through the import pipeline and read back through the library's playback
// source: every lap draws a speed trace, in the user's unit as well.
TEST(LapAnalysisOverImportedLogs, EveryChannelOfAnImportedLapHasPoints)
{
    for (const char *log : {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "racechrono/rc_v3_taupo_race2_lap6_can.csv",
                            "aim/aim_mychron_kart_sskc_20hz.csv"}) {
        SCOPED_TRACE(log);
        // A new folder for each log gives each one an empty library, so the single session loaded
        // below is the one just imported. It is declared before the library and so is removed
        // after it.
        QTemporaryDir folder;
        SampleLogLibrary samples(folder.path());
        ASSERT_EQ(runTask(samples.import({QString::fromLatin1(log)})), QString());
        const auto sessions = runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        const SessionRecordingSummary &session = sessions.front();
        const auto timed = std::find_if(session.laps.begin(), session.laps.end(), [](const auto &l) { return l.type == SessionLapType::timed; });
        ASSERT_NE(timed, session.laps.end());
        LapAnalysisUnits units;
        units.speed = SpeedUnit::mph;
        DesktopLapAnalysisViewModel vm(samples.library().playbackDataSource(), session, units);
        vm.openLap(*timed);
        runTask(vm.load());
        ASSERT_TRUE(vm.hasTelemetry());
        const auto series = vm.seriesForLap(*vm.subjectLap());
        ASSERT_TRUE(series);
        const auto speed = std::find_if(series->begin(), series->end(), [](const auto &s) { return s.id == QStringLiteral("speed"); });
        ASSERT_NE(speed, series->end());
        EXPECT_GT(speed->points->size(), 10u);
        // Each chart row is found by its channel's id: a car's own "speed" beside the GPS speed
        // (the Taupo log's CAN rows) must not take the speed row's id.
        QSet<QString> ids;
        for (const auto &channel : *series) {
            // A channel without a point list is let through; what fails is a list that exists and
            // is empty.
            EXPECT_FALSE(channel.points && channel.points->empty()) << channel.id.toStdString();
            EXPECT_FALSE(ids.contains(channel.id)) << channel.id.toStdString();
            ids.insert(channel.id);
        }
        EXPECT_EQ(speed->kind, TelemetryTraceKind::speed);
        // The model reads through the library's playback source, so it is disposed before the
        // library closes.
        vm.dispose();
        runTask(samples.library().closeForQuit());
    }
}

namespace {

// A row every 100 ms driving north with two braking stretches, the GPS clock steady; with a
// backlog, rows 22 to 24 are received late (2450, 2460, 2470 ms) and play at their GPS clock.
GpsSampleTablePtr brakingRun(bool backlog)
{
    GpsSampleTableBuilder builder;
    for (int i = 0; i < 100; ++i) {
        qint64 elapsed = i * 100;
        // Rows 22 to 24 would come at 2200, 2300 and 2400 ms and get 2450, 2460 and 2470 instead.
        // That is still after row 21 at 2100 and before row 25 at 2500, so the received times keep
        // rising while the GPS clock below goes on in steps of 100 ms.
        if (backlog && i >= 22 && i <= 24)
            elapsed = 2450 + (i - 22) * 10;
        // The stretches cover rows 21 to 31 and 62 to 71. The late rows lie inside the first, so
        // whether their received or their playback times are used changes how that braking reads.
        const bool braking = (i >= 21 && i < 32) || (i >= 62 && i < 72);
        builder.add(GpsSampleRecord{.elapsedMs = elapsed,
                                    .timestamp = {1'700'000'000'000'000LL + elapsed * 1000, true},
                                    .gpsWeekTimeMs = 1000 + qint64(i) * 100,
                                    .latitude = 52.0 + i * 1e-5,
                                    .longitude = -1.0,
                                    .speedKph = 36.0 - (braking ? 4.0 : 0.0),
                                    .horizontalAccuracyMetres = 3,
                                    .accelerationXMetresPerSecondSquared = braking ? -6.0 : 0.3,
                                    .isFreshPositionFix = true});
    }
    return builder.build();
}

} // namespace

TEST(DesktopLapAnalysisCoachingTraces, TheSessionsChannelsGiveTheTracesTheBuilderResolvesItself)
{
    ObdSampleTableBuilder obd;
    for (int i = 0; i < 100; ++i)
        obd.add(TelemetrySampleRecord{.elapsedMs = qint64(i) * 100, .throttlePositionPercent = 20.0 + (i % 7) * 10});
    const auto vehicle = obd.build();
    // The laps run from 1000 to 5000 ms and from 5000 to 9000 ms, so each holds one of the braking
    // stretches, and the backlog touches the first lap only.
    const QList<SessionLapSummary> laps{{1, 1000, 5000, 4000, SessionLapType::timed, false, std::nullopt},
                                        {2, 5000, 9000, 4000, SessionLapType::timed, false, std::nullopt}};
    struct Case {
        const char *name;
        bool backlog;
    };
    for (const Case c : {Case{"steady", false}, Case{"backlog", true}}) {
        const auto gps = brakingRun(c.backlog);
        const auto data = SessionPlaybackData::make({.gpsSamples = gps->rows(), .obdSamples = vehicle->rows()});
        CoachingTraceBuildOptions options;
        options.vehicleType = data->vehicleType();
        // No channels are passed, so the builder resolves them from the samples itself. This
        // result is the yardstick for both comparisons below.
        const auto own = RecordedCoachingLapTraceBuilder().build(data->coastProfile(), *gps, laps, vehicle.get(), options);
        // Makes sure that both laps gave traces; two empty results would compare equal and prove
        // nothing.
        ASSERT_EQ(own.traces.size(), 2u) << c.name;
        EXPECT_EQ(*DesktopLapAnalysisViewModel::coachingTracesOf(*data, laps), own) << c.name;
        // The backlog's playback times would give other brake estimates: its channels do not serve.
        EXPECT_EQ(data->channelsOnElapsedTimes() == nullptr, c.backlog) << c.name;
        const auto onPlayback = RecordedCoachingLapTraceBuilder().build(data->coastProfile(), *gps, laps, vehicle.get(), options, &data->channels());
        // The channels on playback times agree with the yardstick for the steady run and differ
        // for the backlog. This shows that the null result above guards against a real difference
        // in the traces.
        EXPECT_EQ(onPlayback == own, !c.backlog) << c.name;
    }
}
