/*
 * Lines up two laps so they can be compared at the same place, and splits the time gap between
 * them by stretches of the lap. projectProfileOntoPath restates one lap's points in the distances
 * of another's path; LapComparisonAxis prefers such a projection to the plain reference and goes
 * from elapsed time to distance to reference time. cornerSegmentBoundariesMs cuts a lap between
 * its corners, giving ascending boundaries of the kind that stretchIndexAt and lapDeltaBySegment
 * take.
 */
#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"

#include "quintrel_core/features/laps/domain/lap_delta_trace.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

using std::chrono::microseconds;

std::optional<double> LapComparisonAxis::analyzedDistanceAt(microseconds elapsed) const
{
    return analyzed.distanceAtElapsed(elapsed);
}

std::optional<microseconds> LapComparisonAxis::analyzedElapsedAtDistance(double distanceMetres) const
{
    return analyzed.elapsedAtDistance(distanceMetres);
}

std::optional<double> LapComparisonAxis::analyzedFraction(microseconds elapsed) const
{
    const auto d = analyzed.distanceAtElapsed(elapsed);
    if (!d)
        return std::nullopt;
    return *d / analyzedLengthMetres;
}

std::optional<microseconds> LapComparisonAxis::referenceElapsedFor(microseconds t) const
{
    // The projection comes first because its distances are on the analysed lap's scale. The plain
    // reference has its own measured distances, which drift from these when the two laps differ in
    // line or length.
    const LapDeltaReferenceLap *ref = projectedReference ? &*projectedReference : reference ? &*reference : nullptr;
    if (!ref) {
        // With no reference profile the times are matched one to one, within the reference's
        // duration: 95 s against a 90 s reference gives 90 s.
        microseconds clamped = std::max(t, microseconds(0));
        if (referenceDuration)
            clamped = std::min(clamped, *referenceDuration);
        return clamped;
    }
    const auto d = analyzed.distanceAtElapsed(t);
    if (!d)
        return std::nullopt;
    if (const auto r = ref->elapsedAtDistance(*d))
        return r;
    const auto total = ref->totalDistanceMetres();
    // A reference that stops short of the lap end has no answer past its last point. From there on
    // its final time stands in, so the end of the analysed lap still maps to something.
    if (total && *d >= *total)
        return ref->lapDuration ? ref->lapDuration : std::optional<microseconds>(ref->points.back().elapsed);
    return std::nullopt;
}

namespace {

struct PlanePath {
    std::vector<double> x, y, d;

    // Finds the path distance closest to a point, among segments that overlap lo to hi. The
    // distances in d must not decrease, as the scan stops at the first segment that begins past
    // hi. The answer may lie slightly outside the window: with hi at 104, a segment from 100 to
    // 110 can still give 110.
    std::optional<double> nearest(double px, double py, double lo, double hi, size_t start, double hx, double hy,
                                  bool hasHeading) const
    {
        std::optional<double> best;
        double bestOffset = 0;
        for (size_t i = start; i + 1 < x.size(); ++i) {
            if (d[i] > hi)
                break;
            if (d[i + 1] < lo)
                continue;
            const double dx = x[i + 1] - x[i];
            const double dy = y[i + 1] - y[i];
            // A negative dot product means the segment runs against the direction of travel. This
            // keeps a point on one leg of a hairpin from matching the other leg.
            if (hasHeading && dx * hx + dy * hy < 0)
                continue;
            const double lengthSquared = dx * dx + dy * dy;
            double u = 0;
            // Repeated path points make a segment of zero length; u stays 0 there to avoid
            // dividing by zero.
            if (lengthSquared > 0)
                u = std::clamp(((px - x[i]) * dx + (py - y[i]) * dy) / lengthSquared, 0.0, 1.0);
            const double ox = px - x[i] - dx * u;
            const double oy = py - y[i] - dy * u;
            const double offset = ox * ox + oy * oy;
            // Offsets are squared, so 1600 stands for 40 m.
            if (offset <= 1600 && (!best || offset < bestOffset)) {
                best = d[i] + (d[i + 1] - d[i]) * u;
                bestOffset = offset;
            }
        }
        return best;
    }
};

// Points that projected onto either end of the path pile up at one distance. This spreads them out
// again in proportion to their own distances in source, which must match points index by index.
void spreadClampedEnds(std::vector<LapDeltaReferencePoint> &points, const std::vector<LapDeltaReferencePoint> &source,
                       bool reachesEnd, bool startsAtStart, double length)
{
    const int n = static_cast<int>(points.size());
    if (n < 2)
        return;
    // a becomes the first index of the trailing run at or beyond the path's length, and b the last
    // point before it.
    int a = n;
    while (a > 0 && points[a - 1].distanceMetres >= length)
        --a;
    const int b = a - 1;
    const int tail = n - a;
    if (tail >= 2 || (reachesEnd && tail >= 1)) {
        const double c = b < 0 ? 0 : points[b].distanceMetres;
        const double dSource = b < 0 ? source.front().distanceMetres : source[b].distanceMetres;
        const double e = source.back().distanceMetres;
        for (int i = std::max(a, 0); i < n; ++i) {
            double value = points[i].distanceMetres;
            if (i == n - 1) {
                if (reachesEnd)
                    value = length;
            } else if (e - dSource > 0) {
                // With length 1000, c 980, dSource 985 and e 1005, a point at 995 in source lands
                // at 980 + 10 / 20 * 20 = 990.
                value = c + (source[i].distanceMetres - dSource) / (e - dSource) * (length - c);
            }
            points[i].distanceMetres = std::min(value, length);
        }
    }
    int lastLeading = -1;
    for (int i = 0; i < n - 1 && points[i].distanceMetres <= 0; ++i)
        lastLeading = i;
    // Leading points at 0, 0, 0 followed by one at 20, with source distances 0, 5, 10 and 20,
    // become 0, 5, 10 and 20.
    if (lastLeading > 0) {
        const int q = lastLeading + 1;
        const double span = source[q].distanceMetres - source[0].distanceMetres;
        const double upper = points[q].distanceMetres;
        for (int k = 1; k <= lastLeading; ++k) {
            const double value = span > 0 ? (source[k].distanceMetres - source[0].distanceMetres) / span * upper : 0;
            points[k].distanceMetres = std::clamp(value, 0.0, std::max(upper, 0.0));
        }
    }
    if (startsAtStart)
        points[0].distanceMetres = 0;
}

} // namespace

