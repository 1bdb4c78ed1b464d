#pragma once

namespace quintrel {

enum class SpeedUnit { mph, kph, kmh };

struct SpeedUnitFormatting {
    static double fromKph(SpeedUnit unit, double kph) { return unit == SpeedUnit::mph ? kph * 0.621371 : kph; }
};

} // namespace quintrel
