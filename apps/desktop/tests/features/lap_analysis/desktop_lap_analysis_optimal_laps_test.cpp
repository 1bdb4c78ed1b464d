#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"
#include "apps/desktop/tests/support/sample_day_logs.h"
#include "apps/desktop/tests/support/sample_log_library.h"

#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <functional>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// A day at the loop: the shown session and any number of others driven the same way.
struct OptimalLapsTest : ::testing::Test {
    LoggingTestScope scope;
    LoopSession here{{{70, 70, 70, 70}, {70, 55, 70, 70}, {76, 70, 70, 70}, {70, 70, 70, 66}}};
    LoopSession there{{{70, 70, 70, 70}, {72, 70, 70, 70}, {70, 70, 71, 70}}};
    LapAnalysisStreams streams;
    LapAnalysisUnits units;
    FakeTime time;
    RuntimeTrackCatalog catalog;
    QList<SessionRecordingSummary> library;
    QSet<QString> unreadable;
    // Held stream loads, released by the test; the most that were ever held at once.
    std::vector<std::shared_ptr<SharedPromise<>>> held;
    bool holdLoads = false;
    QStringList readIds;
    // Holds the track catalog, and with it the sector resolution, until set.
    std::shared_ptr<SharedPromise<>> catalogGate;
    int inFlight = 0;
    int mostInFlight = 0;
    // The footage each session has on this computer, by session key; none by default.
    QHash<QString, QList<SessionVideoSegment>> footage;
    std::unique_ptr<DayOptimalVideoExportPreparer> preparer;
    std::unique_ptr<DesktopLapAnalysisViewModel> vm;

    void SetUp() override
    {
        streams.gps.insert(QStringLiteral("here"), here.gps->rows());
        DayOptimalVideoExportPreparer::Sources sources;
        sources.loadSessions = [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
            const auto copy = library;
            co_return copy;
        };
        sources.loadSessionStreams = [this](SessionRecordingSummary session) -> QCoro::Task<DayOptimalSessionStreams> {
            readIds.append(session.id);
            ++inFlight;
            mostInFlight = std::max(mostInFlight, inFlight);
            if (holdLoads) {
                auto gate = std::make_shared<SharedPromise<>>();
                held.push_back(gate);
                const SharedFuture<> waiting = gate->future();
                co_await waiting;
            }
            --inFlight;
            if (unreadable.contains(session.id))
                throw std::runtime_error("gps.csv unreadable");
            co_return DayOptimalSessionStreams{CoastProfile{}, sharedGpsSampleTableOf(there.gps->rows()), nullptr};
        };
        sources.loadClips = [this](SessionRecordingSummary session) -> QCoro::Task<QList<SessionVideoSegment>> {
            const QList<SessionVideoSegment> found = footage.value(session.storageKey());
            co_return found;
        };
        preparer = std::make_unique<DayOptimalVideoExportPreparer>(std::move(sources), catalog, time, time);
    }

    // One camera filming the whole of a session.
    static QList<SessionVideoSegment> filmedThroughout(const QString &key)
    {
        const auto clips = exportRecording(QStringLiteral("group-") + key, QStringLiteral("gopro"),
                                           {{QStringLiteral("/footage/") + key + QStringLiteral(".mp4"), 0, 24LL * 3600 * 1000}});
        return QList<SessionVideoSegment>(clips.begin(), clips.end());
    }

    SessionRecordingSummary other(int i) const
    {
        auto s = loopSummary(QStringLiteral("other-%1").arg(i), there);
        s.startedAt = s.startedAt.addSecs(-600 * (i + 1));
        return s;
    }

    void make(bool withLibrary = true, std::vector<TestTrack> tracks = {loopTrack()})
    {
        DesktopLapAnalysisViewModel::Options options;
        options.loadTrackCatalog = [tracks, gate = catalogGate]() -> QCoro::Task<std::vector<TestTrack>> {
            if (gate) {
                const SharedFuture<> opened = gate->future();
                co_await opened;
            }
            co_return tracks;
        };
        options.dayOptimalPreparer = preparer.get();
        if (withLibrary)
            options.loadLibrarySessions = [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
                const auto copy = library;
                co_return copy;
            };
        vm = std::make_unique<DesktopLapAnalysisViewModel>(streams, loopSummary(QStringLiteral("here"), here), units, std::move(options));
        vm->openLap(vm->session().laps[0]);
    }

