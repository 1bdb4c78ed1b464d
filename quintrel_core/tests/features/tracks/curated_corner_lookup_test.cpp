/*
 * Checks how curated corner and straight names are matched to detected markers. Points lie on one
 * meridian, so a distance in metres is simply a difference in latitude.
 */
#include "quintrel_core/features/tracks/domain/curated_corner_lookup.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quintrel;

namespace {

constexpr double kLat = 52.0;
constexpr double kLng = -1.0;

double northOf(double metres) { return kLat + metres / kMetresPerDegree; }

TrackNamedCorner corner(const QString &name, double north, const QString &direction = "right")
{
    TrackNamedCorner c;
    c.name = name;
    c.direction = direction;
    c.latitude = northOf(north);
    c.longitude = kLng;
    return c;
}

} // namespace

TEST(CuratedCornerLookup, MarkersTakeTheNamesOfTheirNearestCornersOfTheirSide)
{
    const std::vector<CornerMarkerPosition> markers{{northOf(0), kLng, true}, {northOf(100), kLng, true}, {northOf(100), kLng, false}};
    // B and C are both 10 m from the second marker and share it. D is nearer at 5 m but turns
    // left, so it goes to the third. E, 200 m from any marker, is unused.
    const auto names = curatedCornerNamesAt({corner("A", 10), corner("B", 90), corner("C", 110), corner("D", 95, "left"), corner("E", 300)},
                                            markers);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "B / C");
    EXPECT_EQ(names[2], "D");

    // The search radius lies between these two distances: 59.99 m is found and 61 m is not.
    EXPECT_EQ(curatedCornerNear({corner("far", 61), corner("edge", 59.99)}, kLat, kLng)->name, "edge");
    EXPECT_FALSE(curatedCornerNear({corner("far", 61)}, kLat, kLng));
}

TEST(CuratedCornerLookup, StraightsGoAfterTheLastMarkerBeforeThem)
{
    // Driving north at 10 m/s from 0 m at t = 0.
    std::vector<LapFix> fixes;
    for (int i = 0; i <= 50; ++i)
        fixes.push_back({i * 1000LL, northOf(i * 10.0), kLng});
    auto straight = [](const QString &name, double north) { return TrackNamedStraight{name, northOf(north), kLng}; };
    // Mid is passed at 25 s, between the markers at 10 and 40 s. Early, at 5 s, precedes both and
    // wraps round to the last marker. Nowhere is far off the driven line and is dropped.
    const auto after = curatedStraightsAfter({straight("Mid", 250), straight("Early", 50), straight("Nowhere", 5000)}, {10000, 40000}, fixes);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], "Mid");
    EXPECT_EQ(after[1], "Early");
    EXPECT_TRUE(curatedStraightsAfter({straight("Mid", 250)}, {}, fixes).empty());
}
