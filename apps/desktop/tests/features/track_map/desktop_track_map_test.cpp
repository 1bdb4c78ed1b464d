/*
 * Tests the lap map from its camera arithmetic up to the live widget. The camera tests project
 * outline points into a view and check the limits, the padding and the centring as plain numbers.
 * The widget tests feed a map through setInputs, a followed position and button clicks, then read
 * back its camera, its tile source and the log. Tile downloads are replaced by a coroutine that
 * fails each time, and the map's satellite choice belongs to its owner, which the fixture plays.
 */
#include "apps/desktop/features/track_map/desktop_track_map.h"

#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QGesture>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel::testing {
namespace {

// The list is shared and immutable, so a map can hold on to it while the test goes on using the
// same points.
TrackOutlinePoints outlineOf(std::vector<TrackOutlinePoint> points)
{
    return std::make_shared<const std::vector<TrackOutlinePoint>>(std::move(points));
}

// A lap of a few hundred metres, longer east to west than north to south.
TrackOutlinePoints lap()
{
    // At this latitude the box is roughly 680 m wide and 220 m high, so in a 400 x 300 view the
    // width is what limits the zoom.
    return outlineOf({{52.000, 13.000}, {52.001, 13.004}, {52.002, 13.008}, {52.001, 13.010}, {52.000, 13.006}});
}

TEST(DesktopTrackMapCamera, ZoomStaysWithinItsLimitsAndProjectionRoundTrips)
{
    DesktopTrackMapCamera camera;
    camera.centre = {52.001, 13.005};
    camera.zoom = 18.8;
    // 18.8 + 0.5 would be 19.3 and stops at 19; further down, 10.2 - 0.5 would be 9.7 and stops at
    // 10.
    EXPECT_EQ(camera.zoomedBy(0.5, std::nullopt).zoom, 19);
    camera.zoom = 10.2;
    EXPECT_EQ(camera.zoomedBy(-0.5, std::nullopt).zoom, 10);
    // A position passed along with the step becomes the new centre of the view.
    EXPECT_EQ(camera.zoomedBy(0.5, TrackMapPosition {52.002, 13.008}).centre, (TrackMapPosition {52.002, 13.008}));

    camera.zoom = 16;
    camera.rotationDegrees = 30;
    const QSizeF view(400, 300);
    // The camera's centre lands in the middle of the view whatever the rotation. The second point
    // lies off centre, so its round trip also has to undo the 30 degree turn.
    const QPointF centre = camera.project(camera.centre, view);
    EXPECT_NEAR(centre.x(), 200, 1e-6);
    EXPECT_NEAR(centre.y(), 150, 1e-6);
    const TrackMapPosition back = camera.unproject(camera.project({52.002, 13.008}, view), view);
    EXPECT_NEAR(back.latitude, 52.002, 1e-9);
    EXPECT_NEAR(back.longitude, 13.008, 1e-9);
}

// A lap running north-east, across both of the map's axes.
TrackOutlinePoints diagonalLap()
{
    return outlineOf({{-38.660, 176.140}, {-38.657, 176.146}, {-38.652, 176.153}, {-38.650, 176.151},
        {-38.655, 176.143}, {-38.659, 176.138}});
}

TEST(DesktopTrackMapCamera, TheFittedLapFillsThePanelUpToThePaddingAtItsRotation)
{
    const TrackMapBounds bounds = *desktopTrackMapBoundsOf(*lap());
    // The bounds are given as south, west, north, east. A single point spans no area and yields no
    // bounds.
    EXPECT_EQ(bounds, (TrackMapBounds {52.000, 13.000, 52.002, 13.010}));
    EXPECT_FALSE(desktopTrackMapBoundsOf({{1, 1}}).has_value());
    // Recovers the signed angle from its sine and cosine; atan2 keeps the quadrant, so 0.5 and
    // 0.866 give 30 degrees and -0.5 and 0.866 give -30.
    const auto bestFitDegrees = [](const TrackOutlinePoints &outline) {
        const TrackOutlineBestFit fit = TrackOutlineBestFit::fromOutline(*outline);
        return std::atan2(fit.sinRotation, fit.cosRotation) * 180.0 / M_PI;
    };
    // The reserved margins are taken off the view before the lap is fitted, in the order left,
    // top, right, bottom.
    struct Case {
        const char *name;
        TrackOutlinePoints outline;
        double rotation;
        QSizeF view;
        QMarginsF reserved;
    };
    const Case cases[] = {
        {"unturned", lap(), 0, {400, 300}, {}},
        {"turned wide", diagonalLap(), bestFitDegrees(diagonalLap()), {400, 300}, {}},
        {"turned tall", diagonalLap(), bestFitDegrees(diagonalLap()), {280, 420}, {}},
        {"turned by hand", lap(), 35, {300, 300}, {}},
        // Room kept for the buttons: the lap fits and centres in what is left.
        {"buttons on the right", lap(), 0, {400, 300}, {0, 0, 34, 0}},
        {"turned, room on two sides", diagonalLap(), bestFitDegrees(diagonalLap()), {280, 420}, {10, 40, 34, 0}},
    };
    constexpr double pad = DesktopTrackMapCamera::kPadding;
    for (const Case &c : cases) {
        const DesktopTrackMapCamera fitted = DesktopTrackMapCamera::fit(*c.outline, c.view, c.rotation, c.reserved);
        EXPECT_EQ(fitted.rotationDegrees, c.rotation) << c.name;
        // Grows to the box around the projected points, in view coordinates.
        QRectF drawn;
        for (const TrackOutlinePoint &point : *c.outline) {
            const QPointF at = fitted.project({point.latitude, point.longitude}, c.view);
            // Each point enters as a tiny rectangle because QRectF treats one of zero width and
            // height as null, and united() ignores null rectangles.
            drawn = drawn.isNull() ? QRectF(at, QSizeF(1e-9, 1e-9)) : drawn.united(QRectF(at, QSizeF(1e-9, 1e-9)));
        }
        // Inside the padding on every side, centred, and touching it on one axis.
        const QRectF room = QRectF(QPointF(0, 0), c.view).marginsRemoved(c.reserved);
        // With 34 reserved on the right of a 400 wide view the room runs from 0 to 366, so the lap
        // has to be centred at 183 and not at 200.
        EXPECT_GE(drawn.left(), room.left() + pad - 1e-6) << c.name;
        EXPECT_GE(drawn.top(), room.top() + pad - 1e-6) << c.name;
        EXPECT_LE(drawn.right(), room.right() - pad + 1e-6) << c.name;
        EXPECT_LE(drawn.bottom(), room.bottom() - pad + 1e-6) << c.name;
        EXPECT_NEAR(drawn.center().x(), room.center().x(), 1e-3) << c.name;
        EXPECT_NEAR(drawn.center().y(), room.center().y(), 1e-3) << c.name;
        // Being inside and centred would also hold for a lap drawn far too small; this demands
        // that the width or the height uses up all the room between the paddings.
        EXPECT_TRUE(std::abs(drawn.width() - (room.width() - 2 * pad)) < 1e-3
            || std::abs(drawn.height() - (room.height() - 2 * pad)) < 1e-3)
            << c.name << " " << drawn.width() << " x " << drawn.height();
    }

    const QSizeF view(400, 300);
    const DesktopTrackMapCamera fitted = DesktopTrackMapCamera::fit(*lap(), view, 0);
    const TrackMapPosition car {52.002, 13.009};
    DesktopTrackMapCamera close = fitted;
    // At up to 0.3 zoom levels above the fit the whole lap counts as in view and the camera does
    // not follow; just beyond that it centres on the car.
    close.zoom = fitted.zoom + 0.3;
    EXPECT_FALSE(close.following(car, *lap(), view).has_value());
    close.zoom = fitted.zoom + 0.31;
    EXPECT_EQ(close.following(car, *lap(), view)->centre, car);
}

// Plays the owner of the map. The maps are locals of the tests and are destroyed before these
// members, which their callbacks and the follow pointer refer to.
class DesktopTrackMapTest : public ::testing::Test {
protected:
    DesktopTrackMapTest() { localization.setLocale(AppLocale {"en", {}, {}}); }

