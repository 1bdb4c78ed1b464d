#pragma once

#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"
#include "quintrel_core/features/settings/domain/pressure_unit.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/settings/domain/temperature_unit.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// A reading r in the source unit is r × scale + offset in the quantity's canonical unit
// (km/h, kPa, °C).
struct ChannelUnitResolution {
    VehicleQuantity quantity;
    double scale = 1;
    double offset = 0;
    bool operator==(const ChannelUnitResolution &) const = default;
};

// A unit text as devices write it ("Pressure: PSI", "°F", "degC"); a bare C, F or K counts as a
// temperature only with a temperature quantity word or channel name.
std::optional<ChannelUnitResolution> resolveChannelUnit(const QString &unit, const std::optional<QString> &channelName);
// Whether a channel name has a word starting with "temp" or "thermo" (OilTemp, ECUTemp, intake_temp_2).
bool channelNameNamesTemperature(const QString &channelName);

struct ChannelDisplayValue {
    QString unit;
    QString text;
    // "21°C", "1.25 bar", or the text alone without a unit.
    QString textWithUnit() const;
    bool operator==(const ChannelDisplayValue &) const = default;
};

// The user's speed, temperature and pressure units.
struct DisplayUnitPreferences {
    SpeedUnit speedUnit = SpeedUnit::kmh;
    TemperatureUnit temperatureUnit = TemperatureUnit::celsius;
    PressureUnit pressureUnit = PressureUnit::kpa;

    QString labelFor(VehicleQuantity quantity) const;
    int fractionDigitsFor(VehicleQuantity quantity) const;
    double fromCanonical(VehicleQuantity quantity, double value) const;
    std::optional<VehicleQuantity> quantityOf(const std::optional<QString> &unit, const std::optional<QString> &channelName) const;
    QString labelForSourceUnit(const std::optional<QString> &unit, const std::optional<QString> &channelName) const;
    // Recognised units are converted into the user's unit and written with the unit's decimals
    // (through decimals when given, e.g. in a language's own form); others go through the fallback.
    ChannelDisplayValue formatChannelValue(const std::optional<QString> &unit, const std::optional<QString> &channelName,
                                           const std::function<QString(double)> &fallback, double value,
                                           const std::function<QString(double, int)> &decimals = {}) const;

    bool operator==(const DisplayUnitPreferences &) const = default;
};

} // namespace quintrel
