/*
 * Checks how best sector times are gathered from earlier sessions with the same car, track and
 * layout, up to the start of a watched session. A fake repository lists donor sessions and hands
 * out their GPS, while a fake timing function turns a donor id into fixed sector times, so the
 * expected bests are known. The fixture wires both into a loader and runs its coroutine to the
 * end. Tests then read the result together with the repository's record of loads, which shows what
 * was reused from the memo. That memo lives in the loader, so tests of reuse call the same loader
 * again.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/data/live_sector_history_loader.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/tests/features/laps/synthetic_circuit.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <set>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

const QDateTime kWatchedStart(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);

// Builds a session that fits the fixture's default request: same car, track and layout, started
// whole days earlier, with one timed lap from 0 to lapEndMs. Tests then change one thing to make
// it unfit.
SessionRecordingSummary donor(const char *id, int daysBefore, qint64 lapEndMs = 60000)
{
    auto s = testing::sampleSession();
    s.id = QString::fromUtf8(id);
    s.carId = QStringLiteral("car");
    s.trackId = QStringLiteral("T");
    s.layoutId = QStringLiteral("gp");
    s.startedAt = kWatchedStart.addDays(-daysBefore);
    s.laps = {SessionLapSummary{1, 0, lapEndMs, lapEndMs, SessionLapType::timed, false, std::nullopt}};
    return s;
}

class FakeHistory : public SectorHistoryRepository {
public:
    QList<SessionRecordingSummary> sessions;
    bool failListing = false;
    QSet<QString> failingGps;
    QStringList gpsLoads;
    int listings = 0;

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override
    {
        // Counted before the failure check, so a failed listing counts too. The co_return below
        // makes this a coroutine, so the exception reaches the caller when the task is awaited.
        ++listings;
        if (failListing)
            throw SectorHistoryError("The session list is not confirmed complete; an all-time sector record cannot be "
                                     "claimed from it.");
        co_return QList<SessionRecordingSummary>(sessions);
    }
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &s) override
    {
        // Failed loads are recorded as well, which lets tests see what was tried. A failure shows
        // up as an empty list, not as an exception.
        gpsLoads.append(s.id);
        if (failingGps.contains(s.id))
            co_return GpsSampleList();
        GpsSampleTableBuilder b;
        // One row is enough to tell this from a failed load, as fakeTiming never looks at the
        // samples.
        b.add(GpsSampleRecord{.elapsedMs = 0});
        co_return b.build()->rows();
    }
};

// Sector times derived from the donor id: "a" gives 10 s, 20 s, 30 s; others the values below.
std::map<int, SectorBestMicros> fakeTiming(const GpsSampleList &, const std::set<int> &laps,
                                           const std::vector<TrackSectorSplitLine> &, const SessionRecordingSummary &s)
{
    std::map<int, SectorBestMicros> out;
    for (int lap : laps) {
        if (s.id == QLatin1String("b"))
            out[lap] = {9'000'000, std::nullopt, 0};
        else if (s.id == QLatin1String("none"))
            out[lap] = {std::nullopt, std::nullopt, std::nullopt};
        else
            out[lap] = {10'000'000, 20'000'000, 30'000'000};
    }
    return out;
}

struct Fixture {
    // The loader's initialiser uses the history and the catalog, so both must stay declared above
    // it. The two split lines match the default of three sectors.
    RuntimeTrackCatalog catalog;
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    LiveSectorHistoryLoader loader{history, catalog, {}, fakeTiming};
    std::vector<TrackSectorSplitLine> lines = std::vector<TrackSectorSplitLine>(2);

    LiveSectorHistory load(const char *car = "car", int sectors = 3)
    {
        return runTask(loader.load(QString::fromUtf8(car), QStringLiteral("watched"), QStringLiteral("gp"), lines, sectors,
                                   kWatchedStart, QStringLiteral("T")));
    }
};

TEST(LiveSectorHistory, PureRules)
{
    // A missing best takes any positive time, so the first sector becomes 3. The 0 is no time and
    // leaves 5 alone, and the shorter list leaves 7 alone. The next check does the same over whole
    // laps: -1 is skipped, so the second sector gets its 2 from the other lap.
    SectorBestMicros running{std::nullopt, 5, 7};
    mergeSectorBestMicros(running, {3, 0});
    EXPECT_EQ(running, (SectorBestMicros{3, 5, 7}));
    EXPECT_EQ(sectorBestMicrosFromLapTimes({{4, -1, 9}, {6, 2}}, 3), (SectorBestMicros{4, 2, 9}));

    RuntimeTrackCatalog catalog;
    const auto ok = donor("a", 1);
    EXPECT_TRUE(isCompatibleSectorHistorySession(ok, QStringLiteral("car"), QStringLiteral("watched"), QStringLiteral("gp"),
                                                 kWatchedStart, QStringLiteral("T"), catalog));
    // Each variant spoils one condition of a session that otherwise qualifies: no positive lap
    // time, a start not before the watched one, the watched session itself, and another car.
    auto zeroLap = ok;
    zeroLap.laps[0].durationMs = 0;
    auto sameStart = ok;
    sameStart.startedAt = kWatchedStart;
    auto itself = ok;
    itself.localKey = QStringLiteral("watched");
    auto otherCar = ok;
    otherCar.carId = QStringLiteral("kart");
    for (const auto &s : {zeroLap, sameStart, itself, otherCar})
        EXPECT_FALSE(isCompatibleSectorHistorySession(s, QStringLiteral("car"), QStringLiteral("watched"),
                                                      QStringLiteral("gp"), kWatchedStart, QStringLiteral("T"), catalog));

    // Same day, overlapping: only laps that ended by the watched start count.
    auto overlapping = donor("o", 0);
    // Starting 90 s early, lap 1 ends 30 s before the watched start and lap 2 ends 30 s after it.
    // The spy must therefore be handed lap 1 alone.
    overlapping.startedAt = kWatchedStart.addSecs(-90);
    overlapping.laps = {SessionLapSummary{1, 0, 60000, 60000, SessionLapType::timed, false, {}},
                        SessionLapSummary{2, 60000, 120000, 60000, SessionLapType::timed, false, {}}};
    EXPECT_FALSE(hasOnlyCausalLaps(overlapping, kWatchedStart));
    std::set<int> timedLaps;
    const SectorDurationsForLaps spy = [&](const GpsSampleList &, const std::set<int> &laps, const auto &, const auto &) {
        timedLaps = laps;
        return std::map<int, SectorBestMicros>{};
    };
    historicalSectorBestMicros(kWatchedStart, GpsSampleList(), {}, 3, overlapping, spy);
    EXPECT_EQ(timedLaps, std::set<int>{1});

    // Moving a lap's end by 1 ms must change the key, or an edited session would go on returning
    // sector times from its old laps.
    auto edited = ok;
    edited.laps[0].endedAtMs += 1;
    EXPECT_NE(LiveSectorHistoryLoader::sessionMemoKey(ok), LiveSectorHistoryLoader::sessionMemoKey(edited));
    EXPECT_TRUE(LiveSectorHistoryLoader::sessionMemoKey(ok).startsWith(QStringLiteral("a#1#")));
}

TEST(LiveSectorHistory, MergesDonorsAndMemoisesCausalOnes)
{
    Fixture f;
    // Donor b is quicker in the first sector with 9 s but has no usable time in the other two, so
    // those keep the 20 s and 30 s of donor a.
    f.history->sessions = {donor("a", 2), donor("b", 1)};
    EXPECT_EQ(f.load(), (LiveSectorHistory{{9'000'000, 20'000'000, 30'000'000}, true, 2, 2}));
    EXPECT_EQ(f.history->gpsLoads.size(), 2);
    EXPECT_EQ(f.load().sectorBestMicros, (SectorBestMicros{9'000'000, 20'000'000, 30'000'000}));
    EXPECT_EQ(f.history->gpsLoads.size(), 2); // memoised
    EXPECT_EQ(f.load().donorSessions, 2);
    // No donor has this car, so nothing is loaded here, yet the changed scope drops the memo. The
    // next call has to load both donors again, which brings the count from 2 to 4.
    f.load("other-car");
    const auto again = f.load();
    EXPECT_EQ(again.scannedSessions, 2);
    EXPECT_EQ(f.history->gpsLoads.size(), 4); // the scope changed in between

    // With no sectors to time the loader returns before it asks for the list, so the listings stay
    // at the five earlier calls.
    EXPECT_EQ(f.load("car", 0), LiveSectorHistory::empty());
    EXPECT_EQ(f.history->listings, 5);
}

TEST(LiveSectorHistory, DonorsWithLaterLapsAndFailedLoadsAreNotMemoised)
{
    // Same day, overlapping the watched session: its result depends on the limit.
    Fixture f;
    auto overlapping = donor("o", 0);
    overlapping.startedAt = kWatchedStart.addSecs(-90);
    // This lap ends 30 s after the watched start. Which laps count then depends on that start,
    // while the memo would keep the answer for a later one, so the GPS is loaded on both calls.
    overlapping.laps.append(SessionLapSummary{2, 60000, 120000, 60000, SessionLapType::timed, false, {}});
    f.history->sessions = {overlapping};
    EXPECT_EQ(f.load().donorSessions, 1);
    EXPECT_EQ(f.load().donorSessions, 1);
    EXPECT_EQ(f.history->gpsLoads, (QStringList{QStringLiteral("o"), QStringLiteral("o")}));

    // Donors timed before a failure keep their memo; the failing one is timed again.
    Fixture g;
    // One failing donor empties the whole result, because a best from part of the history can't be
    // called all-time. The three already timed stay in the memo, so the second call loads d3
    // alone.
    for (const char *id : {"d0", "d1", "d2", "d3"})
        g.history->sessions.append(donor(id, 1));
    g.history->failingGps = {QStringLiteral("d3")};
    EXPECT_EQ(g.load(), LiveSectorHistory::empty());
    g.history->failingGps.clear();
    g.history->gpsLoads.clear();
    EXPECT_EQ(g.load(), (LiveSectorHistory{{10'000'000, 20'000'000, 30'000'000}, true, 4, 4}));
    EXPECT_EQ(g.history->gpsLoads, QStringList{QStringLiteral("d3")});
}

TEST(LiveSectorHistory, HiddenSessionsAreLeftOut)
{
    RuntimeTrackCatalog catalog;
    auto history = std::make_shared<FakeHistory>();
    history->sessions = {donor("a", 2), donor("b", 1)};
    const LiveSectorHistoryLoader::VisibleSessions visible = [](QList<SessionRecordingSummary> sessions) {
        // The filter works on the list before any GPS is loaded, so b is neither scanned nor
        // timed, and the first sector stays at 10 s instead of its 9 s.
        sessions.removeIf([](const auto &s) { return s.id == QLatin1String("b"); });
        return sessions;
    };
    LiveSectorHistoryLoader loader(history, catalog, visible, fakeTiming);
    const auto result = runTask(loader.load(QStringLiteral("car"), QStringLiteral("watched"), QStringLiteral("gp"),
                                            std::vector<TrackSectorSplitLine>(2), 3, kWatchedStart, QStringLiteral("T")));
    EXPECT_EQ(result, (LiveSectorHistory{{10'000'000, 20'000'000, 30'000'000}, true, 1, 1}));
    EXPECT_EQ(history->gpsLoads, QStringList{QStringLiteral("a")});
}

// GPS loads that take virtual time, longer for the donors named in slow.
class SlowHistory : public FakeHistory {
public:
    explicit SlowHistory(FakeTime &time) : time_(time) {}
    QHash<QString, qint64> delays;
    qint64 defaultDelay = 100;
    std::vector<qint64> startedAt;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &s) override
    {
        // Noted before the wait, so it tells when a load began; gpsLoads is filled after the
        // delay, when the load ends.
        startedAt.push_back(time_.monotonicMs());
        // Copied before the first suspension, because the caller's object may be gone once the
        // delay is over.
        const SessionRecordingSummary donor = s;
        auto waiting = time_.delay(delays.value(donor.id, defaultDelay));
        co_await std::move(waiting);
        auto loading = FakeHistory::loadGpsSamples(donor);
        co_return co_await std::move(loading);
    }

private:
    FakeTime &time_;
};

TEST(LiveSectorHistory, DonorsAreTimedInBatchesOfThree)
{
    FakeTime time;
    RuntimeTrackCatalog catalog;
    auto history = std::make_shared<SlowHistory>(time);
    for (int i = 0; i < 7; ++i)
        history->sessions.append(donor(("d" + std::to_string(i)).c_str(), i + 1));
    // The other loads take 100 ms. A loader that refilled each place as it came free would start
    // d3 after 100 ms, so the 300 ms here tell the two schemes apart.
    history->delays.insert(QStringLiteral("d1"), 300);
    LiveSectorHistoryLoader loader(history, catalog, {}, fakeTiming);
    const qint64 t0 = time.monotonicMs();
    const auto result = runTask(loader.load(QStringLiteral("car"), QStringLiteral("watched"), QStringLiteral("gp"),
                                            std::vector<TrackSectorSplitLine>(2), 3, kWatchedStart, QStringLiteral("T")),
                                &time, 10);
    EXPECT_EQ(result.scannedSessions, 7);
    ASSERT_EQ(history->startedAt.size(), 7u);
    // The second batch waits for the slowest donor of the first, the last for the second batch.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(history->startedAt[i], t0) << i;
    for (int i = 3; i < 6; ++i)
        EXPECT_GE(history->startedAt[i], t0 + 300) << i;
    EXPECT_EQ(history->startedAt[4], history->startedAt[3]);
    EXPECT_EQ(history->startedAt[5], history->startedAt[3]);
    EXPECT_GE(history->startedAt[6], history->startedAt[3] + 100);
}

// Without a timing of its own the loader times each donor lap from the donor's GPS through the
// split lines, so the bests take each sector from whichever lap drove it quickest.
TEST(LiveSectorHistory, DonorLapsAreTimedFromTheirOwnGpsThroughTheSplitLines)
{
    const testing::SyntheticCircuit circuit(1000);
    testing::Drive drive(circuit, 10);
    // The splits at 250 m and 600 m make sectors of 250, 350 and 400 m. Lap 1 takes 10, 14 and 16
    // s, lap 2 takes 12.5, 17.5 and 10 s. Both laps last 40 s, yet the bests add up to 34 s.
    drive.run(40, 90);              // lap 1: 25 m/s all round
    drive.run(30, 72).run(10, 144); // lap 2: 20 m/s to 600 m, then 40 m/s
    struct CircuitHistory : FakeHistory {
        GpsSampleList gps;
        QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override { co_return copyOf(gps); }
    };
    auto history = std::make_shared<CircuitHistory>();
    history->gps = testing::toTable(drive.samples())->rows();
    auto twoLaps = donor("a", 1);
    twoLaps.laps = {SessionLapSummary{1, 0, 40000, 40000, SessionLapType::timed, false, {}},
                    SessionLapSummary{2, 40000, 80000, 40000, SessionLapType::timed, false, {}}};
    history->sessions = {twoLaps};
    RuntimeTrackCatalog catalog;
    LiveSectorHistoryLoader loader(history, catalog);
    const std::vector<TrackSectorSplitLine> lines{circuit.splitLineAt(250), circuit.splitLineAt(600)};
    const LiveSectorHistory result = runTask(loader.load(QStringLiteral("car"), QStringLiteral("watched"),
                                                         QStringLiteral("gp"), lines, 3, kWatchedStart, QStringLiteral("T")));
    ASSERT_EQ(result.sectorBestMicros.size(), 3u);
    ASSERT_TRUE(result.sectorBestMicros[0] && result.sectorBestMicros[1] && result.sectorBestMicros[2]);
    EXPECT_NEAR(double(*result.sectorBestMicros[0]), 10'000'000, 100'000); // lap 1 (lap 2: 12.5 s)
    EXPECT_NEAR(double(*result.sectorBestMicros[1]), 14'000'000, 100'000); // lap 1 (lap 2: 17.5 s)
    EXPECT_NEAR(double(*result.sectorBestMicros[2]), 10'000'000, 100'000); // lap 2 (lap 1: 16 s)
    EXPECT_EQ(result.donorSessions, 1);
}

TEST(LiveSectorHistory, AnOutdatedLoadNeverWritesIntoTheNewScopesMemo)
{
    FakeTime time;
    RuntimeTrackCatalog catalog;
    auto history = std::make_shared<SlowHistory>(time);
    history->sessions = {donor("a", 1)};
    // Each sector takes (sector count) seconds, so results of the two scopes differ.
    const SectorDurationsForLaps bySectorCount = [](const GpsSampleList &, const std::set<int> &laps,
                                                    const std::vector<TrackSectorSplitLine> &lines,
                                                    const SessionRecordingSummary &) {
        std::map<int, SectorBestMicros> out;
        for (int lap : laps)
            out[lap] = SectorBestMicros(lines.size() + 1, qint64(lines.size() + 1) * 1'000'000);
        return out;
    };
    LiveSectorHistoryLoader loader(history, catalog, {}, bySectorCount);
    const auto load = [&](int sectors) {
        return loader.load(QStringLiteral("car"), QStringLiteral("watched"), QStringLiteral("gp"),
                           std::vector<TrackSectorSplitLine>(sectors - 1), sectors, kWatchedStart, QStringLiteral("T"));
    };
    // The delay is read as a GPS load starts, so it has to be set before the call it is meant for.
    // The older load then outlasts the newer one by 400 ms.
    history->defaultDelay = 500;
    auto older = load(3);
    history->defaultDelay = 100;
    auto newer = load(4);
    // Both loads are already under way, so awaiting the older one first does not hold back the
    // newer. The lambda captures by reference and is kept in a local, so its captures stay valid
    // while the coroutine runs.
    auto both = [&]() -> QCoro::Task<std::pair<LiveSectorHistory, LiveSectorHistory>> {
        auto a = co_await std::move(older);
        auto b = co_await std::move(newer);
        co_return std::pair{a, b};
    };
    const auto [threeSectors, fourSectors] = runTask(both(), &time, 10);
    EXPECT_EQ(threeSectors.sectorBestMicros, SectorBestMicros(3, 3'000'000));
    EXPECT_EQ(fourSectors.sectorBestMicros, SectorBestMicros(4, 4'000'000));
    // The older load finished last; the memo still holds the newer scope's result.
    EXPECT_EQ(runTask(load(4), &time, 10).sectorBestMicros, SectorBestMicros(4, 4'000'000));
    // One GPS load for each of the first two calls and none for the third. If the older load had
    // replaced the memo, the third call would need another load or return three sectors.
    EXPECT_EQ(history->gpsLoads.size(), 2);
}

TEST(LiveSectorHistory, TimingFallsBackToTheCallingThreadWhenTheWorkerFails)
{
    std::vector<LogRecord> logs;
    logbridge::setSinkForTesting([&](const LogRecord &r) { logs.push_back(r); });
    const QThread *mainThread = QThread::currentThread();
    RuntimeTrackCatalog catalog;
    auto history = std::make_shared<FakeHistory>();
    history->sessions = {donor("a", 1)};
    const SectorDurationsForLaps mainThreadOnly = [mainThread](const GpsSampleList &gps, const std::set<int> &laps,
                                                               const std::vector<TrackSectorSplitLine> &lines,
                                                               const SessionRecordingSummary &s) {
        // Throwing off the main thread makes the timing on the worker fail for certain, while the
        // same function succeeds on the calling thread. The result must be complete, with one log
        // record to tell that the fallback ran.
        if (QThread::currentThread() != mainThread)
            throw std::runtime_error("no worker today");
        return fakeTiming(gps, laps, lines, s);
    };
    LiveSectorHistoryLoader loader(history, catalog, {}, mainThreadOnly);
    const auto result = runTask(loader.load(QStringLiteral("car"), QStringLiteral("watched"), QStringLiteral("gp"),
                                            std::vector<TrackSectorSplitLine>(2), 3, kWatchedStart, QStringLiteral("T")));
    // The sink holds a reference to the local `logs`, so it is removed before the checks, where an
    // ASSERT could leave the function early.
    logbridge::setSinkForTesting({});
    EXPECT_EQ(result, (LiveSectorHistory{{10'000'000, 20'000'000, 30'000'000}, true, 1, 1}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].scope, "sector_integrity");
    EXPECT_EQ(logs[0].message, "Live sector history timing fell back to the main isolate.");
    EXPECT_TRUE(logs[0].fields.contains("error"));
}

class RecordingTraces : public PerformanceTraceRecorder {
public:
    QStringList names;
    QCoro::Task<std::unique_ptr<PerformanceTrace>> start(const QString &name, const TraceAttributes &,
                                                         const TraceMetrics &) override
    {
        names.append(name);
        // Hands back a null trace, so the load must also get through without one.
        co_return std::unique_ptr<PerformanceTrace>();
    }
};

TEST(LiveSectorHistory, LoadsRunInsideTheirTrace)
{
    auto traces = std::make_shared<RecordingTraces>();
    PerformanceMonitor::installRecorder(traces);
    Fixture f;
    f.history->sessions = {donor("a", 2)};
    EXPECT_TRUE(f.load().complete);
    // The recorder is shared by the whole process, so it is taken out again for later tests. The
    // names stay readable through the local pointer.
    PerformanceMonitor::installRecorder(nullptr);
    EXPECT_EQ(traces->names, QStringList{QStringLiteral("live_sector_history_load")});
}

TEST(LiveSectorHistory, FailuresGiveTheEmptyResultWithOneWarning)
{
    std::vector<LogRecord> logs;
    logbridge::setSinkForTesting([&](const LogRecord &r) { logs.push_back(r); });
    Fixture f;
    f.history->failListing = true;
    EXPECT_EQ(f.load(), LiveSectorHistory::empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].fields["error"], "SectorHistoryError");

    Fixture g;
    // With batches of three, d6 is alone in the last one. Six donors have been timed by then, and
    // the result must still be empty, with one warning for the whole load and not one for each
    // donor.
    for (int i = 0; i < 7; ++i)
        g.history->sessions.append(donor(("d" + std::to_string(i)).c_str(), i + 1));
    g.history->failingGps = {QStringLiteral("d6")};
    logs.clear();
    EXPECT_EQ(g.load(), LiveSectorHistory::empty());
    EXPECT_EQ(g.history->gpsLoads.size(), 7);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].fields["candidates"], 7);

    Fixture h;
    // This donor passes the session checks, but its lap has no time in any sector, so there is no
    // best to report.
    h.history->sessions = {donor("none", 1)};
    EXPECT_EQ(h.load(), LiveSectorHistory::empty()); // clean laps but no timing
    logbridge::setSinkForTesting({});
}

} // namespace
} // namespace quintrel
