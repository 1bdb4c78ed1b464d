/*
 * Builds trace series and compares, searches, cuts, shifts and thins their points. A series holds
 * its points through a shared pointer to a const vector, so copies share one list and a change of
 * points goes through withPoints, which swaps in a new list and keeps the id, range and flags. The
 * searches are binary and nothing here sorts, so points must arrive in ascending time order.
 * downsampleTracePoints works on a plain point vector, and reduces it either to group means or to
 * the lowest and highest point of each time bucket.
 */
#include "quintrel_core/features/laps/domain/telemetry_trace_series.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

// make uses these names as series ids, so changing one changes the id by which its series is
// found.
QString telemetryTraceKindName(TelemetryTraceKind kind)
{
    switch (kind) {
    case TelemetryTraceKind::speed: return QStringLiteral("speed");
    case TelemetryTraceKind::throttle: return QStringLiteral("throttle");
    case TelemetryTraceKind::brake: return QStringLiteral("brake");
    case TelemetryTraceKind::rpm: return QStringLiteral("rpm");
    case TelemetryTraceKind::heartRate: return QStringLiteral("heartRate");
    case TelemetryTraceKind::delta: return QStringLiteral("delta");
    case TelemetryTraceKind::custom: return QStringLiteral("custom");
    }
    return {};
}

TelemetryTraceSeries TelemetryTraceSeries::make(TelemetryTraceKind kind, std::vector<TelemetryTracePoint> points,
                                                bool estimated, std::optional<double> minValue,
                                                std::optional<double> maxValue)
{
    TelemetryTraceSeries series;
    series.kind = kind;
    series.id = telemetryTraceKindName(kind);
    series.estimated = estimated;
    // The points' own range only where a bound is not given.
    std::optional<double> low, high;
    // When both bounds are given the count is 0 and the points are not scanned at all.
    for (size_t i = 0, n = minValue && maxValue ? 0 : points.size(); i < n; ++i) {
        const TelemetryTracePoint &p = points[i];
        // Comparisons with NaN are false, so a NaN taken as the first low or high would never be
        // replaced.
        if (std::isnan(p.value))
            continue;
        if (!low || p.value < *low)
            low = p.value;
        if (!high || p.value > *high)
            high = p.value;
    }
    // With no usable value, a missing minimum becomes 0 and a missing maximum 1.
    series.minValue = minValue ? *minValue : low.value_or(0);
    series.maxValue = maxValue ? *maxValue : high.value_or(1);
    series.points = std::make_shared<const std::vector<TelemetryTracePoint>>(std::move(points));
    return series;
}

bool TelemetryTraceSeries::operator==(const TelemetryTraceSeries &other) const
{
    // Two series sharing one list are equal without a look at the points. A null list and an empty
    // one count as different.
    const auto samePoints = points == other.points || (points && other.points && *points == *other.points);
    return kind == other.kind && id == other.id && customLabel == other.customLabel &&
           customUnit == other.customUnit && downsampleStrategy == other.downsampleStrategy &&
           holdWindow == other.holdWindow && stepped == other.stepped && samePoints && estimated == other.estimated &&
           minValue == other.minValue && maxValue == other.maxValue;
}

// Gives the index of the first point at or after tMs, or the size when there is none. For times
// 10, 20, 20, 30, a tMs of 20 gives 1 and 31 gives 4.
int traceLowerBound(const std::vector<TelemetryTracePoint> &points, qint64 tMs)
{
    return static_cast<int>(std::lower_bound(points.begin(), points.end(), tMs,
                                             [](const TelemetryTracePoint &p, qint64 t) { return p.elapsedMs < t; })
                            - points.begin());
}

double TelemetryTraceSeries::normalize(double value) const
{
    const double span = maxValue - minValue;
    // A flat series has no span to divide by and sits at mid-height. Written as a negation, the
    // test also catches a NaN span.
    if (!(span > 0))
        return 0.5;
    return std::clamp((value - minValue) / span, 0.0, 1.0);
}

// Finds the last point at or before t, without interpolating. Before the first point there is
// none; after the last, the last one holds.
std::optional<TelemetryTracePoint> TelemetryTraceSeries::pointAt(qint64 t) const
{
    if (pointCount() == 0 || t < points->front().elapsedMs)
        return std::nullopt;
    int low = 0, high = pointCount() - 1;
    while (low < high) {
        // Rounds up so that the range always shrinks: with low 0 and high 1, rounding down would
        // give 0, and setting low to it would loop forever.
        const int mid = (low + high + 1) / 2;
        if (t < (*points)[static_cast<size_t>(mid)].elapsedMs)
            high = mid - 1;
        else
            low = mid;
    }
    return (*points)[static_cast<size_t>(low)];
}

TelemetryTraceSeries TelemetryTraceSeries::withPoints(std::vector<TelemetryTracePoint> kept) const
{
    TelemetryTraceSeries copy = *this;
    copy.points = std::make_shared<const std::vector<TelemetryTracePoint>>(std::move(kept));
    return copy;
}

// Takes points from startMs up to but not including endMs, and gives nothing when fewer than two
// remain. Times 0, 10, 20, 30 with window 10 to 30 keep 10 and 20.
std::optional<TelemetryTraceSeries> TelemetryTraceSeries::windowed(qint64 startMs, qint64 endMs) const
{
    if (!points)
        return std::nullopt;
    const int low = traceLowerBound(*points, startMs);
    const int high = startMs < endMs ? traceLowerBound(*points, endMs) : low;
    if (high - low < 2)
        return std::nullopt;
    return withPoints(std::vector<TelemetryTracePoint>(points->begin() + low, points->begin() + high));
}

