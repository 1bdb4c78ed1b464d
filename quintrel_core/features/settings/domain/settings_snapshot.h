#pragma once

#include "quintrel_core/features/settings/domain/pressure_unit.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/settings/domain/temperature_unit.h"
#include "quintrel_core/features/settings/domain/track_car.h"

#include <QtCore/QList>

#include <optional>

namespace quintrel {

// The unit and garage settings of one account, as its settings document holds them.
struct SettingsSnapshot {
    SpeedUnit speedUnit = SpeedUnit::mph;
    QList<TrackCar> garageCars;
    // None when the stored text named no unit.
    std::optional<TemperatureUnit> temperatureUnit;
    std::optional<PressureUnit> pressureUnit;

    bool operator==(const SettingsSnapshot &) const = default;
};

} // namespace quintrel