    std::optional<ComparisonLap> await(const SharedFuture<std::optional<ComparisonLap>> &future)
    {
        return runTask(future.toTask(), &time, 1);
    }
    // Serves real events and virtual time until done() holds.
    void serveUntil(const std::function<bool()> &done)
    {
        ASSERT_TRUE(waitUntil([&] {
            if (time.pendingTimers() > 0)
                time.advance(1);
            return done();
        }));
    }
    std::optional<ComparisonLap> listed(ComparisonLapOrigin origin) const
    {
        for (const auto &lap : vm->addedLaps())
            if (lap.origin() == origin)
                return lap;
        return std::nullopt;
    }
};

} // namespace

TEST_F(OptimalLapsTest, ThisSessionsOptimalLapIsStitchedOnceAndListedHidden)
{
    make(false);
    runTask(vm->load(), &time, 1);
    const auto request = vm->optimalLap(false);
    EXPECT_TRUE(request == vm->optimalLap(false));
    const auto lap = await(request);
    ASSERT_TRUE(lap);
    EXPECT_EQ(lap->key(), QStringLiteral("optimal/here"));
    EXPECT_EQ(lap->lap().number, 0);
    EXPECT_GT(lap->lap().durationMs, 0);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Optimal lap resolved."), "kind", "this_session"));
    // Seeding listed it hidden; it draws from its stitched data.
    const auto seeded = listed(ComparisonLapOrigin::optimalLap);
    ASSERT_TRUE(seeded);
    EXPECT_FALSE(vm->isShown(*seeded));
    EXPECT_TRUE(vm->distanceProfileFor(*seeded));
    // A friend's session (no library) has no day to look at, and the dialog knows it up front.
    EXPECT_EQ(vm->todayOptimalUnavailable(), DayOptimalUnavailableReason::notOwnSession);
    EXPECT_FALSE(await(vm->optimalLap(true)));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Today has no optimal lap to offer."), "reason", "no_library"));
}

TEST_F(OptimalLapsTest, TodaySaysWhyItHasNoOptimalLap)
{
    // The loop's split lines moved off the circuit: the sectors keep them, no lap crosses them.
    TestTrack offCircuit = loopTrack();
    const LocalProjection plane(LoopSession::originLatitude, LoopSession::originLongitude);
    for (auto &segment : offCircuit.segments) {
        const auto far = plane.toGeo(5'000, 5'000);
        segment.splitLine.latitude = far.latitude;
        segment.splitLine.longitude = far.longitude;
    }
    // One lap is too few to estimate split lines from where the catalogue has none.
    const LoopSession oneLap{{{70, 70, 70, 70}}};
    using R = DayOptimalUnavailableReason;
    const struct {
        const char *what;
        const LoopSession &shown;
        std::vector<TestTrack> tracks;
        std::optional<R> reason;
        bool hasLap;
    } cases[] = {
        {"a track without sector lines", oneLap, {}, R::noSectorLines, false},
        {"split lines no lap crosses", here, {offCircuit}, R::sectorLinesMissed, false},
        {"a day with another session", here, {loopTrack()}, std::nullopt, true},
    };
    library = {other(0)};
    const LoopSession usual = here;
    for (const auto &c : cases) {
        here = c.shown;
        streams.gps.insert(QStringLiteral("here"), here.gps->rows());
        make(true, c.tracks);
        runTask(vm->load(), &time, 1);
        EXPECT_EQ(await(vm->optimalLap(true)).has_value(), c.hasLap) << c.what;
        EXPECT_EQ(vm->todayOptimalUnavailable(), c.reason) << c.what;
        here = usual;
    }
}

TEST_F(OptimalLapsTest, RemovingAListedOptimalLapKeepsItOffUntilAddedAgain)
{
    make(false);
    runTask(vm->load(), &time, 1);
    await(vm->optimalLap(false));
    const auto seeded = listed(ComparisonLapOrigin::optimalLap);
    ASSERT_TRUE(seeded);
    vm->removeComparisonLap(*seeded);
    runTask(vm->load(), &time, 1);
    await(vm->optimalLap(false));
    EXPECT_FALSE(listed(ComparisonLapOrigin::optimalLap));
    const auto again = await(vm->optimalLap(false));
    ASSERT_TRUE(again);
    runTask(vm->addComparisonLap(*again, streams));
    const auto added = listed(ComparisonLapOrigin::optimalLap);
    ASSERT_TRUE(added);
    EXPECT_TRUE(vm->isShown(*added));
    // Adding it once more changes nothing.
    runTask(vm->addComparisonLap(*again, streams));
    EXPECT_EQ(vm->addedLaps().size(), 1u);
}

