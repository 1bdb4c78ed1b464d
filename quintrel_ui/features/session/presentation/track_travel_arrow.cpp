/*
 * Finds the direction of travel along a polyline near a point and paints an arrowhead that way.
 * The segment distance picks the nearest segment, the vertices around it yield a unit vector, and
 * the painting functions turn that vector into a triangle.
 */
#include "quintrel_ui/features/session/presentation/track_travel_arrow.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintrel {

namespace {

double dot(QPointF a, QPointF b)
{
    return a.x() * b.x() + a.y() * b.y();
}

std::optional<QPointF> unitOf(QPointF v)
{
    const double length = std::hypot(v.x(), v.y());
    // The negated comparison refuses a NaN length as well as one below 1.
    if (!(length >= 1))
        return std::nullopt;
    return v / length;
}

} // namespace

double trackSquaredDistanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double lengthSquared = dot(d, d);
    // For a (0,0), b (10,0) and p (12,3), t is cut from 1.2 to 1 and the result is 4 + 9 = 13. A
    // zero-length segment takes t = 0, which avoids dividing by zero.
    const double t = lengthSquared > 0 ? std::clamp(dot(p - a, d) / lengthSquared, 0.0, 1.0) : 0.0;
    const QPointF e = p - a - t * d;
    return dot(e, e);
}

std::optional<QPointF> trackTravelUnitAt(std::span<const QPointF> points, QPointF p)
{
    if (points.size() < 2)
        return std::nullopt;
    size_t j = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const double d = trackSquaredDistanceToSegment(p, points[i], points[i + 1]);
        // The strict comparison keeps the earlier segment on a tie.
        if (d < best) {
            best = d;
            j = i;
        }
    }
    for (size_t k = j + 1; k < points.size(); ++k)
        if (const auto unit = unitOf(points[k] - points[j]))
            return unit;
    const QPointF last = points.back();
    // Runs from j down to 0; testing before the decrement ends the loop without the unsigned index
    // wrapping inside it.
    for (size_t m = j + 1; m-- > 0;)
        if (const auto unit = unitOf(last - points[m]))
            return unit;
    return std::nullopt;
}

void paintTrackTravelArrow(QPainter &painter, QPointF p, const QColor &colour, QPointF unit)
{
    // For p (0,0) and unit (1,0) the base is (5,0), the tip (14,0) and the corners (5,5) and
    // (5,-5).
    const QPointF base = p + 5 * unit;
    fillTrackArrowhead(painter, base, colour, QPointF(-unit.y(), unit.x()), base + 9 * unit);
}

void fillTrackArrowhead(QPainter &painter, QPointF base, const QColor &colour, QPointF unitNormal, QPointF tip)
{
    QPainterPath triangle(tip);
    triangle.lineTo(base + 5 * unitNormal);
    triangle.lineTo(base - 5 * unitNormal);
    triangle.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(triangle, colour);
    painter.restore();
}

} // namespace quintrel
