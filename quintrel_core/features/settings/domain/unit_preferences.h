#pragma once

#include "quintrel_core/features/settings/domain/pressure_unit.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/settings/domain/temperature_unit.h"

#include <QCoro/QCoroTask>

namespace quintrel {

// Where display units come from. Every load gives a usable unit: absent or unrecognised
// data gives the default (mph, kPa, °C).
class UnitPreferences {
public:
    virtual ~UnitPreferences() = default;

    virtual QCoro::Task<SpeedUnit> loadSpeedUnit() = 0;
    virtual QCoro::Task<PressureUnit> loadPressureUnit() = 0;
    virtual QCoro::Task<TemperatureUnit> loadTemperatureUnit() = 0;
};

} // namespace quintrel
