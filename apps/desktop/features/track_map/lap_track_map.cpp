/*
 * Paints one lap scene in screen pixels: the outline, a highlighted stretch, sector ticks, the
 * start line, car trails, arrows and car dots, in that order, so later items lie on top. Positions
 * pass through the scene's projection, and those that are missing or not finite are dropped before
 * drawing. Widths and lengths are fixed in pixels, so marks keep their size at any zoom.
 * shouldRepaint compares two scenes to tell whether a new painting is needed.
 */
#include "apps/desktop/features/track_map/lap_track_map.h"

#include "quintrel_ui/features/session/presentation/track_travel_arrow.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quintrel {

namespace {

// Distance to the second point that is projected to find an arrow's direction on screen; it does
// not set the arrow's drawn length.
constexpr double kApexArrowProbeMetres = 5;

bool isFinitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Checked on both sides, since finite coordinates can still project to infinity or NaN, which
// would spoil a path. The projection itself must not be null; paint checks that first.
std::optional<QPointF> projected(const LapTrackMapProjection &project, double latitude, double longitude)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return std::nullopt;
    const QPointF p = (*project)(latitude, longitude);
    if (!isFinitePoint(p))
        return std::nullopt;
    return p;
}

std::optional<QPointF> projectedFix(const LapTrackMapProjection &project, const SharedGpsFix &fix)
{
    if (!fix)
        return std::nullopt;
    const auto latitude = fix->latitude();
    const auto longitude = fix->longitude();
    if (!latitude || !longitude)
        return std::nullopt;
    return projected(project, *latitude, *longitude);
}

// Unusable points are left out and their neighbours joined. Indices into the result therefore need
// not match the source, so callers search the projected list instead.
std::vector<QPointF> projectedPoints(const LapTrackMapProjection &project, const std::vector<TrackOutlinePoint> &points)
{
    std::vector<QPointF> screen;
    screen.reserve(points.size());
    for (const TrackOutlinePoint &point : points)
        if (const auto p = projected(project, point.latitude, point.longitude))
            screen.push_back(*p);
    return screen;
}

