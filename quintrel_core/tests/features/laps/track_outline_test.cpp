/*
 * Checks the geometry behind a drawn track map. Plane points in metres are turned into GPS fixes,
 * from which the builder makes a closed outline or an open trace. The best fit then turns an
 * outline so its long axis lies flat and scales it into a viewport, and corner labels are placed
 * around anchors without covering the outline or each other.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_core/features/tracks/domain/corner_label_placement.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace quintrel;

namespace {

constexpr double kOutlineLat = 52.0;

// Fixes one second apart at plane points (metres east, north).
GpsSampleTablePtr fixes(const std::vector<std::pair<double, double>> &points)
{
    const LocalProjection plane(kOutlineLat, -1);
    GpsSampleTableBuilder b;
    qint64 ms = 0;
    for (const auto &[x, y] : points) {
        GpsSampleRecord r;
        r.elapsedMs = ms;
        r.timestamp = {1'700'000'000'000'000LL + ms * 1000, true};
        const GeoPoint at = plane.toGeo(x, y);
        r.latitude = at.latitude;
        r.longitude = at.longitude;
        b.add(r);
        ms += 1000;
    }
    return b.build();
}

// Walks round a square, with each side leaving its end corner to the next, so no point occurs
// twice. With 3 points per side of 40 m there are 12 points, and the last, at (0, 13.3), stops one
// step short of the start.
std::vector<std::pair<double, double>> square(int perSide, double side)
{
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < perSide; ++i)
        p.push_back({side * i / perSide, 0});
    for (int i = 0; i < perSide; ++i)
        p.push_back({side, side * i / perSide});
    for (int i = 0; i < perSide; ++i)
        p.push_back({side - side * i / perSide, side});
    for (int i = 0; i < perSide; ++i)
        p.push_back({0, side - side * i / perSide});
    return p;
}

} // namespace

TEST(TrackOutline, NeedsTwelveDistinctFixesWithExtent)
{
    const TrackOutlineBuilder builder;
    auto eleven = square(3, 40);
    eleven.pop_back();
    EXPECT_TRUE(builder.build(*fixes(eleven), 0, 100000).empty());
    auto withRepeat = eleven;
    // Twelve fixes but still eleven distinct ones: standing still must not help to reach the
    // minimum.
    withRepeat.push_back(withRepeat.back());
    EXPECT_TRUE(builder.build(*fixes(withRepeat), 0, 100000).empty());

    const auto closed = builder.build(*fixes(square(3, 40)), 0, 100000);
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.front(), closed.back());
    // The four corners and the last fix survive simplification; three Chaikin rounds make 8
    // points of each, and the first point closes the outline.
    EXPECT_EQ(closed.size(), 5u * 8 + 1);
    const auto open = builder.buildOpenRouteTrace(*fixes(square(3, 40)), 100000);
    ASSERT_FALSE(open.empty());
    EXPECT_NE(open.front(), open.back());

    std::vector<std::pair<double, double>> road;
    // A zigzag that runs 290 m one way and does not return to its start. Thirty distinct fixes are
    // not enough for a closed outline.
    for (int i = 0; i < 30; ++i)
        road.push_back({i * 10.0, i % 2 ? 20.0 : 0.0});
    EXPECT_TRUE(builder.build(*fixes(road), 0, 100000).empty());
}

TEST(TrackOutline, BestFitLaysTheLongAxisHorizontallyAndFitsTheViewport)
{
    EXPECT_THROW(TrackOutlineBestFit::fromOutline({{kOutlineLat, -1}}), std::invalid_argument);
    const auto line = TrackOutlineBestFit::fromOutline({{kOutlineLat, -1}, {kOutlineLat + 0.01, -1}});
    // A straight line has no height, so a tiny positive one stands in and the box never has a zero
    // side.
    EXPECT_DOUBLE_EQ(line.height, 0.000000001);
    EXPECT_NEAR(line.width, 0.01, 1e-9);

    TrackOutlineBestFit fit;
    fit.width = 2;
    fit.height = 1;
    const auto viewport = fit.fitViewport(300, 200, 12);
    // Padding leaves 276 by 176. The width allows 276 / 2 = 138 and the height 176 / 1 = 176, so
    // the smaller wins. The drawing is then 138 high, and centring it leaves (200 - 138) / 2 = 31
    // above.
    EXPECT_DOUBLE_EQ(viewport.scale, 138);
    EXPECT_DOUBLE_EQ(viewport.offsetX, 12);
    EXPECT_DOUBLE_EQ(viewport.offsetY, 31);

    const auto v = line.fitViewport(300, 200, 12);
    const auto [x0, y0] = v.project(kOutlineLat, -1);
    const auto [x1, y1] = v.project(kOutlineLat + 0.01, -1);
    EXPECT_NEAR(std::abs(x1 - x0), 276, 1e-6);
    EXPECT_NEAR(y0, y1, 1e-6);
}

TEST(CornerLabelPlacement, PrefersFreeSpotsAndNeverOverlaps)
{
    // A LabelBox reads height, width, left, top, while a label gives width, height and then its
    // anchor. The box to the right of the anchor starts at 50 + 4 = 54 and is centred on it, with
    // its top at 50 - 10 / 2 = 45.
    const LabelBox bounds{100, 200, 0, 0};
    // Right of the anchor at 4 px is free.
    const auto free = placeCornerLabels(bounds, {{20, 10, 50, 50}}, {});
    EXPECT_EQ(free[0], (LabelBox{10, 20, 54, 45}));
    // An outline point to the right pushes the label left.
    const auto left = placeCornerLabels(bounds, {{20, 10, 50, 50}}, {{60, 50}});
    // The outline point at (60, 50) lies inside the right-hand box, so the left edge becomes 50 -
    // 4 - 20 = 26.
    EXPECT_EQ(left[0], (LabelBox{10, 20, 26, 45}));
    // A second label at the same anchor goes elsewhere; one that fits nowhere gets none.
    const auto two = placeCornerLabels(bounds, {{20, 10, 50, 50}, {20, 10, 50, 50}, {500, 10, 50, 50}}, {});
    ASSERT_TRUE(two[1]);
    EXPECT_NE(two[1], two[0]);
    // At 500 wide, the third label exceeds the bounds of 200 wherever it is put.
    EXPECT_FALSE(two[2]);
}
