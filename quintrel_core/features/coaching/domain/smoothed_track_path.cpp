/*
 * Looks up a smoothed path at a distance by wrapping it round the lap, halving down to the two
 * neighbouring points and interpolating between them.
 */
#include "quintrel_core/features/coaching/domain/smoothed_track_path.h"

#include <cmath>

namespace quintrel {

namespace {
double mod360(double d)
{
    double r = std::fmod(d, 360.0);
    if (r < 0)
        r += 360;
    // A tiny negative remainder plus 360 can round to 360 itself, which must read as 0.
    return r >= 360 ? 0 : r;
}
} // namespace

SmoothedTrackPathPoint SmoothedTrackPath::pointAt(double distance) const
{
    if (points.size() == 1)
        return points.front();
    if (lapLengthMetres > 0) {
        distance = std::fmod(distance, lapLengthMetres);
        if (distance < 0)
            distance += lapLengthMetres;
    }
    if (distance <= points.front().distance)
        return points.front();
    if (distance >= points.back().distance)
        return points.back();
    size_t lo = 0, hi = points.size() - 1;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (distance < points[mid].distance)
            hi = mid;
        else
            lo = mid;
    }
    const auto &a = points[lo];
    const auto &b = points[hi];
    const double span = b.distance - a.distance;
    const double f = span > 0 ? (distance - a.distance) / span : 0;
    // Turns the shorter way: 350 to 10 gives +20, and 10 to 350 gives 340, hence -20.
    double d = mod360(b.bearing - a.bearing);
    if (d > 180)
        d -= 360;
    return {distance, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, mod360(a.bearing + d * f)};
}

} // namespace quintrel
