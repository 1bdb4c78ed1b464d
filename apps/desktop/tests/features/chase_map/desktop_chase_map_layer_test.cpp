/*
 * Builds the desktop chase map with fake time and a tile fetcher that throws a 404, then checks
 * the layers its builder makes: the time they show, the pixels they paint and the corner cards
 * they bake. A layer works from the spec it is given, asks the map's cache for tiles as it paints,
 * and bakes its labels in the background, counting finished bakes in labelGeneration. The tests
 * wait for that count before they compare labels. A scope hands the builder to the widgets below
 * it. In each test the layer is destroyed before the tile cache is disposed.
 */
#include "apps/desktop/features/chase_map/data/desktop_chase_map.h"
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_layer.h"
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_corner_labels.h"

#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// A straight run north, 100 samples from 0 to 9,900 ms, so a time gives a place: sample 35 is at
// 3,500 ms and latitude 47.00105, where the tests below put their corner.
GpsSampleList chaseLayerRoute()
{
    std::vector<SessionGpsSample> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(GpsSampleRecord {
            .elapsedMs = i * 100, .latitude = 47.0 + i * 0.00003, .longitude = 8.0, .speedKph = 100.0});
    return GpsSampleList(std::move(rows));
}

TEST(DesktopChaseMapLayer, PaintsTheCarAtTheFrameOnScreenAndAsksForItsTiles)
{
    FakeTime time;
    // Shared with the fetcher, which captures it by value, so the count stays valid for as long as
    // the map keeps the fetcher.
    auto fetches = std::make_shared<int>(0);
    const auto map = DesktopChaseMap::create(
        std::nullopt, QStringLiteral("  "), time, time, [fetches](QUrl, QByteArray) -> QCoro::Task<QByteArray> {
            ++*fetches;
            throw ChaseTileFetchException(404);
        });
    EXPECT_EQ(map->tiles()->imagery().source(), "esri-world-imagery");

    ChaseMapLayerSpec spec;
    spec.fullRoute = chaseLayerRoute();
    spec.positionUs = 2'000'000;
    spec.frameHolder = std::make_shared<OverlayFrameHolder>();
    std::unique_ptr<QWidget> layer(map->layerBuilder(nullptr, spec));
    layer->resize(320, 180);
    auto *chase = qobject_cast<DesktopChaseMapLayer *>(layer.get());
    ASSERT_TRUE(chase);
    // With no frame in the holder yet, the time comes from the spec's position: 2,000,000
    // microseconds are 2,000 ms. Once a frame is set, its telemetry time wins.
    EXPECT_EQ(chase->currentTimeMs(), 2'000);
    SessionVideoOverlayFrame frame;
    frame.emittedTelemetryMs = 5'000;
    spec.frameHolder->setFrame(frame);
    EXPECT_EQ(chase->currentTimeMs(), 5'000);

    const QImage shot = layer->grab().toImage();
    // The car is painted at the centre of the 320 by 180 layer. The pixel at (3, 3) is away from
    // the route and shows the plain background, as no tile ever arrives.
    EXPECT_EQ(shot.pixelColor(160, 90), QColor::fromRgba(0xFF2DD4BF));
    EXPECT_EQ(shot.pixelColor(3, 3), QColor::fromRgba(0xFF0A0D10));
    // The layer asked the cache for the tiles it painted.
    ASSERT_TRUE(testing::waitUntil([&] { return *fetches > 0; }));

    // The threshold lies above 1.25 and no higher than 1.5.
    EXPECT_FALSE(DesktopChaseMapLayer::wantsHighDensity(1.0));
    EXPECT_FALSE(DesktopChaseMapLayer::wantsHighDensity(1.25));
    EXPECT_TRUE(DesktopChaseMapLayer::wantsHighDensity(1.5));
    layer.reset();
    map->tiles()->dispose();
}

TEST(DesktopChaseMapLayer, BakesCornerLabelsOnceAndDropsABakeThatOutlivesIt)
{
    FakeTime time;
    const auto map = DesktopChaseMap::create(std::nullopt, QString(), time, time,
        [](QUrl, QByteArray) -> QCoro::Task<QByteArray> { throw ChaseTileFetchException(404); });
    ChaseMapLayerSpec spec;
    spec.fullRoute = chaseLayerRoute();
    spec.positionUs = 2'000'000;
    spec.minSpeedCaption = QStringLiteral("Min speed");
    spec.speedUnit = SpeedUnit::kmh;
    CornerSpeedMarker corner;
    // The corner is 35 samples in and the car, at 2,000 ms, is 20 in, so its card appears ahead of
    // the car.
    corner.latitude = 47.0 + 35 * 0.00003;
    corner.longitude = 8.0;
    corner.elapsedMs = 3'500;
    corner.speedKph = 87;
    corner.gear = 3;
    corner.turnSign = 1;
    // The same corner twice: both indexes must end up with one icon id, which is made from the
    // speed, the unit and the gear.
    spec.cornerMarkers = {corner, corner};

    // Gone before its bake ends: nothing is installed and nothing crashes.
    auto early = std::unique_ptr<QWidget>(map->layerBuilder(nullptr, spec));
    // No events are served between building this layer and dropping it. The wait further down
    // serves them with the layer already gone.
    early.reset();

    std::unique_ptr<QWidget> layer(map->layerBuilder(nullptr, spec));
    layer->resize(320, 180);
    auto *chase = qobject_cast<DesktopChaseMapLayer *>(layer.get());
    ASSERT_TRUE(chase);
    // Still 0 here, because the builder returns before the bake has ended.
    EXPECT_EQ(chase->labelGeneration(), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return chase->labelGeneration() == 1; }));
    EXPECT_EQ(chase->labelIconIds(),
        (std::map<int, QString> {{0, QStringLiteral("quintrel-chase-corner-87_km_h-3")},
            {1, QStringLiteral("quintrel-chase-corner-87_km_h-3")}}));
    // The card ahead of the car is painted over the dark background.
    const QImage shot = layer->grab().toImage();
    // Counts bright pixels in the top 80 rows. The background has a lightness of about 13 and the
    // car's colour about 128, so neither passes 200 and what is counted comes from the card.
    int lit = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 320; ++x)
            lit += shot.pixelColor(x, y).lightness() > 200 ? 1 : 0;
    EXPECT_GT(lit, 20);
    layer.reset();
    map->tiles()->dispose();
}

