/*
 * Checks how the best sector times of earlier sessions are gathered for a session being watched. A
 * fake repository supplies sessions and GPS rows, and a fake timing function replaces geometry
 * with fixed times, so each merged result can be worked out by hand. The loader lists sessions,
 * keeps the compatible ones, loads and times their GPS data, and merges the smallest time per
 * sector. The fake's load counters show what was memoised, and failures must give the empty
 * result, not a partial record.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/data/live_sector_history_loader.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// Serves as the cut-off for all donors: only laps finished by this moment may count.
const QDateTime kWatchedStart(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);

// Builds a session that matches what Fixture::load asks for, with one timed lap, so a test has to
// change only the property it is about. With daysBefore 0 it starts exactly at the cut-off.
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

// Counts listings and records GPS loads by session id, so tests can tell a memoised answer from a
// fresh one.
class FakeHistory : public SectorHistoryRepository {
public:
    QList<SessionRecordingSummary> sessions;
    bool failListing = false;
    QSet<QString> failingGps;
    QStringList gpsLoads;
    int listings = 0;

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override
    {
        ++listings;
        if (failListing)
            throw SectorHistoryError("The session list is not confirmed complete; an all-time sector record cannot be "
                                     "claimed from it.");
        co_return QList<SessionRecordingSummary>(sessions);
    }
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &s) override
    {
        // Recorded before the outcome is chosen, so failed loads are counted too.
        gpsLoads.append(s.id);
        if (failingGps.contains(s.id))
            co_return GpsSampleList();
        // One row is enough, since the fake timing ignores the samples and the list only has to be
        // non-empty.
        GpsSampleTableBuilder b;
        b.add(GpsSampleRecord{.elapsedMs = 0});
        co_return b.build()->rows();
    }
};

// Sector times derived from the donor id: "a" gives 10 s, 20 s, 30 s; others the values below.
std::map<int, SectorBestMicros> fakeTiming(const GpsSampleList &, const QSet<int> &laps,
                                           const std::vector<TrackSectorSplitLine> &, const SessionRecordingSummary &s)
{
    // Session "none" still gets an entry for each lap, but without times, like laps whose GPS data
    // yields no sector.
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

// Members are initialised in declaration order, so catalog and history must stay above the loader
// that is built from them.
struct Fixture {
    RuntimeTrackCatalog catalog;
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    LiveSectorHistoryLoader loader{history, catalog, {}, fakeTiming};
    // Two split lines divide a lap into the three sectors that load asks for by default.
    std::vector<TrackSectorSplitLine> lines = std::vector<TrackSectorSplitLine>(2);

    LiveSectorHistory load(const char *car = "car", int sectors = 3)
    {
        return runTask(loader.load(QString::fromUtf8(car), QStringLiteral("watched"), QStringLiteral("gp"), lines, sectors,
                                   kWatchedStart, QStringLiteral("T")));
    }
};

TEST(LiveSectorHistory, PureRules)
{
    SectorBestMicros running{std::nullopt, 5, 7};
    // The 3 fills the missing first sector, the 0 is not a valid time and leaves 5, and the absent
    // third entry leaves 7.
    mergeSectorBestMicros(running, {3, 0});
    EXPECT_EQ(running, (SectorBestMicros{3, 5, 7}));
    // Sector one takes the smaller of 4 and 6, sector two skips -1 and takes 2, and sector three
    // has only 9.
    EXPECT_EQ(sectorBestMicrosFromLapTimes({{4, -1, 9}, {6, 2}}, 3), (SectorBestMicros{4, 2, 9}));

    RuntimeTrackCatalog catalog;
    const auto ok = donor("a", 1);
    EXPECT_TRUE(isCompatibleSectorHistorySession(ok, QStringLiteral("car"), QStringLiteral("watched"), QStringLiteral("gp"),
                                                 kWatchedStart, QStringLiteral("T"), catalog));
    // Each variant breaks one rule: a lap without duration, a start not before the watched one,
    // the watched session itself by local key, and another car.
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
    // Starting 90 s early, lap 1 ends 30 s before the cut-off and lap 2 ends 30 s after it.
    overlapping.startedAt = kWatchedStart.addSecs(-90);
    overlapping.laps = {SessionLapSummary{1, 0, 60000, 60000, SessionLapType::timed, false, {}},
                        SessionLapSummary{2, 60000, 120000, 60000, SessionLapType::timed, false, {}}};
    EXPECT_FALSE(hasOnlyCausalLaps(overlapping, kWatchedStart));
    QSet<int> timedLaps;
    const SectorDurationsForLaps spy = [&](const GpsSampleList &, const QSet<int> &laps, const auto &, const auto &) {
        timedLaps = laps;
        return std::map<int, SectorBestMicros>{};
    };
    historicalSectorBestMicros(kWatchedStart, GpsSampleList(), {}, 3, overlapping, spy);
    EXPECT_EQ(timedLaps, QSet<int>{1});

    auto edited = ok;
    // One millisecond is enough to change the memo key, so an edited session is not answered with
    // old times.
    edited.laps[0].endedAtMs += 1;
    EXPECT_NE(LiveSectorHistoryLoader::sessionMemoKey(ok), LiveSectorHistoryLoader::sessionMemoKey(edited));
    EXPECT_TRUE(LiveSectorHistoryLoader::sessionMemoKey(ok).startsWith(QStringLiteral("a#1#")));
}

TEST(LiveSectorHistory, MergesDonorsAndMemoisesCausalOnes)
{
    Fixture f;
    f.history->sessions = {donor("a", 2), donor("b", 1)};
    // Session "b" gives 9 s, nothing and 0; the 0 is ignored, so sectors two and three come from
    // "a".
    EXPECT_EQ(f.load(), (LiveSectorHistory{{9'000'000, 20'000'000, 30'000'000}, true, 2, 2}));
    EXPECT_EQ(f.history->gpsLoads.size(), 2);
    EXPECT_EQ(f.load().sectorBestMicros, (SectorBestMicros{9'000'000, 20'000'000, 30'000'000}));
    EXPECT_EQ(f.history->gpsLoads.size(), 2); // memoised
    EXPECT_EQ(f.load().donorSessions, 2);
    // No donor matches this car, so no GPS is loaded, but the change of scope drops the memo and
    // the next load reads both donors again.
    f.load("other-car");
    const auto again = f.load();
    EXPECT_EQ(again.scannedSessions, 2);
    EXPECT_EQ(f.history->gpsLoads.size(), 4); // the scope changed in between

    EXPECT_EQ(f.load("car", 0), LiveSectorHistory::empty());
    // The five loads before it each listed the sessions; asking for zero sectors returns before
    // listing.
    EXPECT_EQ(f.history->listings, 5);
}

class RecordingTraces : public PerformanceTraceRecorder {
public:
    QStringList names;
    QCoro::Task<std::unique_ptr<PerformanceTrace>> start(const QString &name, const TraceAttributes &,
                                                         const TraceMetrics &) override
    {
        names.append(name);
        // Hands back a null trace, so the load must also work when the recorder supplies none.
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
    // The recorder is shared by the whole process, so it is removed before other tests run.
    PerformanceMonitor::installRecorder(nullptr);
    EXPECT_EQ(traces->names, QStringList{QStringLiteral("live_sector_history_load")});
}

TEST(LiveSectorHistory, FailuresGiveTheEmptyResultWithOneWarning)
{
    std::vector<LogRecord> logs;
    // The sink refers to the local vector, so it has to be reset before the test ends.
    logbridge::setSinkForTesting([&](const LogRecord &r) { logs.push_back(r); });
    Fixture f;
    f.history->failListing = true;
    EXPECT_EQ(f.load(), LiveSectorHistory::empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].fields["error"], "SectorHistoryError");

    Fixture g;
    for (int i = 0; i < 7; ++i)
        g.history->sessions.append(donor(("d" + std::to_string(i)).c_str(), i + 1));
    // d6 is the oldest of seven donors and yields no rows. All seven are tried, yet this one gap
    // empties the whole result, since the missing session might hold the record.
    g.history->failingGps = {QStringLiteral("d6")};
    logs.clear();
    EXPECT_EQ(g.load(), LiveSectorHistory::empty());
    EXPECT_EQ(g.history->gpsLoads.size(), 7);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].fields["candidates"], 7);

    Fixture h;
    h.history->sessions = {donor("none", 1)};
    EXPECT_EQ(h.load(), LiveSectorHistory::empty()); // clean laps but no timing
    logbridge::setSinkForTesting({});
}

} // namespace
} // namespace quintrel
