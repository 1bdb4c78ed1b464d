/*
 * Compares one lap with a reference lap at equal distances and turns the differences into a time
 * series for lookup and drawing. fromProfiles builds the raw trace, and toDisplaySmoothed makes a
 * copy whose deltas have passed through the display filter. The isDisplaySmoothed flag tells the
 * display methods whether that has happened, so values are not filtered twice. Lookups search by
 * binary search and therefore need points in ascending session time.
 */
#include "quintrel_core/features/laps/domain/lap_delta_trace.h"

#include "quintrel_core/features/laps/domain/lap_delta_display_filter.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quintrel {

using std::chrono::microseconds;
using std::chrono::milliseconds;

std::optional<LapDeltaTrace> LapDeltaTrace::fromProfiles(const LapDeltaReferenceLap &lapProfile,
                                                         const SessionLapSummary &lap,
                                                         const LapDeltaReferenceLap &referenceProfile)
{
    // Two points on both sides are the minimum for a line, and a lap without positive duration has
    // no time to compare.
    if (lap.durationMs <= 0 || referenceProfile.points.size() < 2 || lapProfile.points.size() < 2)
        return std::nullopt;
    LapDeltaTrace trace;
    trace.points.reserve(lapProfile.points.size());
    for (const LapDeltaReferencePoint &p : lapProfile.points) {
        // A distance for which the reference has no time is left out, so the trace can hold fewer
        // points than the lap profile.
        const auto r = referenceProfile.elapsedAtDistance(p.distanceMetres);
        if (!r)
            continue;
        // Positive means slower than the reference: 12.5 s here against 12.3 s there gives +0.2.
        // Session time drops the fraction of a millisecond.
        trace.points.push_back(LapDeltaTracePoint{lap.startedAtMs + p.elapsed.count() / 1000,
                                                  static_cast<double>((p.elapsed - *r).count()) / 1e6});
    }
    if (trace.points.size() < 2)
        return std::nullopt;
    // The last kept point must lie at the lap's end too, because points dropped above may have cut
    // the tail. One millisecond of slack absorbs the truncation to whole milliseconds.
    trace.endsAtLapEnd = lapProfile.reachesLapEnd && std::llabs(lap.endedAtMs - trace.points.back().sessionMs) <= 1;
    trace.lapStartMs = lap.startedAtMs;
    trace.referenceDuration = referenceProfile.duration();
    return trace;
}

std::optional<double> LapDeltaTrace::deltaAt(qint64 t) const
{
    if (points.empty() || t < points.front().sessionMs)
        return std::nullopt;
    // upper_bound finds the first point later than t. The check above guarantees a point before
    // it, so stepping back is valid, and a time past the end holds the last value.
    const auto it = std::upper_bound(points.begin(), points.end(), t,
                                     [](qint64 v, const LapDeltaTracePoint &p) { return v < p.sessionMs; });
    return (it - 1)->deltaSeconds;
}

std::optional<double> LapDeltaTrace::interpolatedDeltaAt(qint64 t) const
{
    if (points.empty() || t < points.front().sessionMs)
        return std::nullopt;
    const auto it = std::upper_bound(points.begin(), points.end(), t,
                                     [](qint64 v, const LapDeltaTracePoint &p) { return v < p.sessionMs; });
    if (it == points.end())
        return points.back().deltaSeconds;
    const LapDeltaTracePoint &b = *it;
    const LapDeltaTracePoint &a = *(it - 1);
    const qint64 span = b.sessionMs - a.sessionMs;
    if (span <= 0)
        return a.deltaSeconds;
    // Linear between the neighbours: 0.2 at 1000 ms and 0.4 at 1500 ms give 0.3 at 1250 ms.
    return a.deltaSeconds + (b.deltaSeconds - a.deltaSeconds) * static_cast<double>(t - a.sessionMs) / span;
}

std::optional<double> LapDeltaTrace::displayDeltaAt(qint64 t) const
{
    if (isDisplaySmoothed)
        return deltaAt(t);
    return toDisplaySmoothed().deltaAt(t);
}

std::vector<double> LapDeltaTrace::displayFilteredSeconds() const
{
    // Yields one value per point in the same order, which lets callers pair the two lists by
    // index. The filter carries state from point to point, so the points must be fed in time
    // order.
    std::vector<double> values;
    if (points.empty())
        return values;
    values.reserve(points.size());
    LapDeltaDisplayFilter filter;
    const qint64 first = points.front().sessionMs;
    for (const LapDeltaTracePoint &p : points) {
        const microseconds sessionTime = milliseconds(p.sessionMs);
        if (!referenceDuration) {
            // Without a reference duration no LapDelta can be built, so the bare value is filtered
            // against time since the first point.
            values.push_back(filter.updateValue(milliseconds(p.sessionMs - first), sessionTime, p.deltaSeconds));
            continue;
        }
        const microseconds e = milliseconds(p.sessionMs - lapStartMs);
        // Rebuilds the reference's elapsed time from the stored delta: 10 s into the lap with
        // +0.25 gives 9.75 s.
        const LapDelta delta{e, e - microseconds(roundHalfAwayFromZero(p.deltaSeconds * 1e6)), *referenceDuration, 0};
        values.push_back(filter.update(delta, sessionTime)->deltaSeconds());
    }
    if (endsAtLapEnd)
        values.back() = points.back().deltaSeconds;
    return values;
}

std::vector<double> LapDeltaTrace::displaySeconds() const
{
    if (isDisplaySmoothed) {
        std::vector<double> values;
        values.reserve(points.size());
        for (const LapDeltaTracePoint &p : points)
            values.push_back(p.deltaSeconds);
        return values;
    }
    return displayFilteredSeconds();
}

LapDeltaTrace LapDeltaTrace::toDisplaySmoothed() const
{
    // A trace of fewer than two points comes back unchanged, with its flag still unset.
    if (isDisplaySmoothed || points.size() < 2)
        return *this;
    LapDeltaTrace smoothed = *this;
    const std::vector<double> values = displayFilteredSeconds();
    for (size_t i = 0; i < smoothed.points.size(); ++i)
        smoothed.points[i].deltaSeconds = values[i];
    smoothed.isDisplaySmoothed = true;
    return smoothed;
}

TelemetryTraceSeries LapDeltaTrace::toTraceSeries() const
{
    if (points.empty()) {
        TelemetryTraceSeries series = TelemetryTraceSeries::make(TelemetryTraceKind::delta, {}, false, -0.1, 0.1);
        series.downsampleStrategy = TraceDownsampleStrategy::average;
        return series;
    }
    const std::vector<double> values = displaySeconds();
    std::vector<TelemetryTracePoint> tracePoints;
    tracePoints.reserve(points.size());
    // The range is symmetric, which keeps zero in the middle, and at least 0.1 s each way so tiny
    // deltas are not blown up. Values of -0.05 and 0.32 give -0.32 to 0.32.
    double extent = 0.1;
    for (size_t i = 0; i < points.size(); ++i) {
        tracePoints.push_back({points[i].sessionMs, values[i]});
        if (std::fabs(values[i]) > extent)
            extent = std::fabs(values[i]);
    }
    TelemetryTraceSeries series =
        TelemetryTraceSeries::make(TelemetryTraceKind::delta, std::move(tracePoints), false, -extent, extent);
    series.downsampleStrategy = TraceDownsampleStrategy::average;
    return series;
}

} // namespace quintrel
