#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"
#include "quintrel_core/features/obd/domain/display_unit_preferences.h"
#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_channels.h"
#include "quintrel_core/features/session_playback/domain/lazy_value.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class TimerService;

class SessionOverlayChannelReader;
struct SessionRecordingSummary;

// Facts of a window cut out of a longer recording, with those of the whole recording.
struct SessionWindowFacts {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    SessionWindowChannelFacts channelCalibration;
    std::optional<SessionSlipAngle> slipAngle;
    std::optional<double> topSpeedKph;
    bool hasThrottlePlateSamples = false;
    qint64 sampleDurationMs = 0;
    qint64 sampleStartMs = 0;
    TelemetryTraceBundle traces;
};

// One window of a recording: row-range slices of its tables and the whole recording's facts.
struct SessionRecordingWindow {
    GpsSampleList gpsSamples;
    TelemetrySampleList obdSamples;
    HeartRateSampleList heartRateSamples;
    std::optional<SessionGpsBrakeEstimate> gpsBrakeEstimate;
    SessionCanBusChannelData canBusChannels;
    std::optional<GpsSpeedAlignmentReport> gpsSpeedAlignment;
    std::optional<GpsDeliveryLagMeasurement> gpsDeliveryLag;
    SessionWindowFacts facts;
};

class SessionPlaybackData;
using SessionPlaybackDataPtr = std::shared_ptr<const SessionPlaybackData>;

struct SessionPlaybackRecordingOptions {
    std::optional<DisplayUnitPreferences> displayUnits;
    std::optional<SessionGpsBrakeEstimate> gpsBrakeEstimate;
    std::optional<QString> obdLogSurface;
    SpeedUnit speedUnit = SpeedUnit::mph;
    std::optional<QString> videoFilePath;
    std::vector<SessionVideoSegment> videoSegments;
};

// The time-indexed samples of one session (or window) as playback, analysis and export read
// them. Immutable: what it derives is computed once on first read and shared as
// shared_ptr<const>. Lookups are binary searches on whole milliseconds; neighbouring samples
// more than 600 ms apart are never interpolated.
class SessionPlaybackData {
public:
    struct Inputs {
        GpsSampleList gpsSamples;
        std::optional<SessionGpsBrakeEstimate> gpsBrakeEstimate;
        TelemetrySampleList obdSamples;
        HeartRateSampleList heartRateSamples;
        std::vector<SessionVideoSegment> videoSegments;
        std::optional<QString> videoFilePath;
        SpeedUnit speedUnit = SpeedUnit::mph;
        std::optional<DisplayUnitPreferences> displayUnits;
        CoastProfile coastProfile;
        VehicleType vehicleType = VehicleType::car;
        bool isSyntheticGearCalibrating = false;
        SessionCanBusChannelData canBusChannels;
        std::optional<GpsSpeedAlignmentReport> gpsSpeedAlignment;
        std::optional<SessionWindowFacts> sessionWindow;
        // The facts of these vehicle rows, learned ahead (SessionChannels::learnVehicleFacts).
        std::optional<SessionWindowChannelFacts> vehicleFacts;
    };

    // The six vehicle channels resolved on their own readings, in index order.
    enum class ResolvedChannel { speedKph, rpm, throttlePosition, acceleratorPedalPosition, relativeThrottlePosition, brakePosition };
    static constexpr int kResolvedChannelCount = 6;
    // The vehicle samples that carry one channel, in sample order.
    struct ChannelReadings {
        std::vector<std::int32_t> rows;
        std::vector<qint64> timesMs;
        std::vector<double> values;
    };

    explicit SessionPlaybackData(Inputs inputs);
    SessionPlaybackData(const SessionPlaybackData &) = delete;
    SessionPlaybackData &operator=(const SessionPlaybackData &) = delete;

    static SessionPlaybackDataPtr make(Inputs inputs) { return std::make_shared<const SessionPlaybackData>(std::move(inputs)); }

    using RecordingOptions = SessionPlaybackRecordingOptions;
    // Vehicle rows go through the recorded-sample processing first.
    static SessionPlaybackDataPtr fromRecording(SessionCanBusChannelData canBusChannels, GpsSampleList gpsSamples,
                                                HeartRateSampleList heartRateSamples, const TelemetrySampleList &rawObdSamples,
                                                const SessionRecordingSummary &summary, const RecordingOptions &options = {});
    // The vehicle rows after the recorded-sample processing, with their channel facts: they read
    // no GPS row, so they are made while the GPS rows are still being read.
    struct ProcessedVehicleRows {
        TelemetrySampleList samples;
        SessionWindowChannelFacts facts;
    };
    static ProcessedVehicleRows processRecordedVehicleRows(const TelemetrySampleList &rawObdSamples,
                                                           const SessionRecordingSummary &summary,
                                                           const std::optional<QString> &obdLogSurface = std::nullopt);
    // fromRecording over vehicle rows processed ahead.
    static SessionPlaybackDataPtr fromProcessedRecording(SessionCanBusChannelData canBusChannels, GpsSampleList gpsSamples,
                                                         HeartRateSampleList heartRateSamples, ProcessedVehicleRows vehicle,
                                                         const SessionRecordingSummary &summary, const RecordingOptions &options = {});
    // The same for callers on the UI loop: the vehicle rows are processed in slices that yield
    // in between, their log lines under the options' surface.
    static QCoro::Task<SessionPlaybackDataPtr> fromRecordingInSlices(SessionCanBusChannelData canBusChannels,
        GpsSampleList gpsSamples, HeartRateSampleList heartRateSamples, TelemetrySampleList rawObdSamples,
        SessionRecordingSummary summary, RecordingOptions options, const Clock &clock, TimerService &timers);
    static SessionPlaybackDataPtr fromRecordingWindow(const DisplayUnitPreferences &displayUnits,
                                                      const SessionRecordingSummary &summary, SpeedUnit speedUnit,
                                                      const SessionRecordingWindow &window);