// Compares squared distances, which order the same way without a root. On a tie the lowest index
// wins; an empty list gives 0, so callers need a non-empty one before using the result.
size_t nearestIndex(const std::vector<QPointF> &points, QPointF p)
{
    size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < points.size(); ++i) {
        const QPointF d = points[i] - p;
        const double distance = d.x() * d.x() + d.y() * d.y();
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

// Both ends are included and must be valid indices; the list must not be empty.
QPainterPath polyline(const std::vector<QPointF> &points, size_t from, size_t to)
{
    QPainterPath path(points[from]);
    for (size_t i = from + 1; i <= to; ++i)
        path.lineTo(points[i]);
    return path;
}

QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

double screenLength(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

} // namespace

LapTrackMapPainter::LapTrackMapPainter(LapTrackMapScene scene) : m_scene(std::move(scene)) {}

void LapTrackMapPainter::paint(QPainter &painter, QSizeF) const
{
    const LapTrackMapScene &s = m_scene;
    if (!s.outline || !s.project || s.outline->size() < 2)
        return;
    // Counted again after projection, because dropped points can leave fewer than the two a line
    // needs.
    const std::vector<QPointF> outline = projectedPoints(s.project, *s.outline);
    if (outline.size() < 2)
        return;
    const size_t last = outline.size() - 1;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);

    if (s.outlineColour.isValid())
        painter.strokePath(polyline(outline, 0, last), QPen(s.outlineColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    const auto highlightStart = projectedFix(s.project, s.highlightStart);
    const auto highlightEnd = projectedFix(s.project, s.highlightEnd);
    if (highlightStart && highlightEnd) {
        const size_t j = nearestIndex(outline, *highlightStart);
        const size_t k = nearestIndex(outline, *highlightEnd);
        // Drawn only when the end falls later along the outline than the start. Two fixes nearest
        // the same point leave no stretch to draw.
        if (j < k)
            painter.strokePath(polyline(outline, j, k), QPen(s.highlightColour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }

    const QPen tickPen(withAlpha(s.markerColour, 0.65), 1.5, Qt::SolidLine, Qt::RoundCap);
    for (const GeoPoint &marker : s.sectorMarkers) {
        const auto o = projected(s.project, marker.latitude, marker.longitude);
        if (!o)
            continue;
        const size_t b = nearestIndex(outline, *o);
        // The direction comes from the points on either side, with the index held at both ends of
        // the list. If those two nearly coincide, a horizontal direction stands in, which avoids a
        // division by zero and gives an upright tick.
        QPointF t = outline[std::min(b + 1, last)] - outline[b > 0 ? b - 1 : 0];
        if (screenLength(t) < 0.001)
            t = QPointF(1, 0);
        // Perpendicular to the track and 5 pixels long, so the tick spans 10. A direction of (6,
        // 8) has length 10 and gives (-4, 3).
        const QPointF n = QPointF(-t.y(), t.x()) / screenLength(t) * 5;
        painter.setPen(tickPen);
        painter.drawLine(*o - n, *o + n);
    }

    // Without a usable start fix the first outline point serves. If no travel direction is found
    // there, the line is drawn upright and the travel arrow is left out.
    const QPointF sf = projectedFix(s.project, s.startFinish).value_or(outline.front());
    const auto travel = trackTravelUnitAt(outline, sf);
    const QPointF normal = travel ? QPointF(-travel->y(), travel->x()) : QPointF(0, 1);
    painter.setPen(QPen(s.markerColour, 2.5, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(sf - 7 * normal, sf + 7 * normal);
    if (travel)
        paintTrackTravelArrow(painter, sf, s.markerColour, *travel);

    for (const LapTrackMapCar &car : s.cars) {
        if (!car.path || car.path->size() < 2)
            continue;
        const std::vector<QPointF> path = projectedPoints(s.project, *car.path);
        if (path.size() < 2)
            continue;
        painter.strokePath(polyline(path, 0, path.size() - 1),
            QPen(withAlpha(car.colour, 0.75), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    }

    if (s.arrows) {
        for (const LapTrackRotationArrow &arrow : *s.arrows) {
            const auto o = projected(s.project, arrow.latitude, arrow.longitude);
            if (!o || !std::isfinite(arrow.bearingDegrees))
                continue;
            // A bearing is measured on the ground, while the map may be turned. Projecting a point
            // a little way ahead gives the direction as it appears on screen.
            const GeoPoint ahead = destinationPoint(arrow.latitude, arrow.longitude, arrow.bearingDegrees, kApexArrowProbeMetres);
            const auto d = projected(s.project, ahead.latitude, ahead.longitude);
            if (!d)
                continue;
            const QPointF v = *d - *o;
            // Two points that land on the same spot have no direction, and dividing by their
            // distance would fail.
            if (screenLength(v) < 0.000001)
                continue;
            const QPointF u = v / screenLength(v);
            // The arrow is 20 pixels long at any zoom. From (100, 100) pointing right, the tip is
            // (120, 100) and the head's corners are (114, 103.6) and (114, 96.4).
            const QPointF tip = *o + 20 * u;
            const QPointF side = 3.6 * QPointF(-u.y(), u.x());
            painter.setPen(QPen(arrow.colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(*o, tip);
            const QPointF head[] = {tip - 6 * u + side, tip, tip - 6 * u - side};
            painter.drawPolyline(head, 3);
        }
    }

    painter.setPen(Qt::NoPen);
    // A second pass over the cars, so that no trail or arrow covers a dot.
    for (const LapTrackMapCar &car : s.cars) {
        const auto p = projectedFix(s.project, car.position);
        if (!p)
            continue;
        // The reference car's larger disc in the ring colour shows as a 1 pixel rim around its own
        // colour.
        if (car.isReference) {
            painter.setBrush(s.ringColour);
            painter.drawEllipse(*p, 5.5, 5.5);
            painter.setBrush(car.colour);
            painter.drawEllipse(*p, 4.5, 4.5);
        } else {
            painter.setBrush(car.colour);
            painter.drawEllipse(*p, 4.0, 4.0);
        }
    }
    painter.restore();
}

// The projection is compared as a pointer, so a camera moving behind the same projection does not
// count as a change here; the map asks its overlay to repaint in that case.
bool LapTrackMapPainter::shouldRepaint(const LapTrackMapPainter &old) const
{
    const LapTrackMapScene &a = m_scene;
    const LapTrackMapScene &b = old.m_scene;
    // Colours and markers are compared too: a theme change or moved splits must show.
    return !(a.project == b.project && a.outline == b.outline && sameCars(a.cars, b.cars)
        && a.sectorMarkers == b.sectorMarkers && a.arrows == b.arrows && a.highlightStart == b.highlightStart
        && a.highlightEnd == b.highlightEnd && a.startFinish == b.startFinish && a.markerColour == b.markerColour
        && a.ringColour == b.ringColour && a.outlineColour == b.outlineColour
        && a.highlightColour == b.highlightColour);
}

bool LapTrackMapPainter::sameCars(const std::vector<LapTrackMapCar> &a, const std::vector<LapTrackMapCar> &b)
{
    // Passing both ends makes lists of different lengths unequal. Cars are compared in order, so
    // the same cars in another order count as a change.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LapTrackMapCar &x, const LapTrackMapCar &y) {
        return x.position == y.position && x.path == y.path && x.colour == y.colour;
    });
}

} // namespace quintrel
