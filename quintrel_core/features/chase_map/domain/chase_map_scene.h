#pragma once

#include "quintrel_core/features/chase_map/domain/chase_camera_projection.h"
#include "quintrel_core/features/chase_map/domain/chase_camera_zoom.h"
#include "quintrel_core/features/chase_map/domain/chase_corner_overlay.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/session_playback/domain/route_windower.h"

#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct ChaseMapLabel {
    ChaseGroundPoint anchor;
    QString iconId;
    bool operator==(const ChaseMapLabel &) const = default;
};

// One painted frame: the camera and everything to draw, in ground coordinates.
struct ChaseMapFrame {
    qint64 timeMs = 0;
    ChaseCameraProjection camera;
    double overlayScale = 1;
    std::vector<ChaseGroundPolygon> routeRuns;
    std::vector<ChaseGroundPolygon> brakingTicks;
    std::vector<ChaseGroundPolygon> powerTicks;
    std::vector<ChaseGroundPolygon> leaderLines;
    std::vector<ChaseMapLabel> labels;
};

// 1 at a view 324 px high, within 0.3..3; 1 for a height that is not a positive number.
double chaseOverlayScaleForViewHeight(double viewHeight);

// The per-session chase scene for one view size: zoom, route window, fixed once.
class ChaseMapScene {
public:
    ChaseMapScene(std::vector<CornerSpeedMarker> markers, std::map<int, QString> labelIconIds, GpsSampleList route,
        VehicleType vehicleType, double viewWidth, double viewHeight,
        std::shared_ptr<const RouteWindower> windower = nullptr);

    double zoom() const { return m_zoom; }
    double overlayScale() const { return m_overlayScale; }
    const ChaseRouteWindowExtent &window() const { return m_window; }
    double viewWidth() const { return m_width; }
    double viewHeight() const { return m_height; }
    const std::vector<CornerOverlayItem> &cornerItems() const { return m_cornerItems; }

    // None when the route has no position at that time.
    std::optional<ChaseMapFrame> frameAt(qint64 timeMs, double bearingDegrees) const;

private:
    std::vector<CornerSpeedMarker> m_markers;
    std::map<int, QString> m_labelIconIds;
    GpsSampleList m_route;
    std::shared_ptr<const RouteWindower> m_windower;
    double m_width;
    double m_height;
    double m_overlayScale;
    double m_zoom;
    ChaseRouteWindowExtent m_window;
    std::vector<CornerOverlayItem> m_cornerItems;
    std::vector<ChaseCornerGeometry> m_cornerGeometry;
};

class ChaseBearingSmoother {
public:
    double bearingFor(const GpsSampleList &route, qint64 timeMs);

private:
    double m_current = 0;
    bool m_hasBearing = false;
};

// The camera bearing on a 100 ms grid, the same whether a time is reached by playing or seeking.
class ChaseBearingTrack {
public:
    explicit ChaseBearingTrack(GpsSampleList route);
    double bearingAt(qint64 timeMs);
    // Whether a bucket is cached (for tests of the stepping rules).
    bool hasBucket(qint64 bucketMs) const { return m_cache.contains(bucketMs); }
    int warmUps() const { return m_warmUps; }

private:
    double atBucket(qint64 bucketMs);
    void remember(qint64 bucketMs, double bearing);

    GpsSampleList m_route;
    ChaseBearingSmoother m_smoother;
    std::map<qint64, double> m_cache;
    std::optional<qint64> m_lastBucket;
    int m_warmUps = 0;
};

std::vector<double> chaseBearingsForFrames(const GpsSampleList &route, const std::vector<qint64> &frameTimesMs);

} // namespace quintrel
