#pragma once

namespace quintrel {

enum class TemperatureUnit { celsius, fahrenheit };

struct TemperatureUnitFormatting {
    static double fromCelsius(TemperatureUnit unit, double celsius)
    {
        return unit == TemperatureUnit::fahrenheit ? celsius * 9 / 5 + 32 : celsius;
    }
};

} // namespace quintrel
