/*
 * Fixes the east scale once from the origin's latitude, so every conversion of a projection shares
 * it.
 */
#include "quintrel_core/platform/geo/local_projection.h"

#include <cmath>

namespace quintrel {

double eastMetresPerDegree(double latitude) { return kMetresPerDegree * std::cos(degreesToRadians(latitude)); }

LocalProjection::LocalProjection(double originLatitude, double originLongitude)
    : m_originLatitude(originLatitude)
    , m_originLongitude(originLongitude)
    , m_eastPerDegree(quintrel::eastMetresPerDegree(originLatitude))
{
}

GeoPoint LocalProjection::toGeo(double eastMetres, double northMetres) const
{
    // Divides by the scales toLocal multiplies by: with the origin at latitude 60, 55660 m east is
    // about one degree.
    return {m_originLatitude + northMetres / kMetresPerDegree, m_originLongitude + eastMetres / m_eastPerDegree};
}

} // namespace quintrel
