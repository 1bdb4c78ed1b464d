/*
 * Paints small hand-made scenes into a transparent image and checks single pixels for what was or
 * was not drawn. Tests think in screen units: helpers turn them into latitudes and longitudes, and
 * a flat projection in the scene turns them back, so a mark's expected pixel can be read from the
 * test. Most scenes start from a base scene whose outline has no colour, which keeps pixels along
 * the track free for the mark under test. The last test paints nothing and compares scenes for the
 * need to repaint.
 */
#include "apps/desktop/features/track_map/lap_track_map.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quintrel {
namespace {

// Screen units per degree: 5 m is about 4.5 units, 1 unit about 1.1 m.
constexpr double kScale = 1e5;
// Side of the test image in pixels. Drawn coordinates often end in .5 to hit pixel centres, so
// 60.5 is the centre of pixel 60.
constexpr int kSize = 120;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ring is mostly blue and the two car colours are not, so one channel is enough to tell a ring
// from the dot on it.
const QColor kMarker(250, 250, 250);
const QColor kRing(10, 10, 200);
const QColor kRed(230, 20, 20);
const QColor kGreen(20, 200, 40);

// Latitude grows upwards and screen y downwards, hence the minus sign. Each call makes a new
// function object behind a new pointer, which the repaint test relies on.
LapTrackMapProjection flatProjection(double scale = kScale)
{
    return std::make_shared<const std::function<QPointF(double, double)>>(
        [scale](double latitude, double longitude) { return QPointF(longitude * scale, -latitude * scale); });
}

// The outline point that the flat projection puts at a screen point.
TrackOutlinePoint at(double x, double y)
{
    // Exact inverse of the projection: (60, 60) becomes latitude -0.0006 and longitude 0.0006,
    // which projects to (60, 60) again.
    return {-y / kScale, x / kScale};
}

// Returns a new list on each call, so two outlines with equal points are still different objects.
TrackOutlinePoints outlineOf(std::initializer_list<QPointF> screen)
{
    auto points = std::make_shared<std::vector<TrackOutlinePoint>>();
    for (const QPointF &p : screen)
        points->push_back(at(p.x(), p.y()));
    return points;
}

// Also a new object each time, even for the same place; only the coordinates are filled in.
SharedGpsFix fixAt(double x, double y)
{
    GpsSampleRecord record;
    const TrackOutlinePoint p = at(x, y);
    record.latitude = p.latitude;
    record.longitude = p.longitude;
    return std::make_shared<const SessionGpsSample>(record);
}

GeoPoint geoAt(double x, double y)
{
    const TrackOutlinePoint p = at(x, y);
    return {p.latitude, p.longitude};
}

// Leaves the outline colour, the start/finish and the cars unset. Without the colour the track
// itself is not drawn, yet it still gives the marks their place and direction.
LapTrackMapScene baseScene(TrackOutlinePoints outline)
{
    LapTrackMapScene scene;
    scene.outline = std::move(outline);
    scene.project = flatProjection();
    scene.markerColour = kMarker;
    scene.ringColour = kRing;
    scene.highlightColour = kGreen;
    return scene;
}

// Starts from full transparency so that alpha alone tells drawn from untouched. The painter is
// ended before the image is returned because it must not be active on it any longer.
QImage render(const LapTrackMapScene &scene)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    LapTrackMapPainter(scene).paint(painter, QSizeF(kSize, kSize));
    painter.end();
    return image;
}

// The threshold of 40 out of 255 disregards the faint rim that antialiasing leaves beside a shape.
// Coordinates are cut to whole pixels, so 60.5 reads pixel 60.
bool painted(const QImage &image, QPointF p)
{
    return qAlpha(image.pixel(int(p.x()), int(p.y()))) > 40;
}

// Stricter than painted(): a single pixel with any alpha at all is enough to fail.
bool blank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// Away from every test's drawing, so the start/finish line stays out of the way.
SharedGpsFix farCorner()
{
    return fixAt(3.5, 115.5);
}

