/*
 * Feeds timed speed and accelerometer readings to a VehicleMotionEstimator and checks the
 * longitudinal acceleration that comes back, along with the bias and sign it has learned. The
 * estimator carries state from one call to the next, so the timestamps and the order of calls in
 * each test are part of the case. A standing phase first teaches the accelerometer bias, driving
 * then settles the accelerometer's sign, and the trend of the speed serves while the accelerometer
 * can't be used.
 */
#include "quintrel_core/features/gps/domain/vehicle_motion_estimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// Every call advances the estimator, so loops below call this for its effect and drop the result.
std::optional<double> longitudinal(VehicleMotionEstimator &e, qint64 t, std::optional<double> speedKph,
                                   std::optional<double> accelerometer = std::nullopt)
{
    return e.estimate({.longitudinalAccelerationMetresPerSecondSquared = accelerometer, .speedKph = speedKph, .timestampMs = t})
        .longitudinalMetresPerSecondSquared;
}

// Standing still for 12 readings teaches the bias.
void learnBias(VehicleMotionEstimator &e, double bias, qint64 &t)
{
    // The 12 readings run from t = 0 to 440 ms. At 1.4 km/h the vehicle counts as standing, so the
    // result is exactly 0.0 whatever the accelerometer shows.
    for (int i = 0; i < 12; ++i, t += 40)
        EXPECT_EQ(longitudinal(e, t, 1.4, bias), 0.0);
    t += 2000;  // drive off after a pause, so no trend spans the stop
}

TEST(VehicleMotionEstimator, SpeedTrendWindows)
{
    VehicleMotionEstimator e;
    EXPECT_EQ(longitudinal(e, 0, 36.0), std::nullopt);
    EXPECT_EQ(longitudinal(e, 150, 36.0 + 0.54), std::nullopt) << "a 150 ms span is too short";
    const auto first = longitudinal(e, 200, 36.0 + 0.72);
    // 0.72 km/h is 0.2 m/s, gained over 0.2 s, hence 1.0 m/s².
    EXPECT_NEAR(*first, 1.0, 1e-9);
    EXPECT_EQ(longitudinal(e, 200, 99.0), first) << "a repeated instant repeats the result";
    // 1201 - 200 = 1001 ms, just past the limit. The 40.0 given here becomes the start of the next
    // trend, which the following call measures against.
    EXPECT_EQ(longitudinal(e, 1201, 40.0), std::nullopt) << "a gap over 1000 ms restarts";
    EXPECT_NEAR(*longitudinal(e, 1401, 40.0 - 0.72), -1.0, 1e-9);
    EXPECT_EQ(longitudinal(e, 1300, 40.0), std::nullopt) << "going backwards restarts";
    EXPECT_EQ(longitudinal(e, 1400, std::nullopt), std::nullopt);
}

TEST(VehicleMotionEstimator, StandingBias)
{
    VehicleMotionEstimator e;
    qint64 t = 0;
    // Eleven readings leave the bias unknown; the twelfth, after the loop, sets it.
    for (int i = 0; i < 11; ++i, t += 40)
        longitudinal(e, t, 1.4, 0.3);
    EXPECT_EQ(e.accelerometerBias(), std::nullopt);
    longitudinal(e, t, 1.4, 0.3);
    EXPECT_NEAR(*e.accelerometerBias(), 0.3, 1e-12);
    // A reading 0.7 m/s² off the running mean restarts the average.
    VehicleMotionEstimator restart;
    t = 0;
    for (int i = 0; i < 6; ++i, t += 40)
        longitudinal(restart, t, 0.0, 0.1);
    // If the six 0.1 readings still counted, the twelfth reading overall would give a mean of
    // 0.45. The first 0.8 starts a new count instead, so twelve of these are needed and the mean
    // holds no trace of 0.1.
    for (int i = 0; i < 11; ++i, t += 40)
        longitudinal(restart, t, 0.0, 0.8);
    EXPECT_EQ(restart.accelerometerBias(), std::nullopt);
    longitudinal(restart, t, 0.0, 0.8);
    EXPECT_NEAR(*restart.accelerometerBias(), 0.8, 1e-12);
}

TEST(VehicleMotionEstimator, BackwardsAccelerometerIsDetectedAndNegated)
{
    VehicleMotionEstimator e;
    qint64 t = 0;
    learnBias(e, 0.2, t);
    // Accelerate and brake at ±2 m/s² in 4 s phases; the accelerometer reads the opposite sign.
    double speed = 30.0;
    std::optional<double> last;
    for (int i = 0; i < 600; ++i, t += 40) {
        const double a = (i / 100) % 2 == 0 ? 2.0 : -2.0;
        // One step adds 2 * 3.6 * 0.04 = 0.288 km/h, so a phase of 100 steps swings the speed
        // between 30 and 58.8 km/h and never comes near standing.
        speed += a * 3.6 * 0.04;
        last = longitudinal(e, t, speed, -a + 0.2);
        // After less than a second of driving the sign is still undecided, which reads as 0.
        if (i == 20) {
            EXPECT_EQ(e.longitudinalSign(), 0);
        }
    }
    EXPECT_EQ(e.longitudinalSign(), -1);
    EXPECT_FALSE(e.gaveUpOnAccelerometer());
    // The last step lies in a braking phase: the raw reading is 2.0 + 0.2 = 2.2, less the bias
    // 2.0, negated -2.0.
    EXPECT_NEAR(*last, -2.0, 1e-9);
}

TEST(VehicleMotionEstimator, GivesUpOnAnAccelerometerWithoutClearSign)
{
    VehicleMotionEstimator e;
    qint64 t = 0;
    learnBias(e, 0.0, t);
    double speed = 30.0;
    std::optional<double> last;
    for (int i = 0; i < 400; ++i, t += 40) {
        const double a = (i / 50) % 2 == 0 ? 2.0 : -2.0;
        speed += a * 3.6 * 0.04;
        // Unrelated to the motion.
        last = longitudinal(e, t, speed, (i % 2 == 0) ? 0.5 : -0.5);
    }
    EXPECT_TRUE(e.gaveUpOnAccelerometer());
    EXPECT_NEAR(std::fabs(*last), 2.0, 1e-6) << "the speed trend takes over";
}

TEST(VehicleMotionEstimator, WithoutAStandingStartTheAccelerometerIsUnused)
{
    VehicleMotionEstimator e;
    // No bias is known, so the reading of 5.0 must not leak into the result: 1.44 km/h in 0.4 s is
    // 1.0 m/s².
    longitudinal(e, 0, 50.0, 5.0);
    EXPECT_NEAR(*longitudinal(e, 400, 50.0 + 3.6 * 0.4, 5.0), 1.0, 1e-9);
}

} // namespace
} // namespace quintrel
