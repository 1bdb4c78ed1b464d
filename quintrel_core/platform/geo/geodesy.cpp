/*
 * Solves great-circle distance, initial bearing and destination on a sphere, converting degrees to
 * radians on the way in and back for angles returned. The shorter haversineMetres gets both
 * cosines from latitudeCosine and passes them to the longer one, so both overloads agree. No state
 * is kept between calls.
 */
#include "quintrel_core/platform/geo/geodesy.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <cmath>

namespace quintrel {

double latitudeCosine(double latitude) { return std::cos(latitude * kRadiansPerDegree); }

double haversineMetres(double lat1, double lon1, double cosLat1, double lat2, double lon2, double cosLat2)
{
    const double dLat = (lat2 - lat1) * kRadiansPerDegree;
    const double dLon = (lon2 - lon1) * kRadiansPerDegree;
    const double sinLat = std::sin(dLat / 2);
    const double sinLon = std::sin(dLon / 2);
    // The squared sine makes wrapping dLon needless: a difference of 359 degrees gives the same h
    // as -1.
    const double h = sinLat * sinLat + cosLat1 * cosLat2 * sinLon * sinLon;
    return 2 * kEarthRadiusMetres * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

double haversineMetres(double lat1, double lon1, double lat2, double lon2)
{
    return haversineMetres(lat1, lon1, latitudeCosine(lat1), lat2, lon2, latitudeCosine(lat2));
}

double bearingDegrees(double lat1, double lon1, double lat2, double lon2)
{
    const double dLon = (lon2 - lon1) * kRadiansPerDegree;
    const double phi1 = lat1 * kRadiansPerDegree;
    const double phi2 = lat2 * kRadiansPerDegree;
    const double theta = std::atan2(std::sin(dLon) * std::cos(phi2),
                                    std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLon));
    // atan2 gives -180 to 180 degrees; adding a turn before the remainder maps -90 to 270, while
    // 90 becomes 450 and returns to 90.
    double degrees = std::fmod(theta * kDegreesPerRadian + 360.0, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

GeoPoint destinationPoint(double lat, double lon, double bearing, double distanceMetres)
{
    const double delta = distanceMetres / kEarthRadiusMetres;
    const double theta = bearing * kRadiansPerDegree;
    const double phi1 = lat * kRadiansPerDegree;
    const double lambda1 = lon * kRadiansPerDegree;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    // Needs the new latitude phi2, so that comes first. Heading east from longitude 179 across 2
    // degrees gives 181, not -179.
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    return {phi2 * kDegreesPerRadian, lambda2 * kDegreesPerRadian};
}

} // namespace quintrel
