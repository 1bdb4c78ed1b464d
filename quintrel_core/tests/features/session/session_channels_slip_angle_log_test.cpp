#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_channels.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// 25 Hz rows at 100 km/h, each 20 s a 10 s straight and a 6 s corner at 30 deg/s, with a gyro
// that reads the turn (plus a 0.5 deg/s offset) when `gyro` is set. With `overTwoAxes` the gyro
// reads half the turn on X and half on Z, each with a wobble the other cancels, so that the fit
// gives both axes a weight.
GpsSampleList cornersWithGyro(int rows, bool gyro, bool overTwoAxes = false)
{
    GpsSampleTableBuilder builder(rows);
    double course = 10;
    for (int i = 0; i < rows; ++i) {
        const double t = (i % 500) * 0.04;
        const bool cornering = t >= 10 && t < 16;
        if (cornering)
            course += 30 * 0.04;
        GpsSampleRecord r {.elapsedMs = i * 40, .latitude = 45.0 + i * 1e-5, .longitude = 7.0, .speedKph = 100.0,
            .headingDegrees = std::fmod(course, 360.0), .isFreshPositionFix = true};
        const double yaw = (cornering ? 30.0 : 0.0) + 0.5;
        if (gyro && overTwoAxes) {
            const double wobble = 2 * std::sin(i * 0.05);
            r.rotationRateZDegreesPerSecond = yaw / 2 + wobble;
            r.rotationRateXDegreesPerSecond = yaw / 2 - wobble;
        } else if (gyro) {
            r.rotationRateZDegreesPerSecond = yaw;
        }
        builder.add(r);
    }
    return builder.build()->rows();
}

std::vector<DiagnosticLogEntry> slipAngleLines(testing::LoggingTestScope &logging)
{
    std::vector<DiagnosticLogEntry> found;
    for (const DiagnosticLogEntry &entry : logging.entries())
        if (entry.message.startsWith(QStringLiteral("Slip angle")))
            found.push_back(entry);
    return found;
}

const auto rowsOwnTime = [](const SessionGpsSample &row, int) { return row.elapsedMs(); };

// The first read of a catalogue's slip angle says in one debug line whether the gyro measured
// it, with the calibration's figures; later reads say nothing more.
TEST(SessionChannelsSlipAngleLog, TheFirstReadLogsOneLineWithTheCalibrationsFigures)
{
    testing::LoggingTestScope logging;
    const GpsSampleList rows = cornersWithGyro(500 * 8, true, true);
    const auto channels = SessionChannels::resolve(rowsOwnTime, CoastProfile(), rows, {}, VehicleType::car);
    EXPECT_TRUE(slipAngleLines(logging).empty()) << "resolved before it was asked for";

    const auto &slip = channels.slipAngle();
    ASSERT_TRUE(slip.has_value());
    channels.slipAngle();
    const auto lines = slipAngleLines(logging);
    ASSERT_EQ(lines.size(), 1u);
    const DiagnosticLogEntry &line = lines.front();
    EXPECT_EQ(line.scope, QStringLiteral("session_channels"));
    EXPECT_EQ(line.level, DiagnosticLogLevel::debug);
    EXPECT_EQ(line.message, QStringLiteral("Slip angle measured from the gyro."));
    const GyroYawCalibration &c = slip->calibration();
    // Both axes weigh in, so the scale is not any one axis's weight.
    ASSERT_GT(c.xWeight, 0.5);
    ASSERT_GT(c.zWeight, 0.5);
    ASSERT_TRUE(line.fields.has_value());
    EXPECT_EQ(*line.fields,
        (Json {{"gpsRows", 500 * 8}, {"correlation", fixedDoubleText(c.correlation, 3)}, {"fittedRows", c.fittedRows},
            {"yawScale", fixedDoubleText(c.yawScale(), 3)}}));
    // The scale is the length of the three weights, as text with three decimals.
    EXPECT_EQ(line.fields->at("yawScale").get<std::string>(),
        fixedDoubleText(std::sqrt(c.xWeight * c.xWeight + c.yWeight * c.yWeight + c.zWeight * c.zWeight), 3));
}

TEST(SessionChannelsSlipAngleLog, WithoutAGyroItSaysSoAndAWindowThatKnowsItsSlipSaysNothing)
{
    testing::LoggingTestScope logging;
    const GpsSampleList rows = cornersWithGyro(500 * 4, false);
    const auto channels = SessionChannels::resolve(rowsOwnTime, CoastProfile(), rows, {}, VehicleType::car);
    EXPECT_EQ(channels.slipAngle(), std::nullopt);
    auto lines = slipAngleLines(logging);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().message, QStringLiteral("Slip angle unavailable: no gyro that tracks the course."));
    EXPECT_EQ(lines.front().fields, (Json {{"gpsRows", 500 * 4}}));

    // A window given its session's slip angle, even none, neither resolves nor logs it.
    const GpsSampleList tracked = cornersWithGyro(500 * 8, true);
    const auto window
        = SessionChannels::ofSessionWindow(channels.brakeSeries(), tracked, {}, {}, std::nullopt, {});
    EXPECT_EQ(window.slipAngle(), std::nullopt);
    EXPECT_EQ(slipAngleLines(logging).size(), 1u);
}

} // namespace
} // namespace quintrel
