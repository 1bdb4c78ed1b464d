#include "quintrel_core/features/session_import/domain/import_channel_target.h"

namespace quintrel {

namespace {

constexpr std::array<const char16_t *, kImportChannelTargetCount> kIds = {
    u"rpm",
    u"throttle_plate",
    u"accelerator_pedal",
    u"brake",
    u"engine_load",
    u"gear",
    u"coolant",
    u"mass_air_flow",
    u"timing_advance",
    u"heart_rate",
    u"oil_temperature",
    u"intake_air_temperature",
    u"ambient_air_temperature",
    u"manifold_pressure",
    u"boost_pressure",
    u"barometric_pressure",
    u"fuel_level",
    u"fuel_rate",
    u"battery_voltage",
    u"tyre_pressure_fl",
    u"tyre_pressure_fr",
    u"tyre_pressure_rl",
    u"tyre_pressure_rr",
    u"tyre_temperature_fl",
    u"tyre_temperature_fr",
    u"tyre_temperature_rl",
    u"tyre_temperature_rr",
};

} // namespace

QString importChannelTargetId(ImportChannelTarget target)
{
    return QString::fromUtf16(kIds[static_cast<size_t>(target)]);
}

} // namespace quintrel
