#pragma once

#include <optional>
#include <vector>

namespace quintrel {

struct DistanceSpeedSample {
    double distanceMetres = 0;
    double speed = 0;
    bool operator==(const DistanceSpeedSample &) const = default;
};

// The last point of a window still within 2% of the window's top speed: where braking begins.
std::optional<double> brakingPointMetres(const std::vector<DistanceSpeedSample> &profile, double windowStart, double windowEnd);

} // namespace quintrel
