#pragma once

#include <QtCore/QString>

#include <array>

namespace quintrel {

// The canonical channels an import column can be mapped to. The order is used everywhere
// (plans, outputs, the mapping dialog).
enum class ImportChannelTarget {
    rpm,
    throttlePlate,
    acceleratorPedal,
    brake,
    engineLoad,
    gear,
    coolant,
    massAirFlow,
    timingAdvance,
    heartRate,
    oilTemperature,
    intakeAirTemperature,
    ambientAirTemperature,
    manifoldPressure,
    boostPressure,
    barometricPressure,
    fuelLevel,
    fuelRate,
    batteryVoltage,
    tyrePressureFl,
    tyrePressureFr,
    tyrePressureRl,
    tyrePressureRr,
    tyreTemperatureFl,
    tyreTemperatureFr,
    tyreTemperatureRl,
    tyreTemperatureRr,
};

inline constexpr int kImportChannelTargetCount = 27;

// The stable id: the name of the target's canonical series and its source-label key.
QString importChannelTargetId(ImportChannelTarget target);

} // namespace quintrel
