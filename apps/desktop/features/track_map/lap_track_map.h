#pragma once

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace quintrel {

using TrackOutlinePoints = std::shared_ptr<const std::vector<TrackOutlinePoint>>;
// Latitude and longitude to a screen offset. Painters compare projections by identity.
using LapTrackMapProjection = std::shared_ptr<const std::function<QPointF(double latitude, double longitude)>>;
using SharedGpsFix = std::shared_ptr<const SessionGpsSample>;

// One drawn lap's car at the cursor, and the path that lap took.
struct LapTrackMapCar {
    SharedGpsFix position;
    QColor colour;
    bool isReference = false;
    TrackOutlinePoints path;
    bool operator==(const LapTrackMapCar &) const = default;
};

// A lap's course at a corner apex.
struct LapTrackRotationArrow {
    double latitude = 0;
    double longitude = 0;
    double bearingDegrees = 0;
    QColor colour;
    bool operator==(const LapTrackRotationArrow &) const = default;
};

// What the lap map draws. Lists and fixes are shared and never changed once handed over, so
// the repaint test compares them by identity.
struct LapTrackMapScene {
    TrackOutlinePoints outline;
    LapTrackMapProjection project;
    // Painted in order, later ones on top.
    std::vector<LapTrackMapCar> cars;
    QColor markerColour;
    QColor ringColour;
    // Invalid: the outline itself is not stroked (the lap paths stand for it).
    QColor outlineColour;
    SharedGpsFix startFinish;
    std::vector<GeoPoint> sectorMarkers;
    SharedGpsFix highlightStart;
    SharedGpsFix highlightEnd;
    QColor highlightColour;
    std::shared_ptr<const std::vector<LapTrackRotationArrow>> arrows;
};

// The lap analysis map layer: lap paths, car dots, start/finish line with its travel arrow,
// sector ticks, a highlighted stretch and the apex course arrows, over whatever lies below.
// Points that are not finite, before or after projection, are left out.
class LapTrackMapPainter {
public:
    explicit LapTrackMapPainter(LapTrackMapScene scene);

    const LapTrackMapScene &scene() const { return m_scene; }
    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const LapTrackMapPainter &old) const;
    static bool sameCars(const std::vector<LapTrackMapCar> &a, const std::vector<LapTrackMapCar> &b);

private:
    LapTrackMapScene m_scene;
};

} // namespace quintrel