TEST(LapTrackMapPainter, DrawsOutlineLapPathsAndCarDotsInTheirColours)
{
    LapTrackMapScene scene = baseScene(outlineOf({{10.5, 20.5}, {110.5, 20.5}}));
    scene.outlineColour = QColor(200, 200, 0);
    scene.startFinish = farCorner();
    scene.cars = {
        {fixAt(30.5, 60.5), kRed, false, outlineOf({{10.5, 90.5}, {110.5, 90.5}})},
        {fixAt(80.5, 60.5), kGreen, true, nullptr},
        {nullptr, kGreen, false, outlineOf({{10.5, 100.5}, {110.5, 100.5}})},
    };
    const QImage image = render(scene);

    EXPECT_TRUE(painted(image, {60, 20}));
    EXPECT_EQ(QColor(image.pixel(60, 20)).red(), 200);
    EXPECT_TRUE(painted(image, {60, 90}));
    // Compares the channels only, as a path need not have the exact colour of its car; the dots
    // below are checked for the exact one.
    EXPECT_GT(qRed(image.pixel(60, 90)), qGreen(image.pixel(60, 90)));
    // A car without a position draws its path but no dot.
    EXPECT_TRUE(painted(image, {60, 100}));

    EXPECT_EQ(QColor(image.pixel(30, 60)), kRed);
    // Six units from its centre the plain dot has ended.
    EXPECT_FALSE(painted(image, {36, 60}));
    // The reference car's dot sits on a ring.
    EXPECT_EQ(QColor(image.pixel(80, 60)), kGreen);
    // Five units out is the ring, no longer the green dot, and at eight units the ring has ended
    // too.
    EXPECT_GT(qBlue(image.pixel(85, 60)), 150);
    EXPECT_FALSE(painted(image, {88, 60}));
}

TEST(LapTrackMapPainter, PaintsNothingWithoutTwoUsableOutlinePoints)
{
    const TrackOutlinePoints unusable[] = {
        nullptr,
        outlineOf({{50, 50}}),
        outlineOf({{50, 50}, {kNaN, 60}}),
    };
    for (const TrackOutlinePoints &outline : unusable) {
        LapTrackMapScene scene = baseScene(outline);
        scene.outlineColour = kMarker;
        // The car has a valid position and path, so a blank image shows that an unusable outline
        // suppresses the whole drawing and not just its own line.
        scene.cars = {{fixAt(30.5, 60.5), kRed, true, outlineOf({{10, 90}, {110, 90}})}};
        EXPECT_TRUE(blank(render(scene)));
    }
}

TEST(LapTrackMapPainter, LeavesOutNonFinitePointsInsteadOfDrawingThem)
{
    const auto infinite = std::numeric_limits<double>::infinity();
    // The reference picture holds only finite values; the scene after it adds bad ones, and both
    // must come out alike to the pixel.
    LapTrackMapScene clean = baseScene(outlineOf({{10.5, 20.5}, {60.5, 20.5}, {110.5, 20.5}}));
    clean.outlineColour = kMarker;
    clean.cars = {{fixAt(30.5, 60.5), kRed, false, outlineOf({{10.5, 90.5}, {110.5, 90.5}})}};
    clean.arrows = std::make_shared<const std::vector<LapTrackRotationArrow>>();
    // A tick's tangent comes from its neighbours, which must be the finite ones.
    clean.sectorMarkers = {geoAt(60.5, 20.5)};

    LapTrackMapScene dirty = clean;
    // Without its two bad points this is the clean outline again. A gap at a bad point would show
    // up as a difference in the line.
    dirty.outline = outlineOf({{10.5, 20.5}, {kNaN, 40}, {60.5, 20.5}, {infinite, 30}, {110.5, 20.5}});
    dirty.cars[0].path = outlineOf({{10.5, 90.5}, {infinite, 10}, {110.5, 90.5}});
    // Neither the position nor a path with one usable point can be drawn, so this car must leave
    // no trace.
    dirty.cars.push_back({fixAt(kNaN, 50), kGreen, true, outlineOf({{10.5, 70.5}, {kNaN, 70.5}})});
    dirty.cars.push_back({fixAt(50, infinite), kGreen, false, nullptr});
    dirty.sectorMarkers = {geoAt(kNaN, 20), geoAt(60.5, 20.5), geoAt(infinite, infinite)};
    const TrackOutlinePoint apex = at(60, 60);
    // One arrow has no usable position, the other a good position but no usable bearing; both have
    // to vanish.
    dirty.arrows = std::make_shared<const std::vector<LapTrackRotationArrow>>(std::vector<LapTrackRotationArrow> {
        {kNaN, apex.longitude, 90, kRed}, {apex.latitude, apex.longitude, kNaN, kRed}});

    EXPECT_EQ(render(dirty), render(clean));

    // A projection that gives up on a point drops it as well.
    LapTrackMapScene offMap = clean;
    offMap.project = std::make_shared<const std::function<QPointF(double, double)>>([](double latitude, double longitude) {
        const QPointF p = (*flatProjection())(latitude, longitude);
        // One coordinate that is not finite is enough. The outline loses its point at 110.5, so
        // the line ends at 60.5: x = 40 is painted and x = 75 is not.
        return p.x() > 100 ? QPointF(kNaN, p.y()) : p;
    });
    const QImage image = render(offMap);
    EXPECT_TRUE(painted(image, {40, 20}));
    EXPECT_FALSE(painted(image, {75, 20}));
}

