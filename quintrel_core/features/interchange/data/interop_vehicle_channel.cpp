/*
 * Defines the fixed list of vehicle channels and picks out those a recording has data for. Each
 * table row pairs its names and decimals with a function pointer that reads one optional double
 * from a telemetry sample, so a writer can loop over rows without knowing the getters. The table
 * is built once and then shared; the presence filter runs the rows' readers over the samples and
 * returns pointers into that table, in table order.
 */
#include "quintrel_core/features/interchange/data/interop_vehicle_channel.h"

#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"

namespace quintrel {

namespace {

// Converts a reading of whatever numeric type to double so that all rows share one reader
// signature. An empty optional stays empty, which keeps a missing reading distinct from a real 0.
template <typename T>
std::optional<double> asReal(const std::optional<T> &value)
{
    if (!value)
        return std::nullopt;
    return static_cast<double>(*value);
}

// Expands to a lambda without captures, because only such a lambda converts to the plain function
// pointer that a row stores. The argument must be the bare name of a getter returning an optional.
#define QUINTREL_READ(getter) [](const SessionTelemetrySample &s) { return asReal(s.getter()); }

std::vector<InteropVehicleChannel> buildTable()
{
    auto row = [](const char *key, const char *unit, const char *vbo, const char *csv,
                  std::optional<double> (*read)(const SessionTelemetrySample &), int decimals) {
        return InteropVehicleChannel{QString::fromUtf8(key), QString::fromUtf8(unit), QString::fromUtf8(vbo),
                                     QString::fromUtf8(csv), read, decimals};
    };
    // The order of the rows becomes the order of the exported columns, so moving a row moves its
    // column.
    return {
        row("accelerator_pos", "%", "AcceleratorPosition(%)", "Accelerator", QUINTREL_READ(acceleratorPedalPositionPercent), 2),
        row("ambient_temp", "C", "AmbientTemp(C)", "Ambient Temp (C)", QUINTREL_READ(ambientAirTemperatureCelsius), 0),
        row("barometric_pressure", "kPa", "BarometricPressure(kPa)", "Baro (kPa)", QUINTREL_READ(barometricPressureKpa), 1),
        row("battery_voltage", "V", "BatteryVoltage(V)", "Battery (V)", QUINTREL_READ(batteryVoltage), 2),
        row("brake_pos", "%", "BrakePosition(%)", "Brake", QUINTREL_READ(brakePositionPercent), 2),
        row("coolant_temp", "C", "CoolantTemp(C)", "Coolant Temp (C)", QUINTREL_READ(coolantTemperatureCelsius), 0),
        row("engine_load", "%", "EngineLoad(%)", "Engine Load", QUINTREL_READ(engineLoadPercent), 2),
        row("fuel_level", "%", "FuelLevel(%)", "Fuel Level", QUINTREL_READ(fuelLevelPercent), 2),
        row("fuel_rate", "l/h", "FuelRate(l/h)", "Fuel Rate (l/h)", QUINTREL_READ(fuelRateLitresPerHour), 2),
        row("gear", "", "Gear", "Gear", QUINTREL_READ(selectedGear), 0),
        row("intake_temp", "C", "IntakeTemp(C)", "Intake Temp (C)", QUINTREL_READ(intakeAirTemperatureCelsius), 0),
        row("maf", "g/s", "MassAirFlow(g/s)", "MAF (g/s)", QUINTREL_READ(massAirFlowGramsPerSecond), 2),
        row("manifold_pressure", "kPa", "ManifoldPressure(kPa)", "MAP (kPa)", QUINTREL_READ(manifoldAbsolutePressureKpa), 0),
        row("manifold_relative_pressure", "kPa", "ManifoldRelativePressure(kPa)", "Boost (kPa)",
            [](const SessionTelemetrySample &s) {
                // Unlike the other rows, this one is worked out from three readings, so whether
                // the column has a value depends on what the resolver returns and not on a single
                // getter.
                return resolveManifoldRelativePressureKpa(s.manifoldAbsolutePressureKpa(), s.barometricPressureKpa(),
                                                          s.reportedManifoldRelativePressureKpa());
            },
            1),
        row("oil_temp", "C", "OilTemp(C)", "Oil Temp (C)", QUINTREL_READ(oilTemperatureCelsius), 0),
        row("rpm", "rpm", "EngineSpeed(RPM)", "RPM", QUINTREL_READ(rpm), 0),
        row("throttle_pos", "%", "ThrottlePosition(%)", "Throttle", QUINTREL_READ(throttlePositionPercent), 2),
        row("throttle_rel_pos", "%", "RelativeThrottlePosition(%)", "Throttle Relative",
            QUINTREL_READ(relativeThrottlePositionPercent), 2),
        row("timing_advance", "deg", "TimingAdvance(deg)", "Timing Advance (deg)", QUINTREL_READ(timingAdvanceDegrees), 2),
        row("tyre_pressure_fl", "kPa", "TyrePressureFL(kPa)", "Tyre Pressure FL (kPa)", QUINTREL_READ(tyrePressureFlKpa), 1),
        row("tyre_pressure_fr", "kPa", "TyrePressureFR(kPa)", "Tyre Pressure FR (kPa)", QUINTREL_READ(tyrePressureFrKpa), 1),
        row("tyre_pressure_rl", "kPa", "TyrePressureRL(kPa)", "Tyre Pressure RL (kPa)", QUINTREL_READ(tyrePressureRlKpa), 1),
        row("tyre_pressure_rr", "kPa", "TyrePressureRR(kPa)", "Tyre Pressure RR (kPa)", QUINTREL_READ(tyrePressureRrKpa), 1),
        row("tyre_temp_fl", "C", "TyreTempFL(C)", "Tyre Temp FL (C)", QUINTREL_READ(tyreTemperatureFlCelsius), 1),
        row("tyre_temp_fr", "C", "TyreTempFR(C)", "Tyre Temp FR (C)", QUINTREL_READ(tyreTemperatureFrCelsius), 1),
        row("tyre_temp_rl", "C", "TyreTempRL(C)", "Tyre Temp RL (C)", QUINTREL_READ(tyreTemperatureRlCelsius), 1),
        row("tyre_temp_rr", "C", "TyreTempRR(C)", "Tyre Temp RR (C)", QUINTREL_READ(tyreTemperatureRrCelsius), 1),
    };
}

#undef QUINTREL_READ

} // namespace

const std::vector<InteropVehicleChannel> &interopVehicleChannels()
{
    // Initialised on the first call, which C++ guarantees happens once even with several threads.
    // The table is never changed afterwards, so pointers to its rows stay valid until the program
    // ends.
    static const std::vector<InteropVehicleChannel> table = buildTable();
    return table;
}

std::vector<const InteropVehicleChannel *> presentVehicleChannels(const TelemetrySampleList &samples)
{
    std::vector<const InteropVehicleChannel *> present;
    for (const auto &channel : interopVehicleChannels()) {
        for (int i = 0; i < samples.size(); ++i) {
            // Tests whether the optional holds a value, not whether the value is non-zero, so a
            // channel that only ever reads 0 still counts as present. One hit is enough, hence the
            // break.
            if (channel.read(samples[i])) {
                present.push_back(&channel);
                break;
            }
        }
    }
    return present;
}

} // namespace quintrel
