#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_fields.h"
#include "quintrel_core/features/obd/domain/telemetry_sample_fields.h"

#include <QtCore/QString>

#include <array>
#include <optional>
#include <variant>

namespace quintrel {

class SessionTelemetrySample;
class SessionGpsSample;

// Recorded channels beyond speed, throttle, brake, rpm and heart rate. The names appear in
// trace ids ("recorded.<name>"), so they are stored text.
enum class RecordedLapChannel {
    coolantTemperature,
    intakeAirTemperature,
    ambientAirTemperature,
    oilTemperature,
    batteryVoltage,
    engineLoad,
    fuelLevel,
    fuelRate,
    manifoldPressure,
    manifoldRelativePressure,
    barometricPressure,
    massAirFlow,
    timingAdvance,
    tyrePressureFl,
    tyrePressureFr,
    tyrePressureRl,
    tyrePressureRr,
    tyreTemperatureFl,
    tyreTemperatureFr,
    tyreTemperatureRl,
    tyreTemperatureRr,
    altitude,
    heading,
    yawRate,
};

inline constexpr int kRecordedLapChannelCount = 24;

QString enumName(RecordedLapChannel channel);
std::optional<RecordedLapChannel> recordedLapChannelNamed(QStringView name);

QString recordedLapChannelUnit(RecordedLapChannel channel);
bool recordedLapChannelFromGps(RecordedLapChannel channel);
// The channel's value in a vehicle sample; none for missing values and the GPS channels.
std::optional<double> readRecordedLapChannel(RecordedLapChannel channel, const SessionTelemetrySample &sample);
// The one vehicle column a channel reads as it is; none for the GPS channels and for those
// worked out of several columns.
std::optional<std::variant<ObdRealField, ObdIntField>> recordedLapChannelObdColumn(RecordedLapChannel channel);
// The GPS column of altitude, heading or yaw rate; none for every other channel.
std::optional<GpsRealField> recordedLapChannelGpsField(RecordedLapChannel channel);
// The value of altitude, heading or yaw rate in a GPS sample; none for every other channel.
std::optional<double> readRecordedLapChannelGps(RecordedLapChannel channel, const SessionGpsSample &sample);
// "recorded." and the channel's name.
QString recordedTraceSeriesId(RecordedLapChannel channel);

// The channel a trace or channel id names ("recorded." and a channel name), or none.
std::optional<RecordedLapChannel> recordedChannelForTraceId(QStringView id);

// A readable label for an extra channel id: the part after its last dot with underscores
// shown as spaces; the id itself when that leaves nothing.
QString overlayExtraChannelLabel(const QString &id);

// Names the heart-rate element among the overlay channels a session did not record.
inline constexpr QStringView kOverlayHeartRateChannelId = u"heart_rate";

// "--" without a gear, otherwise the gear number.
QString formatGear(std::optional<qint64> gear);

// Where a telemetry time falls in a chapter's own source video.
inline qint64 independentSourceVideoPositionMsForTelemetry(qint64 anchorStartMs, qint64 clipSyncOffsetMs,
                                                           qint64 chapterSessionStartMs, qint64 telemetryTimeMs)
{
    return clipSyncOffsetMs + telemetryTimeMs + anchorStartMs - chapterSessionStartMs;
}

// The offset that rebases telemetry time onto the clip source's own time.
inline qint64 sourceVideoRebaseMs(bool independentSource, qint64 clipSessionStartMs, qint64 clipSourceStartMs,
                                  qint64 phoneClockLagMs, qint64 referenceStartMs)
{
    return (independentSource ? clipSourceStartMs : referenceStartMs) - phoneClockLagMs - clipSessionStartMs;
}

} // namespace quintrel
