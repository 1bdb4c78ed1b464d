/*
 * Replays synthetic drives through the lap processor and then times the sectors of the laps it
 * finds. Rows become laps, a lap number selects the fixes for one lap, and split lines cut that
 * lap into sections. A separate case feeds hand-made rows to the filter that decides which rows
 * mark a new position. Expected times follow from a constant 25 m/s on a 1000 m circuit.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include "quintrel_core/tests/features/laps/synthetic_circuit.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing::Drive;
using testing::SyntheticCircuit;
using testing::toTable;

TEST(RecomputeRecordedLaps, ReplaysATableAndReachesTheSessionEnd)
{
    const SyntheticCircuit circuit;
    Drive drive(circuit, 10, 900);
    // From 900 m, 170 s at 25 m/s covers 4250 m and ends at 5150 m. The line is passed at 1000,
    // 2000, 3000, 4000 and 5000 m, and five crossings make six laps.
    drive.run(170, 90);
    const GpsSampleList rows = toTable(drive.samples())->rows();
    const auto laps = recomputeRecordedLaps(rows, circuit.startFinishLine(), microseconds(0));
    ASSERT_EQ(laps.size(), 6u); // out lap to the first crossing, four timed laps, in lap
    EXPECT_NEAR(laps[2].durationMs, 40000, 2);
    EXPECT_EQ(laps[5].endedAtMs, rows.back().elapsedMs());

    // A session end later than the last row stretches only the last lap. With an end of zero, as
    // above, the last row closes it.
    const auto longer = recomputeRecordedLaps(rows, circuit.startFinishLine(), milliseconds(200000));
    EXPECT_EQ(longer.back().endedAtMs, 200000);
    EXPECT_EQ(std::vector<SessionLapSummary>(longer.begin(), longer.end() - 1),
              std::vector<SessionLapSummary>(laps.begin(), laps.end() - 1));

    // A plain list of the same rows gives the same laps.
    const GpsSampleList plain(rows.toVector(), rows.keepAlive());
    EXPECT_EQ(recomputeRecordedLaps(plain, circuit.startFinishLine(), microseconds(0)), laps);
    EXPECT_TRUE(recomputeRecordedLaps(GpsSampleList(), circuit.startFinishLine(), microseconds(0)).empty());
}

TEST(SectorTiming, TimesTheSectionsOfRecordedLaps)
{
    const SyntheticCircuit circuit;
    Drive drive(circuit, 25, 900);
    drive.noise(0.3).run(170, 90);
    const GpsSampleList rows = toTable(drive.samples())->rows();
    const auto laps = recomputeRecordedLaps(rows, circuit.startFinishLine(), microseconds(0));
    // Two lines cut the lap into 250, 350 and 400 m, which take 10, 14 and 16 s. The counts below
    // are in microseconds, and 60e3 allows 1.5 m of position noise at this speed.
    const std::vector<TrackSectorSplitLine> lines{circuit.splitLineAt(250), circuit.splitLineAt(600)};
    // This takes a lap number, while laps[2] below is an index. They agree because the out lap
    // sits at index 0. An unknown number, such as 9 below, gives no fixes.
    const auto fixes = lapTimingFixes(rows, 2, laps);
    ASSERT_FALSE(fixes.empty());
    const auto sections = sectionTimesFromSplitLines(fixes, recordedLapTimingSpan(laps[2]), lines);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_NEAR(sections[0]->count(), 10e6, 60e3); // 250 m at 25 m/s
    EXPECT_NEAR(sections[1]->count(), 14e6, 60e3);
    EXPECT_NEAR(sections[2]->count(), 16e6, 60e3);
    EXPECT_TRUE(lapTimingFixes(rows, 9, laps).empty());
}

// Moves along a meridian, so metres turn into latitude by one division. An empty fresh flag stands
// for a receiver that does not say whether a fix is new.
LapTimingSample row(qint64 ms, double northMetres, std::optional<bool> fresh = std::nullopt)
{
    LapTimingSample s;
    s.elapsed = milliseconds(ms);
    s.latitude = northMetres / kMetresPerDegree;
    s.longitude = 0;
    s.isFreshPositionFix = fresh;
    return s;
}

TEST(SectorTiming, KeepsRowsThatMarkRealMoves)
{
    // A receiver that holds each position for 1.5 s without saying whether a fix is new.
    std::vector<LapTimingSample> held;
    // Each step holds one position for 16 rows, so the holds span 0 to 1500, 1600 to 3100 and 3200
    // to 4700 ms, 10 m apart.
    for (int step = 0; step < 3; ++step) {
        for (int k = 0; k <= 15; ++k)
            held.push_back(row(step * 1600 + k * 100, step * 10));
    }
    const GpsSampleList kept = sectorTimingRows(toTable(held)->rows());
    std::vector<qint64> times;
    for (int i = 0; i < kept.size(); ++i)
        times.push_back(kept[i].elapsedMs());
    // The first row of each hold is kept, and the last one before a move. 4700 is missing because
    // no move follows it.
    EXPECT_EQ(times, (std::vector<qint64>{0, 1500, 1600, 3100, 3200}));

    // Where flags are present they decide, not the distance: the row at 300 stays although it
    // repeats the position at 200, and those at 100 and 400 go although they moved.
    const std::vector<LapTimingSample> flagged{row(0, 0, true), row(100, 1, false), row(200, 2, true), row(300, 2, true),
                                               row(400, 3, false)};
    const GpsSampleList fresh = sectorTimingRows(toTable(flagged)->rows());
    ASSERT_EQ(fresh.size(), 3);
    EXPECT_EQ(fresh[1].elapsedMs(), 200);
    EXPECT_EQ(fresh[2].elapsedMs(), 300);
}

} // namespace
} // namespace quintrel
