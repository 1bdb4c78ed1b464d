#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr qint64 kChaseBucketMs = 100;
constexpr int kChaseWarmUpBuckets = 20;

} // namespace

double chaseOverlayScaleForViewHeight(double viewHeight)
{
    if (!std::isfinite(viewHeight) || !(viewHeight > 0))
        return 1;
    return std::clamp(viewHeight / 324.0, 0.3, 3.0);
}

ChaseMapScene::ChaseMapScene(std::vector<CornerSpeedMarker> markers, std::map<int, QString> labelIconIds,
    GpsSampleList route, VehicleType vehicleType, double viewWidth, double viewHeight,
    std::shared_ptr<const RouteWindower> windower)
    : m_markers(std::move(markers))
    , m_labelIconIds(std::move(labelIconIds))
    , m_route(std::move(route))
    , m_windower(windower ? std::move(windower) : std::make_shared<const RouteWindower>(m_route))
    , m_width(viewWidth)
    , m_height(viewHeight)
    , m_overlayScale(chaseOverlayScaleForViewHeight(viewHeight))
{
    const double follow = chaseFollowZoomForViewHeight(viewHeight);
    m_zoom = chaseBaseZoomForVehicle(vehicleType, follow);
    m_window = chaseRouteWindowMetres(m_windower->firstLatitude().value_or(0), viewHeight, m_zoom);
}

std::optional<ChaseMapFrame> ChaseMapScene::frameAt(qint64 timeMs, double bearingDegrees) const
{
    const auto position = interpolatedRoutePosition(m_route, timeMs);
    if (!position)
        return std::nullopt;
    ChaseMapFrame frame {timeMs,
        ChaseCameraProjection(bearingDegrees, position->latitude, position->longitude, m_height, m_width, m_zoom),
        m_overlayScale, {}, {}, {}, {}, {}};
    if (m_windower->length() > 1) {
        for (const auto &run : m_windower->coordinateRunsAt(timeMs, m_window.aheadMetres, m_window.behindMetres)) {
            ChaseGroundPolygon line;
            line.reserve(run.size());
            for (const auto &lonLat : run)
                line.push_back(frame.camera.groundPoint(lonLat[1], lonLat[0]));
            frame.routeRuns.push_back(std::move(line));
        }
    }
    return frame;
}

double ChaseBearingSmoother::bearingFor(const GpsSampleList &route, qint64 timeMs)
{
    const auto raw = forwardTravelBearingDegrees(route, timeMs);
    if (!raw)
        return m_current;
    if (!m_hasBearing) {
        m_current = *raw;
        m_hasBearing = true;
    } else {
        m_current = smoothBearingDegrees(m_current, *raw, 0.4);
    }
    return m_current;
}

ChaseBearingTrack::ChaseBearingTrack(GpsSampleList route)
    : m_route(std::move(route))
{
}

double ChaseBearingTrack::bearingAt(qint64 timeMs)
{
    const qint64 bucket
        = static_cast<qint64>(std::floor(static_cast<double>(timeMs) / kChaseBucketMs)) * kChaseBucketMs;
    const double fraction = static_cast<double>(timeMs - bucket) / kChaseBucketMs;
    const double from = atBucket(bucket);
    const double to = atBucket(bucket + kChaseBucketMs);
    return smoothBearingDegrees(from, to, fraction);
}

void ChaseBearingTrack::remember(qint64 bucketMs, double bearing)
{
    m_lastBucket = bucketMs;
    m_cache[bucketMs] = bearing;
    m_cache.erase(m_cache.begin(), m_cache.lower_bound(bucketMs - 2 * kChaseBucketMs));
}

double ChaseBearingTrack::atBucket(qint64 bucketMs)
{
    if (const auto it = m_cache.find(bucketMs); it != m_cache.end())
        return it->second;
    if (m_lastBucket && *m_lastBucket < bucketMs && bucketMs <= *m_lastBucket + 2 * kChaseBucketMs) {
        double bearing = 0;
        for (qint64 b = *m_lastBucket + kChaseBucketMs; b <= bucketMs; b += kChaseBucketMs) {
            bearing = m_smoother.bearingFor(m_route, b);
            remember(b, bearing);
        }
        return bearing;
    }
    ++m_warmUps;
    m_smoother = ChaseBearingSmoother();
    m_cache.clear();
    double bearing = 0;
    for (int i = kChaseWarmUpBuckets; i >= 0; --i)
        bearing = m_smoother.bearingFor(m_route, bucketMs - i * kChaseBucketMs);
    remember(bucketMs, bearing);
    return bearing;
}

std::vector<double> chaseBearingsForFrames(const GpsSampleList &route, const std::vector<qint64> &frameTimesMs)
{
    ChaseBearingTrack track(route);
    std::vector<double> bearings;
    bearings.reserve(frameTimesMs.size());
    for (const qint64 t : frameTimesMs)
        bearings.push_back(track.bearingAt(t));
    return bearings;
}

} // namespace quintrel
