/*
 * Runs two tables of cases over plain geometry functions: the squared distance from a point to a
 * segment, and the unit direction in which a list of points runs near a given point.
 */
#include "quintrel_ui/features/session/presentation/track_travel_arrow.h"

#include <gtest/gtest.h>

#include <vector>

namespace quintrel {
namespace {

TEST(TrackTravelArrow, SquaredDistanceToASegmentClampsToItsEnds)
{
    struct Case {
        QPointF p, a, b;
        double expected;
    };
    // Past either end the nearest end counts: (-3, 4) measures to (0, 0), 9 + 16 = 25. A segment
    // of zero length acts as a point, 4 + 9 = 13.
    const Case cases[] = {
        {{5, 3}, {0, 0}, {10, 0}, 9},
        {{-3, 4}, {0, 0}, {10, 0}, 25},
        {{13, 4}, {0, 0}, {10, 0}, 25},
        {{3, 4}, {1, 1}, {1, 1}, 13},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(trackSquaredDistanceToSegment(c.p, c.a, c.b), c.expected);
}

TEST(TrackTravelArrow, DirectionOfTravelAtAPoint)
{
    struct Case {
        const char *name;
        std::vector<QPointF> points;
        QPointF p;
        std::optional<QPointF> expected;
    };
    // In the skipping case (0.5, 0) is too near to give a direction, so (3, 4) does: length 5,
    // unit (0.6, 0.8).
    const Case cases[] = {
        {"no segment", {{0, 0}}, {0, 0}, std::nullopt},
        {"along the nearest segment", {{0, 0}, {10, 0}, {10, 10}}, {10.5, 6}, QPointF(0, 1)},
        {"first segment on a tie", {{0, 0}, {10, 0}, {10, 10}}, {10, 0}, QPointF(1, 0)},
        {"skips points under 1 ahead", {{0, 0}, {0.5, 0}, {3, 4}}, {0, 0}, QPointF(0.6, 0.8)},
        {"near a short last step, from the last point far enough back", {{0, 0}, {0, 10}, {0, 10.5}}, {0, 10.4},
            QPointF(0, 1)},
        {"all within 1", {{0, 0}, {0.3, 0.3}, {0.6, 0}}, {0.3, 0.3}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto unit = trackTravelUnitAt(c.points, c.p);
        // A mismatch ends the test here, so below both optionals hold a value.
        ASSERT_EQ(unit.has_value(), c.expected.has_value());
        if (unit) {
            EXPECT_NEAR(unit->x(), c.expected->x(), 1e-9);
            EXPECT_NEAR(unit->y(), c.expected->y(), 1e-9);
        }
    }
}

} // namespace
} // namespace quintrel
