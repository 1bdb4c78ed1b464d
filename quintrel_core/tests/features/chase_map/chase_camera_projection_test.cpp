/*
 * Checks the geometry that maps positions on the ground around a car to a tilted view and back,
 * and the choice of map tiles for that view. Ground coordinates have the car at their origin. The
 * tests compare independent routes through the projection with each other, then use its visible
 * outline, tile rectangles and polygon clipping together to judge the tiles chosen.
 */
#include "quintrel_core/features/chase_map/domain/chase_camera_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

namespace quintrel {
namespace {

// Applies a column-major 4x4 matrix to a point at height 0, so m[8] to m[11] drop out. The result
// is homogeneous and must be divided by w to give screen coordinates.
std::array<double, 2> applyGroundMatrix(const std::array<double, 16> &m, ChaseGroundPoint p)
{
    const double x = m[0] * p.x + m[4] * p.y + m[12];
    const double y = m[1] * p.x + m[5] * p.y + m[13];
    const double w = m[3] * p.x + m[7] * p.y + m[15];
    return {x / w, y / w};
}

TEST(ChaseTileKey, PrintsAndComparesByItsThreeNumbers)
{
    const ChaseTileKey key {17, 5, 9};
    EXPECT_EQ(key.toString(), "17/5/9");
    EXPECT_EQ(key, (ChaseTileKey {17, 5, 9}));
    EXPECT_NE(key, (ChaseTileKey {17, 9, 5}));
    EXPECT_EQ(std::hash<ChaseTileKey> {}(key), std::hash<ChaseTileKey> {}(ChaseTileKey {17, 5, 9}));
}

TEST(ChaseCameraProjection, MercatorClampsLatitudeAndWrapsAcrossTheAntimeridian)
{
    // Latitude is held at 85.05112878 degrees, where the Web Mercator map becomes square, because
    // the formula grows without bound towards the pole.
    const double world = 512.0 * 4;
    EXPECT_DOUBLE_EQ(chaseMercator(89.0, 0, world).y, chaseMercator(85.05112878, 0, world).y);
    EXPECT_NEAR(chaseMercator(0, 0, world).x, world / 2, 1e-9);
    EXPECT_NEAR(chaseMercator(0, 0, world).y, world / 2, 1e-9);

    const ChaseCameraProjection near(0, 0, 179.999, 360, 640, 16);
    // This point is 0.002 degrees east of the car. Without wrapping, the plain difference of the x
    // values would put it almost a whole world to the west.
    const auto across = near.groundPoint(0, -179.999);
    EXPECT_GT(across.x, 0);
    EXPECT_LT(std::abs(across.x), near.worldSize() / 2);
    // The tile just east of the antimeridian lies beside the car, not a world away.
    const auto rect = near.tileRect({16, 0, 32768});
    EXPECT_LT(std::abs(rect.left), near.worldSize() / 2);
    EXPECT_GT(rect.left, -1);
}

TEST(ChaseCameraProjection, MatrixPutsTheCarAtTheCentreAndAgreesWithTheInverse)
{
    const ChaseCameraProjection projection(37, 51.5, -0.12, 360, 640, 16.3);
    const auto m = projection.groundToScreenMatrix();
    // The view height of 360 is passed before the width of 640, so the centre is (320, 180).
    const auto centre = applyGroundMatrix(m, {0, 0});
    EXPECT_NEAR(centre[0], 320, 1e-9);
    EXPECT_NEAR(centre[1], 180, 1e-9);
    // Each pixel goes to the ground by the inverse and returns both by the matrix and by
    // screenPointOf, so a change to one of the three that the others lack shows up here.
    for (const auto &screen : {std::array<double, 2> {10, 20}, {600, 350}, {320, 0}, {0, 359}}) {
        const auto ground = projection.groundPointAtScreen(screen[0], screen[1]);
        ASSERT_TRUE(ground);
        const auto back = applyGroundMatrix(m, *ground);
        EXPECT_NEAR(back[0], screen[0], 1e-6);
        EXPECT_NEAR(back[1], screen[1], 1e-6);
        const auto viaPoint = projection.screenPointOf(*ground);
        ASSERT_TRUE(viaPoint);
        EXPECT_NEAR((*viaPoint)[0], screen[0], 1e-6);
    }
    // Ahead of the car (up the screen) is deeper than behind.
    EXPECT_GT(projection.depthAt(*projection.groundPointAtScreen(320, 10)), 1);
    EXPECT_LT(projection.depthAt(*projection.groundPointAtScreen(320, 350)), 1);
}

TEST(ChaseCameraProjection, PointsAboveTheHorizonHaveNoGroundAndNoTiles)
{
    const ChaseCameraProjection projection(0, 48, 11, 360, 640, 16);
    // f = cos P + dy * k <= 0 far above the view.
    EXPECT_FALSE(projection.groundPointAtScreen(320, -2000));
    EXPECT_TRUE(projection.visibleGround());

    // A flatter pitch lets the top of the view reach above the horizon.
    const ChaseCameraProjection flat(0, 48, 11, 360, 640, 16, 1.45);
    // At 1.45 radians, about 83 degrees, part of the view has no ground. There is then no outline
    // to cover, and the tile list is empty instead of running to the horizon.
    EXPECT_FALSE(flat.visibleGround());
    EXPECT_TRUE(flat.coveringTiles(20).empty());
}

TEST(ChaseCameraProjection, ClippingKeepsTheOverlapInEitherOrientation)
{
    const ChaseGroundPolygon square {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const ChaseGroundPolygon shifted {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    // The same clip polygon with opposite winding must give the same overlap, here the 5 by 5
    // corner with area 25.
    ChaseGroundPolygon reversed(shifted.rbegin(), shifted.rend());
    for (const auto &clip : {shifted, reversed}) {
        const auto result = clipConvexPolygon(square, clip);
        ASSERT_EQ(result.size(), 4u);
        double area = 0;
        // Shoelace formula for twice the signed area. The index wraps at 4, which the size
        // assertion above guarantees, and the sign is dropped because it depends on the winding.
        for (std::size_t i = 0; i < result.size(); ++i)
            area += result[i].x * result[(i + 1) % 4].y - result[(i + 1) % 4].x * result[i].y;
        EXPECT_NEAR(std::abs(area) / 2, 25, 1e-9);
    }
    EXPECT_TRUE(clipConvexPolygon(square, {{20, 20}, {30, 20}, {30, 30}, {20, 30}}).empty());
    EXPECT_TRUE(clipConvexPolygon({{0, 0}, {1, 1}}, shifted).empty());
}

TEST(ChaseCameraProjection, CoveringTilesCutTheVisibleGroundWithinTheZoomLimits)
{
    // The finest level is zoom + 1 rounded, capped by sourceMax: 17.4 gives 18, or 16 when the
    // source ends there, and 13.5 gives 15. The lower bound is three levels coarser.
    const struct {
        double zoom;
        int sourceMax;
        int finest;
        int coarsest;
    } cases[] = {
        {17.4, 20, 18, 15}, {17.4, 16, 16, 13}, {13.5, 20, 15, 12}, // 14.5 rounds away from zero
    };
    for (const auto &c : cases) {
        const ChaseCameraProjection projection(123, 47.2, 8.5, 360, 640, c.zoom);
        const auto tiles = projection.coveringTiles(c.sourceMax);
        ASSERT_FALSE(tiles.empty()) << c.zoom;
        int previous = -1;
        std::unordered_set<ChaseTileKey> seen;
        const auto &window = *projection.visibleGround();
        for (const auto &tile : tiles) {
            // Tiles run from coarse to fine, so the last one has the finest level.
            EXPECT_GE(tile.z, previous);
            previous = tile.z;
            EXPECT_LE(tile.z, c.finest);
            EXPECT_GE(tile.z, c.coarsest);
            EXPECT_TRUE(seen.insert(tile).second);
            const auto r = projection.tileRect(tile);
            // An empty intersection would mean a tile that lies wholly outside the view.
            EXPECT_FALSE(clipConvexPolygon({{r.left, r.top}, {r.left + r.side, r.top},
                                               {r.left + r.side, r.top + r.side}, {r.left, r.top + r.side}},
                window)
                             .empty())
                << tile.toString().toStdString();
        }
        // The car's own tile is covered at the finest level.
        EXPECT_EQ(tiles.back().z, c.finest) << c.zoom;
    }
}

} // namespace
} // namespace quintrel
