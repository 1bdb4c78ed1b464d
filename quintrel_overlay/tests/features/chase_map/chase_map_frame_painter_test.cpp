/*
 * Checks how the chase map is painted in perspective: lines are cut before they pass behind the
 * camera, and missing tiles are replaced by enlarged ancestors. The painting tests build a scene
 * on a synthetic route, take its frame at 10 s, ask the camera for the covering tiles and paint
 * them into an image. Their tile cache fetches only empty replies, so the ground shows just what a
 * test stores itself. Results are read from the paint counts and from single pixels.
 */
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

namespace quintrel {
namespace {

// Samples run due north from 0 to 29.9 s, so the 10 s used by the tests falls on sample 100 at
// latitude 47.003.
GpsSampleList chasePainterRoute()
{
    std::vector<SessionGpsSample> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(GpsSampleRecord {
            .elapsedMs = i * 100, .latitude = 47.0 + i * 0.00003, .longitude = 8.0, .speedKph = 100.0});
    return GpsSampleList(std::move(rows));
}

// The cache is given the caller's clock by reference; the tests declare the clock first, so it is
// destroyed after the cache.
std::shared_ptr<ChaseMapTileCache> chaseOfflineCache(FakeTime &time)
{
    return ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [](QUrl, QByteArray) -> QCoro::Task<QByteArray> { co_return QByteArray(); });
}

TEST(ChaseMapFramePainter, CutsLinesWhereTheyPassBehindTheCamera)
{
    const ChaseCameraProjection camera(0, 47, 8, 360, 640, 17);
    // Depth w = 1 - k * y (bearing 0): points far down (behind) the car have w below 0.05.
    const double k = std::sin(ChaseCameraProjection::kDefaultPitchRadians) / (1.5 * 360);
    const double behind = 1.2 / k; // w = -0.2
    // The line starts in front, passes the car where w = 1, drops to -0.2, runs sideways behind
    // the camera and returns to w = 1. The sideways stretch is lost, which leaves two parts.
    const auto parts = chaseLinePartsInFront(camera, {{0, -100}, {0, 0}, {0, behind}, {10, behind}, {10, 0}});
    ASSERT_EQ(parts.size(), 2u);
    // Both cuts must lie exactly on the depth limit, here at y = 0.95 / k.
    EXPECT_NEAR(camera.depthAt(parts[0].back()), 0.05, 1e-9);
    EXPECT_NEAR(camera.depthAt(parts[1].front()), 0.05, 1e-9);
    EXPECT_TRUE(chaseLinePartsInFront(camera, {{0, behind}, {5, behind}}).empty());
    // A single point has no segment to draw, even in front of the camera.
    EXPECT_TRUE(chaseLinePartsInFront(camera, {{0, 0}}).empty());
}

TEST(ChaseMapFramePainter, DrawsAncestorsForMissingTilesAndCountsWhatIsMissing)
{
    FakeTime time;
    auto cache = chaseOfflineCache(time);
    const ChaseMapScene scene({}, {}, chasePainterRoute(), VehicleType::car, 640, 360);
    const auto frame = scene.frameAt(10'000, 0);
    ASSERT_TRUE(frame);
    const auto covering = frame->camera.coveringTiles(19);
    ASSERT_FALSE(covering.empty());

    // A QImage made this way has uninitialised pixels, so the background check below holds only if
    // the painter fills the whole image.
    QImage empty(640, 360, QImage::Format_RGBX8888);
    ChaseMapPaintStats none;
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&empty);
        paintChaseMapFrame(painter, *frame, covering, {}, false, *cache, &none);
    }
    EXPECT_EQ(none.tilesRequested, static_cast<qint64>(covering.size()));
    EXPECT_EQ(none.tilesMissing, none.tilesRequested);
    EXPECT_EQ(empty.pixelColor(5, 5), QColor::fromRgba(0xFF0A0D10));
    EXPECT_EQ(empty.pixelColor(320, 180), QColor::fromRgba(0xFF2DD4BF)); // the car

