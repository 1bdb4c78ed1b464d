/*
 * Checks how recorded channels map to trace ids and back, how a channel is read from a vehicle or
 * a GPS sample, and a few helpers for labels, gears and video times. Reading a channel from the
 * wrong kind of sample must give no value, not zero. The cases share no state, and expected times
 * are spelled out as sums so that the sign of each argument shows.
 */
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"

#include <gtest/gtest.h>

namespace quintrel {

TEST(RecordedLapChannel, TraceIdsNameEveryChannelAndNothingElse)
{
    // The cast relies on enumerators that run from 0 to the count without gaps. A channel added
    // inside that range is covered here without further change.
    for (int i = 0; i < kRecordedLapChannelCount; ++i) {
        const auto channel = static_cast<RecordedLapChannel>(i);
        EXPECT_EQ(recordedChannelForTraceId(recordedTraceSeriesId(channel)), channel) << i;
    }
    EXPECT_EQ(recordedTraceSeriesId(RecordedLapChannel::coolantTemperature), QStringLiteral("recorded.coolantTemperature"));
    EXPECT_EQ(recordedChannelForTraceId(u"recorded.yawRate"), RecordedLapChannel::yawRate);
    // Matching is case sensitive, and neither the bare prefix nor a name without it is a channel.
    for (const char16_t *id : {u"recorded.YawRate", u"recorded.", u"speed"})
        EXPECT_EQ(recordedChannelForTraceId(QStringView(id)), std::nullopt);
}

TEST(RecordedLapChannel, ReadsVehicleAndGpsChannelsFromTheirOwnSamples)
{
    const SessionTelemetrySample vehicle(TelemetrySampleRecord{
        .coolantTemperatureCelsius = 91, .manifoldAbsolutePressureKpa = 150, .barometricPressureKpa = 100.0,
        .tyrePressureRrKpa = 210.5});
    EXPECT_EQ(readRecordedLapChannel(RecordedLapChannel::coolantTemperature, vehicle), 91.0);
    EXPECT_EQ(readRecordedLapChannel(RecordedLapChannel::tyrePressureRr, vehicle), 210.5);
    // Empty because the record above leaves it unset; altitude is empty because it comes from GPS
    // samples.
    EXPECT_EQ(readRecordedLapChannel(RecordedLapChannel::oilTemperature, vehicle), std::nullopt);
    EXPECT_EQ(readRecordedLapChannel(RecordedLapChannel::altitude, vehicle), std::nullopt);
    // No reported relative pressure: absolute minus barometric.
    EXPECT_EQ(readRecordedLapChannel(RecordedLapChannel::manifoldRelativePressure, vehicle), 50.0);

    const SessionGpsSample gps(GpsSampleRecord{.altitudeMetres = 212.0, .headingDegrees = 93.5});
    EXPECT_EQ(readRecordedLapChannelGps(RecordedLapChannel::altitude, gps), 212.0);
    EXPECT_EQ(readRecordedLapChannelGps(RecordedLapChannel::heading, gps), 93.5);
    EXPECT_EQ(readRecordedLapChannelGps(RecordedLapChannel::coolantTemperature, gps), std::nullopt);
    EXPECT_TRUE(recordedLapChannelFromGps(RecordedLapChannel::yawRate));
    EXPECT_EQ(recordedLapChannelUnit(RecordedLapChannel::yawRate), QStringLiteral("deg/s"));
}

TEST(RecordedLapChannel, LabelsGearsAndSourceVideoTimes)
{
    // The part up to the dot is dropped and underscores become spaces. Where that would leave
    // nothing to read, as with "can." and "a.___", the whole id is kept.
    const std::pair<const char *, const char *> labels[] = {
        {"engine_temp", "engine temp"}, {"can.oil_temp", "oil temp"}, {"can.", "can."}, {"a.___", "a.___"}};
    for (const auto &[id, label] : labels)
        EXPECT_EQ(overlayExtraChannelLabel(QString::fromUtf8(id)), QString::fromUtf8(label)) << id;
    EXPECT_EQ(formatGear(0), QStringLiteral("0"));
    EXPECT_EQ(formatGear(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(independentSourceVideoPositionMsForTelemetry(1000, 250, 400, 5000), 250 + 5000 + 1000 - 400);
    // The flag picks the third argument when true and the fifth when false: 1660 and 8660 here.
    EXPECT_EQ(sourceVideoRebaseMs(true, 300, 2000, 40, 9000), 2000 - 40 - 300);
    EXPECT_EQ(sourceVideoRebaseMs(false, 300, 2000, 40, 9000), 9000 - 40 - 300);
}

} // namespace quintrel
