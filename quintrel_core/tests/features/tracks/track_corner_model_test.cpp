/*
 * Checks the arithmetic of the corner model: averaging a gate with a new observation of it, and
 * rescaling the distances of a whole model. Both operations return a new value, which the tests
 * compare with the untouched original.
 */
#include "quintrel_core/features/tracks/domain/track_corner_model.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The new gate weighs 1 / (observations + 1): from 0 to 90 with 2 earlier observations moves a
// third of the way, to 30. From 350 to 10 the short way is +20, so half of it gives 360, which
// must wrap to 0.
TEST(CornerGate, BlendsAlongTheShorterArc)
{
    struct Case {
        double from, to;
        int observations;
        double expected;
    } cases[] = {{350, 10, 1, 0}, {10, 350, 1, 0}, {90, 90, 5, 90}, {0, 90, 2, 30}, {359, 1, 1, 0}};
    for (const Case &c : cases) {
        const double bearing = CornerGate{0, 0, c.from}.blendedWith(CornerGate{0, 0, c.to}, c.observations).bearing;
        EXPECT_NEAR(bearing, c.expected, 1e-9) << c.from << "->" << c.to;
        EXPECT_GE(bearing, 0);
        EXPECT_LT(bearing, 360);
    }
    const CornerGate a{0, 10, 0};
    EXPECT_EQ(a.blendedWith(CornerGate{4, 20, 0}, 1), (CornerGate{2, 15, 0}));
    EXPECT_EQ(a.blendedWith(a, 3), a);
}

TrackCornerModel sampleModel()
{
    ModelCorner corner;
    corner.id = QStringLiteral("c1");
    corner.index = 1;
    corner.direction = CornerDirection::right;
    corner.entry = {1, 2, 3};
    corner.apex = {4, 5, 6};
    corner.exit = {7, 8, 9};
    corner.entryDistance = 100;
    corner.apexDistance = 120;
    corner.exitDistance = 140;
    corner.observationCount = 5;
    corner.peakCurvature = 0.03;
    TrackCornerModel model;
    model.corners = {corner};
    model.boundaries = {CornerSegmentBoundary{{0, 0, 90}, 0, true}, CornerSegmentBoundary{{1, 1, 45}, 300, false}};
    model.lapsObserved = 5;
    return model;
}

// Gates are positions on the plane and curvature is measured there, so only the along-lap
// distances follow the factor, as in 120 to 240.
TEST(TrackCornerModel, ScalesDistancesOnly)
{
    const TrackCornerModel model = sampleModel();
    EXPECT_EQ(model.withDistancesScaled(1.0), model);
    const TrackCornerModel doubled = model.withDistancesScaled(2.0);
    EXPECT_EQ(doubled.corners[0].apexDistance, 240);
    EXPECT_EQ(doubled.corners[0].exitDistance, 280);
    EXPECT_EQ(doubled.corners[0].apex, model.corners[0].apex);
    EXPECT_EQ(doubled.corners[0].peakCurvature, 0.03);
    EXPECT_EQ(doubled.boundaries[1].distance, 600);
    EXPECT_EQ(doubled.boundaries[1].gate, model.boundaries[1].gate);
    EXPECT_EQ(doubled.lapsObserved, 5);
}

} // namespace
} // namespace quintrel
