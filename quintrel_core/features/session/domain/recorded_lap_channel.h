#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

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

// The channel a trace or channel id names ("recorded." and a channel name), or none.
std::optional<RecordedLapChannel> recordedChannelForTraceId(QStringView id);

// A readable label for an extra channel id: the part after its last dot with underscores
// shown as spaces; the id itself when that leaves nothing.
QString overlayExtraChannelLabel(const QString &id);

} // namespace quintrel