std::optional<LapDeltaReferenceLap> projectProfileOntoPath(const LapDeltaReferenceLap &path,
                                                           const LapDeltaReferenceLap &profile)
{
    if (!path.hasPositions() || !profile.hasPositions())
        return std::nullopt;
    // Both laps go through one projection, so their coordinates share an origin. The hasPositions
    // checks above make the dereferences valid.
    const LocalProjection projection(*path.points.front().latitude, *path.points.front().longitude);

    PlanePath plane;
    plane.x.reserve(path.points.size());
    plane.y.reserve(path.points.size());
    plane.d.reserve(path.points.size());
    for (const LapDeltaReferencePoint &p : path.points) {
        plane.x.push_back(projection.eastMetres(*p.longitude));
        plane.y.push_back(projection.northMetres(*p.latitude));
        plane.d.push_back(p.distanceMetres);
    }
    const double length = plane.d.back();
    const size_t count = plane.d.size();

    std::vector<LapDeltaReferencePoint> output;
    output.reserve(profile.points.size());
    // h is the path distance of the last match and s the profile's own distance there. Their
    // pairing predicts where the next point should fall.
    double h = 0;
    double s = profile.points.front().distanceMetres;
    std::optional<std::pair<double, double>> previous;
    size_t j = 0;
    for (const LapDeltaReferencePoint &p : profile.points) {
        const double x = projection.eastMetres(*p.longitude);
        const double y = projection.northMetres(*p.latitude);
        const double advance = std::max(p.distanceMetres - s, 0.0);
        // With h 500, s 480 and a point at 510, the advance is 30 and the slack 20, so the search
        // covers 475 to 550. If that fails, the retry reaches on to 630.
        const double slack = std::max(advance / 2, 20.0);
        double hx = 0, hy = 0;
        if (previous) {
            hx = x - previous->first;
            hy = y - previous->second;
        }
        // Moves shorter than 2 m (4 when squared) are too small to give a dependable heading.
        const bool hasHeading = previous && hx * hx + hy * hy >= 4;
        const double lo = h - 25;
        // h never decreases, so neither does lo, and segments left behind are not needed again.
        while (j + 2 < count && plane.d[j + 1] < lo)
            ++j;
        const double hi = h + advance + slack;
        std::optional<double> m = plane.nearest(x, y, lo, hi, j, hx, hy, hasHeading);
        if (!m) {
            const double hi2 = std::min(length, h + advance + 4 * slack + 20);
            // Steps back one point from the first at or beyond hi, so the segment that straddles
            // hi is searched too.
            const size_t k = static_cast<size_t>(
                std::lower_bound(plane.d.begin() + static_cast<std::ptrdiff_t>(j), plane.d.end(), hi) - plane.d.begin());
            m = plane.nearest(x, y, hi, hi2, std::max(j, k == 0 ? 0 : k - 1), hx, hy, hasHeading);
        }
        // The output may not run backwards because lookups by distance bisect it. A point without
        // a match repeats h.
        const double projected = m ? std::max(*m, h) : h;
        output.push_back({projected, p.elapsed, p.latitude, p.longitude});
        // After a miss h and s stay put, so the next advance is measured from the last match and
        // the window grows with it.
        if (m) {
            h = projected;
            s = p.distanceMetres;
        }
        previous = std::make_pair(x, y);
    }
    spreadClampedEnds(output, profile.points, profile.reachesLapEnd, profile.startsAtLapStart, length);

    LapDeltaReferenceLap result;
    result.points = std::move(output);
    result.lapDuration = profile.lapDuration;
    result.startsAtLapStart = profile.startsAtLapStart;
    result.reachesLapEnd = profile.reachesLapEnd;
    return result;
}

