#pragma once

#include "quintrel_core/features/laps/domain/telemetry_trace_series.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class SessionStreamSource;

using SessionWindowSpan = std::pair<qint64, qint64>; // from ms, to ms

// The lap, widened to a neighbour that took at most twice as long.
SessionWindowSpan sessionWindowSpanAroundLap(const SessionRecordingSummary &summary, const SessionLapSummary &lap);

// The extra series that read the vehicle rows alone (gear and the recorded vehicle channels),
// by their place among all of them: made while the GPS rows are still being read.
struct VehicleExtraTraceSeries {
    std::vector<std::vector<TelemetryTraceSeries>> parts;
};
VehicleExtraTraceSeries vehicleExtraTraceSeries(const TelemetrySampleList &obdSamples);

// Gear, g-forces, out-of-shape angle and the recorded channels; series of fewer than 2 points are
// left out. vehicle: those series made ahead from the data's own vehicle rows.
std::vector<TelemetryTraceSeries> extraTraceSeries(const SessionPlaybackData &data,
                                                   std::optional<VehicleExtraTraceSeries> vehicle = std::nullopt);

// Whole-recording facts once, then one window per span: row-range slices of the tables.
std::vector<SessionRecordingWindow>
buildSessionRecordingWindows(const SessionCanBusChannelData &canBusChannels, const std::optional<GpsDeliveryLagMeasurement> &gpsDeliveryLag,
                             const GpsSampleList &gpsSamples, const std::optional<GpsSpeedAlignmentReport> &gpsSpeedAlignment,
                             const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &rawObdSamples,
                             const SessionRecordingSummary &summary, const std::vector<SessionWindowSpan> &spans);

QCoro::Task<std::vector<SessionRecordingWindow>> loadSessionRecordingWindows(SessionRecordingSummary summary,
                                                                             SessionStreamSource &source,
                                                                             std::vector<SessionWindowSpan> spans);
QCoro::Task<std::vector<SessionPlaybackDataPtr>> loadSessionPlaybackWindows(DisplayUnitPreferences displayUnits,
                                                                            SessionRecordingSummary summary,
                                                                            SessionStreamSource &source,
                                                                            std::vector<SessionWindowSpan> spans, SpeedUnit speedUnit);

} // namespace quintrel
