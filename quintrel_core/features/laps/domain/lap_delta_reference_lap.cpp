/*
 * Reads a lap profile both ways, from distance to elapsed time and back, by interpolating between
 * neighbouring points. compareAtDistance builds on the distance lookup and the lap's duration, and
 * has no answer when either is missing. Both lookups bisect the points, so they need distances and
 * times that never decrease. isBetterDeltaReferenceLap uses no profile and ranks laps by their
 * durations.
 */
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

using std::chrono::microseconds;

std::optional<microseconds> LapDeltaReferenceLap::duration() const
{
    // The stated duration comes first because the last point can fall short of the lap's end.
    if (lapDuration)
        return lapDuration;
    if (points.empty())
        return std::nullopt;
    return points.back().elapsed;
}

std::optional<double> LapDeltaReferenceLap::totalDistanceMetres() const
{
    if (points.empty())
        return std::nullopt;
    return points.back().distanceMetres;
}

bool LapDeltaReferenceLap::hasPositions() const
{
    if (points.size() < 2)
        return false;
    // One point without a position rules out the whole lap, which lets projectProfileOntoPath
    // dereference each latitude and longitude unchecked.
    return std::all_of(points.begin(), points.end(),
                       [](const LapDeltaReferencePoint &p) { return p.latitude && p.longitude; });
}

std::optional<microseconds> LapDeltaReferenceLap::elapsedAtDistance(double d) const
{
    if (points.empty() || !startsAtLapStart)
        return std::nullopt;
    // Distances before the first point take its time; nothing is extrapolated backwards.
    if (d <= points.front().distanceMetres)
        return points.front().elapsed;
    if (d > points.back().distanceMetres)
        return reachesLapEnd ? duration() : std::nullopt;
    const auto it = std::lower_bound(points.begin(), points.end(), d,
                                     [](const LapDeltaReferencePoint &p, double v) { return p.distanceMetres < v; });
    const LapDeltaReferencePoint &b = *it;
    const LapDeltaReferencePoint &a = *(it - 1);
    const double span = b.distanceMetres - a.distanceMetres;
    if (!(span > 0))
        return b.elapsed;
    // Between 100 m at 4.0 s and 120 m at 4.8 s, a distance of 105 m gives 4.0 + 0.8 * 5 / 20 =
    // 4.2 s.
    const double step = static_cast<double>((b.elapsed - a.elapsed).count()) * (d - a.distanceMetres) / span;
    return a.elapsed + microseconds(roundHalfAwayFromZero(step));
}

std::optional<double> LapDeltaReferenceLap::distanceAtElapsed(microseconds t) const
{
    if (points.empty() || !startsAtLapStart)
        return std::nullopt;
    if (t <= points.front().elapsed)
        return points.front().distanceMetres;
    if (t > points.back().elapsed)
        return reachesLapEnd ? std::optional<double>(points.back().distanceMetres) : std::nullopt;
    // The checks above leave t after the first point and no later than the last, so it is neither
    // begin() nor end() and has a point before it.
    const auto it = std::lower_bound(points.begin(), points.end(), t,
                                     [](const LapDeltaReferencePoint &p, microseconds v) { return p.elapsed < v; });
    const LapDeltaReferencePoint &b = *it;
    const LapDeltaReferencePoint &a = *(it - 1);
    const auto span = (b.elapsed - a.elapsed).count();
    if (span <= 0)
        return b.distanceMetres;
    return a.distanceMetres + (b.distanceMetres - a.distanceMetres) * static_cast<double>((t - a.elapsed).count()) /
                                  static_cast<double>(span);
}

std::optional<LapDelta> LapDeltaCalculator::compareAtDistance(microseconds elapsed, const LapDeltaReferenceLap *reference,
                                                              double distanceMetres)
{
    if (!reference)
        return std::nullopt;
    const auto referenceElapsed = reference->elapsedAtDistance(distanceMetres);
    if (!referenceElapsed)
        return std::nullopt;
    const auto referenceDuration = reference->duration();
    if (!referenceDuration)
        return std::nullopt;
    return LapDelta{elapsed, *referenceElapsed, *referenceDuration, distanceMetres};
}

bool isBetterDeltaReferenceLap(std::optional<microseconds> bestDuration, microseconds lapDuration, qint64 lapEndedAtMs,
                               bool eligible, std::optional<qint64> bestEndedAtMs)
{
    if (!eligible)
        return false;
    if (!bestDuration)
        return true;
    if (lapDuration < *bestDuration)
        return true;
    if (lapDuration > *bestDuration)
        return false;
    // On equal durations the best lap stays in place when its end time is unknown.
    return bestEndedAtMs && lapEndedAtMs < *bestEndedAtMs;
}

} // namespace quintrel
