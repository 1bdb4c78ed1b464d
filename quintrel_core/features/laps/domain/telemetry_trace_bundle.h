#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/smoothed_brake_estimate_series.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/laps/domain/telemetry_trace_series.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"

#include <optional>
#include <vector>

namespace quintrel {

class SessionChannels;

// Every trace of a session on the GPS playback axis: speed, throttle, brake, rpm, heart
// rate, the tyres and the CAN-bus channels, each present only when it has a point.
struct TelemetryTraceBundle {
    std::vector<TelemetryTraceSeries> series;

    static TelemetryTraceBundle build(const SessionCanBusChannelData &canBus, const CoastProfile &coastProfile,
                                      const SmoothedBrakeEstimateSeries &estimatedBrake, const GpsSampleList &gpsRows,
                                      const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                                      VehicleType vehicleType);
    // The points of the series that read the vehicle rows alone (driver demand, measured brake,
    // rpm) at the rows' own times, over the learned throttle range: made while the GPS rows are
    // still being read.
    struct VehiclePoints {
        std::vector<TelemetryTracePoint> throttle;
        std::vector<TelemetryTracePoint> brake;
        std::vector<TelemetryTracePoint> rpm;
    };
    static VehiclePoints vehiclePointsOf(const TelemetrySampleList &obdSamples, std::optional<double> idleThrottleFloorPercent,
                                         std::optional<double> wideOpenThrottleCeilingPercent);
    // The same over channels already resolved from these streams, with the GPS rows' playback
    // times: a caller that holds both skips resolving them a second time. vehicle: the points made
    // ahead from these vehicle rows and the channels' throttle range, taken over.
    static TelemetryTraceBundle buildOverChannels(const SessionCanBusChannelData &canBus, const SessionChannels &channels,
                                                  const std::vector<qint64> &gpsPlaybackMs, const GpsSampleList &gpsRows,
                                                  const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                                                  std::optional<VehiclePoints> vehicle = std::nullopt);
    TelemetryTraceBundle cutForWindow(qint64 startMs, qint64 endMs) const;
};

} // namespace quintrel
