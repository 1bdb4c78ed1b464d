/*
 * Checks how one lap is laid along another so that both can be read on a common distance axis, and
 * how time gained or lost is divided among corners. Geographic points are made from metres on a
 * local plane, which lets a test place a lap beside, before or beyond a straight 1,000 m path.
 * Projection replaces the distances of a lap with those of the path and keeps its times. The axis
 * then goes from elapsed time to distance and on to the reference's elapsed time, and the last
 * test cuts a delta trace at corner boundaries.
 */
#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"
#include "quintrel_core/features/laps/domain/lap_delta_trace.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The latitude is well away from the equator, so a degree of longitude is clearly shorter than one
// of latitude and a mix-up of the two would show in the distances.
constexpr double kLat0 = 50.0;
const LocalProjection kPlane(kLat0, 0);

// Arguments come as north, east, while toGeo takes east first. The recorded distance is
// independent of the position, which lets a test give a lap a measurement that disagrees with its
// geometry.
LapDeltaReferencePoint at(double north, double east, double distance, qint64 ms)
{
    const GeoPoint p = kPlane.toGeo(east, north);
    return {distance, milliseconds(ms), p.latitude, p.longitude};
}

// A straight 1,000 m path north with a point every 10 m.
LapDeltaReferenceLap straightPath()
{
    LapDeltaReferenceLap path;
    // At 400 ms for 10 m the speed is constant, so half the time is half the distance: 20000 ms is
    // 500 m.
    for (int i = 0; i <= 100; ++i)
        path.points.push_back(at(i * 10, 0, i * 10, i * 400));
    path.startsAtLapStart = path.reachesLapEnd = true;
    path.lapDuration = milliseconds(40000);
    return path;
}

TEST(ProjectProfileOntoPath, UsesThePathsDistancesForALineToTheSide)
{
    LapDeltaReferenceLap other;
    for (int i = 0; i <= 50; ++i)
        other.points.push_back(at(i * 20, 3, i * 20 * 1.05, i * 800)); // measured 5 % longer
    other.startsAtLapStart = other.reachesLapEnd = true;
    const auto projected = projectProfileOntoPath(straightPath(), other);
    ASSERT_TRUE(projected);
    ASSERT_EQ(projected->points.size(), other.points.size());
    // Point 25 lies 500 m north but was recorded as 525 m. Projection must return the path's
    // figure and leave the elapsed 20000 ms alone.
    EXPECT_NEAR(projected->points[25].distanceMetres, 500, 1e-6);
    EXPECT_EQ(projected->points[25].elapsed, milliseconds(20000));
    EXPECT_EQ(projected->points.back().distanceMetres, 1000);
    // A lap without points yields no projection at all, not an empty profile.
    EXPECT_FALSE(projectProfileOntoPath(straightPath(), LapDeltaReferenceLap{}));
}

TEST(ProjectProfileOntoPath, KeepsTheLastMatchForPointsFarOffThePath)
{
    LapDeltaReferenceLap other;
    // The third point is 41 m to the side, too far to match, so it keeps the 100 m of the point
    // before it. The fourth is back on the path and matches at 300 m again.
    other.points = {at(0, 0, 0, 0), at(100, 0, 100, 4000), at(200, 41, 200, 8000), at(300, 0, 300, 12000)};
    other.startsAtLapStart = true;
    const auto projected = projectProfileOntoPath(straightPath(), other);
    ASSERT_TRUE(projected);
    EXPECT_NEAR(projected->points[2].distanceMetres, 100, 1e-6);
    EXPECT_NEAR(projected->points[3].distanceMetres, 300, 1e-6);
}

TEST(ProjectProfileOntoPath, DoesNotJumpToTheOtherSideOfAHairpin)
{
    // Up 100 m, across 30 m, back down: the two legs lie 30 m apart.
    LapDeltaReferenceLap hairpin;
    double d = 0;
    for (int i = 0; i <= 10; ++i, d += 10)
        hairpin.points.push_back(at(i * 10, 0, d, 0));
    for (int i = 1; i <= 3; ++i, d += 10)
        hairpin.points.push_back(at(100, i * 10, d, 0));
    // The loop above has already stepped past the last point of the crossing. Taking 10 back gives
    // 130, the distance of that point, from which the leg down is counted.
    d -= 10;
    for (int i = 1; i <= 10; ++i)
        hairpin.points.push_back(at(100 - i * 10, 30, d + i * 10, 0));
    hairpin.startsAtLapStart = hairpin.reachesLapEnd = true;

    LapDeltaReferenceLap driven;
    // The last point is level with the second but 30 m to the east. Its right match is on the leg
    // down, at 130 + 40 = 170 m, and not at 60 m on the leg up.
    driven.points = {at(0, 0, 0, 0), at(60, 0, 60, 1), at(100, 15, 115, 2), at(85, 30, 145, 3), at(60, 30, 170, 4)};
    driven.startsAtLapStart = true;
    const auto projected = projectProfileOntoPath(hairpin, driven);
    ASSERT_TRUE(projected);
    EXPECT_NEAR(projected->points[3].distanceMetres, 145, 1e-6);
    EXPECT_NEAR(projected->points[4].distanceMetres, 170, 1e-6);
}

