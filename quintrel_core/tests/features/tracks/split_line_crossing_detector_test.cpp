#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// A gate at the equator facing north: a fix's signed distance is its northing, its along
// position its easting.
constexpr double kLat = 0.0;
constexpr double kLng = 10.0;

double latAt(double northMetres) { return kLat + northMetres / kMetresPerDegree; }
double lngAt(double eastMetres) { return kLng + eastMetres / kMetresPerDegree; }

SplitLineCrossingDetector detector(double width = 14)
{
    return SplitLineCrossingDetector(TrackSectorSplitLine{kLat, kLng, 0, width, std::nullopt});
}

TEST(SplitLineGeometry, ProjectsOntoTheGateAxes)
{
    // Travelling east: ahead is east, right of travel is south.
    const auto p = projectOntoSplitLine(90, 3, 4);
    EXPECT_NEAR(p.signedDistanceMetres, 3, 1e-9);
    EXPECT_NEAR(p.alongLineMetres, -4, 1e-9);

    const auto offset = splitLinePlaneOffset(60.001, 10.002, 60, 10);
    EXPECT_NEAR(offset.northMetres, 111.32, 1e-6);
    EXPECT_NEAR(offset.eastMetres, 0.002 * 111320 * 0.5, 1e-6);

    EXPECT_NEAR(equirectangularDistanceMetres(50.0, 50.001, 3.0, 3.0), 111.32, 1e-6);
}

TEST(SplitLineGeometry, CrossingFractionIsClampedAndZeroForEqualDistances)
{
    EXPECT_EQ(splitLineCrossingFraction(5, -5), 0.5);
    EXPECT_EQ(splitLineCrossingFraction(-3, -3), 0);
    EXPECT_EQ(splitLineCrossingFraction(-1, -3), 1); // raw 1.5
    EXPECT_EQ(interpolatedCrossingAlongLine(4, 3, 0, -1), 1);
}

TEST(SplitLineCrossingDetector, ReportsOneForwardCrossingInsideTheGate)
{
    auto d = detector();
    EXPECT_EQ(d.addFix(latAt(-5), lngAt(1)), (SplitLineFixOutcome{std::nullopt, true}));
    const auto outcome = d.addFix(latAt(5), lngAt(1));
    ASSERT_TRUE(outcome.crossingFraction);
    EXPECT_NEAR(*outcome.crossingFraction, 0.5, 1e-9);
    EXPECT_FALSE(d.addFix(latAt(10), lngAt(1)).crossingFraction);
}

TEST(SplitLineCrossingDetector, MeasuresFromTheLastSidedFixAcrossTheDeadBand)
{
    auto d = detector();
    EXPECT_TRUE(d.addFix(latAt(-3), lngAt(0)).sideKnown);
    EXPECT_EQ(d.addFix(latAt(-1), lngAt(0)), SplitLineFixOutcome{});
    EXPECT_EQ(d.addFix(latAt(1), lngAt(0)), SplitLineFixOutcome{});
    const auto outcome = d.addFix(latAt(3), lngAt(0));
    ASSERT_TRUE(outcome.crossingFraction);
    EXPECT_NEAR(*outcome.crossingFraction, 0.5, 1e-9);
}

TEST(SplitLineCrossingDetector, IgnoresPassesOutsideTheWidthBackwardsAndOnTheBandEdge)
{
    auto wide = detector();
    wide.addFix(latAt(-5), lngAt(7.5));
    EXPECT_FALSE(wide.addFix(latAt(5), lngAt(7.5)).crossingFraction);
    EXPECT_FALSE(wide.addFix(latAt(10), lngAt(0)).crossingFraction); // already ahead

    auto back = detector();
    back.addFix(latAt(5), lngAt(0));
    EXPECT_FALSE(back.addFix(latAt(-5), lngAt(0)).crossingFraction);
    EXPECT_TRUE(back.addFix(latAt(5), lngAt(0)).crossingFraction);

    // Exactly 2 m past the line is still inside the band.
    auto edge = SplitLineCrossingDetector(TrackSectorSplitLine{0, 0, 0, 14, std::nullopt});
    ASSERT_EQ((2.0 / kMetresPerDegree) * kMetresPerDegree, 2.0);
    EXPECT_FALSE(edge.addFix(2.0 / kMetresPerDegree, 0).sideKnown);
    EXPECT_FALSE(edge.addFix(std::nan(""), 0).sideKnown);
    EXPECT_FALSE(edge.lastSide());
}

} // namespace
} // namespace quintrel
