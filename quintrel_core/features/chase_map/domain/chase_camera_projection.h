#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

// One Web Mercator map tile in the XYZ scheme (row 0 at the north edge).
struct ChaseTileKey {
    int z = 0;
    int x = 0;
    int y = 0;

    QString toString() const;
    bool operator==(const ChaseTileKey &) const = default;
};

std::size_t chaseTileKeyHash(const ChaseTileKey &key);

// Ground coordinates: world pixels at the camera zoom, measured from the car; x east, y south.
struct ChaseGroundPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ChaseGroundPoint &) const = default;
};

using ChaseGroundPolygon = std::vector<ChaseGroundPoint>;

struct ChaseTileRect {
    double left = 0;
    double top = 0;
    double side = 0;
    bool operator==(const ChaseTileRect &) const = default;
};

// Mercator world pixels of a position; the latitude is clamped to the projection's limit.
ChaseGroundPoint chaseMercator(double latitude, double longitude, double worldSize);

// The part of the subject inside the convex clip polygon (Sutherland-Hodgman); empty when less
// than a triangle remains.
ChaseGroundPolygon clipConvexPolygon(const ChaseGroundPolygon &subject, const ChaseGroundPolygon &clip);

// The perspective chase view: car at the centre, travel up the screen, 512-pixel tiles.
class ChaseCameraProjection {
public:
    static constexpr double kDefaultPitchRadians = 1.0471975511965976; // 60 degrees

    ChaseCameraProjection(double bearingDegrees, double centreLatitude, double centreLongitude, double viewHeight,
        double viewWidth, double zoom, double pitchRadians = kDefaultPitchRadians);

    double zoom() const { return m_zoom; }
    double viewWidth() const { return m_width; }
    double viewHeight() const { return m_height; }
    double worldSize() const { return m_worldSize; }

    ChaseGroundPoint groundPoint(double latitude, double longitude) const;
    // Column-major 4x4 matrix from the ground plane (x, y, 0, 1) to the screen.
    std::array<double, 16> groundToScreenMatrix() const;
    double depthAt(ChaseGroundPoint point) const;
    // The screen position of a ground point; none behind the eye.
    std::optional<std::array<double, 2>> screenPointOf(ChaseGroundPoint point) const;
    std::optional<ChaseGroundPoint> groundPointAtScreen(double sx, double sy) const;
    const std::optional<ChaseGroundPolygon> &visibleGround() const;
    ChaseTileRect tileRect(const ChaseTileKey &key) const;
    // A quadtree cut of the visible ground, coarse levels first.
    std::vector<ChaseTileKey> coveringTiles(int maxZoom) const;

private:
    int desiredZoomFor(const ChaseGroundPolygon &polygon, int maxZoom) const;
    void visitTile(
        const ChaseTileKey &key, int zmax, const ChaseGroundPolygon &window, std::vector<ChaseTileKey> &kept) const;

    double m_zoom;
    double m_width;
    double m_height;
    double m_worldSize;
    double m_cosBearing;
    double m_sinBearing;
    double m_cosPitch;
    double m_sinPitch;
    double m_distance;
    double m_k;
    double m_centreX;
    double m_centreY;
    mutable bool m_frontWindowDone = false;
    mutable std::optional<ChaseGroundPolygon> m_frontWindow;
};

} // namespace quintrel

template <> struct std::hash<quintrel::ChaseTileKey> {
    std::size_t operator()(const quintrel::ChaseTileKey &key) const noexcept { return quintrel::chaseTileKeyHash(key); }
};
