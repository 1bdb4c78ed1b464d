/*
 * Builds the drawable frames of a chase view from a GPS route and its corner markers. The scene
 * constructor settles zoom, route window and corner geometry for one view size, so frameAt only
 * picks what lies near the car and projects it to ground points. Its bearing is supplied by the
 * caller; ChaseBearingTrack produces such bearings by running a smoother along a time grid and
 * blending between grid points. frameAt leaves the scene unchanged, while the track carries its
 * smoother and cache from one call to the next, so the order of requested times decides how much
 * it recomputes.
 */
#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr qint64 kChaseBucketMs = 100;
// Counts steps before the requested bucket; the bucket itself is read too, so a warm-up takes 21
// readings over 2 seconds.
constexpr int kChaseWarmUpBuckets = 20;

} // namespace

double chaseOverlayScaleForViewHeight(double viewHeight)
{
    if (!std::isfinite(viewHeight) || !(viewHeight > 0))
        return 1;
    // A height of 648 gives 2, while 1080 would give 3.33 and is held at 3.
    return std::clamp(viewHeight / 324.0, 0.3, 3.0);
}

// Members initialise in declaration order, so m_route must stay declared before m_windower: the
// fallback windower reads it. A windower passed in has to describe the same route, because frameAt
// takes the position from one and the arc from the other.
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
    // Label distance and leader gap are both multiplied by this ratio, so they keep their
    // proportion when the vehicle's zoom differs from the follow zoom.
    const double g = chaseGroundDistanceScaleForZoom(follow, m_zoom);
    std::vector<double> apexArcs;
    apexArcs.reserve(m_markers.size());
    for (const auto &marker : m_markers)
        apexArcs.push_back(m_windower->length() > 0 ? m_windower->arcAt(marker.elapsedMs, false) : 0.0);
    m_cornerItems = buildCornerOverlayItems(m_markers, m_labelIconIds, apexArcs, 35 * g, 13 * g);
    // Kept parallel to m_cornerItems: frameAt uses an index found in one list to read the other.
    m_cornerGeometry.reserve(m_cornerItems.size());
    for (const auto &item : m_cornerItems)
        m_cornerGeometry.push_back(ChaseCornerGeometry::of(item));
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
            // Stored pairs are longitude first, but groundPoint takes latitude first, hence the
            // swapped indices.
            for (const auto &lonLat : run)
                line.push_back(frame.camera.groundPoint(lonLat[1], lonLat[0]));
            frame.routeRuns.push_back(std::move(line));
        }
    }
    if (m_cornerItems.empty())
        return frame;
    const auto toGround = [&](const ChaseLonLatLine &line) {
        ChaseGroundPolygon points;
        points.reserve(line.size());
        for (const auto &lonLat : line)
            points.push_back(frame.camera.groundPoint(lonLat[1], lonLat[0]));
        return points;
    };
    for (const int index : activeCornerIndices(
             m_cornerItems, m_window.aheadMetres, m_window.behindMetres, m_windower->arcAtElapsed(timeMs))) {
        const auto &geometry = m_cornerGeometry[static_cast<std::size_t>(index)];
        if (geometry.brakingTick)
            frame.brakingTicks.push_back(toGround(*geometry.brakingTick));
        if (geometry.powerTick)
            frame.powerTicks.push_back(toGround(*geometry.powerTick));
        if (geometry.leaderLine)
            frame.leaderLines.push_back(toGround(*geometry.leaderLine));
        if (geometry.label)
            frame.labels.push_back(
                {frame.camera.groundPoint(geometry.label->lonLat[1], geometry.label->lonLat[0]), geometry.label->iconId});
    }
    return frame;
}

double ChaseBearingSmoother::bearingFor(const GpsSampleList &route, qint64 timeMs)
{
    const auto raw = forwardTravelBearingDegrees(route, timeMs);
    // Without a travel direction the last heading is held, or 0 if there has been none.
    if (!raw)
        return m_current;
    if (!m_hasBearing) {
        // The first reading is taken unsmoothed, so the camera does not swing round from 0.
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
    // Floors instead of truncating, so negative times also round down: -50 falls in bucket -100
    // with fraction 0.5.
    const qint64 bucket
        = static_cast<qint64>(std::floor(static_cast<double>(timeMs) / kChaseBucketMs)) * kChaseBucketMs;
    const double fraction = static_cast<double>(timeMs - bucket) / kChaseBucketMs;
    // The earlier bucket goes first, so after a jump the later one is a single step and not a
    // second warm-up.
    const double from = atBucket(bucket);
    const double to = atBucket(bucket + kChaseBucketMs);
    return smoothBearingDegrees(from, to, fraction);
}

void ChaseBearingTrack::remember(qint64 bucketMs, double bearing)
{
    m_lastBucket = bucketMs;
    m_cache[bucketMs] = bearing;
    // Keeps the newest bucket and the two before it.
    m_cache.erase(m_cache.begin(), m_cache.lower_bound(bucketMs - 2 * kChaseBucketMs));
}

double ChaseBearingTrack::atBucket(qint64 bucketMs)
{
    if (const auto it = m_cache.find(bucketMs); it != m_cache.end())
        return it->second;
    // Up to two buckets ahead, the smoother simply continues: from 1000, a request for 1200 steps
    // through 1100 and 1200. Anything further ahead, or behind and no longer cached, starts
    // afresh.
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
