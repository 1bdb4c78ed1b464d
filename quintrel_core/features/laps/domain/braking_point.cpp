/*
 * Scans the window twice, first for its top speed and then for the farthest sample close to that
 * speed.
 */
#include "quintrel_core/features/laps/domain/braking_point.h"

#include <algorithm>

namespace quintrel {

std::optional<double> brakingPointMetres(const std::vector<DistanceSpeedSample> &profile, double windowStart, double windowEnd)
{
    double peak = 0;
    int count = 0;
    for (const auto &s : profile) {
        if (s.distanceMetres < windowStart || s.distanceMetres > windowEnd)
            continue;
        ++count;
        peak = std::max(peak, s.speed);
    }
    // At least three samples and some movement are needed.
    if (count <= 2 || peak <= 0)
        return std::nullopt;
    std::optional<double> point;
    for (const auto &s : profile) {
        // With a peak of 200, a sample at 197 counts and one at 195 doesn't. Taking the maximum
        // makes sample order irrelevant.
        if (s.distanceMetres >= windowStart && s.distanceMetres <= windowEnd && s.speed >= 0.98 * peak)
            point = point ? std::max(*point, s.distanceMetres) : s.distanceMetres;
    }
    return point;
}

} // namespace quintrel