// Keeps one neighbour on each side, so a line can run to the window's edges. Times 0, 10, 20, 30
// with window 12 to 18 keep 10 and 20. The value range stays that of the whole series.
TelemetryTraceSeries TelemetryTraceSeries::cutForWindow(qint64 startMs, qint64 endMs) const
{
    if (!points)
        return *this;
    const int count = pointCount();
    const int from = std::max(traceLowerBound(*points, startMs) - 1, 0);
    const int to = std::min(traceLowerBound(*points, endMs) + 1, count);
    // from can pass to when the window is reversed; the result is then an empty list.
    return withPoints(from < to ? std::vector<TelemetryTracePoint>(points->begin() + from, points->begin() + to)
                                : std::vector<TelemetryTracePoint>{});
}

TelemetryTraceSeries TelemetryTraceSeries::shifted(qint64 offsetMs) const
{
    if (offsetMs == 0 || !points)
        return *this;
    // The list is const and may be shared with other series, so a copy is shifted.
    std::vector<TelemetryTracePoint> moved = *points;
    for (auto &p : moved)
        p.elapsedMs += offsetMs;
    return withPoints(std::move(moved));
}

std::vector<TelemetryTracePoint> downsampleTracePoints(const std::vector<TelemetryTracePoint> &points, qint64 startMs, qint64 endMs,
                                                       TraceDownsampleStrategy strategy, int maxCount)
{
    if (points.empty() || startMs >= endMs || maxCount < 1)
        return {};
    const int count = static_cast<int>(points.size());
    const int from = std::max(traceLowerBound(points, startMs) - 1, 0);
    // The added millisecond makes endMs inclusive, unlike in windowed; the other 1 keeps a
    // neighbour beyond the window.
    const int to = std::min(traceLowerBound(points, endMs + 1) + 1, count);
    const std::vector<TelemetryTracePoint> slice(points.begin() + from, points.begin() + to);
    const int length = static_cast<int>(slice.size());
    if (maxCount >= length)
        return slice;
    if (strategy == TraceDownsampleStrategy::average) {
        // Averages time as well as value, so a group's point lies at the centre of its samples. b
        // must be greater than a, or n would be 0.
        auto meanOf = [&](int a, int b) {
            double time = 0, value = 0;
            for (int i = a; i < b; ++i) {
                time += static_cast<double>(slice[static_cast<size_t>(i)].elapsedMs);
                value += slice[static_cast<size_t>(i)].value;
            }
            const double n = b - a;
            return TelemetryTracePoint{static_cast<qint64>(std::llround(time / n)), value / n};
        };
        if (maxCount == 1)
            return {meanOf(0, length)};
        if (maxCount == 2)
            return {slice.front(), slice.back()};
        const int interior = length - 2;
        // The first and last points are kept as they are, and only those between are grouped. For
        // 12 points and a maxCount of 5, the 10 interior points form 3 groups: indices 1 to 3, 4
        // to 6 and 7 to 10.
        const int groups = std::min(maxCount - 2, interior);
        std::vector<TelemetryTracePoint> out{slice.front()};
        for (int g = 0; g < groups; ++g) {
            const int a = 1 + static_cast<int>(static_cast<long long>(interior) * g / groups);
            const int b = 1 + static_cast<int>(static_cast<long long>(interior) * (g + 1) / groups);
            if (b > a)
                out.push_back(meanOf(a, b));
        }
        out.push_back(slice.back());
        return out;
    }
    const double first = static_cast<double>(slice.front().elapsedMs);
    const double span = static_cast<double>(slice.back().elapsedMs) - first;
    if (span < 1)
        return {slice.front(), slice.back()};
    // Each bucket can give two points, so a maxCount of 7 makes 3 buckets and at most 6 points.
    const int buckets = std::max(maxCount / 2, 1);
    std::vector<TelemetryTracePoint> out;
    int cursor = 0;
    for (int j = 0; j < buckets && cursor < length; ++j) {
        const double bucketEnd = first + span * (j + 1) / buckets;
        int lowest = -1, highest = -1;
        // The last bucket takes all that is left, so rounding in bucketEnd cannot drop the final
        // point.
        while (cursor < length && (j == buckets - 1 || static_cast<double>(slice[static_cast<size_t>(cursor)].elapsedMs) <= bucketEnd)) {
            const double v = slice[static_cast<size_t>(cursor)].value;
            // Strict comparisons keep the earliest of equal values, so a flat bucket has one index
            // for both and gives one point.
            if (lowest < 0 || v < slice[static_cast<size_t>(lowest)].value)
                lowest = cursor;
            if (highest < 0 || v > slice[static_cast<size_t>(highest)].value)
                highest = cursor;
            ++cursor;
        }
        // A gap in the data can leave a bucket empty, and it then adds nothing.
        if (lowest < 0)
            continue;
        if (lowest == highest) {
            out.push_back(slice[static_cast<size_t>(lowest)]);
            continue;
        }
        const auto &lo = slice[static_cast<size_t>(lowest)];
        const auto &hi = slice[static_cast<size_t>(highest)];
        // The pair goes out in time order, which keeps the result usable for the binary searches.
        if (hi.elapsedMs < lo.elapsedMs) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    return out;
}

} // namespace quintrel
