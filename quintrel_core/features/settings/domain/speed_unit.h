#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

// kph and kmh are the same quantity and differ only in the suffix shown.
enum class SpeedUnit { mph, kph, kmh };

inline constexpr std::array<SpeedUnit, 3> kSpeedUnits = {SpeedUnit::mph, SpeedUnit::kph, SpeedUnit::kmh};

QString enumName(SpeedUnit unit);
// Stored as "mph" or "kph" plus the separate km/h flag; there is no stored text for kmh.
QString storageValue(SpeedUnit unit);
// "kph" gives kmh with the flag set and kph without; every other text, and none, gives mph.
SpeedUnit speedUnitFromStorageValue(const std::optional<QString> &text, bool usesKmh);

struct SpeedUnitFormatting {
    static double fromKph(SpeedUnit unit, double kph) { return unit == SpeedUnit::mph ? kph * 0.621371 : kph; }
    static QString displaySuffix(SpeedUnit unit);
    // Whole numbers; "--" without a speed.
    static QString formatSpeed(SpeedUnit unit, std::optional<double> kph);
    static QString formatSpeedWithUnit(SpeedUnit unit, std::optional<double> kph);
};

} // namespace quintrel