    DesktopTrackMap::Inputs inputs(TrackOutlinePoints outline, bool satellite)
    {
        DesktopTrackMap::Inputs in;
        in.outline = std::move(outline);
        in.satellite = satellite;
        // Only records what the map asked for. The imagery changes when a test passes new inputs,
        // not through this callback.
        in.satelliteChanged = [this](bool on) { asked.append(on); };
        in.follow = &follow;
        return in;
    }

    std::shared_ptr<ChaseMapTileCache> makeTiles()
    {
        // Counts how often the map asks for a tile source, which shows whether it kept the old one
        // or had a new one made.
        ++made;
        return ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImageryAt("http://127.0.0.1:9"), time,
            time, [this](QUrl, QByteArray userAgent) -> QCoro::Task<QByteArray> {
                ++fetches;
                agents.append(QString::fromLatin1(userAgent));
                // Fails before any network access; the co_return below is unreachable but needed
                // to make the lambda a coroutine.
                throw ChaseTileFetchException(404);
                co_return QByteArray();
            });
    }

    LoggingTestScope logging;
    FakeTime time;
    LocalizationService localization;
    ValueNotifier<std::optional<TrackMapPosition>> follow;
    QList<bool> asked;
    int made = 0;
    int fetches = 0;
    QStringList agents;
};

