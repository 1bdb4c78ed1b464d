#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtGui/QPainterPath>

#include <memory>
#include <optional>

namespace quintrel {

class OverlayPaintContext;

// Ramer-Douglas-Peucker thinning at 0.0004 map units, without recursion; fewer than three
// points come back unchanged.
QList<SessionVideoRoutePoint> decimatePolyline(const QList<SessionVideoRoutePoint> &points);

// The track outline (or the driven route) with a teal dot for the car. Paths are built once
// per element rectangle.
class RouteMapOverlayPainter {
public:
    RouteMapOverlayPainter(std::shared_ptr<const QList<SessionVideoRoutePoint>> route,
        std::shared_ptr<const QList<SessionVideoOutlinePoint>> outline);

    void drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget);
    void drawValues(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget,
        const SessionVideoOverlayFrame &frame) const;

    struct MapFit {
        double scale = 1;
        double offsetX = 0;
        double offsetY = 0;
        double minX = 0, maxX = 1, minY = 0, maxY = 1;
        QPointF map(double x, double y) const;
    };
    MapFit computeFit(const OverlayRect &rect) const;

private:
    void ensurePaths(const OverlayRect &rect);

    std::shared_ptr<const QList<SessionVideoRoutePoint>> m_route;
    std::shared_ptr<const QList<SessionVideoOutlinePoint>> m_outline;
    std::optional<OverlayRect> m_cachedRect;
    MapFit m_fit;
    std::optional<QPainterPath> m_routePath;
    std::optional<QPainterPath> m_outlinePath;
};

} // namespace quintrel
