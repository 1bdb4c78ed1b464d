/*
 * Turns temperature units into their stored names and back, with one function supplying the names
 * for both directions.
 */
#include "quintrel_core/features/settings/domain/temperature_unit.h"

namespace quintrel {

QString enumName(TemperatureUnit unit)
{
    switch (unit) {
    case TemperatureUnit::celsius:
        return QStringLiteral("celsius");
    case TemperatureUnit::fahrenheit:
        return QStringLiteral("fahrenheit");
    }
    return {};
}

std::optional<TemperatureUnit> temperatureUnitFromStorageValue(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Comparing against enumName keeps reading in step with writing; "Celsius" matches neither
    // name and gives none.
    for (TemperatureUnit unit : kTemperatureUnits) {
        if (enumName(unit) == *text)
            return unit;
    }
    return std::nullopt;
}

} // namespace quintrel
