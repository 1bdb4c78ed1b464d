#pragma once

namespace quintrel {

// The fixed engine and vehicle channels every source maps onto.
enum class CanonicalVehicleChannel {
    rpm,
    speedKph,
    throttlePercent,
    acceleratorPedalPercent,
    brakePercent,
    coolantTemperatureCelsius,
    oilTemperatureCelsius,
    intakeAirTemperatureCelsius,
    ambientAirTemperatureCelsius,
    batteryVoltage,
    engineLoadPercent,
    fuelLevelPercent,
    manifoldAbsolutePressureKpa,
    manifoldRelativePressureKpa,
    barometricPressureKpa,
    tyrePressureFlKpa,
    tyrePressureFrKpa,
    tyrePressureRlKpa,
    tyrePressureRrKpa,
    tyreTemperatureFlCelsius,
    tyreTemperatureFrCelsius,
    tyreTemperatureRlCelsius,
    tyreTemperatureRrCelsius,
    gear,
};

inline constexpr int kCanonicalVehicleChannelCount = 24;

} // namespace quintrel
