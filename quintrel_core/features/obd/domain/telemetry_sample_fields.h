/*
 * Keeps the channel names and their numbers in two macro lists, from which the enums here, the
 * record's member arrays and the sample's named getters are generated. The two lists are numbered
 * separately, so 0 is throttlePositionPercent among the reals and speedKph among the integers.
 */
#pragma once

// The channel fields of a vehicle sample, in table column order.
#define QUINTREL_OBD_REAL_FIELDS(X) \
    X(throttlePositionPercent, 0) \
    X(acceleratorPedalPositionPercent, 1) \
    X(relativeThrottlePositionPercent, 2) \
    X(brakePositionPercent, 3) \
    X(batteryVoltage, 4) \
    X(engineLoadPercent, 5) \
    X(fuelLevelPercent, 6) \
    X(fuelRateLitresPerHour, 7) \
    X(reportedManifoldRelativePressureKpa, 8) \
    X(barometricPressureKpa, 9) \
    X(massAirFlowGramsPerSecond, 10) \
    X(timingAdvanceDegrees, 11) \
    X(tyrePressureFlKpa, 12) \
    X(tyrePressureFrKpa, 13) \
    X(tyrePressureRlKpa, 14) \
    X(tyrePressureRrKpa, 15) \
    X(tyreTemperatureFlCelsius, 16) \
    X(tyreTemperatureFrCelsius, 17) \
    X(tyreTemperatureRlCelsius, 18) \
    X(tyreTemperatureRrCelsius, 19)

#define QUINTREL_OBD_INT_FIELDS(X) \
    X(speedKph, 0) \
    X(rpm, 1) \
    X(coolantTemperatureCelsius, 2) \
    X(intakeAirTemperatureCelsius, 3) \
    X(ambientAirTemperatureCelsius, 4) \
    X(oilTemperatureCelsius, 5) \
    X(manifoldAbsolutePressureKpa, 6) \
    X(selectedGear, 7)

namespace quintrel {

// Takes the enum values from the written index, whereas the member arrays go by position, so both
// must count up from 0 together.
#define QUINTREL_ENUM_ENTRY(name, index) name = index,
enum class ObdRealField { QUINTREL_OBD_REAL_FIELDS(QUINTREL_ENUM_ENTRY) };
enum class ObdIntField { QUINTREL_OBD_INT_FIELDS(QUINTREL_ENUM_ENTRY) };
#undef QUINTREL_ENUM_ENTRY

// Written by hand and used as loop bounds and array sizes; each must grow with its list.
inline constexpr int kObdRealFieldCount = 20;
inline constexpr int kObdIntFieldCount = 8;

} // namespace quintrel
