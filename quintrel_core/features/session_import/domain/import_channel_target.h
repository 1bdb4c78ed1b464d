#pragma once

#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

// Sections of the mapping dialog, in order.
enum class ImportChannelTargetGroup { engine, driver, temperatures, pressures, fuelAndElectrical, tyres };

// The 27 channels an import can fill; the order is used everywhere.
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

struct ImportChannelTargetInfo {
    const char *id;
    QString unit;
    ImportChannelTargetGroup group;
    bool isSampleField;
    std::optional<CanonicalVehicleChannel> vehicleChannel;
    std::optional<double> plausibleMin; // used only without a vehicle channel
    std::optional<double> plausibleMax;
};

const ImportChannelTargetInfo &importChannelTargetInfo(ImportChannelTarget target);
QString importChannelTargetId(ImportChannelTarget target);
const std::array<ImportChannelTarget, kImportChannelTargetCount> &allImportChannelTargets();

// Finite, and within the target's range unless it lives on the samples.
bool isPlausibleForTarget(ImportChannelTarget target, double value);

} // namespace quintrel