std::vector<qint64> cornerSegmentBoundariesMs(const std::vector<qint64> &cornerTimesMs, qint64 lapEndMs,
                                              qint64 lapStartMs)
{
    std::vector<qint64> boundaries;
    if (lapStartMs >= lapEndMs)
        return boundaries;
    std::vector<qint64> inner;
    for (qint64 t : cornerTimesMs) {
        if (t > lapStartMs && t < lapEndMs)
            inner.push_back(t);
    }
    if (inner.size() < 2)
        return boundaries;
    std::sort(inner.begin(), inner.end());
    boundaries.push_back(lapStartMs);
    // For a lap from 0 to 60000 with corners at 10000, 30000 and 50000, the boundaries are 0,
    // 20000, 40000 and 60000.
    for (size_t i = 1; i < inner.size(); ++i)
        boundaries.push_back((inner[i - 1] + inner[i]) / 2);
    boundaries.push_back(lapEndMs);
    return boundaries;
}

std::optional<int> stretchIndexAt(const std::vector<qint64> &boundariesMs, qint64 t)
{
    if (boundariesMs.size() < 2 || t < boundariesMs.front() || t > boundariesMs.back())
        return std::nullopt;
    const int last = static_cast<int>(boundariesMs.size()) - 2;
    // Searching from the end gives a boundary time to the stretch it opens: with 0, 20000, 40000
    // and 60000, 20000 is in stretch 1. The final boundary has none after it and stays in stretch
    // 2.
    for (int k = last; k >= 0; --k) {
        if (boundariesMs[static_cast<size_t>(k)] <= t)
            return k;
    }
    return std::nullopt;
}

std::vector<LapSegmentDelta> lapDeltaBySegment(const LapDeltaTrace &trace, const std::vector<qint64> &boundariesMs)
{
    std::vector<LapSegmentDelta> result;
    const LapDeltaTrace smoothed = trace.toDisplaySmoothed();
    if (smoothed.points.size() < 2 || boundariesMs.size() < 2)
        return result;
    const LapDeltaTracePoint &first = smoothed.points.front();
    const auto value = [&](qint64 t) {
        // Times up to the first trace point take its delta, so a stretch that begins before the
        // trace still has a start value.
        return t > first.sessionMs ? *smoothed.interpolatedDeltaAt(t) : first.deltaSeconds;
    };
    for (size_t k = 0; k + 1 < boundariesMs.size(); ++k) {
        const qint64 b = boundariesMs[k];
        const qint64 c = boundariesMs[k + 1];
        // Equal boundaries enclose no time and are skipped.
        if (b >= c)
            continue;
        const double start = value(b);
        const double change = value(c) - start;
        if (!std::isfinite(change))
            continue;
        double extreme = start;
        qint64 peak = b;
        const auto from = std::upper_bound(smoothed.points.begin(), smoothed.points.end(), b,
                                           [](qint64 v, const LapDeltaTracePoint &p) { return v < p.sessionMs; });
        for (auto it = from; it != smoothed.points.end() && it->sessionMs < c; ++it) {
            // Looks for the point where the stretch's loss or gain set in. If the delta starts at
            // 0.30, dips to 0.20 and ends at 0.55, the change is 0.25 and the peak is the time of
            // the 0.20.
            if (change >= 0 ? it->deltaSeconds < extreme : it->deltaSeconds > extreme) {
                extreme = it->deltaSeconds;
                peak = it->sessionMs;
            }
        }
        // The index is the position in boundariesMs, not in the result, so it agrees with
        // stretchIndexAt even after a skipped stretch.
        result.push_back({static_cast<int>(k), peak, change});
    }
    return result;
}

} // namespace quintrel
