/*
 * Turns latitude and longitude into unit-square points for a track outline and a timed route.
 * OverlayGeoBounds::over fits one frame (longitude scale, mean, rotation, box) and normalize
 * applies it, so outline and route line up only when both go through the same bounds. For a
 * day-optimal composite the frame comes from the anchor's best lap, or from the rows of all
 * windows when there is no such outline. Each window is then cut to its telemetry range and
 * shifted onto the composite's time. Unusable bounds give empty outlines and routes.
 */
#include "quintrel_core/features/session_playback/presentation/overlay_route_geometry.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/route_windower.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kOverlayDegreesToRadians = 0.017453292519943295;
constexpr double kOverlayRouteFill = 0.88;

// Keeps the order and number of the points, so a closed outline stays closed. Without usable
// bounds the result is empty rather than a pile of points at the centre.
std::vector<SessionVideoOutlinePoint> normalizedOutline(const std::vector<TrackOutlinePoint> &outline,
                                                        const OverlayGeoBounds &bounds)
{
    std::vector<SessionVideoOutlinePoint> out;
    if (outline.empty() || !bounds.usable)
        return out;
    out.reserve(outline.size());
    for (const auto &p : outline) {
        const auto [x, y] = bounds.normalize(p.latitude, p.longitude);
        out.push_back({x, y});
    }
    return out;
}

} // namespace

// Fits the frame in three passes: mean, principal axis, then the box in rotated coordinates. The
// outline wins outright when it has points; the rows are not mixed in.
OverlayGeoBounds OverlayGeoBounds::over(const GpsSampleList &rows, const std::vector<TrackOutlinePoint> &outline)
{
    std::vector<std::pair<double, double>> points; // latitude, longitude
    if (!outline.empty()) {
        points.reserve(outline.size());
        for (const auto &p : outline)
            points.emplace_back(p.latitude, p.longitude);
    } else {
        points.reserve(static_cast<size_t>(rows.size()));
        // A row lacking either coordinate is skipped, so the count that matters below is that of
        // positioned rows, not of all rows.
        for (const auto &row : rows)
            if (const auto lat = row.latitude(), lon = row.longitude(); lat && lon)
                points.emplace_back(*lat, *lon);
    }
    if (points.size() < 2)
        return unusable();
    double minLat = points.front().first;
    double maxLat = minLat;
    for (const auto &p : points) {
        minLat = std::min(minLat, p.first);
        maxLat = std::max(maxLat, p.first);
    }
    OverlayGeoBounds b;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees the scale is
    // 0.5. One scale, taken midway between the extreme latitudes, serves all points, so straight
    // lines stay straight.
    b.lonScale = std::abs(std::cos((minLat + maxLat) / 2 * kOverlayDegreesToRadians));
    double sumX = 0;
    double sumY = 0;
    for (const auto &p : points) {
        sumX += p.second * b.lonScale;
        // Latitude is negated because y grows downwards here; normalize has to use the same sign
        // and scale, as the means are stored in these units.
        sumY += -p.first;
    }
    b.meanX = sumX / double(points.size());
    b.meanY = sumY / double(points.size());
    double sxy = 0;
    double syy = 0;
    double sxx = 0;
    for (const auto &p : points) {
        const double dx = p.second * b.lonScale - b.meanX;
        const double dy = -p.first - b.meanY;
        sxy += dx * dy;
        syy += dy * dy;
        sxx += dx * dx;
    }
    // Angle that turns the direction of greatest spread onto the horizontal. For points along dx =
    // dy, sxx equals syy, atan2 gives 90 degrees and the angle is -45 degrees, which makes v = 0
    // for each of them.
    const double angle = -0.5 * std::atan2(2 * sxy, sxx - syy);
    b.cos = std::cos(angle);
    b.sin = std::sin(angle);
    double minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
    for (const auto &p : points) {
        const double dx = p.second * b.lonScale - b.meanX;
        const double dy = -p.first - b.meanY;
        const double u = dx * b.cos - dy * b.sin;
        const double v = dx * b.sin + dy * b.cos;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    }
    // The box is centred by its edges, not by the mean, which leans towards places with many
    // points. With u from -3 to 5 the centre is 1 and the width 8.
    b.centreU = (minU + maxU) / 2;
    b.centreV = (minV + maxV) / 2;
    b.extent = std::max(maxU - minU, maxV - minV);
    // Points that all coincide leave an extent of 0, by which normalize would divide.
    if (!std::isfinite(b.extent) || b.extent <= 0)
        return unusable();
    b.usable = true;
    return b;
}

// Repeats the shift, scale and rotation of over, then fits the longer side to 0.88. A point half
// an extent right of the centre lands at 0.5 * 0.88 + 0.5 = 0.94, one on the left at 0.06.
std::pair<double, double> OverlayGeoBounds::normalize(double latitude, double longitude) const
{
    if (!usable)
        return {0.5, 0.5};
    const double dx = longitude * lonScale - meanX;
    const double dy = -latitude - meanY;
    const double k = kOverlayRouteFill / extent;
    // Points beyond the fitted box, such as a route leaving the outline, are pinned to the edge of
    // the square once the 0.06 margin is used up.
    return {std::clamp((dx * cos - dy * sin - centreU) * k + 0.5, 0.0, 1.0),
            std::clamp((dx * sin + dy * cos - centreV) * k + 0.5, 0.0, 1.0)};
}

