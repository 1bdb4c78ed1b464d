/*
 * Checks how GPS data is placed in time: which clock calibration a session gets, how far its
 * accelerometer lags, and when its fixes are too sparse. The first two answers depend on the
 * device fields of the summary and on whether it was imported. Sparsity is judged from a fix
 * interval together with the lap durations.
 */
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(SessionGpsPlacement, EffectiveCalibration)
{
    SessionRecordingSummary phone;
    phone.gpsRemoteId = QStringLiteral("DUAL|abc");
    EXPECT_EQ(effectiveGpsTimeCalibration(phone), GpsTimeCalibration::inferredIos());
    phone.gpsRemoteId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(effectiveGpsTimeCalibration(phone), GpsTimeCalibration::inferredIos());
    phone.gpsRemoteId = QStringLiteral("AA:BB:CC:DD:EE:FF");
    // A colon-separated hardware address, unlike the two id forms above, gives no grounds for an
    // inferred iOS calibration.
    EXPECT_EQ(effectiveGpsTimeCalibration(phone), std::nullopt);
    SessionRecordingSummary imported;
    imported.gpsRemoteId = QStringLiteral("DUAL|abc");
    imported.importSource = QStringLiteral("gpx");
    EXPECT_EQ(effectiveGpsTimeCalibration(imported), std::nullopt);
    EXPECT_NE(GpsTimeCalibration::inferredIos(), (GpsTimeCalibration{GpsTimeCalibrationSource::systemClock, 0, 40, std::nullopt,
                                                                      std::nullopt, QStringLiteral("ios"), false}));
}

TEST(SessionGpsPlacement, AccelerometerLagAndSparsity)
{
    SessionRecordingSummary summary;
    summary.gpsName = QStringLiteral("RaceBox Mini");
    EXPECT_EQ(gpsAccelerometerLagMsOf(summary), 50);
    summary.importSource = QStringLiteral("vbo");
    // The import source overrides the device name, which is still set here.
    EXPECT_EQ(gpsAccelerometerLagMsOf(summary), 0);

    const std::vector<SessionLapSummary> laps{{.durationMs = 60'000}, {.durationMs = 60'000}};
    EXPECT_FALSE(GpsSparsity::assess({}, 2000).sparse);
    EXPECT_TRUE(GpsSparsity::assess({}, 2001).sparse);
    // A 60000 ms lap at one fix per 3000 ms gives exactly 20.0 fixes, which is still enough; 3001
    // ms gives about 19.99 and counts as sparse. Without laps the limit is the interval itself,
    // 2000 ms.
    EXPECT_EQ(GpsSparsity::assess(laps, 3000), (GpsSparsity{20.0, false}));
    EXPECT_TRUE(GpsSparsity::assess(laps, 3001).sparse);
    EXPECT_EQ(GpsSparsity::assess(laps, std::nullopt), GpsSparsity{});
}

} // namespace
} // namespace quintrel
