#pragma once

namespace quintrel {

// Spherical earth of radius 6,371 km; angles in decimal degrees.
inline constexpr double kEarthRadiusMetres = 6371000.0;

struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoPoint &) const = default;
};

double haversineMetres(double lat1, double lon1, double lat2, double lon2);
// The same with each latitude's cosine given (latitudeCosine), for passes that meet each point twice.
double haversineMetres(double lat1, double lon1, double cosLat1, double lat2, double lon2, double cosLat2);
double latitudeCosine(double latitude);
// Initial bearing, clockwise from true north, in [0, 360).
double bearingDegrees(double lat1, double lon1, double lat2, double lon2);
// The point reached along the initial bearing; the longitude is not wrapped.
GeoPoint destinationPoint(double lat, double lon, double bearingDegrees, double distanceMetres);

} // namespace quintrel