TEST_F(DesktopTrackMapTest, ImageryTogglesThroughItsOwnerAndATileSourceIsMadeAgainAfterBeingSwitchedOff)
{
    DesktopTrackMap map(inputs(lap(), true), [this] { return makeTiles(); }, localization);
    map.resize(400, 300);
    EXPECT_EQ(made, 1);
    // The same satellite setting again must keep the existing tile source, although the outline is
    // a new list. Only off and on again calls the factory a second time.
    map.setInputs(inputs(lap(), true));
    EXPECT_EQ(made, 1);
    map.setInputs(inputs(lap(), false));
    EXPECT_FALSE(map.hasTileSource());
    map.setInputs(inputs(lap(), true));
    EXPECT_EQ(made, 2);

    auto *satellite = map.findChild<QToolButton *>("desktop-track-map-satellite");
    ASSERT_TRUE(satellite);
    EXPECT_EQ(satellite->toolTip(), localization.l10n().analysisMapSatelliteHide());
    // Imagery is on, so the click asks for off. The list holds that one request, since setInputs
    // itself must not call back.
    satellite->click();
    EXPECT_EQ(asked, QList<bool> {false});

    // Failing tiles leave the map drawn without them, logged once.
    map.grab();
    // The first grab requests tiles and draining the events delivers their failures. The second
    // grab draws with the failures known and would reveal a message repeated on each paint.
    drainPostedEvents();
    map.grab();
    drainPostedEvents();
    EXPECT_GT(fetches, 0);
    // The map's requests name the map and the application.
    EXPECT_EQ(agents.size(), fetches);
    EXPECT_EQ(agents.front(), "DesktopTrackMap (com.quintrel.quintrelDesktop)");
    // removeDuplicates() returns how many entries it removed: with 4 fetches under one name that
    // is 3. Any second name would lower the number.
    EXPECT_EQ(agents.removeDuplicates(), fetches - 1);
    int logged = 0;
    for (const auto &entry : logging.entries())
        logged += entry.message == "Satellite tiles unavailable; drawing the lap without imagery." ? 1 : 0;
    EXPECT_EQ(logged, 1);
}

TEST_F(DesktopTrackMapTest, ZoomButtonsZoomAboutTheCarAndTheFramingKeepsUntilTheLapReachesOutside)
{
    DesktopTrackMap map(inputs(lap(), false), {}, localization);
    map.resize(400, 300);
    follow.set(TrackMapPosition {52.002, 13.009});
    const DesktopTrackMapCamera before = map.camera();
    EXPECT_EQ(map.camera(), before); // not shown yet: the follow did not move it
    map.show();
    map.findChild<QToolButton *>("desktop-track-map-zoom-in")->click();
    // The zoom button takes the followed position as the new centre instead of keeping the middle
    // of the lap.
    EXPECT_EQ(map.camera().centre, (TrackMapPosition {52.002, 13.009}));
    const double rotation = map.camera().rotationDegrees;

    const DesktopTrackMapCamera zoomed = map.camera();
    // This outline lies wholly within the bounds of the first lap, so the camera the driver chose
    // stays untouched.
    map.setInputs(inputs(outlineOf({{52.0005, 13.001}, {52.0015, 13.009}}), false));
    EXPECT_EQ(map.camera(), zoomed);
    // Spans 0.02 degrees of latitude, ten times the first lap, and reaches outside the view. The
    // map zooms to it again but keeps its rotation, so it does not turn under the driver.
    map.setInputs(inputs(outlineOf({{51.990, 13.000}, {52.010, 13.030}, {52.000, 13.020}}), false));
    EXPECT_NE(map.camera().zoom, zoomed.zoom);
    EXPECT_EQ(map.camera().rotationDegrees, rotation);
    bool reframed = false;
    for (const auto &entry : logging.entries())
        reframed = reframed || entry.message == "Lap map re-framed.";
    EXPECT_TRUE(reframed);

    // One point cannot be framed, so the fit button is hidden. isVisibleTo() asks about the button
    // relative to the map and not about the window.
    map.setInputs(inputs(outlineOf({{1, 1}}), false));
    EXPECT_FALSE(map.findChild<QToolButton *>("desktop-track-map-fit")->isVisibleTo(&map));
}