std::vector<TrackOutlinePoint> bestLapTrackOutline(const GpsSampleList &positionedRows, const SessionRecordingSummary &summary)
{
    const auto lap = bestCountingLap(summary);
    const auto &table = positionedRows.sourceTable();
    // An empty result is a normal answer; buildDayOptimalSharedGeometryFrame then falls back to
    // the rows.
    if (!lap || !table)
        return {};
    return TrackOutlineBuilder{}.build(*table, lap->startedAtMs, lap->endedAtMs);
}

std::vector<SessionVideoRoutePoint> normalizedRoute(const GpsSampleList &rows, const OverlayGeoBounds &bounds)
{
    std::vector<SessionVideoRoutePoint> out;
    if (rows.empty() || !bounds.usable)
        return out;
    const auto timeline = gpsFixPlaybackTimeline(rows);
    out.reserve(static_cast<size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const auto row = rows[i];
        const auto lat = row.latitude();
        const auto lon = row.longitude();
        if (!lat || !lon)
            continue;
        const qint64 t = routeRowPlaybackMs(rows, i);
        const auto pos = interpolatedRoutePosition(rows, *timeline, t);
        // The row's own coordinates stand in when no interpolated position exists for its time, so
        // no positioned row is dropped.
        const auto [x, y] = pos ? bounds.normalize(pos->latitude, pos->longitude) : bounds.normalize(*lat, *lon);
        out.push_back({t, x, y});
    }
    return out;
}

// Each window pointer must be non-null. In the fallback the outline stays empty while the bounds
// may still be usable, so a composite can have a route without an outline.
DayOptimalSharedGeometryFrame buildDayOptimalSharedGeometryFrame(const std::vector<SessionPlaybackDataPtr> &windows,
                                                                 const SessionPlaybackData &anchor,
                                                                 const SessionRecordingSummary &anchorSummary)
{
    DayOptimalSharedGeometryFrame frame;
    frame.outline = bestLapTrackOutline(anchor.positionedGpsSamples(), anchorSummary);
    if (!frame.outline.empty()) {
        frame.bounds = OverlayGeoBounds::over(GpsSampleList(), frame.outline);
        return frame;
    }
    std::vector<SessionGpsSample> rows;
    std::vector<std::shared_ptr<const void>> keep;
    for (const auto &w : windows) {
        for (const auto &row : w->positionedGpsSamples())
            rows.push_back(row);
        // Collects a shared handle from each source list, to be passed on together with the rows
        // copied out of it.
        keep.push_back(w->positionedGpsSamples().keepAlive());
    }
    frame.bounds = OverlayGeoBounds::over(
        GpsSampleList(std::move(rows), std::make_shared<std::vector<std::shared_ptr<const void>>>(std::move(keep))), {});
    return frame;
}

std::pair<std::vector<SessionVideoOutlinePoint>, std::vector<SessionVideoRoutePoint>>
buildDayOptimalCompositeGeometry(const SessionPlaybackData &anchor, const SessionRecordingSummary &anchorSummary,
                                 const std::vector<DayOptimalRouteWindow> &windows)
{
    std::vector<SessionPlaybackDataPtr> playbacks;
    for (const auto &w : windows)
        playbacks.push_back(w.playback);
    const auto shared = buildDayOptimalSharedGeometryFrame(playbacks, anchor, anchorSummary);
    auto outline = normalizedOutline(shared.outline, shared.bounds);
    std::vector<SessionVideoRoutePoint> route;
    if (!shared.bounds.usable)
        return {std::move(outline), std::move(route)};
    for (const auto &w : windows) {
        const auto &rows = w.playback->positionedGpsSamples();
        const auto timeline = gpsFixPlaybackTimeline(rows);
        int lo = 0;
        int hi = rows.size();
        // Binary search for the first row at or after the window's start. It relies on playback
        // times not decreasing along the rows; if all are earlier, lo ends at the row count and
        // nothing is added.
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (timeline->playbackMsForRow(rows, mid) < w.telemetryStartMs)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int i = lo; i < rows.size(); ++i) {
            const qint64 d = timeline->playbackMsForRow(rows, i);
            // The end is inclusive, and later rows can only be later still, so the loop may stop
            // here.
            if (d > w.telemetryEndMs)
                break;
            const auto row = rows[i];
            if (!row.latitude() || !row.longitude())
                continue;
            const auto pos = interpolatedRoutePosition(rows, *timeline, d);
            const auto [x, y] = pos ? shared.bounds.normalize(pos->latitude, pos->longitude)
                                    : shared.bounds.normalize(*row.latitude(), *row.longitude());
            // Moves window time to composite time: a row at 12500 in a window starting at 12000
            // and placed at 30000 gets 30500. Points are appended in the order of the windows,
            // with no sorting afterwards.
            route.push_back({d + w.compositeStartMs - w.telemetryStartMs, x, y});
        }
    }
    return {std::move(outline), std::move(route)};
}

} // namespace quintrel