TEST(ProjectProfileOntoPath, SpreadsPointsPiledUpAtTheEnds)
{
    LapDeltaReferenceLap other;
    // Two points before the path start and three beyond its end.
    other.points = {at(-30, 0, 0, 0),        at(-20, 0, 10, 100),     at(-10, 0, 20, 200),    at(500, 0, 530, 5000),
                    at(1010, 0, 1040, 9000), at(1020, 0, 1050, 9100), at(1030, 0, 1060, 9200)};
    other.startsAtLapStart = other.reachesLapEnd = true;
    const auto projected = projectProfileOntoPath(straightPath(), other);
    ASSERT_TRUE(projected);
    const auto &p = projected->points;
    // Simple clamping would put the first three points at 0 and the last three at 1000. Spread
    // out, the second lands at 10 / 530 * 500, about 9.43 m, and the fifth at about 981.13 m, so
    // distances keep rising.
    EXPECT_EQ(p[0].distanceMetres, 0);
    // Leading points spread between 0 and the first positive distance in their own spacing.
    EXPECT_NEAR(p[1].distanceMetres, 10.0 / 530 * p[3].distanceMetres, 1e-6);
    EXPECT_NEAR(p[2].distanceMetres, 20.0 / 530 * p[3].distanceMetres, 1e-6);
    // Trailing points spread between the last unclamped point and the path length.
    EXPECT_NEAR(p[4].distanceMetres, 500 + (1040.0 - 530) / (1060 - 530) * 500, 1e-6);
    EXPECT_EQ(p[6].distanceMetres, 1000);
}

TEST(LapComparisonAxis, MapsElapsedTimesToTheReference)
{
    LapComparisonAxis axis;
    axis.analyzed = straightPath();
    axis.analyzedLengthMetres = 1000;
    EXPECT_EQ(axis.analyzedFraction(milliseconds(20000)), 0.5);
    // Without a reference lap the elapsed time maps to itself, but not below zero. It has no upper
    // limit until referenceDuration is set, after which 50000 is held at 45000.
    EXPECT_EQ(axis.referenceElapsedFor(milliseconds(-5)), microseconds(0));
    EXPECT_EQ(axis.referenceElapsedFor(milliseconds(50000)), milliseconds(50000));
    axis.referenceDuration = milliseconds(45000);
    EXPECT_EQ(axis.referenceElapsedFor(milliseconds(50000)), milliseconds(45000));

    LapDeltaReferenceLap slower = straightPath();
    // Multiplying before dividing keeps the arithmetic exact: 400 ms becomes 440, whereas 11 / 10
    // taken first would be 1.
    for (auto &p : slower.points)
        p.elapsed = p.elapsed * 11 / 10;
    slower.lapDuration = milliseconds(44000);
    axis.reference = slower;
    // 20000 ms is 500 m on the analyzed lap, and the reference needs 22000 ms to get there.
    EXPECT_EQ(axis.referenceElapsedFor(milliseconds(20000)), milliseconds(22000));
    LapDeltaReferenceLap shorter = slower;
    // The 51 points left end at 500 m, while 30000 ms on the analyzed lap is 750 m. The answer is
    // the reference's own lap duration, not the 45000 set on the axis.
    shorter.points.resize(51);
    shorter.reachesLapEnd = false;
    axis.reference = shorter;
    EXPECT_EQ(axis.referenceElapsedFor(milliseconds(30000)), milliseconds(44000)); // past its end
}

TEST(LapTimeLoss, CutsLapsIntoCornerStretches)
{
    // Corner times are put in order and those on the lap's ends dropped, leaving 10000, 30000 and
    // 60000. Cuts fall midway between neighbours, at 20000 and 45000. A single corner or a lap of
    // no length gives no stretches.
    const auto boundaries = cornerSegmentBoundariesMs({60000, 10000, 30000, 0, 90000}, 90000, 0);
    EXPECT_EQ(boundaries, (std::vector<qint64>{0, 20000, 45000, 90000}));
    EXPECT_TRUE(cornerSegmentBoundariesMs({10000}, 90000, 0).empty());
    EXPECT_TRUE(cornerSegmentBoundariesMs({10000, 20000}, 0, 0).empty());
    // A boundary belongs to the stretch it opens, except the last one, which has nothing after it
    // and closes the final stretch.
    EXPECT_EQ(stretchIndexAt(boundaries, 20000), 1);
    EXPECT_EQ(stretchIndexAt(boundaries, 90000), 2);
    EXPECT_EQ(stretchIndexAt(boundaries, 0), 0);
    EXPECT_FALSE(stretchIndexAt(boundaries, 90001));
    EXPECT_FALSE(stretchIndexAt({0}, 0));

    LapDeltaTrace trace;
    trace.points = {{0, 0.2}, {1000, 0.1}, {2000, 0.5}, {3000, 0.6}, {4000, 0.3}};
    trace.isDisplaySmoothed = true;
    const auto deltas = lapDeltaBySegment(trace, {0, 2000, 4000});
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0].segmentIndex, 0);
    // The change is the delta at the end of the stretch minus that at its start, 0.5 - 0.2. The
    // peak at 1000 ms is the lowest delta of the stretch, from which the loss builds up.
    EXPECT_NEAR(deltas[0].seconds, 0.3, 1e-12);
    EXPECT_EQ(deltas[0].peakMs, 1000);
    EXPECT_NEAR(deltas[1].seconds, -0.2, 1e-12);
    EXPECT_EQ(deltas[1].peakMs, 3000); // gained back after peaking
    EXPECT_TRUE(lapDeltaBySegment(LapDeltaTrace{}, {0, 1}).empty());
}

} // namespace
} // namespace quintrel