    // One tile six levels above the finest covers everything below it.
    const ChaseTileKey finest = covering.back();
    // Each level up halves the tile coordinates, so six levels are a shift by 6: x = 130 becomes
    // 2. One such tile spans 64 × 64 of the finest.
    const ChaseTileKey ancestor {finest.z - 6, finest.x >> 6, finest.y >> 6};
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(200, 40, 40));
    cache->storeTile(cache->tileIdFor(ancestor, false), tile);
    QImage painted(640, 360, QImage::Format_RGBX8888);
    ChaseMapPaintStats stats;
    {
        QPainter painter(&painted);
        paintChaseMapFrame(painter, *frame, covering, {}, false, *cache, &stats);
    }
    EXPECT_GT(stats.tilesDrawnFromAncestor, 0);
    // Each requested tile is counted once: drawn at its own zoom, drawn from an ancestor, or
    // missing.
    EXPECT_EQ(stats.tilesDrawnFromAncestor + stats.tilesMissing + stats.tilesDrawnAtZoom, stats.tilesRequested);
    // Just below the car the ground shows the ancestor's colour.
    EXPECT_EQ(painted.pixelColor(100, 340), QColor(200, 40, 40));
    // When the variable is set, the painted image is saved for viewing; no check depends on it.
    if (const QByteArray out = qgetenv("QUINTREL_CHASE_PAINT_OUT"); !out.isEmpty())
        painted.save(QString::fromLocal8Bit(out));
}

TEST(ChaseMapFramePainter, AnEnlargedTileIsClampedAtItsEdgesWithoutASeamFromTheOppositeSide)
{
    FakeTime time;
    auto cache = chaseOfflineCache(time);
    const ChaseMapScene scene({}, {}, chasePainterRoute(), VehicleType::car, 640, 360);
    const auto frame = scene.frameAt(10'000, 0);
    ASSERT_TRUE(frame);
    const auto &camera = frame->camera;
    const auto covering = camera.coveringTiles(19);
    const int finest = covering.back().z;

    // A tile one level above the finest, white but for a black first column; its right edge,
    // where a wrapping pattern would blend in that column, is looked for on screen beside one of
    // its covering children.
    std::optional<ChaseTileKey> ancestor;
    std::array<double, 2> inside {};
    for (auto it = covering.rbegin(); it != covering.rend() && !ancestor; ++it) {
        const ChaseTileKey &child = *it;
        // Only a child with odd x touches its parent's right edge: x = 7 is the right half of
        // parent 3, x = 6 the left half.
        if (child.z != finest || child.x % 2 == 0)
            continue;
        const ChaseTileKey parent {child.z - 1, child.x / 2, child.y / 2};
        const auto rect = camera.tileRect(parent);
        const auto childRect = camera.tileRect(child);
        // The point 255.75 lies past the centre of the last pixel column, at 255.5, where
        // smoothing blends in the neighbouring column. The height is taken from the middle of the
        // child, so that the point falls in a tile that is really painted.
        const auto edge = camera.screenPointOf(
            {rect.left + rect.side * (255.75 / 256.0), childRect.top + childRect.side / 2});
        // The point may have no screen position, and a margin of 4 pixels keeps the sample away
        // from the image border.
        if (edge && (*edge)[0] > 4 && (*edge)[0] < 636 && (*edge)[1] > 4 && (*edge)[1] < 356) {
            ancestor = parent;
            inside = *edge;
        }
    }
    ASSERT_TRUE(ancestor);
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(Qt::white);
    for (int y = 0; y < 256; ++y)
        tile.setPixelColor(0, y, Qt::black);
    // Only the parent is stored, so its children have to be drawn by enlarging it.
    cache->storeTile(cache->tileIdFor(*ancestor, false), tile);
    QImage painted(640, 360, QImage::Format_RGBX8888);
    {
        QPainter painter(&painted);
        paintChaseMapFrame(painter, *frame, covering, {}, false, *cache, nullptr);
    }
    // Clamping keeps the edge white at 255. Wrapping would mix in about a quarter of the black
    // first column and bring it to about 191, well under the limit.
    EXPECT_GT(painted.pixelColor(int(inside[0]), int(inside[1])).lightness(), 240);
}

} // namespace
} // namespace quintrel