TEST_F(OptimalLapsTest, AnOptimalLapWhosePreparationWasForgottenIsRefused)
{
    make(false);
    runTask(vm->load(), &time, 1);
    const auto lap = await(vm->optimalLap(false));
    ASSERT_TRUE(lap);
    vm->removeComparisonLap(*lap);
    // A new load forgets every prepared lap; the old value can no longer be added.
    streams.gps.insert(QStringLiteral("here"), GpsSampleList());
    runTask(vm->load(), &time, 1);
    runTask(vm->addComparisonLap(*lap, streams));
    EXPECT_EQ(vm->addFailureCode(), QStringLiteral("optimal_unavailable"));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("An optimal lap was added without its stitched telemetry.")));
}

// Today's optimal lap plays the footage when every section of it was filmed, and there is no
// Video Optimal; when the shown session, which holds its quickest sections, was not filmed, the
// quickest filmed passes stand in for them, and the Video Optimal, listed hidden, carries the
// footage in place of today's lap.
TEST_F(OptimalLapsTest, TodaysFootageGoesToTheOptimalLapWhenAllIsFilmedElseToTheVideoOptimal)
{
    library = {other(0)};
    footage = {{QStringLiteral("here"), filmedThroughout(QStringLiteral("here"))},
               {QStringLiteral("other-0"), filmedThroughout(QStringLiteral("other-0"))}};
    make();
    runTask(vm->load(), &time, 1);
    const auto whole = await(vm->optimalLap(true));
    ASSERT_TRUE(whole);
    const auto wholeFootage = vm->optimalFootageFor(*whole);
    ASSERT_TRUE(wholeFootage);
    EXPECT_FALSE(wholeFootage->plan.segments().empty());
    EXPECT_FALSE(await(vm->videoOptimalLapToday()));
    EXPECT_FALSE(listed(ComparisonLapOrigin::videoOptimalToday));
    EXPECT_FALSE(hasLogLine(scope, QStringLiteral("Today's Video Optimal prepared.")));

    footage.insert(QStringLiteral("here"), {});
    runTask(vm->load(), &time, 1);
    const auto spliced = await(vm->optimalLap(true));
    ASSERT_TRUE(spliced);
    EXPECT_FALSE(vm->optimalFootageFor(*spliced));
    const auto video = await(vm->videoOptimalLapToday());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->key(), QStringLiteral("video-optimal-today/here"));
    // Every caller gets the whole lap: the seeding asked first, the dialog asks again.
    const auto again = await(vm->videoOptimalLapToday());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key(), video->key());
    EXPECT_EQ(again->session().id, QStringLiteral("here"));
    const auto videoFootage = vm->optimalFootageFor(*video);
    ASSERT_TRUE(videoFootage);
    EXPECT_FALSE(videoFootage->plan.sessionKeys().contains(QStringLiteral("here")));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Today's Video Optimal prepared.")));
    serveUntil([&] { return listed(ComparisonLapOrigin::videoOptimalToday).has_value(); });
    EXPECT_FALSE(vm->isShown(*listed(ComparisonLapOrigin::videoOptimalToday)));
}

// With no footage of the day anywhere, today's optimal lap still plays from its data, carries no
// footage and has no Video Optimal, and the log says why; this session's optimal lap keeps the
// plan of its own laps, which needs no clip to be found.
TEST_F(OptimalLapsTest, ADayFilmedNowhereLeavesTodaysLapWithoutFootage)
{
    library = {other(0)};
    make();
    runTask(vm->load(), &time, 1);
    const auto today = await(vm->optimalLap(true));
    ASSERT_TRUE(today);
    EXPECT_TRUE(vm->distanceProfileFor(*today));
    EXPECT_FALSE(vm->optimalFootageFor(*today));
    EXPECT_FALSE(await(vm->videoOptimalLapToday()));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Today's optimal lap cannot be cut from footage."), "session", "here"));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Today's optimal lap cannot be cut from footage."), "sessions", 2));
    EXPECT_FALSE(hasLogLine(scope, QStringLiteral("Today's Video Optimal prepared.")));

    const auto own = await(vm->optimalLap(false));
    ASSERT_TRUE(own);
    const auto ownFootage = vm->optimalFootageFor(*own);
    ASSERT_TRUE(ownFootage);
    // Its segments are cut from this session's laps, so they name no other session.
    EXPECT_FALSE(ownFootage->plan.segments().empty());
    EXPECT_TRUE(ownFootage->plan.sessionKeys().isEmpty());
}

