/*
 * Checks the spherical distance, bearing and destination functions, the angle conversions and the
 * flat local plane against values that follow from simple geometry. Inverse operations are run
 * against each other: a destination is measured back by distance and bearing, and local metres go
 * to coordinates and back. Exact comparison is kept for cases such as identical points or a zero
 * distance, where no rounding is accepted.
 */
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quintrel {
namespace {

TEST(Geodesy, DistancesAndBearings)
{
    EXPECT_EQ(haversineMetres(51.5, -0.1, 51.5, -0.1), 0.0);
    EXPECT_EQ(bearingDegrees(51.5, -0.1, 51.5, -0.1), 0.0);
    // One degree of arc on a sphere of 6,371,000 m radius: 6,371,000 * pi / 180 = 111,194.93 m.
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
    // Longitude isn't wrapped at the antimeridian: 50,000 m along the equator is about 0.45
    // degrees, which gives roughly 180.35 and not -179.65.
    EXPECT_GT(destinationPoint(0, 179.9, 90, 50000).longitude, 180.0);
    const auto there = destinationPoint(45, 7, 30, 1500);
    EXPECT_NEAR(haversineMetres(45, 7, there.latitude, there.longitude), 1500, 1e-6);
    EXPECT_NEAR(bearingDegrees(45, 7, there.latitude, there.longitude), 30, 1e-6);
}

TEST(GeoUnits, AngleConversions)
{
    EXPECT_EQ(degreesToRadians(0), 0.0);
    EXPECT_EQ(degreesToRadians(180), std::numbers::pi);
    EXPECT_EQ(degreesToRadians(-90), -std::numbers::pi / 2);
    EXPECT_EQ(radiansToDegrees(std::numbers::pi), 180.0);
    EXPECT_EQ(radiansToDegrees(-std::numbers::pi / 2), -90.0);
    // The tolerance scales with the value, as rounding error does; a fixed 1e-9 would prove
    // nothing for the smallest input.
    for (const double degrees : {1e-9, 0.5, 47.123456789, 359.999, -1234.5})
        EXPECT_NEAR(radiansToDegrees(degreesToRadians(degrees)), degrees, 1e-12 * std::abs(degrees));
}

TEST(LocalProjection, ScalesAndRoundTrips)
{
    EXPECT_EQ(eastMetresPerDegree(0), kMetresPerDegree);
    // A degree east shrinks with the cosine of the latitude, and cos 60 is one half; north or
    // south makes no difference.
    EXPECT_NEAR(eastMetresPerDegree(60), kMetresPerDegree / 2, 1e-9);
    EXPECT_NEAR(eastMetresPerDegree(-60), kMetresPerDegree / 2, 1e-9);

    const LocalProjection plane(60, 10);
    EXPECT_EQ(plane.toLocal(60, 10), (LocalPoint{0, 0}));
    EXPECT_EQ(plane.toGeo(0, 0), (GeoPoint{60, 10}));
    EXPECT_NEAR(plane.northMetres(61), kMetresPerDegree, 1e-6);
    EXPECT_NEAR(plane.eastMetres(11), kMetresPerDegree / 2, 1e-6);
    EXPECT_NEAR(plane.eastMetres(9), -kMetresPerDegree / 2, 1e-6);

    struct Case {
        double originLatitude, originLongitude, eastMetres, northMetres;
    };
    // The last check allows 0.5 % of the straight distance: for the first case hypot(1500, 800) is
    // 1,700 m, so 8.5 m.
    for (const Case &c : {Case{0, 0, 1500, -800}, Case{51.5, -0.1, -2500, 3000}, Case{-33.9, 151.2, 0.25, -0.5},
                          Case{78.2, 15.6, 4000, 4000}}) {
        SCOPED_TRACE(::testing::Message() << c.originLatitude << ", " << c.originLongitude);
        const LocalProjection p(c.originLatitude, c.originLongitude);
        const GeoPoint there = p.toGeo(c.eastMetres, c.northMetres);
        const LocalPoint back = p.toLocal(there.latitude, there.longitude);
        EXPECT_NEAR(back.eastMetres, c.eastMetres, 1e-6);
        EXPECT_NEAR(back.northMetres, c.northMetres, 1e-6);
        // Within a few kilometres the flat plane stays close to the sphere.
        EXPECT_NEAR(haversineMetres(c.originLatitude, c.originLongitude, there.latitude, there.longitude),
                    std::hypot(c.eastMetres, c.northMetres), 0.005 * std::hypot(c.eastMetres, c.northMetres));
    }
}

} // namespace
} // namespace quintrel
