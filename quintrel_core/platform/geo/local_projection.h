#pragma once

#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/geo/geodesy.h"

namespace quintrel {

// Offset from a projection's origin, in metres east and north.
struct LocalPoint {
    double eastMetres = 0;
    double northMetres = 0;
    bool operator==(const LocalPoint &) const = default;
};

// Metres per degree of longitude at a latitude, on the flat local projection.
double eastMetresPerDegree(double latitude);

// Flat east/north plane around an origin: longitude scaled by the origin's latitude,
// latitude by kMetresPerDegree. Good for the few kilometres of one track.
class LocalProjection {
public:
    LocalProjection(double originLatitude, double originLongitude);

    double originLatitude() const { return m_originLatitude; }
    double originLongitude() const { return m_originLongitude; }
    double eastMetresPerDegree() const { return m_eastPerDegree; }

    double eastMetres(double longitude) const { return (longitude - m_originLongitude) * m_eastPerDegree; }
    double northMetres(double latitude) const { return (latitude - m_originLatitude) * kMetresPerDegree; }
    LocalPoint toLocal(double latitude, double longitude) const { return {eastMetres(longitude), northMetres(latitude)}; }
    GeoPoint toGeo(double eastMetres, double northMetres) const;
    GeoPoint toGeo(LocalPoint p) const { return toGeo(p.eastMetres, p.northMetres); }

private:
    double m_originLatitude;
    double m_originLongitude;
    double m_eastPerDegree;
};

} // namespace quintrel