TEST_F(OptimalLapsTest, TodayReadsTwelveSessionsFourAtATimeAndLeavesTheUnreadableOut)
{
    for (int i = 0; i < 12; ++i)
        library.append(other(i));
    library.append(loopSummary(QStringLiteral("here"), here));
    auto elsewhere = other(20);
    elsewhere.trackId = QStringLiteral("elsewhere");
    library.append(elsewhere);
    unreadable = {QStringLiteral("other-3"), QStringLiteral("other-7")};
    holdLoads = true;
    make();
    runTask(vm->load(), &time, 1);
    const auto today = vm->optimalLap(true);
    while (!held.empty()) {
        EXPECT_LE(inFlight, DesktopLapAnalysisViewModel::kDayStreamLoadLimit);
        auto gate = held.front();
        held.erase(held.begin());
        gate->setValue();
    }
    const auto lap = await(today);
    EXPECT_EQ(mostInFlight, DesktopLapAnalysisViewModel::kDayStreamLoadLimit);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Some of today's sessions could not be read for the optimal lap."), "skipped", 2));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Some of today's sessions could not be read for the optimal lap."), "sessions", 13));
    EXPECT_EQ(vm->todaySessionCountForTesting(), 11);
    EXPECT_FALSE(vm->todayIsThisSessionAlone());
    ASSERT_TRUE(lap);
    EXPECT_EQ(lap->key(), QStringLiteral("optimal-today/here"));
    const auto seeded = listed(ComparisonLapOrigin::optimalLapToday);
    ASSERT_TRUE(seeded);
    EXPECT_FALSE(vm->isShown(*seeded));
}

TEST_F(OptimalLapsTest, TodayAloneIsNotListedAndANewLoadOvertakesTheDay)
{
    make();
    runTask(vm->load(), &time, 1);
    EXPECT_FALSE(vm->todayOptimalUnavailable());
    const auto alone = await(vm->optimalLap(true));
    ASSERT_TRUE(alone);
    EXPECT_EQ(vm->todaySessionCountForTesting(), 1);
    // Still resolved for the dialog, which names it this session's: the day has none of its own.
    EXPECT_TRUE(vm->todayIsThisSessionAlone());
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Today is this session alone; its optimal lap is not listed twice.")));
    EXPECT_FALSE(listed(ComparisonLapOrigin::optimalLapToday));

    library = {other(0), other(1)};
    holdLoads = true;
    runTask(vm->load(), &time, 1);
    const auto overtaken = vm->optimalLap(true);
    ASSERT_FALSE(held.empty());
    // The next load forgets the day while its sessions are still being read.
    holdLoads = false;
    auto reload = SharedFuture<>::fromTask(vm->load());
    for (auto &gate : held)
        gate->setValue();
    held.clear();
    EXPECT_FALSE(await(overtaken));
    runTask(reload.toTask(), &time, 1);
    EXPECT_FALSE(overtaken == vm->optimalLap(true));
}

TEST_F(OptimalLapsTest, TheDayIsReadBesideTheLoadAndOnlyTheNewerLoadsDayLands)
{
    for (int i = 0; i < 6; ++i)
        library.append(other(i));
    library.append(loopSummary(QStringLiteral("here"), here));
    holdLoads = true;
    catalogGate = std::make_shared<SharedPromise<>>();
    make();
    auto first = SharedFuture<>::fromTask(vm->load());
    // The other sessions are being read while the sectors wait on the catalog.
    serveUntil([&] { return held.size() == size_t(DesktopLapAnalysisViewModel::kDayStreamLoadLimit); });
    EXPECT_FALSE(first.isReady());

    // A second open over a day that has changed, while the first one's reads run.
    library = {other(0), loopSummary(QStringLiteral("here"), here)};
    holdLoads = false;
    auto second = SharedFuture<>::fromTask(vm->load());
    catalogGate->setValue();
    for (auto &gate : held)
        gate->setValue();
    held.clear();
    runTask(second.toTask(), &time, 1);
    runTask(first.toTask(), &time, 1);
    const auto today = await(vm->optimalLap(true));
    ASSERT_TRUE(today);
    EXPECT_EQ(vm->todaySessionCountForTesting(), 2);
    EXPECT_TRUE(listed(ComparisonLapOrigin::optimalLapToday));
    // The first day's read stopped with the sessions it had started; the second read its one.
    EXPECT_EQ(readIds.size(), DesktopLapAnalysisViewModel::kDayStreamLoadLimit + 1);
}

