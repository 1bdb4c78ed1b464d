#pragma once

#include <string>

namespace quintrel {

// Vehicle channels that raw records carry besides the canonical ones.
enum class PolledVehicleChannel {
    relativeThrottlePercent,
    massAirFlowGramsPerSecond,
    timingAdvanceDegrees,
};

inline constexpr int kPolledVehicleChannelCount = 3;

// "PolledVehicleChannel." followed by the value's name.
std::string toString(PolledVehicleChannel channel);

} // namespace quintrel
