#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

enum class TemperatureUnit { celsius, fahrenheit };

inline constexpr std::array<TemperatureUnit, 2> kTemperatureUnits
    = {TemperatureUnit::celsius, TemperatureUnit::fahrenheit};

// The name is the stored form.
QString enumName(TemperatureUnit unit);
// The unit whose name equals the text exactly (case-sensitive), or none.
std::optional<TemperatureUnit> temperatureUnitFromStorageValue(const std::optional<QString> &text);

struct TemperatureUnitFormatting {
    static double fromCelsius(TemperatureUnit unit, double celsius)
    {
        return unit == TemperatureUnit::fahrenheit ? celsius * 9 / 5 + 32 : celsius;
    }
};

} // namespace quintrel