// A real day: three sessions of one kart log imported through the import pipeline on one date,
// their clocks warped so that each wins some sectors. Today's stitched optimal lap takes as long
// as the best sectors that the day analysis reports when run straight through on the same
// streams and split lines.
TEST(OptimalLapsOverImportedLogs, TodaysOptimalLapTakesTheSumOfTheDaysBestSectors)
{
    LoggingTestScope scope;
    QTemporaryDir folder;
    const QStringList logs = writeSampleDayLogs(QStringLiteral("aim/aim_mychron_kart_sskc_20hz.csv"), folder.filePath(QString()), 3);
    ASSERT_EQ(logs.size(), 3);
    SampleLogLibrary samples(folder.filePath(QStringLiteral("library")));
    ASSERT_EQ(runTask(samples.import(logs)), QString());
    const QList<SessionRecordingSummary> library = runTask(samples.library().loadSessions());
    ASSERT_EQ(library.size(), 3);
    const std::vector<TestTrack> tracks = TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(tracks);
    SessionPlaybackDataSource &source = samples.library().playbackDataSource();
    const auto readStreams = [&source](SessionRecordingSummary session) -> QCoro::Task<DayOptimalSessionStreams> {
        GpsSampleList gps = co_await source.loadGpsSamples(session);
        TelemetrySampleList obd = co_await source.loadObdSamples(session);
        co_return DayOptimalSessionStreams{CoastProfile{}, sharedGpsSampleTableOf(gps), sharedObdSampleTableOf(obd)};
    };
    DayOptimalVideoExportPreparer::Sources sources;
    sources.loadSessions = [&library]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const auto copy = library;
        co_return copy;
    };
    sources.loadSessionStreams = readStreams;
    sources.loadClips = [](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> { co_return {}; };
    DayOptimalVideoExportPreparer preparer(std::move(sources), catalog, samples.clock(), samples.timers());

    const SessionRecordingSummary &shown = library.front();
    DesktopLapAnalysisViewModel::Options options;
    options.dayOptimalPreparer = &preparer;
    options.loadLibrarySessions = [&library]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        const auto copy = library;
        co_return copy;
    };
    options.loadTrackCatalog = [tracks]() -> QCoro::Task<std::vector<TestTrack>> { co_return tracks; };
    LapAnalysisUnits units;
    DesktopLapAnalysisViewModel vm(source, shown, units, options);
    const auto timed = std::find_if(shown.laps.begin(), shown.laps.end(), [](const auto &l) { return l.type == SessionLapType::timed; });
    ASSERT_NE(timed, shown.laps.end());
    vm.openLap(*timed);
    runTask(vm.load());
    const auto today = runTask(vm.optimalLap(true).toTask());
    const auto session = runTask(vm.optimalLap(false).toTask());
    ASSERT_TRUE(today);
    ASSERT_TRUE(session);
    EXPECT_EQ(vm.todaySessionCountForTesting(), 3);
    ASSERT_FALSE(vm.sectorLinesForTesting().empty());

    // The same day, the shown session first, analysed in one go.
    std::vector<SessionRecordingSummary> day{shown};
    for (const auto &other : library)
        if (other.storageKey() != shown.storageKey())
            day.push_back(other);
    std::vector<DayOptimalSessionInput> inputs;
    for (const auto &s : day) {
        const DayOptimalSessionStreams streams = runTask(readStreams(s));
        inputs.push_back({s.storageKey(), std::vector<SessionLapSummary>(s.laps.begin(), s.laps.end()), streams.gps, streams.obd, streams.coast,
                          s.vehicleType});
    }
    auto run = DayOptimalLapAnalyzer().analysisRun(dayOptimalSessionsFingerprint(day), vm.sectorLinesForTesting(), std::move(inputs));
    while (!run.advance(std::chrono::milliseconds(1'000'000), samples.clock())) {
    }
    const DayOptimalLapAnalysis &analysis = run.result();
    ASSERT_TRUE(analysis.optimal.isAvailable);
    ASSERT_EQ(analysis.optimal.sectionCount(), int(vm.sectorLinesForTesting().size()) + 1);
    // Several sessions give a best sector, so the stitching really crosses sessions.
    EXPECT_GT(analysis.contributingSessionKeys.size(), 1u);
    std::chrono::microseconds best{0};
    for (const auto &section : analysis.optimal.sections) {
        ASSERT_TRUE(section.fastestTime) << section.sectionNumber;
        best += *section.fastestTime;
    }
    EXPECT_NEAR(double(today->lap().durationMs), double(best.count()) / 1000, 1.0);
    // The day has every lap of the session and more: its optimal lap is no slower.
    EXPECT_LE(today->lap().durationMs, session->lap().durationMs);
    vm.dispose();
    runTask(samples.library().closeForQuit());
}
