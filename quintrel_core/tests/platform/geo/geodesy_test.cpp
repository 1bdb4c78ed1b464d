#include "quintrel_core/platform/geo/geodesy.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(Geodesy, DistancesAndBearings)
{
    EXPECT_EQ(haversineMetres(51.5, -0.1, 51.5, -0.1), 0.0);
    EXPECT_EQ(bearingDegrees(51.5, -0.1, 51.5, -0.1), 0.0);
    EXPECT_NEAR(haversineMetres(0, 0, 1, 0), 111194.93, 0.005);
    EXPECT_NEAR(bearingDegrees(0, 0, 0, 1), 90.0, 1e-9);
    EXPECT_NEAR(bearingDegrees(0, 0, -1, 0), 180.0, 1e-9);
    EXPECT_NEAR(bearingDegrees(0, 0, 0, -1), 270.0, 1e-9);
    EXPECT_NEAR(bearingDegrees(0, 0, 1, 0), 0.0, 1e-9);
}

TEST(Geodesy, DestinationPoints)
{
    EXPECT_EQ(destinationPoint(47.1, 8.2, 123.0, 0.0), (GeoPoint{47.1, 8.2}));
    const auto north = destinationPoint(0, 0, 0, 111194.93);
    EXPECT_NEAR(north.latitude, 1.0, 1e-7);
    EXPECT_NEAR(north.longitude, 0.0, 1e-12);
    EXPECT_GT(destinationPoint(0, 179.9, 90, 50000).longitude, 180.0);
    const auto there = destinationPoint(45, 7, 30, 1500);
    EXPECT_NEAR(haversineMetres(45, 7, there.latitude, there.longitude), 1500, 1e-6);
    EXPECT_NEAR(bearingDegrees(45, 7, there.latitude, there.longitude), 30, 1e-6);
}

} // namespace
} // namespace quintrel
