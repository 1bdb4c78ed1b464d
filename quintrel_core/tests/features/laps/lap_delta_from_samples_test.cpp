/*
 * Checks how a distance and time profile of one lap is cut out of a list of GPS fixes. Rows given
 * as time and metres north become records, then a table, and fromGpsSamples picks the accurate
 * fixes, orders them by time and settles both lap boundaries by an exact fix, by interpolation or
 * by snapping to a near one. The median gap between fixes sets how far the start may snap, which
 * is why it has a test of its own. The closing test compares reading through table columns with
 * reading plain rows, as both must select the same fixes.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace quintrel {
namespace {

using std::chrono::milliseconds;

// Accuracy is in metres and defaults to a good value, so only tests about accuracy need to give
// one.
struct Row {
    qint64 ms;
    double north;
    std::optional<double> accuracy = 3.0;
};

GpsSampleRecord recordOf(const Row &r)
{
    GpsSampleRecord record;
    record.elapsedMs = r.ms;
    record.timestamp = {1'700'000'000'000'000LL + r.ms * 1000, true};
    // Movement runs along one meridian, so metres divided by metres per degree give a latitude
    // whose distances come out as the plain numbers in the rows.
    record.latitude = r.north / kMetresPerDegree;
    record.longitude = 0;
    record.horizontalAccuracyMetres = r.accuracy;
    record.isFreshPositionFix = true;
    return record;
}

// Building through the table gives a list backed by columns, which is the path most tests here
// exercise.
GpsSampleList rowsOf(std::vector<Row> rows)
{
    GpsSampleTableBuilder builder;
    for (const Row &r : rows)
        builder.add(recordOf(r));
    return builder.build()->rows();
}

// The duration may be given apart from the start and end times, to make a lap whose official time
// is shorter than its span of samples.
SessionLapSummary sampleLap(qint64 startMs, qint64 endMs, std::optional<qint64> durationMs = std::nullopt)
{
    SessionLapSummary s;
    s.number = 1;
    s.startedAtMs = startMs;
    s.endedAtMs = endMs;
    s.durationMs = durationMs.value_or(endMs - startMs);
    return s;
}

TEST(LapDeltaFromSamples, UsesOrInterpolatesTheBoundaryFixes)
{
    const auto rows = rowsOf({{0, 0}, {1000, 10}, {2000, 20}, {3000, 30}, {4000, 40}});
    const auto exact = LapDeltaReferenceLap::fromGpsSamples(sampleLap(1000, 3000), rows);
    ASSERT_EQ(exact.points.size(), 3u);
    EXPECT_TRUE(exact.startsAtLapStart);
    EXPECT_TRUE(exact.reachesLapEnd);
    EXPECT_NEAR(exact.points.back().distanceMetres, 20, 1e-6);
    EXPECT_EQ(exact.points.back().elapsed, milliseconds(2000));
    EXPECT_TRUE(exact.hasPositions());

    // Neither boundary has a fix, so points are made at 15 m and 35 m around the two real ones.
    // That gives four points, 20 m of distance, and 500 ms for the fix at 2000.
    const auto between = LapDeltaReferenceLap::fromGpsSamples(sampleLap(1500, 3500), rows);
    ASSERT_EQ(between.points.size(), 4u);
    EXPECT_NEAR(*between.points.front().latitude * kMetresPerDegree, 15, 1e-6);
    EXPECT_NEAR(between.points.back().distanceMetres, 20, 1e-6);
    EXPECT_EQ(between.points[1].elapsed, milliseconds(500));
}

TEST(LapDeltaFromSamples, InterpolatesAcrossAtMost30Seconds)
{
    // The gap is exactly 30 seconds and is still bridged: the lap starts halfway through it, at
    // 150 m.
    const auto within = LapDeltaReferenceLap::fromGpsSamples(sampleLap(15000, 30000), rowsOf({{0, 0}, {30000, 300}}));
    ASSERT_FALSE(within.points.empty());
    EXPECT_NEAR(*within.points.front().latitude * kMetresPerDegree, 150, 1e-6);
    // One millisecond more and no boundary can be placed. The profile is left without points, yet
    // it still carries the lap duration of 15001 ms.
    const auto beyond = LapDeltaReferenceLap::fromGpsSamples(sampleLap(15000, 30001), rowsOf({{0, 0}, {30001, 300}}));
    EXPECT_TRUE(beyond.points.empty());
    EXPECT_FALSE(beyond.startsAtLapStart);
    EXPECT_EQ(beyond.lapDuration, milliseconds(15001));
    EXPECT_FALSE(beyond.elapsedAtDistance(0));
}

TEST(LapDeltaFromSamples, SnapsTheStartToANearbyFixWithinTwiceTheMedianGap)
{
    // The lap starts 1,400 ms before the first fix.
    const auto wide = rowsOf({{11400, 0}, {12400, 10}, {13400, 20}, {14400, 30}});
    // The median gap is 1000 ms, so a start up to 2000 ms away may snap. The first point keeps its
    // true elapsed time of 1400 ms and is not moved to zero.
    const auto snapped = LapDeltaReferenceLap::fromGpsSamples(sampleLap(10000, 14400), wide);
    ASSERT_FALSE(snapped.points.empty());
    EXPECT_EQ(snapped.points.front().elapsed, milliseconds(1400));
    EXPECT_TRUE(snapped.startsAtLapStart);

    // Here the median gap is 500 ms and the limit 1000, so the same 1400 ms offset is too far.
    const auto tight = rowsOf({{11400, 0}, {11900, 5}, {12400, 10}, {12900, 15}});
    const auto empty = LapDeltaReferenceLap::fromGpsSamples(sampleLap(10000, 12900), tight);
    EXPECT_TRUE(empty.points.empty());
    EXPECT_EQ(empty.lapDuration, milliseconds(2900));
}

TEST(LapDeltaFromSamples, FallsBackToInaccurateFixesAndCapsElapsed)
{
    // Only one fix is accurate enough, too few for a profile, so the selection falls back to the
    // whole list of four.
    const auto poor = rowsOf({{0, 0, 40.0}, {1000, 10, 40.0}, {2000, 20, 3.0}, {3000, 30, 40.0}});
    const auto unlimited = LapDeltaReferenceLap::fromGpsSamples(sampleLap(0, 3000), poor);
    EXPECT_EQ(unlimited.points.size(), 4u);
    // A NaN accuracy does not count as accurate. Two good fixes remain, which is enough to do
    // without the fallback, and the start snaps to the one at 1000 ms.
    const auto nan = rowsOf({{0, 0, std::nan("")}, {1000, 10}, {2000, 20}});
    EXPECT_EQ(LapDeltaReferenceLap::fromGpsSamples(sampleLap(0, 2000), nan).points.size(), 2u);

    const auto rows = rowsOf({{0, 0}, {1000, 10}, {2000, 20}, {3000, 30}});
    // The samples span 3000 ms but the lap time is 1500, so the fix at 2000 ms is held at 1500 and
    // elapsed time never exceeds the lap duration.
    const auto capped = LapDeltaReferenceLap::fromGpsSamples(sampleLap(0, 3000, 1500), rows);
    for (const auto &p : capped.points)
        EXPECT_LE(p.elapsed, milliseconds(1500));
    EXPECT_EQ(capped.points[2].elapsed, milliseconds(1500));

    const GpsFixStatistics stats = lapDeltaSessionFixes(rows, 25);
    EXPECT_EQ(stats.count, 4);
    EXPECT_EQ(stats.medianGapMs, 1000);
}

// The table's columns and its rows read one by one select the same fixes: missing positions,
// NaN and too-large accuracies, a table without an accuracy column, the fallback to every fix.
// Fixes whose times go back are taken by time, those of one time in the order they came.
TEST(LapDeltaFromSamples, FixesReceivedOutOfOrderAreTakenInTravelOrder)
{
    // Two fixes share the time 2000 and both are kept. Sorting has to be stable: swapping 20 and
    // 22, as the last check does, must give a different profile.
    const auto inOrder = rowsOf({{0, 0}, {1000, 10}, {2000, 20}, {2000, 22}, {3000, 30}, {4000, 40}});
    const auto outOfOrder = rowsOf({{0, 0}, {1000, 10}, {3000, 30}, {2000, 20}, {2000, 22}, {4000, 40}});
    const auto reference = LapDeltaReferenceLap::fromGpsSamples(sampleLap(0, 4000), inOrder);
    ASSERT_EQ(reference.points.size(), 6u);
    EXPECT_EQ(LapDeltaReferenceLap::fromGpsSamples(sampleLap(0, 4000), outOfOrder), reference);
    EXPECT_NE(LapDeltaReferenceLap::fromGpsSamples(
                  sampleLap(0, 4000), rowsOf({{0, 0}, {1000, 10}, {3000, 30}, {2000, 22}, {2000, 20}, {4000, 40}})),
              reference);
}

// The median step between fixes, short steps and long ones alike; the snap tolerance reads it.
TEST(LapDeltaFromSamples, MedianGapOfShortAndLongSteps)
{
    // In the first row the steps are 100, 100, 3000 and 100, with a median of 100. The third has
    // 2047, 2048 and 1, whose middle value is 2047. A single fix has no step and so no median.
    struct Case {
        std::vector<qint64> times;
        std::optional<qint64> median;
    };
    const Case cases[] = {
        {{0, 100, 200, 3200, 3300}, 100},
        {{0, 100, 3100, 6100, 6200, 9200}, 3000},
        {{0, 2047, 4095, 4096}, 2047},
        {{0, 40'000}, 40'000},
        {{0}, std::nullopt},
    };
    for (const auto &c : cases) {
        std::vector<Row> rows;
        for (size_t i = 0; i < c.times.size(); ++i)
            rows.push_back({c.times[i], double(i)});
        EXPECT_EQ(lapDeltaSessionFixes(rowsOf(rows), 25.0).medianGapMs, c.median) << c.times.back();
    }
}

TEST(LapDeltaFromSamples, ATablesColumnsSelectTheSameFixesAsItsRows)
{
    const std::optional<double> none;
    const double nan = std::nan("");
    // The first set mixes bad fixes with good ones and includes an accuracy of exactly 25, the
    // second has no accuracy at all, and the third has none that is good enough.
    const std::vector<std::vector<Row>> cases{
        {{0, 0}, {500, 5, nan}, {1000, 10, 40.0}, {1500, 15, 25.0}, {2000, 20}, {2300, 23}, {2600, 26, none}, {3000, 30}},
        {{0, 0, none}, {1000, 10, none}, {2000, 20, none}, {3000, 30, none}},
        {{0, 0, 40.0}, {1000, 10, 60.0}, {2000, 20, nan}, {3000, 30, 90.0}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        std::vector<SessionGpsSample> records;
        GpsSampleTableBuilder builder;
        for (size_t i = 0; i < cases[c].size(); ++i) {
            GpsSampleRecord record = recordOf(cases[c][i]);
            // The position is removed before the record goes to either list, so both sides have
            // the same gap to deal with.
            if (c == 0 && i == 5)
                record.latitude.reset();
            builder.add(record);
            records.emplace_back(record);
        }
        const GpsSampleList columns = builder.build()->rows();
        const GpsSampleList plain(records);
        // These two assertions make sure that the comparison really runs both ways of reading. If
        // both lists had a table, or neither, equality would prove little.
        ASSERT_NE(gpsSampleTableOf(columns), nullptr);
        ASSERT_EQ(gpsSampleTableOf(plain), nullptr);
        // The first window ends on fixes, the second has both ends between fixes, and the third
        // begins between two and ends on one.
        for (const auto &[from, to] : std::vector<std::pair<qint64, qint64>>{{0, 3000}, {400, 2700}, {1200, 2000}})
            EXPECT_EQ(LapDeltaReferenceLap::fromGpsSamples(sampleLap(from, to), columns),
                      LapDeltaReferenceLap::fromGpsSamples(sampleLap(from, to), plain));
        // The infinite limit sets no bound on finite accuracies, so the counts are compared with
        // the filter in effect and without it.
        for (const double limit : {25.0, std::numeric_limits<double>::infinity()}) {
            const auto fromColumns = lapDeltaSessionFixes(columns, limit);
            const auto fromRows = lapDeltaSessionFixes(plain, limit);
            EXPECT_EQ(fromColumns.count, fromRows.count);
            EXPECT_EQ(fromColumns.medianGapMs, fromRows.medianGapMs);
        }
    }
}

} // namespace
} // namespace quintrel
