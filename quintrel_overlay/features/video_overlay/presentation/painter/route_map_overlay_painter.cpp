/*
 * Draws a track map and a dot for the current position. Map points are scaled and centred into the
 * widget rectangle by a fit taken from the outline's bounds, or from the route's when the outline
 * has fewer than two points. drawChrome builds the fit and path, keeps them until the rectangle
 * changes, and strokes the line; drawValues picks the route point for the frame's time and reuses
 * that fit if its rectangle matches. Thinned routes come from a process-wide cache shared by
 * painters holding the same route list.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/route_map_overlay_painter.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace quintrel {

namespace {

// This is 0.0004 squared, as it is compared with squared distances, which saves a square root per
// point.
constexpr double kRouteDecimationToleranceSquared = 1.6e-7;

double routeMapDistanceToSegmentSquared(const SessionVideoRoutePoint &p, const SessionVideoRoutePoint &a,
    const SessionVideoRoutePoint &b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    // Stays 0 when a and b coincide, as on a route that ends where it began, which avoids dividing
    // by zero and measures the distance to a. The clamp limits the foot point to the segment: for
    // a (0,0), b (2,0) and p (3,1), t goes from 1.5 to 1 and the result is 2.
    double t = 0;
    if (length > 0)
        t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0);
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey;
}

// Decimated routes, keyed by the identity of the route list and living as long as it does.
class RouteMapDecimationCache {
public:
    std::shared_ptr<const QList<SessionVideoRoutePoint>> decimatedRoute(
        const std::shared_ptr<const QList<SessionVideoRoutePoint>> &route)
    {
        // Held during the thinning too, so a second caller with the same route waits and then
        // finds the entry instead of computing it again.
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [](const Entry &e) { return e.key.expired(); });
        // Neither pointer ordering before the other means they share ownership. Unlike an address,
        // this can't confuse a new list with a freed one that sat at the same place.
        for (const Entry &entry : m_entries)
            if (!entry.key.owner_before(route) && !route.owner_before(entry.key))
                return entry.value;
        auto value = std::make_shared<const QList<SessionVideoRoutePoint>>(decimatePolyline(*route));
        m_entries.push_back({route, value});
        return value;
    }

private:
    struct Entry {
        // Weak, so the cache doesn't keep a route alive; the thinned copy is dropped on the next
        // lookup after the route is gone.
        std::weak_ptr<const QList<SessionVideoRoutePoint>> key;
        std::shared_ptr<const QList<SessionVideoRoutePoint>> value;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

RouteMapDecimationCache &routeMapDecimationCache()
{
    static RouteMapDecimationCache cache;
    return cache;
}

bool routeMapSamePoint(const QPointF &a, const QPointF &b)
{
    // Compared squared, so points up to 0.01 apart count as one.
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y() <= 1e-4;
}

void routeMapCatmullRom(QPainterPath &path, const QPointF &p0, const QPointF &p1, const QPointF &p2, const QPointF &p3)
{
    // Converts a Catmull-Rom segment from p1 to p2 into a cubic Bezier; the path must already
    // stand at p1. With p0 (0,0), p1 (6,0) and p2 (12,6), the first control point is (8,1).
    path.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
}

QPainterPath routeMapSmoothPath(QList<QPointF> points, bool closed)
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    // A repeated closing point would add a zero-length segment and spoil the tangents at the seam.
    if (closed && points.size() >= 2 && routeMapSamePoint(points.first(), points.last()))
        points.removeLast();
    const qsizetype n = points.size();
    if (closed && n >= 3) {
        path.moveTo(points[0]);
        // Neighbours wrap around: with four points, i = 0 uses 3, 0, 1, 2. Adding n keeps the
        // index from going negative.
        for (qsizetype i = 0; i < n; ++i)
            routeMapCatmullRom(path, points[(i - 1 + n) % n], points[i], points[(i + 1) % n], points[(i + 2) % n]);
        path.closeSubpath();
        return path;
    }
    path.moveTo(points[0]);
    if (n >= 3) {
        // An open path has no neighbour beyond its ends, so the end point stands in for it.
        for (qsizetype i = 0; i + 1 < n; ++i)
            routeMapCatmullRom(path, points[std::max<qsizetype>(i - 1, 0)], points[i], points[i + 1],
                points[std::min<qsizetype>(i + 2, n - 1)]);
    } else {
        for (qsizetype i = 1; i < n; ++i)
            path.lineTo(points[i]);
    }
    if (closed)
        path.closeSubpath();
    return path;
}

void routeMapStroke(QPainter &painter, const QPainterPath &path, const QColor &colour, double width)
{
    painter.strokePath(path, QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

} // namespace

QList<SessionVideoRoutePoint> decimatePolyline(const QList<SessionVideoRoutePoint> &points)
{
    const qsizetype n = points.size();
    if (n < 3)
        return points;
    std::vector<bool> keep(size_t(n), false);
    keep.front() = keep.back() = true;
    // Index ranges still to be examined; both ends of a range are already marked as kept.
    std::vector<std::pair<qsizetype, qsizetype>> stack {{0, n - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a <= 1)
            continue;
        double best = -1;
        qsizetype bestIndex = -1;
        for (qsizetype i = a + 1; i < b; ++i) {
            const double d = routeMapDistanceToSegmentSquared(points[i], points[a], points[b]);
            if (d > best) {
                best = d;
                bestIndex = i;
            }
        }
        // Splits at the farthest point, or drops all points between a and b. Between (0,0) and
        // (1,0), a point at (0.5,0.0003) gives 9e-8 and goes, while (0.5,0.001) gives 1e-6 and
        // stays.
        if (best > kRouteDecimationToleranceSquared) {
            keep[size_t(bestIndex)] = true;
            stack.emplace_back(a, bestIndex);
            stack.emplace_back(bestIndex, b);
        }
    }
    QList<SessionVideoRoutePoint> kept;
    for (qsizetype i = 0; i < n; ++i)
        if (keep[size_t(i)])
            kept.append(points[i]);
    return kept;
}

QPointF RouteMapOverlayPainter::MapFit::map(double x, double y) const
{
    // Clamped to the fitted bounds, so a route point outside the outline lands on the edge of the
    // map area.
    return QPointF(offsetX + std::clamp(x, minX, maxX) * scale, offsetY + std::clamp(y, minY, maxY) * scale);
}

// Null lists become empty ones, so the other methods can dereference both without checking.
RouteMapOverlayPainter::RouteMapOverlayPainter(std::shared_ptr<const QList<SessionVideoRoutePoint>> route,
    std::shared_ptr<const QList<SessionVideoOutlinePoint>> outline)
    : m_route(route ? std::move(route) : std::make_shared<const QList<SessionVideoRoutePoint>>()),
      m_outline(outline ? std::move(outline) : std::make_shared<const QList<SessionVideoOutlinePoint>>())
{
}

RouteMapOverlayPainter::MapFit RouteMapOverlayPainter::computeFit(const OverlayRect &rect) const
{
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    const auto include = [&](double x, double y) {
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    };
    if (m_outline->size() >= 2)
        for (const SessionVideoOutlinePoint &p : *m_outline)
            include(p.x, p.y);
    else
        for (const SessionVideoRoutePoint &p : *m_route)
            include(p.x, p.y);
    MapFit fit;
    // With no points the bounds are still inverted infinities; the default scale and bounds are
    // then kept, placed at the rectangle's corner.
    if (minX > maxX || minY > maxY) {
        fit.offsetX = rect.left;
        fit.offsetY = rect.top;
        return fit;
    }
    // The minimum span prevents division by zero when the points lie on a horizontal or vertical
    // line.
    const double spanX = std::max(maxX - minX, 1e-9), spanY = std::max(maxY - minY, 1e-9);
    // Leaves 6% of the shorter side free at each edge. A 200 by 100 rectangle leaves 188 by 88, so
    // a 1 by 1 map gets scale 88 and starts 56 from the left.
    const double margin = 2 * 0.06 * std::min(rect.width, rect.height);
    const double width = std::max(rect.width - margin, 1.0), height = std::max(rect.height - margin, 1.0);
    fit.scale = std::min(width / spanX, height / spanY);
    fit.offsetX = rect.left + (rect.width - spanX * fit.scale) / 2 - minX * fit.scale;
    fit.offsetY = rect.top + (rect.height - spanY * fit.scale) / 2 - minY * fit.scale;
    fit.minX = minX, fit.maxX = maxX, fit.minY = minY, fit.maxY = maxY;
    return fit;
}

void RouteMapOverlayPainter::ensurePaths(const OverlayRect &rect)
{
    // The cached rectangle is empty at first, so the first call always builds. The lists are set
    // only in the constructor, which leaves the rectangle as the only thing to compare.
    if (m_cachedRect == rect)
        return;
    m_cachedRect = rect;
    m_fit = computeFit(rect);
    if (m_outline->size() >= 2) {
        QList<QPointF> points;
        points.reserve(m_outline->size());
        for (const SessionVideoOutlinePoint &p : *m_outline)
            points.append(m_fit.map(p.x, p.y));
        // Three or more outline points form a closed loop; two remain a plain line.
        m_outlinePath = routeMapSmoothPath(points, m_outline->size() >= 3);
        m_routePath.reset();
    } else {
        m_outlinePath.reset();
        const auto decimated = routeMapDecimationCache().decimatedRoute(m_route);
        QPainterPath path;
        for (qsizetype i = 0; i < decimated->size(); ++i) {
            const QPointF p = m_fit.map((*decimated)[i].x, (*decimated)[i].y);
            if (i == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        m_routePath = path;
    }
}

void RouteMapOverlayPainter::drawChrome(const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget)
{
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    if (!widget.background.isDefault())
        context.fillBackground(rect, widget.background, 0.08 * std::min(rect.width, rect.height));
    ensurePaths(rect);
    const double basis = context.scaleBasis();
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_outline->size() >= 2 && m_outlinePath) {
        // The wide black stroke must come first: the narrower one covers its middle and leaves a
        // border of 0.0025 of the basis on each side.
        routeMapStroke(painter, *m_outlinePath, Qt::black, 0.011 * basis);
        routeMapStroke(painter, *m_outlinePath, QColor::fromRgba(overlay_colors::kText), 0.006 * basis);
    } else if (m_route->size() >= 2 && m_routePath) {
        routeMapStroke(painter, *m_routePath, Qt::black, 0.008 * basis);
        routeMapStroke(painter, *m_routePath, QColor::fromRgba(overlay_colors::kText), 0.003 * basis);
    }
    painter.restore();
}

void RouteMapOverlayPainter::drawValues(
    const OverlayPaintContext &context, const SessionVideoLayoutWidget &widget, const SessionVideoOverlayFrame &frame) const
{
    // The dot's position comes from the route alone, so an outline without a route shows no dot.
    if (m_route->size() < 2)
        return;
    const OverlayRect rect = context.rectOf(widget);
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    const int after = firstIndexAfter(*m_route, frame.emittedTelemetryMs,
        [](const SessionVideoRoutePoint &p) { return p.elapsedMs; });
    // Takes the point before the found index without interpolating, so the dot steps from point to
    // point; max keeps the index at 0 when there is no earlier point.
    const SessionVideoRoutePoint &point = (*m_route)[std::max(0, after - 1)];
    // This method is const and can't refresh the cache, so a different rectangle costs a pass over
    // the points on each call.
    const MapFit fit = m_cachedRect == rect ? m_fit : computeFit(rect);
    const QPointF at = fit.map(point.x, point.y);
    const double basis = context.scaleBasis();
    const double dot = 0.0088 * basis;
    // Sized by the larger, dark circle, so it encloses the accent circle drawn on top as well.
    context.touched(QRectF(at.x() - dot, at.y() - dot, 2 * dot, 2 * dot));
    QPainter &painter = context.painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xCC000000));
    painter.drawEllipse(at, dot, dot);
    painter.setBrush(QColor::fromRgba(overlay_colors::kAccent));
    painter.drawEllipse(at, 0.007 * basis, 0.007 * basis);
    painter.restore();
}

} // namespace quintrel