TEST(LapTrackMapPainter, StartFinishArrowPointsAlongTheDirectionOfTravel)
{
    struct Case {
        const char *name;
        QPointF from, to;
    };
    const Case cases[] = {
        {"east", {20.5, 60.5}, {100.5, 60.5}},
        {"west", {100.5, 60.5}, {20.5, 60.5}},
        {"south", {60.5, 20.5}, {60.5, 100.5}},
        {"north", {60.5, 100.5}, {60.5, 20.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF sf = (c.from + c.to) / 2;
        // Unit vector of travel; its normal gives the direction of the line across the track. For
        // "east" these are (1, 0) and (0, 1), with the mark at (60.5, 60.5).
        QPointF u = c.to - c.from;
        u /= std::hypot(u.x(), u.y());
        LapTrackMapScene scene = baseScene(outlineOf({c.from, sf, c.to}));
        scene.startFinish = fixAt(sf.x(), sf.y());
        const QImage image = render(scene);
        const QPointF normal(-u.y(), u.x());
        // The line reaches at least 6 units to both sides. The head lies ahead only: drawn at 9
        // units, over before 17, and nothing at 9 units behind.
        EXPECT_TRUE(painted(image, sf + 6 * normal));
        EXPECT_TRUE(painted(image, sf - 6 * normal));
        EXPECT_TRUE(painted(image, sf + 9 * u));
        EXPECT_FALSE(painted(image, sf - 9 * u));
        EXPECT_FALSE(painted(image, sf + 17 * u));
    }

    // Without a direction (every point within 1) the line stands upright and has no head.
    LapTrackMapScene still = baseScene(outlineOf({{60.5, 60.5}, {60.9, 60.5}}));
    // No start/finish is given here, so the mark falls back to the outline. Its points are 0.4
    // apart, too close to tell a direction.
    const QImage image = render(still);
    EXPECT_TRUE(painted(image, {60.5, 66.5}));
    EXPECT_FALSE(painted(image, {66.5, 60.5}));
    EXPECT_FALSE(painted(image, {70.5, 60.5}));
}

TEST(LapTrackMapPainter, SectorTicksCrossTheTrack)
{
    struct Case {
        const char *name;
        TrackOutlinePoints outline;
        QPointF marker;
        bool upright;
    };
    // At either end there is one neighbour to take the direction from. Where both neighbours
    // coincide the direction has no length, and the tick falls back to upright.
    const Case cases[] = {
        {"along a straight", outlineOf({{20.5, 60.5}, {60.5, 60.5}, {100.5, 60.5}}), {60.5, 60.5}, true},
        {"at the first point", outlineOf({{20.5, 60.5}, {60.5, 60.5}, {100.5, 60.5}}), {20.5, 60.5}, true},
        {"at the last point", outlineOf({{60.5, 20.5}, {60.5, 60.5}, {60.5, 100.5}}), {60.5, 100.5}, false},
        {"across a vertical run", outlineOf({{60.5, 20.5}, {60.5, 60.5}, {60.5, 100.5}}), {60.5, 60.5}, false},
        {"between coincident neighbours", outlineOf({{60.5, 20.5}, {60.5, 60.5}, {60.5, 20.5}}), {60.5, 60.5}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LapTrackMapScene scene = baseScene(c.outline);
        scene.startFinish = farCorner();
        scene.sectorMarkers = {geoAt(c.marker.x(), c.marker.y())};
        const QImage image = render(scene);
        // A track running sideways gets an upright tick. The tick must reach 4 units from the
        // marker but not 1.8 * 4 = 7.2, and must not spread 4 units along the track.
        const QPointF across = c.upright ? QPointF(0, 4) : QPointF(4, 0);
        const QPointF along = c.upright ? QPointF(4, 0) : QPointF(0, 4);
        EXPECT_TRUE(painted(image, c.marker + across));
        EXPECT_TRUE(painted(image, c.marker - across));
        EXPECT_FALSE(painted(image, c.marker + along));
        EXPECT_FALSE(painted(image, c.marker + 1.8 * across));
    }
}

TEST(LapTrackMapPainter, HighlightsOnlyAStretchThatRunsForwards)
{
    struct Case {
        const char *name;
        double startX, endX;
        bool drawn;
    };
    // Both ends snap to the nearest outline point. 48 and 52 are both closest to 50.5, which
    // leaves no stretch to draw, and 80.5 to 30.5 would run against the order of the points.
    const Case cases[] = {
        {"forwards", 30.5, 80.5, true},
        {"backwards", 80.5, 30.5, false},
        {"snapped to one point", 48, 52, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LapTrackMapScene scene = baseScene(outlineOf({{10.5, 60.5}, {30.5, 60.5}, {50.5, 60.5}, {80.5, 60.5}, {110.5, 60.5}}));
        scene.startFinish = farCorner();
        // Half a unit beside the track, so the ends have to be snapped and cannot be found by
        // equality.
        scene.highlightStart = fixAt(c.startX, 61);
        scene.highlightEnd = fixAt(c.endX, 61);
        const QImage image = render(scene);
        // Two units below the track's centre line, inside the width of the highlight. The two
        // checks after it lie on the track but outside the stretch.
        EXPECT_EQ(painted(image, {60.5, 62.5}), c.drawn);
        EXPECT_FALSE(painted(image, {95.5, 60.5}));
        EXPECT_FALSE(painted(image, {20.5, 60.5}));
    }
}

TEST(LapTrackMapPainter, ApexArrowsPointAlongTheirBearing)
{
    struct Case {
        double bearing;
        QPointF unit;
    };
    // Bearings run clockwise from north, and north is up, which is negative y on the screen: 0
    // gives (0, -1) and 90 gives (1, 0).
    const Case cases[] = {{0, {0, -1}}, {90, {1, 0}}, {180, {0, 1}}, {270, {-1, 0}}};
    const QPointF o(60.5, 60.5);
    const TrackOutlinePoint apex = at(o.x(), o.y());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bearing);
        // A short outline in the lower left corner satisfies the need for two points and keeps the
        // start/finish mark away from the arrow.
        LapTrackMapScene scene = baseScene(outlineOf({{3.5, 110.5}, {3.5, 115.5}}));
        scene.arrows = std::make_shared<const std::vector<LapTrackRotationArrow>>(
            std::vector<LapTrackRotationArrow> {{apex.latitude, apex.longitude, c.bearing, kRed}});
        const QImage image = render(scene);
        // The arrow keeps its full colour 10 units out, still paints at 20 and has ended by 24.
        // Nothing is drawn 5 units behind the apex, so it points one way only.
        EXPECT_EQ(QColor(image.pixel(int(o.x() + 10 * c.unit.x()), int(o.y() + 10 * c.unit.y()))), kRed);
        EXPECT_TRUE(painted(image, o + 20 * c.unit));
        EXPECT_FALSE(painted(image, o - 5 * c.unit));
        EXPECT_FALSE(painted(image, o + 24 * c.unit));
    }

    // Zoomed so far out that 5 m is under a millionth of a unit: no arrow.
    LapTrackMapScene far = baseScene(outlineOf({{3.5, 110.5}, {3.5, 115.5}}));
    // 5 m are about 4.5e-5 degrees, which at 1e-3 units per degree makes 4.5e-8 units, too short
    // to take a direction from.
    far.project = std::make_shared<const std::function<QPointF(double, double)>>([](double latitude, double longitude) {
        return QPointF(60.5 + longitude * 1e-3, 60.5 - latitude * 1e-3);
    });
    // At this scale 1e6 degrees become 1000 units, so the outline still has two distinct points
    // and the missing arrow cannot be blamed on it.
    far.outline = std::make_shared<const std::vector<TrackOutlinePoint>>(std::vector<TrackOutlinePoint> {{0, 0}, {0, 1e6}});
    far.startFinish = nullptr;
    far.arrows = std::make_shared<const std::vector<LapTrackRotationArrow>>(
        std::vector<LapTrackRotationArrow> {{10, 10, 90, kRed}});
    const QImage image = render(far);
    // With a bearing of 90 the arrow would run to the right from about x = 60, straight through
    // these pixels.
    for (int x = 70; x < 90; ++x)
        EXPECT_NE(QColor(image.pixel(x, 60)), kRed);
}

TEST(LapTrackMapPainter, RepaintsWhenAnInputChanges)
{
    // Built once and then copied, so a copy shares its outline, fixes and projection with the
    // original until a case replaces one of them.
    const LapTrackMapScene base = [] {
        LapTrackMapScene scene = baseScene(outlineOf({{10, 10}, {20, 20}}));
        scene.cars = {{fixAt(1, 1), kRed, true, outlineOf({{1, 1}, {2, 2}})}};
        scene.sectorMarkers = {geoAt(5, 5)};
        scene.highlightStart = fixAt(1, 1);
        scene.highlightEnd = fixAt(2, 2);
        scene.arrows = std::make_shared<const std::vector<LapTrackRotationArrow>>();
        return scene;
    }();
    struct Case {
        const char *name;
        std::function<void(LapTrackMapScene &)> change;
        bool repaint;
    };
    // Shared inputs count as changed when the pointer differs, even if the contents are equal: the
    // same two outline points in a new list, or a new fix at (1, 1), call for a repaint. Callers
    // that want to avoid repainting therefore have to pass on the same objects.
    const Case cases[] = {
        {"nothing", [](LapTrackMapScene &) {}, false},
        {"a flag that is not drawn differently", [](LapTrackMapScene &s) { s.cars[0].isReference = true; }, false},
        {"an equal outline in a new list", [](LapTrackMapScene &s) { s.outline = outlineOf({{10, 10}, {20, 20}}); }, true},
        {"the projection", [](LapTrackMapScene &s) { s.project = flatProjection(); }, true},
        {"a car's colour", [](LapTrackMapScene &s) { s.cars[0].colour = kGreen; }, true},
        {"a car's position", [](LapTrackMapScene &s) { s.cars[0].position = fixAt(1, 1); }, true},
        {"a car's path", [](LapTrackMapScene &s) { s.cars[0].path = nullptr; }, true},
        {"another car", [](LapTrackMapScene &s) { s.cars.push_back(s.cars[0]); }, true},
        {"a moved sector split", [](LapTrackMapScene &s) { s.sectorMarkers = {geoAt(6, 5)}; }, true},
        {"the arrows", [](LapTrackMapScene &s) { s.arrows = std::make_shared<const std::vector<LapTrackRotationArrow>>(); }, true},
        {"the highlight end", [](LapTrackMapScene &s) { s.highlightEnd = nullptr; }, true},
        {"the start/finish", [](LapTrackMapScene &s) { s.startFinish = fixAt(1, 1); }, true},
        {"the marker colour", [](LapTrackMapScene &s) { s.markerColour = kRed; }, true},
        {"the outline colour", [](LapTrackMapScene &s) { s.outlineColour = kRed; }, true},
    };
    const LapTrackMapPainter old(base);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LapTrackMapScene scene = base;
        c.change(scene);
        // The new painter is asked about the old one. Each case starts from a fresh copy of the
        // base scene, so changes do not add up from case to case.
        EXPECT_EQ(LapTrackMapPainter(scene).shouldRepaint(old), c.repaint);
    }
}

} // namespace
} // namespace quintrel
