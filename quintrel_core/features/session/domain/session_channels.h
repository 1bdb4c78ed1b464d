#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"
#include "quintrel_core/features/gps/domain/smoothed_brake_estimate_series.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_channel.h"
#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// What a session window inherits from its session's channels.
struct SessionWindowChannelFacts {
    bool brakeIsMeasured = false;
    bool gearIsSynthetic = false;
    std::optional<double> idleThrottleFloorPercent;
    bool throttleIsEstimated = true;
    std::optional<double> wideOpenThrottleCeilingPercent;
};

// The derived channels of one session or session window: driver demand scaling, measured or
// estimated brake, heart rate and, computed on first request, the slip angle.
class SessionChannels {
public:
    using RowTime = std::function<qint64(const SessionGpsSample &, int)>;

    // vehicleFacts: what learnVehicleFacts found in these very vehicle rows, when it ran ahead.
    static SessionChannels resolve(const RowTime &rowTime, const CoastProfile &coastProfile, const GpsSampleList &gpsSamples,
                                   const TelemetrySampleList &obdSamples, VehicleType vehicleType,
                                   const std::vector<qint64> &heartRateSampleElapsedMs = {},
                                   const std::optional<SessionWindowChannelFacts> &vehicleFacts = std::nullopt);
    // resolve over every GPS row's time, given as one row of times.
    static SessionChannels resolveAtRowTimes(std::vector<qint64> gpsRowTimesMs, const CoastProfile &coastProfile,
                                             const GpsSampleList &gpsSamples, const TelemetrySampleList &obdSamples,
                                             VehicleType vehicleType, const std::vector<qint64> &heartRateSampleElapsedMs,
                                             const std::optional<SessionWindowChannelFacts> &vehicleFacts);
    // The facts of the vehicle rows alone (demand scaling, estimated throttle, measured brake):
    // they read no GPS row, so they can be learned while the GPS rows are still being read.
    static SessionWindowChannelFacts learnVehicleFacts(const TelemetrySampleList &obdSamples);
    static SessionChannels resolveWithBrakeSeries(SmoothedBrakeEstimateSeries brakeSeries, const CoastProfile &coastProfile,
                                                  const GpsSampleList &gpsSamples, const std::vector<qint64> &heartRateSampleElapsedMs,
                                                  const TelemetrySampleList &obdSamples, VehicleType vehicleType);
    static SessionChannels ofSessionWindow(SmoothedBrakeEstimateSeries brakeSeries, const GpsSampleList &gpsSamples,
                                           const std::vector<qint64> &heartRateSampleElapsedMs, const SessionWindowChannelFacts &facts,
                                           std::optional<SessionSlipAngle> slipAngle, const TelemetrySampleList &obdSamples);
    static std::optional<HeartRateChannel> resolveHeartRate(const std::vector<qint64> &elapsedMs);
    static std::optional<double> manifoldRelativePressureKpaFor(const SessionTelemetrySample &sample);

    bool throttleIsEstimated() const { return throttleIsEstimated_; }
    bool brakeIsMeasured() const { return brakeIsMeasured_; }
    bool gearIsSynthetic() const { return false; }
    const TelemetrySampleList &obdSamples() const { return obdSamples_; }
    const GpsSampleList &gpsSamples() const { return gpsSamples_; }
    const std::optional<HeartRateChannel> &heartRateChannel() const { return heartRateChannel_; }
    std::optional<double> idleThrottleFloorPercent() const { return idleFloor_; }
    std::optional<double> wideOpenThrottleCeilingPercent() const { return wideOpenCeiling_; }
    // Estimated from the GPS rows on first read (once; copies share it): where the vehicle
    // measures its brake, a load may never need it.
    const SmoothedBrakeEstimateSeries &brakeSeries() const;

    std::optional<DriverDemand> driverDemandFor(const SessionTelemetrySample &sample) const;
    std::optional<std::chrono::milliseconds> heartRateHoldWindow() const;
    // Resolved on first read (and logged once); copies of a catalogue share it.
    const std::optional<SessionSlipAngle> &slipAngle() const;

private:
    struct SlipState;
    struct BrakeState;
    explicit SessionChannels(SmoothedBrakeEstimateSeries brakeSeries);
    explicit SessionChannels(std::function<SmoothedBrakeEstimateSeries()> estimateBrake);
    void adoptVehicleFacts(const SessionWindowChannelFacts &facts);

    bool throttleIsEstimated_ = true;
    bool brakeIsMeasured_ = false;
    TelemetrySampleList obdSamples_;
    std::optional<HeartRateChannel> heartRateChannel_;
    std::optional<double> idleFloor_;
    std::optional<double> wideOpenCeiling_;
    std::shared_ptr<BrakeState> brake_;
    GpsSampleList gpsSamples_;
    std::shared_ptr<SlipState> slip_;
};

} // namespace quintrel