TEST(DesktopChaseMapLayer, CornerCardsFollowTheLayoutDirectionAsTheExportedOnesDo)
{
    FakeTime time;
    const auto map = DesktopChaseMap::create(std::nullopt, QString(), time, time,
        [](QUrl, QByteArray) -> QCoro::Task<QByteArray> { throw ChaseTileFetchException(404); });
    ChaseMapLayerSpec spec;
    spec.fullRoute = chaseLayerRoute();
    spec.minSpeedCaption = QStringLiteral("أدنى سرعة");
    spec.speedUnit = SpeedUnit::kmh;
    CornerSpeedMarker corner;
    corner.latitude = 47.0 + 35 * 0.00003;
    corner.longitude = 8.0;
    corner.speedKph = 87;
    corner.gear = 3;
    corner.label = QStringLiteral("المنعطف 1");
    spec.cornerMarkers = {corner};
    const auto exported = [&](OverlayTextDirection direction) {
        return bakeChaseCornerLabelsNow(spec.cornerMarkers, spec.minSpeedCaption, spec.speedUnit, direction, 1).images;
    };
    // Guards the two comparisons below: if both directions gave the same images, a layer that
    // ignored the direction would pass them.
    ASSERT_NE(exported(OverlayTextDirection::rightToLeft), exported(OverlayTextDirection::leftToRight));

    QWidget page;
    // Set before the layer is built, because a child widget inherits its parent's direction and
    // the first bake must already see it.
    page.setLayoutDirection(Qt::RightToLeft);
    auto *chase = qobject_cast<DesktopChaseMapLayer *>(map->layerBuilder(&page, spec));
    ASSERT_TRUE(chase);
    ASSERT_TRUE(testing::waitUntil([&] { return chase->labelGeneration() == 1; }));
    EXPECT_EQ(chase->labelImagesForTesting(), exported(OverlayTextDirection::rightToLeft));

    // A language change to one written left to right bakes the cards again.
    page.setLayoutDirection(Qt::LeftToRight);
    // Until the second bake ends the layer may still hold the right-to-left images, so the count
    // is awaited before comparing.
    ASSERT_TRUE(testing::waitUntil([&] { return chase->labelGeneration() == 2; }));
    EXPECT_EQ(chase->labelImagesForTesting(), exported(OverlayTextDirection::leftToRight));
    // The page would delete its child too, but only at the end of the test, after the cache is
    // disposed. Deleting it here also takes it off the page's list of children.
    delete chase;
    map->tiles()->dispose();
}

TEST(DesktopChaseMapScope, ScreensBelowTheScopeFindItsLayerBuilderAndOthersFindNone)
{
    FakeTime time;
    const auto map = DesktopChaseMap::create(std::nullopt, QString(), time, time,
        [](QUrl, QByteArray) -> QCoro::Task<QByteArray> { throw ChaseTileFetchException(404); });
    auto *screen = new QWidget;
    // Placed two levels below the scope, so the lookup has to climb past the screen to find it.
    auto *deep = new QWidget(screen);
    DesktopChaseMapScope scope(map, screen);
    ChaseMapLayerSpec spec;
    spec.fullRoute = chaseLayerRoute();
    spec.frameHolder = std::make_shared<OverlayFrameHolder>();

    const ChaseMapLayerBuilder builder = DesktopChaseMapScope::layerBuilderOf(deep);
    ASSERT_TRUE(builder);
    std::unique_ptr<QWidget> layer(builder(nullptr, spec));
    EXPECT_NE(dynamic_cast<DesktopChaseMapLayer *>(layer.get()), nullptr);
    layer.reset();

    QWidget outside;
    EXPECT_FALSE(DesktopChaseMapScope::layerBuilderOf(&outside));
    // A scope without a map yields an empty builder, just as a widget outside any scope does, so
    // callers must test the builder before they call it.
    DesktopChaseMapScope empty(nullptr, new QWidget);
    EXPECT_FALSE(DesktopChaseMapScope::layerBuilderOf(empty.findChild<QWidget *>()));
    map->tiles()->dispose();
}

} // namespace
} // namespace quintrel
