#pragma once

#include <QtCore/QString>

#include <optional>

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

enum class VehicleQuantity { temperature, pressure, speed };

// A gauge pressure is measured against the atmosphere, an absolute one against vacuum.
enum class PressureReference { absolute, gauge };

// Arithmetic that brings a source unit onto a canonical unit.
enum class CanUnitConversion {
    none,
    mphToKph,
    metersPerSecondToKph,
    fahrenheitToCelsius,
    kelvinToCelsius,
    fractionToPercent,
    barToKpa,
    millibarToKpa,
    psiToKpa,
    megapascalToKpa,
    // The source reports a pressure as a percentage of its sensor's full scale; the values
    // stay as they are, so whoever maps such a channel must ask for the full scale.
    percentOfFullScale,
};

struct CanonicalVehicleChannelInfo {
    const char *id;
    const char *unit;
    double minPlausible;
    double maxPlausible;
};

const CanonicalVehicleChannelInfo &canonicalVehicleChannelInfo(CanonicalVehicleChannel channel);
QString canonicalVehicleChannelId(CanonicalVehicleChannel channel);
QString canonicalVehicleChannelUnit(CanonicalVehicleChannel channel);
// Within the inclusive range of believable readings.
bool isPlausibleReading(CanonicalVehicleChannel channel, double value);

inline constexpr int kCanUnitConversionCount = 11;

// The stable snake_case name of a conversion, as logs carry it.
QString canUnitConversionId(CanUnitConversion conversion);
bool requiresFullScale(CanUnitConversion conversion);
double applyCanUnitConversion(CanUnitConversion conversion, double value);

// Trimmed, lower-cased, after the first ":" only, without degree signs.
QString normalizeVehicleUnit(const QString &unit);

struct NamedPressureReference {
    QString base;
    PressureReference reference;
    bool operator==(const NamedPressureReference &) const = default;
};
// "psig", "bara", "kpaa": a pressure unit with a gauge or absolute suffix.
std::optional<NamedPressureReference> namedPressureReference(const QString &normalizedUnit);

// The conversion that brings readings in the source unit onto the channel's unit.
CanUnitConversion suggestConversionFor(CanonicalVehicleChannel channel, const QString &sourceUnit);

} // namespace quintrel