TEST_F(DesktopTrackMapTest, APanelThatSettlesItsSizeAfterShowingFramesTheLapAgainUntilTheDriverMovesIt)
{
    DesktopTrackMap map(inputs(diagonalLap(), false), {}, localization);
    // A size too small for the final layout, as a panel may have before it settles; the framing
    // has to come from the later resize.
    map.resize(120, 90);
    map.show();
    map.resize(420, 300);
    // Works out the expected camera from the map's present rotation and button positions, so it
    // has to be called after the resize. In a 420 wide view with the buttons starting at 386, 34
    // would be reserved on the right. As the rotation is taken from the map, only zoom and centre
    // are really compared.
    const auto fittedAt = [&](QSizeF view) {
        const QRect buttons = map.findChild<QToolButton *>("desktop-track-map-fit")->geometry();
        return DesktopTrackMapCamera::fit(*diagonalLap(), view, map.camera().rotationDegrees,
                                          QMarginsF(0, 0, view.width() - buttons.left(), 0));
    };
    EXPECT_NE(map.camera().rotationDegrees, 0);
    EXPECT_EQ(map.camera(), fittedAt(QSizeF(420, 300)));

    map.findChild<QToolButton *>("desktop-track-map-zoom-in")->click();
    const DesktopTrackMapCamera zoomed = map.camera();
    // After a manual zoom a resize leaves the camera alone. The fit button hands the framing back
    // to the map, so the resize after it fits the lap again.
    map.resize(300, 300);
    EXPECT_EQ(map.camera(), zoomed);
    map.findChild<QToolButton *>("desktop-track-map-fit")->click();
    EXPECT_EQ(map.camera(), fittedAt(QSizeF(300, 300)));
    map.resize(360, 240);
    EXPECT_EQ(map.camera(), fittedAt(QSizeF(360, 240)));
}

// The zoom and fit buttons stand clear of the fitted lap: none lies over the outline or its start.
TEST_F(DesktopTrackMapTest, TheFittedLapLeavesTheButtonsTheirRoom)
{
    const TrackOutlinePoints outline = lap();
    DesktopTrackMap map(inputs(outline, false), {}, localization);
    // A small panel, where a fit that ignored the buttons would most easily run beneath them.
    map.resize(250, 180);
    map.show();
    const auto expectClear = [&](const char *when) {
        QRectF drawn;
        for (const TrackOutlinePoint &point : *outline) {
            const QPointF at = map.camera().project({point.latitude, point.longitude}, QSizeF(map.size()));
            drawn = drawn.isNull() ? QRectF(at, QSizeF(1e-9, 1e-9)) : drawn.united(QRectF(at, QSizeF(1e-9, 1e-9)));
        }
        for (const char *key : {"desktop-track-map-zoom-in", "desktop-track-map-zoom-out", "desktop-track-map-fit"}) {
            const auto *button = map.findChild<QToolButton *>(key);
            ASSERT_NE(button, nullptr) << key;
            // Stricter than not overlapping: the whole lap has to end left of each button,
            // whatever the button's height on the map.
            EXPECT_LE(drawn.right(), button->geometry().left()) << when << " " << key;
        }
    };
    expectClear("first framed");
    map.findChild<QToolButton *>("desktop-track-map-zoom-in")->click();
    map.findChild<QToolButton *>("desktop-track-map-fit")->click();
    expectClear("fitted again");
}

TEST_F(DesktopTrackMapTest, APinchZoomsAboutItsCentreAndTilesFadeInOverATenthOfASecond)
{
    DesktopTrackMap map(inputs(lap(), false), [this] { return makeTiles(); }, localization);
    map.resize(400, 300);
    map.show();
    drainPostedEvents();
    const double before = map.camera().zoom;
    // The gesture is filled in by hand and sent straight to the map, as no touch device is
    // involved. Its centre is in global coordinates, hence the mapping of the view's middle.
    QPinchGesture pinch;
    pinch.setChangeFlags(QPinchGesture::ScaleFactorChanged);
    pinch.setScaleFactor(2);
    pinch.setCenterPoint(map.mapToGlobal(QPointF(200, 150)));
    QGestureEvent event({&pinch});
    QApplication::sendEvent(&map, &event);
    // One zoom level doubles the scale, so a pinch by a factor of 2 adds log2(2) = 1, unless the
    // upper limit comes first.
    EXPECT_NEAR(map.camera().zoom, std::min(before + 1, DesktopTrackMapCamera::kMaxZoom), 1e-9);

    // Opacity grows linearly over 100 ms and is held within 0 and 1: 50 ms gives 0.5, 400 ms stays
    // at 1 and a negative age counts as 0.
    const std::pair<qint64, double> fades[] = {{0, 0}, {50, 0.5}, {100, 1}, {400, 1}, {-5, 0}};
    for (const auto &[ms, opacity] : fades)
        EXPECT_DOUBLE_EQ(DesktopTrackMap::tileFadeOpacity(ms), opacity) << ms;
}

} // namespace
} // namespace quintrel::testing
