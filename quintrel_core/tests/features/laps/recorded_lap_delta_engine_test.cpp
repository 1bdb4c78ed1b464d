/*
 * Drives a synthetic circuit, lets the lap processor find the laps, and checks the time delta
 * shown for a lap against the reference lap in force when it began. The engine gets GPS rows,
 * laps, a reference choice and, optionally, a lap carried over from another session; it picks the
 * reference and compares times at equal distance. Cases that only ask which lap is best pass an
 * empty GPS list, since lap times are enough for that. The last case builds a reference profile
 * from a stream source that can be made to fail.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/laps/domain/recorded_lap_delta_engine.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/session_laps.h"

#include "quintrel_core/tests/features/laps/synthetic_circuit.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing::Drive;
using testing::SyntheticCircuit;
using testing::toTable;

using testing::sessionLap;

SessionRecordingSummaryPtr summary()
{
    auto s = std::make_shared<SessionRecordingSummary>();
    s->id = QStringLiteral("s");
    return s;
}

// From a standstill, 25 m/s round a 1 km circle for 200 s: the laps the processor finds, and the table.
struct Session {
    GpsSampleList rows;
    std::vector<SessionLapSummary> laps;
};

// Speeds are in km/h, so dividing by 3.6 gives m/s. The third run lasts just long enough to cover
// 1000 m at the chosen speed: 40 s at 90 km/h, 45 s at 80 km/h. Changing the speed therefore
// leaves the total distance as it was.
Session drivenSession(double secondLapSpeed = 90)
{
    const SyntheticCircuit circuit;
    Drive drive(circuit, 10, 900);
    drive.run(1, 0).run(84, 90).run(1000 / (secondLapSpeed / 3.6), secondLapSpeed).run(40, 90);
    Session s;
    s.rows = toTable(drive.samples())->rows();
    s.laps = recomputeRecordedLaps(s.rows, circuit.startFinishLine(), microseconds(0));
    return s;
}

TEST(RecordedLapDeltaEngine, TheBestLapCountsFromTheMomentItEnds)
{
    // Lap 1 takes 85 s and lap 2 takes 82 s. The out lap is the shortest at 15 s but must not
    // count, so nothing is best until lap 1 ends. Lap 2 takes over at exactly 182000, not one
    // millisecond sooner.
    RecordedLapDeltaEngine engine(std::nullopt, GpsSampleList(),
                                  {sessionLap(0, 0, 15000, SessionLapType::out), sessionLap(1, 15000, 100000), sessionLap(2, 100000, 182000)},
                                  kSessionBestSelection, summary());
    EXPECT_FALSE(engine.bestCompletedLapAt(99999));
    EXPECT_EQ(engine.bestCompletedLapAt(100000)->number, 1);
    EXPECT_EQ(engine.bestCompletedLapAt(181999)->number, 1);
    EXPECT_EQ(engine.bestCompletedLapAt(182000)->number, 2);

    // Both laps take 60 s. Lap 1, which ended first, stays the best although it is passed second.
    RecordedLapDeltaEngine tie(std::nullopt, GpsSampleList(), {sessionLap(2, 60000, 120000), sessionLap(1, 0, 60000)},
                               kSessionBestSelection, summary());
    EXPECT_EQ(tie.bestCompletedLapAt(200000)->number, 1);
}

TEST(RecordedLapDeltaEngine, ShowsEachLapAgainstTheReferenceInForce)
{
    const Session s = drivenSession(80); // lap 2 is driven slower than lap 1
    // The indexing below needs these laps, so the test stops here if the processor found fewer.
    ASSERT_GE(s.laps.size(), 4u);
    RecordedLapDeltaEngine engine(std::nullopt, s.rows, s.laps, kSessionBestSelection, summary());
    const SessionLapSummary &out = s.laps[0];
    const SessionLapSummary &first = s.laps[1];
    const SessionLapSummary &second = s.laps[2];

    EXPECT_FALSE(engine.displayTraceForLap(out));
    EXPECT_FALSE(engine.displayTraceForLap(first)); // nothing completed before it
    const auto reference = engine.deltaReferenceBefore(second);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->lap.number, 1);
    EXPECT_EQ(reference->selection, kSessionBestSelection);

    // Half way round, 500 m at 80 km/h is 22.5 s against 20 s.
    const qint64 half = second.startedAtMs + 22500;
    const auto delta = engine.displayDeltaSecondsAt(second, half);
    ASSERT_TRUE(delta);
    EXPECT_NEAR(*delta, 2.5, 0.2);
    // At the lap end the shown delta is the true difference of the lap times.
    EXPECT_NEAR(*engine.displayDeltaSecondsAt(second, second.endedAtMs), (second.durationMs - first.durationMs) / 1000.0,
                0.05);
    EXPECT_EQ(engine.displayTraceForLap(second), engine.displayTraceForLap(second)); // cached

    // Lap 1 had no reference of its own above, but one can be handed in. Here it is measured
    // against itself, so the delta is about zero. An out lap gets no trace even with a reference
    // given.
    const auto against = engine.displayDeltaSecondsAgainst(first, *reference, first.startedAtMs + 20000);
    ASSERT_TRUE(against);
    EXPECT_NEAR(*against, 0, 0.02);
    EXPECT_FALSE(engine.displayTraceAgainst(out, *reference));
}

TEST(RecordedLapDeltaEngine, CarriedOverLapsOutrankSlowerSessionLaps)
{
    const Session s = drivenSession();
    auto fast = std::make_shared<LapDeltaReferenceLap>();
    // Two points are enough: 0 m at 0 s and 1000 m at 30 s. Interpolating between them puts 500 m
    // at 15 s. The two flags below mark the profile as covering the lap from line to line.
    fast->points = {{0, microseconds(0), std::nullopt, std::nullopt}, {1000, milliseconds(30000), std::nullopt, std::nullopt}};
    fast->startsAtLapStart = fast->reachesLapEnd = true;
    fast->lapDuration = milliseconds(30000);
    CarriedOverDeltaReference carried{summary(), sessionLap(5, 0, 30000), fast};
    RecordedLapDeltaEngine engine(carried, s.rows, s.laps, DeltaReferenceSelection{DeltaReferenceKind::allTimeBest},
                                  summary());
    // No timed lap of this session is complete before this one, so the reference can only be the
    // carried lap, told apart by its number 5.
    const auto reference = engine.deltaReferenceBefore(s.laps[1]);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->lap.number, 5);
    // The session's own laps take about 40 s and cannot displace the carried 30 s lap, so it is
    // still the reference one lap later.
    const auto delta = engine.displayDeltaSecondsAt(s.laps[2], s.laps[2].startedAtMs + 20000);
    ASSERT_TRUE(delta);
    EXPECT_NEAR(*delta, 5, 0.3); // 20 s against 15 s at 500 m
}

// Serves one GPS list, or fails every load.
class FakeStreams : public SessionStreamSource {
public:
    explicit FakeStreams(std::optional<GpsSampleList> gps) : m_gps(std::move(gps)) {}
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        // The body is a coroutine, so the exception is held in the task and surfaces where the
        // task is awaited, not at the call.
        if (!m_gps)
            throw std::runtime_error("gps.csv unreadable");
        co_return copyOf(*m_gps);
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
    {
        // Counted so that a test can show that building a profile leaves this stream unread.
        ++obdLoads;
        co_return TelemetrySampleList();
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
    {
        ++heartRateLoads;
        co_return HeartRateSampleList();
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        co_return SessionCanBusChannelData();
    }
    int obdLoads = 0;
    int heartRateLoads = 0;

private:
    std::optional<GpsSampleList> m_gps;
};

TEST(LoadLapDeltaReferenceProfile, BuildsTheProfileFromTheReferenceSessionsGps)
{
    const Session s = drivenSession();
    FakeStreams streams(s.rows);
    const auto loaded = quintrel::testing::runTask(loadLapDeltaReferenceProfile(streams, *summary(), s.laps[1]));
    // The row count covers the whole session, while the profile covers only the chosen lap, hence
    // about 1000 m.
    EXPECT_EQ(loaded.gpsRowCount, s.rows.size());
    ASSERT_TRUE(loaded.profile);
    EXPECT_NEAR(*loaded.profile->totalDistanceMetres(), 1000, 2);
    EXPECT_EQ(streams.obdLoads + streams.heartRateLoads, 0);

    // A failed load must reach the caller as an exception, not come back as a result without a
    // profile.
    FakeStreams broken(std::nullopt);
    EXPECT_THROW(quintrel::testing::runTask(loadLapDeltaReferenceProfile(broken, *summary(), s.laps[1])),
                 std::runtime_error);
}

} // namespace
} // namespace quintrel
