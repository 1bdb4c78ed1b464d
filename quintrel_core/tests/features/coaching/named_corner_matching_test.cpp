/*
 * Checks how curated corner names are attached to the corners detected on a lap. NamedLoop detects
 * the corners of a four-corner loop once and numbers them from 1. Its named method turns a
 * distance along that lap into a latitude and longitude, and match passes such corners to
 * matchNamedCorners, which returns names keyed by corner number. The geometric step,
 * nearestPointOnLap, is tested separately on a short straight.
 */
#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/features/coaching/domain/named_corner_matching.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/tests/support/corner_circuit.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

// Origin of the local projection. Placing a named corner and matching it must use the same origin,
// otherwise the corner would land elsewhere on the lap.
constexpr double kMatchLat = 52.0;
constexpr double kMatchLng = -1.0;

struct NamedLoop {
    // Declared before the corners and initialised before the constructor body, which runs the
    // detector on it.
    CoachingLapTrace trace = quintrel::testing::fourCornerLoop().trace();
    std::vector<ModelCorner> corners;

    NamedLoop()
    {
        int index = 0;
        for (const auto &d : CornerDetector::car().detect(trace)) {
            ModelCorner c;
            // Numbers start at 1, so corners[1] in a test is key 2 in the matching result.
            c.index = ++index;
            c.direction = d.direction;
            c.entryDistance = d.entryDistance;
            c.apexDistance = d.apexDistance;
            c.exitDistance = d.exitDistance;
            corners.push_back(c);
        }
    }

    // A named corner at a distance along the lap, offset sideways by `off` metres east.
    TrackNamedCorner named(const QString &name, double along, const QString &direction = "right", double off = 0) const
    {
        // The binary search relies on samples sorted by distance and takes the first one at or
        // after the requested distance. That distance must not exceed the last sample's, because
        // the result is dereferenced directly.
        const auto it = std::lower_bound(trace.samples.begin(), trace.samples.end(), along,
                                         [](const auto &s, double d) { return s.distanceMetres < d; });
        TrackNamedCorner c;
        c.name = name;
        c.direction = direction;
        const GeoPoint at = LocalProjection(kMatchLat, kMatchLng).toGeo(it->x + off, it->y);
        c.latitude = at.latitude;
        c.longitude = at.longitude;
        return c;
    }
    std::map<int, QString> match(const std::vector<TrackNamedCorner> &named) const
    {
        return matchNamedCorners(corners, trace, named, kMatchLat, kMatchLng);
    }
};

} // namespace

TEST(NamedCornerMatching, NamesModelCornersInLapOrder)
{
    const NamedLoop loop;
    ASSERT_EQ(loop.corners.size(), 4u);
    std::vector<TrackNamedCorner> named;
    for (int i = 0; i < 4; ++i)
        named.push_back(loop.named(QStringLiteral("Turn %1").arg(i + 1), loop.corners[i].apexDistance));
    const auto names = loop.match(named);
    ASSERT_EQ(names.size(), 4u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(names.at(i), QStringLiteral("Turn %1").arg(i));

    // Two curated corners inside one model corner share it.
    const double entry = loop.corners[1].entryDistance, exit = loop.corners[1].exitDistance;
    // Both positions lie 10 m inside the second corner, so their names are joined in lap order
    // under its number.
    const auto complex = loop.match({loop.named("Turn 4", entry + 10), loop.named("Turn 5", exit - 10)});
    ASSERT_EQ(complex.size(), 1u);
    EXPECT_EQ(complex.at(2), "Turn 4 / Turn 5");
}

TEST(NamedCornerMatching, DirectionDistanceAndTheHalfRule)
{
    const NamedLoop loop;
    // Takes a position in the vector, counted from 0, not a corner number.
    auto at = [&](int i) { return loop.corners[i].apexDistance; };
    // Opposite directions never match; a corner far off the lap (outside the first corner) is
    // dropped but still counts.
    const auto oneOfFour = loop.match({loop.named("A", at(0), "right", 60), loop.named("B", at(1), "left"), loop.named("C", at(2), "left"),
                                       loop.named("D", at(3))});
    // Only D fits. A is 60 m off the lap and B and C turn the wrong way, which makes one of four,
    // so even D's name is withheld.
    EXPECT_TRUE(oneOfFour.empty());
    const auto twoOfFour = loop.match({loop.named("A", at(0), "right", 60), loop.named("B", at(1)), loop.named("C", at(2), "left"),
                                       loop.named("D", at(3))});
    // With B turning right, B and D make two of four; exactly half is enough, and just those two
    // names are returned.
    EXPECT_EQ(twoOfFour.size(), 2u);
    EXPECT_TRUE(matchNamedCorners({}, loop.trace, {loop.named("A", at(0))}, kMatchLat, kMatchLng).empty());
}

TEST(NamedCornerMatching, NearestPointOnLap)
{
    CoachingLapTrace t;
    t.samples.resize(3);
    t.samples[1].x = 10;
    t.samples[1].distanceMetres = 10;
    t.samples[2].x = 20;
    t.samples[2].distanceMetres = 20;
    // The point projects onto the segment from 10 to 20 m, a quarter of the way along: 10 + 2.5 =
    // 12.5, with 3 m left as the sideways distance. Merely picking the closest sample would give
    // 10.
    const auto p = nearestPointOnLap(t, 12.5, 3);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->along, 12.5);
    EXPECT_DOUBLE_EQ(p->distance, 3);
    // A single sample forms no segment to project onto, so there is no result.
    t.samples.resize(1);
    EXPECT_FALSE(nearestPointOnLap(t, 0, 0));
}
