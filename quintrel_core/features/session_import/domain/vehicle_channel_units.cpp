/*
 * Ties a logged unit text to the fixed unit that a canonical vehicle channel is stored in, and
 * converts single readings into that unit. suggestConversionFor cleans the text, asks
 * vehicleChannelUnits for the channel's unit and picks a conversion from the pair;
 * applyCanUnitConversion does the arithmetic later, one value at a time. The unit strings in the
 * table double as keys for that choice, so changing one there without its comparison makes the
 * suggestion fall through to none.
 */
#include "quintrel_core/features/session_import/domain/vehicle_channel_units.h"

#include <QtCore/QStringList>

namespace quintrel {

bool canUnitConversionNeedsScale(CanUnitConversion conversion)
{
    return conversion == CanUnitConversion::percentOfFullScale;
}

double applyCanUnitConversion(CanUnitConversion conversion, double v)
{
    switch (conversion) {
    case CanUnitConversion::none: return v;
    case CanUnitConversion::mphToKph: return v * 1.609344;
    case CanUnitConversion::metersPerSecondToKph: return v * 3.6;
    // v is a double, so 5 / 9 is not an integer division here: 212 becomes 180 * 5 / 9 = 100.
    case CanUnitConversion::fahrenheitToCelsius: return (v - 32) * 5 / 9;
    case CanUnitConversion::kelvinToCelsius: return v - 273.15;
    case CanUnitConversion::barToKpa: return v * 100;
    case CanUnitConversion::fractionToPercent: return v * 100;
    case CanUnitConversion::millibarToKpa: return v * 0.1;
    case CanUnitConversion::psiToKpa: return v * 6.894757293168361;
    case CanUnitConversion::megapascalToKpa: return v * 1000;
    // The factor depends on the sensor's full scale, which is not passed in, so the reading comes
    // back unchanged. canUnitConversionNeedsScale lets a caller tell this case from a real
    // conversion.
    case CanUnitConversion::percentOfFullScale: return v;
    }
    return v;
}

VehicleChannelUnits vehicleChannelUnits(CanonicalVehicleChannel channel)
{
    using C = CanonicalVehicleChannel;
    const QString celsius = QStringLiteral("°C");
    switch (channel) {
    case C::rpm: return {"rpm", 0, 20000};
    case C::speedKph: return {"km/h", 0, 500};
    case C::throttlePercent:
    case C::acceleratorPedalPercent:
    case C::brakePercent:
    case C::engineLoadPercent:
    case C::fuelLevelPercent: return {"%", 0, 100};
    case C::coolantTemperatureCelsius: return {celsius, -40, 150};
    case C::oilTemperatureCelsius: return {celsius, -40, 200};
    case C::intakeAirTemperatureCelsius: return {celsius, -40, 120};
    case C::ambientAirTemperatureCelsius: return {celsius, -50, 60};
    case C::batteryVoltage: return {"V", 0, 30};
    case C::manifoldAbsolutePressureKpa: return {"kPa", 0, 400};
    // Relative pressure is measured against the surrounding air, so its range reaches below zero,
    // unlike the absolute range above.
    case C::manifoldRelativePressureKpa: return {"kPa", -100, 300};
    case C::barometricPressureKpa: return {"kPa", 50, 120};
    case C::tyrePressureFlKpa:
    case C::tyrePressureFrKpa:
    case C::tyrePressureRlKpa:
    case C::tyrePressureRrKpa: return {"kPa", 0, 600};
    case C::tyreTemperatureFlCelsius:
    case C::tyreTemperatureFrCelsius:
    case C::tyreTemperatureRlCelsius:
    case C::tyreTemperatureRrCelsius: return {celsius, -40, 200};
    case C::gear: return {"", 0, 10};
    }
    return {};
}

CanUnitConversion suggestConversionFor(CanonicalVehicleChannel channel, const QString &unitText)
{
    using K = CanUnitConversion;
    QString unit = unitText.trimmed().toLower();
    // Keeps what follows the first colon, so "x:PSI" is compared as "psi". A text that ends in the
    // colon leaves an empty unit, which matches no conversion.
    if (const qsizetype colon = unit.indexOf(QLatin1Char(':')); colon >= 0)
        unit = unit.sliced(colon + 1);
    // Without its degree sign "°F" becomes "f". The second trim is needed because dropping the
    // prefix or the sign can expose spaces, as in "x: ° F".
    unit = unit.remove(QChar(0x00B0)).trimmed();
    const QString channelUnit = vehicleChannelUnits(channel).unit;
    if (channelUnit == QLatin1String("km/h")) {
        if (unit == QLatin1String("mph"))
            return K::mphToKph;
        if (unit == QLatin1String("m/s") || unit == QLatin1String("mps"))
            return K::metersPerSecondToKph;
        return K::none;
    }
    if (channelUnit == QStringLiteral("°C")) {
        if (unit == QLatin1String("f") || unit == QLatin1String("degf") || unit == QLatin1String("deg f")
            || unit == QLatin1String("fahrenheit"))
            return K::fahrenheitToCelsius;
        if (unit == QLatin1String("k") || unit == QLatin1String("kelvin"))
            return K::kelvinToCelsius;
        return K::none;
    }
    if (channelUnit == QLatin1String("kPa")) {
        static const QStringList referenced{"psi", "bar", "kpa"};
        // A final g or a counts as a gauge or absolute mark when psi, bar or kpa is left without
        // it: "psig" gives "psi". Plain "kpa" is not cut, as its a belongs to the unit.
        if (unit.size() > 3 && (unit.endsWith(QLatin1Char('g')) || unit.endsWith(QLatin1Char('a')))
            && referenced.contains(unit.first(unit.size() - 1))) {
            const bool gauge = unit.endsWith(QLatin1Char('g'));
            const bool wantsGauge = channel == CanonicalVehicleChannel::manifoldRelativePressureKpa;
            const bool wantsAbsolute = channel == CanonicalVehicleChannel::manifoldAbsolutePressureKpa
                || channel == CanonicalVehicleChannel::barometricPressureKpa;
            // Gauge and absolute readings differ by the air pressure, an offset that no factor can
            // supply. "barg" on the absolute manifold channel therefore gets none, while "bara" is
            // cut to "bar" and converted.
            if ((gauge && !wantsGauge) || (!gauge && !wantsAbsolute))
                return K::none;
            unit = unit.first(unit.size() - 1);
        }
        if (unit == QLatin1String("bar"))
            return K::barToKpa;
        if (unit == QLatin1String("mbar") || unit == QLatin1String("hpa"))
            return K::millibarToKpa;
        if (unit == QLatin1String("psi"))
            return K::psiToKpa;
        if (unit == QLatin1String("mpa"))
            return K::megapascalToKpa;
        return K::none;
    }
    if (channelUnit == QLatin1String("%")) {
        static const QStringList pressures{"bar", "mbar", "kpa", "psi", "mpa"};
        // A pressure logged for a percent channel can be expressed in percent only against the
        // sensor's full scale, so it gets the flagged conversion.
        if (pressures.contains(unit))
            return K::percentOfFullScale;
        if (unit == QLatin1String("ratio") || unit == QLatin1String("fraction"))
            return K::fractionToPercent;
        return K::none;
    }
    return K::none;
}

} // namespace quintrel
