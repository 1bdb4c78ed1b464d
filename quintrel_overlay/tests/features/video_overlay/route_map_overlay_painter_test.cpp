/*
 * Checks the route map by reading single pixels from a 200 by 200 image. A small fixture runs the
 * painter's chrome pass and then its values pass for a given telemetry time, and the tests look
 * for the teal car dot and the light line where the fit should put them. The thinning of polylines
 * is tested directly on point lists.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/route_map_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using Route = QList<SessionVideoRoutePoint>;
using Outline = QList<SessionVideoOutlinePoint>;

TEST(RouteMapOverlayPainter, DecimationKeepsCornersAndDropsStraightRuns)
{
    Route straight;
    for (int i = 0; i <= 10; ++i)
        straight.append({i * 100, i / 10.0, i / 10.0});
    // Both coordinates come from the same i / 10.0, so the eleven points lie exactly on a diagonal
    // and just the two ends remain.
    EXPECT_EQ(decimatePolyline(straight), (Route {straight.first(), straight.last()}));
    const Route two {{0, 0, 0}, {1, 1, 1}};
    EXPECT_EQ(decimatePolyline(two), two);
    const Route corner {{0, 0, 0}, {1, 0.5, 0}, {2, 1, 0}, {3, 1, 0.5}, {4, 1, 1}};
    EXPECT_EQ(decimatePolyline(corner), (Route {corner[0], corner[2], corner[4]}));
}

struct RouteMapCase {
    QImage image {200, 200, QImage::Format_ARGB32_Premultiplied};
    SessionVideoLayoutWidget widget {OverlayWidgetType::routeMap, OverlayBoundsPlacement {0, 0, 1, 1}};

    void paint(RouteMapOverlayPainter &painter, qint64 telemetryMs)
    {
        // Clearing first lets one fixture be painted repeatedly without a dot left over from the
        // previous time.
        image.fill(Qt::transparent);
        QPainter surface(&image);
        const OverlayPaintContext context(surface, QSizeF(image.size()));
        SessionVideoOverlayFrame frame;
        frame.emittedTelemetryMs = telemetryMs;
        painter.drawChrome(context, widget);
        painter.drawValues(context, widget, frame);
    }
    bool tealAt(QPoint p) const
    {
        const QRgb c = image.pixel(p);
        return std::abs(qRed(c) - 0x2D) < 10 && std::abs(qGreen(c) - 0xD4) < 10 && std::abs(qBlue(c) - 0xBF) < 10;
    }
};

TEST(RouteMapOverlayPainter, CarDotJumpsBetweenRoutePointsWithinTheFit)
{
    // A diagonal route fitted into 200 × 200, 24 pixels of margin in all: from (12, 12) to (188, 188).
    auto route = std::make_shared<const Route>(Route {{1000, 0, 0}, {2000, 0.5, 0.5}, {3000, 1, 1}});
    RouteMapOverlayPainter painter(route, nullptr);
    RouteMapCase map;
    // 0.5 lands at 12 + 0.5 * 176 = 100. The dot stays on the last point reached, so 1999 still
    // shows the point of 1000; a time before the first point shows the first, one past the end the
    // last.
    for (const auto &[time, at] : {std::pair {0LL, QPoint(12, 12)}, {1999LL, QPoint(12, 12)}, {2000LL, QPoint(100, 100)},
             {99999LL, QPoint(188, 188)}}) {
        map.paint(painter, time);
        EXPECT_TRUE(map.tealAt(at)) << time;
    }
    // The route itself is drawn light over a dark casing.
    EXPECT_GT(qRed(map.image.pixel(60, 60)), 200);
}

TEST(RouteMapOverlayPainter, TwoPointOutlineIsAnOpenLineAndNothingWithoutData)
{
    auto outline = std::make_shared<const Outline>(Outline {{0, 0.5}, {1, 0.5}});
    auto route = std::make_shared<const Route>(Route {{0, 0.5, 0.5}, {10, 1, 0.5}});
    RouteMapOverlayPainter painter(route, outline);
    RouteMapCase map;
    map.paint(painter, 5);
    // The route starts at x = 100, so light ink at x = 60 can come only from the outline, which
    // runs from 12 to 188.
    EXPECT_GT(qRed(map.image.pixel(60, 100)), 200);
    EXPECT_TRUE(map.tealAt(QPoint(100, 100)));

    // One point makes no line, and no car dot is drawn for it either.
    RouteMapOverlayPainter empty(std::make_shared<const Route>(Route {{0, 0.5, 0.5}}), nullptr);
    map.paint(empty, 0);
    for (int y = 0; y < 200; y += 5)
        for (int x = 0; x < 200; x += 5)
            ASSERT_EQ(qAlpha(map.image.pixel(x, y)), 0);
}

} // namespace
} // namespace quintrel
