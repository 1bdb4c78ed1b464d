/*
 * Converts speed units to and from stored text and formats speeds, given in km/h, as whole numbers
 * for display.
 */
#include "quintrel_core/features/settings/domain/speed_unit.h"

#include <cmath>

namespace quintrel {

// Not the stored form: "kmh" read back by speedUnitFromStorageValue would give mph.
QString enumName(SpeedUnit unit)
{
    switch (unit) {
    case SpeedUnit::mph:
        return QStringLiteral("mph");
    case SpeedUnit::kph:
        return QStringLiteral("kph");
    case SpeedUnit::kmh:
        return QStringLiteral("kmh");
    }
    return {};
}

QString storageValue(SpeedUnit unit) { return unit == SpeedUnit::mph ? QStringLiteral("mph") : QStringLiteral("kph"); }

SpeedUnit speedUnitFromStorageValue(const std::optional<QString> &text, bool usesKmh)
{
    if (text && *text == QLatin1String("kph"))
        return usesKmh ? SpeedUnit::kmh : SpeedUnit::kph;
    return SpeedUnit::mph;
}

QString SpeedUnitFormatting::displaySuffix(SpeedUnit unit)
{
    switch (unit) {
    case SpeedUnit::mph:
        return QStringLiteral("mph");
    case SpeedUnit::kph:
        return QStringLiteral("kph");
    case SpeedUnit::kmh:
        return QStringLiteral("km/h");
    }
    return {};
}

QString SpeedUnitFormatting::formatSpeed(SpeedUnit unit, std::optional<double> kph)
{
    // Infinity and NaN show the same placeholder as a missing speed.
    if (!kph || !std::isfinite(*kph))
        return QStringLiteral("--");
    // 100 km/h in mph is 62.1371 and shows as 62; -0.3 rounds to -0, which compares equal to 0
    // below.
    const double rounded = std::round(fromKph(unit, *kph));
    // Keeps "-0" out of the display for small negative noise.
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 0);
}

QString SpeedUnitFormatting::formatSpeedWithUnit(SpeedUnit unit, std::optional<double> kph)
{
    const QString number = formatSpeed(unit, kph);
    // The placeholder goes out without a unit suffix.
    if (number == QLatin1String("--"))
        return number;
    return number + u' ' + displaySuffix(unit);
}

} // namespace quintrel
