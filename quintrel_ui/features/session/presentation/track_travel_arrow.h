#pragma once

#include <QtCore/QPointF>
#include <QtGui/QColor>

#include <optional>
#include <span>

class QPainter;

namespace quintrel {

// |p - nearest point of segment ab|², in screen units.
double trackSquaredDistanceToSegment(QPointF p, QPointF a, QPointF b);

// The unit direction of travel along a screen polyline at the point nearest to p: towards the
// first later vertex at least 1 away, or near the end from the last earlier such vertex to the
// last point. None below two points or when every point lies within 1 of the others.
std::optional<QPointF> trackTravelUnitAt(std::span<const QPointF> points, QPointF p);

// A filled arrowhead 5 to 14 ahead of p along the unit direction.
void paintTrackTravelArrow(QPainter &painter, QPointF p, const QColor &colour, QPointF unit);

// The filled triangle tip, base + 5 normal, base - 5 normal.
void fillTrackArrowhead(QPainter &painter, QPointF base, const QColor &colour, QPointF unitNormal, QPointF tip);

} // namespace quintrel
