/*
 * Keeps the fixed description of each import target in one table and answers lookups by using the
 * enum value as the row index. The table is built on first use and lives until the program ends,
 * so references to its rows can be held. Range checks read the same rows, either through the row's
 * vehicle channel or through its own bounds.
 */
#include "quintrel_core/features/session_import/domain/import_channel_target.h"


#include <cmath>

namespace quintrel {

namespace {
using G = ImportChannelTargetGroup;
using V = CanonicalVehicleChannel;

// Rows must follow the order of ImportChannelTarget, since nothing but position links them. A
// missing row would still compile and leave a last entry with a null id. The sample fields come
// first, and the mapping code relies on that. Numeric bounds appear only in rows without a vehicle
// channel, such as fuel_rate with 0 to 500.
const std::array<ImportChannelTargetInfo, kImportChannelTargetCount> &table()
{
    const QString percent = QStringLiteral("%");
    const QString celsius = QStringLiteral("°C");
    const QString kpa = QStringLiteral("kPa");
    static const std::array<ImportChannelTargetInfo, kImportChannelTargetCount> targets{{
        {"rpm", "rpm", G::engine, true, V::rpm, {}, {}},
        {"throttle_plate", percent, G::engine, true, V::throttlePercent, {}, {}},
        {"accelerator_pedal", percent, G::driver, true, V::acceleratorPedalPercent, {}, {}},
        {"brake", percent, G::driver, true, V::brakePercent, {}, {}},
        {"engine_load", percent, G::engine, true, V::engineLoadPercent, {}, {}},
        {"gear", "", G::engine, true, V::gear, {}, {}},
        {"coolant", celsius, G::temperatures, true, V::coolantTemperatureCelsius, {}, {}},
        {"mass_air_flow", "g/s", G::engine, false, std::nullopt, 0.0, 1000.0},
        {"timing_advance", QStringLiteral("°"), G::engine, false, std::nullopt, -90.0, 90.0},
        {"heart_rate", "bpm", G::driver, false, std::nullopt, 25.0, 250.0},
        {"oil_temperature", celsius, G::temperatures, false, V::oilTemperatureCelsius, {}, {}},
        {"intake_air_temperature", celsius, G::temperatures, false, V::intakeAirTemperatureCelsius, {}, {}},
        {"ambient_air_temperature", celsius, G::temperatures, false, V::ambientAirTemperatureCelsius, {}, {}},
        {"manifold_pressure", kpa, G::pressures, false, V::manifoldAbsolutePressureKpa, {}, {}},
        {"boost_pressure", kpa, G::pressures, false, V::manifoldRelativePressureKpa, {}, {}},
        {"barometric_pressure", kpa, G::pressures, false, V::barometricPressureKpa, {}, {}},
        {"fuel_level", percent, G::fuelAndElectrical, false, V::fuelLevelPercent, {}, {}},
        {"fuel_rate", "l/h", G::fuelAndElectrical, false, std::nullopt, 0.0, 500.0},
        {"battery_voltage", "V", G::fuelAndElectrical, false, V::batteryVoltage, {}, {}},
        {"tyre_pressure_fl", kpa, G::tyres, false, V::tyrePressureFlKpa, {}, {}},
        {"tyre_pressure_fr", kpa, G::tyres, false, V::tyrePressureFrKpa, {}, {}},
        {"tyre_pressure_rl", kpa, G::tyres, false, V::tyrePressureRlKpa, {}, {}},
        {"tyre_pressure_rr", kpa, G::tyres, false, V::tyrePressureRrKpa, {}, {}},
        {"tyre_temperature_fl", celsius, G::tyres, false, V::tyreTemperatureFlCelsius, {}, {}},
        {"tyre_temperature_fr", celsius, G::tyres, false, V::tyreTemperatureFrCelsius, {}, {}},
        {"tyre_temperature_rl", celsius, G::tyres, false, V::tyreTemperatureRlCelsius, {}, {}},
        {"tyre_temperature_rr", celsius, G::tyres, false, V::tyreTemperatureRrCelsius, {}, {}},
    }};
    return targets;
}
} // namespace

// There is no bounds check: the argument must be a real enumerator, 0 to 26.
const ImportChannelTargetInfo &importChannelTargetInfo(ImportChannelTarget target)
{
    return table()[static_cast<size_t>(target)];
}

// The id is also the key under which a session's canonical series are looked up, so changing its
// text in the table changes what is found.
QString importChannelTargetId(ImportChannelTarget target)
{
    return QString::fromLatin1(importChannelTargetInfo(target).id);
}

// Casting 0 to 26 works only while the enumerators are consecutive and start at zero.
const std::array<ImportChannelTarget, kImportChannelTargetCount> &allImportChannelTargets()
{
    static const auto all = [] {
        std::array<ImportChannelTarget, kImportChannelTargetCount> out{};
        for (int i = 0; i < kImportChannelTargetCount; ++i)
            out[size_t(i)] = static_cast<ImportChannelTarget>(i);
        return out;
    }();
    return all;
}

bool isPlausibleForTarget(ImportChannelTarget target, double v)
{
    // NaN compares false with both bounds and would pass the checks below, so non-finite values
    // are refused first, for sample fields too.
    if (!std::isfinite(v))
        return false;
    const auto &info = importChannelTargetInfo(target);
    if (info.isSampleField)
        return true;
    if (info.vehicleChannel) {
        return isPlausibleReading(*info.vehicleChannel, v);
    }
    // Bounds are inclusive and an unset one does not limit: heartRate accepts 25.0 and 250.0 but
    // not 24.9.
    if (info.plausibleMin && v < *info.plausibleMin)
        return false;
    if (info.plausibleMax && v > *info.plausibleMax)
        return false;
    return true;
}

} // namespace quintrel