    const GpsSampleList &gpsSamples() const { return m_in.gpsSamples; }
    const std::optional<GpsSpeedAlignmentReport> &gpsSpeedAlignment() const { return m_in.gpsSpeedAlignment; }
    const std::optional<SessionGpsBrakeEstimate> &gpsBrakeEstimate() const { return m_in.gpsBrakeEstimate; }
    const TelemetrySampleList &obdSamples() const { return m_in.obdSamples; }
    const HeartRateSampleList &heartRateSamples() const { return m_in.heartRateSamples; }
    const std::vector<SessionVideoSegment> &videoSegments() const { return m_in.videoSegments; }
    const std::optional<QString> &videoFilePath() const { return m_in.videoFilePath; }
    SpeedUnit speedUnit() const { return m_in.speedUnit; }
    const DisplayUnitPreferences &displayUnits() const { return *m_in.displayUnits; }
    const CoastProfile &coastProfile() const { return m_in.coastProfile; }
    VehicleType vehicleType() const { return m_in.vehicleType; }
    bool isSyntheticGearCalibrating() const { return m_in.isSyntheticGearCalibrating; }
    const SessionCanBusChannelData &canBusChannels() const { return m_in.canBusChannels; }
    const std::optional<SessionWindowFacts> &sessionWindow() const { return m_in.sessionWindow; }
    // The rows with a position, picked on first read (only routes and maps read them).
    const GpsSampleList &positionedGpsSamples() const;

    std::optional<SessionGpsSample> gpsAt(std::chrono::microseconds playbackTime) const;
    std::optional<SessionGpsSample> gpsAtInterpolated(std::chrono::microseconds playbackTime) const;
    std::chrono::microseconds vehicleElapsedAt(std::chrono::microseconds playbackTime) const;
    std::optional<SessionTelemetrySample> obdAtInterpolated(std::chrono::microseconds vehicleTime) const;
    std::optional<SessionTelemetrySample> obdAtPlaybackInterpolated(std::chrono::microseconds playbackTime) const;
    std::optional<DriverDemand> driverDemandFor(const std::optional<SessionTelemetrySample> &sample) const;
    // Null when the channels have no brake estimate series.
    const SmoothedBrakeEstimateSeries *estimatedBrakeSeries() const;
    std::chrono::milliseconds heartRateHoldWindow() const;
    std::optional<GpsDeliveryLagMeasurement> gpsDeliveryLag() const;
    qint64 phoneClockLagMs() const;
    std::chrono::milliseconds sampleDuration() const;
    std::chrono::milliseconds sampleStartElapsed() const;
    std::optional<double> topSpeedKph() const;
    bool hasThrottlePlateSamples() const;
    const std::vector<qint64> &gpsPlaybackMs() const;
    const SessionChannels &channels() const;
    // The channels when they were resolved here with every GPS row at its own elapsed time (no
    // row plays at another), so that a reader of elapsed times would resolve the same; else null.
    const SessionChannels *channelsOnElapsedTimes() const;

    // Packed time columns, built once: vehicle and heart-rate elapsed ms.
    const std::vector<qint64> &obdElapsedMs() const;
    const std::vector<qint64> &heartRateElapsedMs() const;
    const std::array<ChannelReadings, kResolvedChannelCount> &resolvedChannelReadings() const;
    // The one channel reader of this data, made on first use.
    const SessionOverlayChannelReader &channelReader() const;
    // Value of one resolved channel at a vehicle-axis ms (held and interpolated on its own readings).
    std::optional<double> resolvedChannelValueAt(ResolvedChannel channel, qint64 vehicleMs) const;

private:
    const std::vector<qint64> &gpsStampMs() const;

    Inputs m_in;
    LazyValue<GpsSampleList> m_positionedGpsSamples;
    LazyValue<qint64> m_phoneClockLagMs;
    LazyValue<SessionChannels> m_channels;
    LazyValue<std::vector<qint64>> m_heartRateElapsedMs;
    LazyValue<std::vector<qint64>> m_obdElapsedMs;
    LazyValue<bool> m_hasThrottlePlateSamples;
    LazyValue<std::optional<double>> m_topSpeedKph;
    LazyValue<qint64> m_sampleStartMs;
    LazyValue<std::shared_ptr<const std::vector<qint64>>> m_gpsPlaybackMs;
    LazyValue<std::vector<qint64>> m_gpsStampMs;
    LazyValue<std::array<ChannelReadings, kResolvedChannelCount>> m_resolvedChannelReadings;
    LazyValue<std::shared_ptr<const SessionOverlayChannelReader>> m_channelReader;
};

} // namespace quintrel
