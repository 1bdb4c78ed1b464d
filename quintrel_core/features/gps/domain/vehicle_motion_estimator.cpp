/*
 * Estimates longitudinal acceleration sample by sample while learning, from the same stream, how
 * the accelerometer and gyro relate to the vehicle's motion. Short windows of heading and speed
 * give a turn rate and a speed trend, which serve as references for the sensors' signs and the
 * lateral leak; standstill gives the zero offset. The speed trend is the result whenever no
 * corrected accelerometer value is available. Samples must come in time order, since the windows
 * and sums carry over between calls.
 */
#include "quintrel_core/features/gps/domain/vehicle_motion_estimator.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {

constexpr qint64 kWindowMs = 400;
constexpr qint64 kMinSpanMs = 200;
constexpr qint64 kMaxGapMs = 1000;

} // namespace

std::optional<qint64> VehicleMotionEstimator::push(Queue &queue, std::optional<double> value, qint64 timestampMs)
{
    if (!value) {
        queue.clear();
        return std::nullopt;
    }
    // A step back in time or a gap over a second starts a new window, so no rate is taken across
    // the break.
    if (!queue.empty() && (timestampMs < queue.back().timestampMs || timestampMs - queue.back().timestampMs > kMaxGapMs))
        queue.clear();
    queue.push_back({timestampMs, *value});
    // With samples every 100 ms, the one at 500 drops the one at 0 and leaves 100 to 500, a span
    // of 400. The newest value always stays, as its distance to itself is 0.
    while (queue.back().timestampMs - queue.front().timestampMs > kWindowMs)
        queue.pop_front();
    const qint64 span = queue.back().timestampMs - queue.front().timestampMs;
    if (span < kMinSpanMs)
        return std::nullopt;
    return span;
}

VehicleMotionAcceleration VehicleMotionEstimator::estimate(const VehicleMotionInput &in)
{
    // A repeated timestamp gets the stored result, so the sample is not counted twice in the
    // learning sums.
    if (lastTimestamp_ && *lastTimestamp_ == in.timestampMs && lastResult_)
        return *lastResult_;
    lastTimestamp_ = in.timestampMs;

    std::optional<double> headingRate;
    if (const auto span = push(headings_, in.headingDegrees, in.timestampMs))
        headingRate = wrapSignedDegrees(headings_.back().value - headings_.front().value) / (static_cast<double>(*span) / 1000.0);
    std::optional<double> trend;
    if (const auto span = push(speeds_, in.speedKph ? std::optional(*in.speedKph / 3.6) : std::nullopt, in.timestampMs))
        trend = (speeds_.back().value - speeds_.front().value) / (static_cast<double>(*span) / 1000.0);

    updateYawSign(headingRate, in.yawRateDegreesPerSecond, in.speedKph);

    VehicleMotionAcceleration result;
    if (in.speedKph && std::fabs(*in.speedKph) < 1.5) {
        if (in.longitudinalAccelerationMetresPerSecondSquared)
            accumulateCalibration(*in.longitudinalAccelerationMetresPerSecondSquared);
        result.longitudinalMetresPerSecondSquared = 0.0;
        lastResult_ = result;
        return result;
    }
    // Moving off discards an unfinished standstill run, but a bias_ already found stays in use.
    standingSum_ = 0;
    standingCount_ = 0;

    const auto lateralValue = lateral(headingRate, in.yawRateDegreesPerSecond, in.speedKph);
    std::optional<double> accelerometer;
    if (in.longitudinalAccelerationMetresPerSecondSquared && bias_)
        accelerometer = *in.longitudinalAccelerationMetresPerSecondSquared - *bias_;
    auto windowedMean = [&](Queue &queue, std::optional<double> value) -> std::optional<double> {
        if (!push(queue, value, in.timestampMs))
            return std::nullopt;
        double sum = 0;
        for (const auto &v : queue)
            sum += v.value;
        return sum / static_cast<double>(queue.size());
    };
    const auto smoothedAccelerometer = windowedMean(longitudinals_, accelerometer);
    const auto smoothedLateral = windowedMean(laterals_, lateralValue);
    // The fits learn from window means to damp noise, while the correction below applies to the
    // current unsmoothed values.
    updateAxisLeak(smoothedLateral, trend, smoothedAccelerometer);
    const auto correctedValue = corrected(lateralValue, accelerometer);
    result.longitudinalMetresPerSecondSquared = correctedValue ? correctedValue : trend;
    lastResult_ = result;
    return result;
}

void VehicleMotionEstimator::updateYawSign(std::optional<double> headingRate, std::optional<double> gyroRate, std::optional<double> speedKph)
{
    if (yawSign_ != 0 || !headingRate || !gyroRate || !speedKph)
        return;
    if (std::fabs(*speedKph) < 20 || std::fabs(*headingRate) < 4 || std::fabs(*gyroRate) < 4)
        return;
    // The product is positive when both rates turn the same way: 10 and -8 deg/s add -80. After at
    // least 25 such samples the sign of the sum settles yawSign_ for the rest of the pass.
    yawSum_ += *headingRate * *gyroRate;
    ++yawCount_;
    if (yawCount_ >= 25 && yawSum_ != 0)
        yawSign_ = yawSum_ > 0 ? 1 : -1;
}

std::optional<double> VehicleMotionEstimator::lateral(std::optional<double> headingRate, std::optional<double> gyroRate,
                                                      std::optional<double> speedKph) const
{
    if (!speedKph)
        return std::nullopt;
    // Lateral acceleration is speed times turn rate in radians: 36 km/h is 10 m/s, and at 10 deg/s
    // gives about 1.75 m/s².
    const double v = std::fabs(*speedKph) / 3.6;
    if (yawSign_ != 0 && gyroRate)
        return v * *gyroRate * yawSign_ * kRadiansPerDegree;
    if (headingRate && std::fabs(*speedKph) >= 5)
        return v * *headingRate * kRadiansPerDegree;
    return std::nullopt;
}

void VehicleMotionEstimator::accumulateCalibration(double x)
{
    // A reading over 0.6 from the running mean restarts the run, so an offset comes only from at
    // least 12 steady readings in a row.
    if (standingCount_ > 0 && std::fabs(x - standingSum_ / standingCount_) > 0.6) {
        standingSum_ = 0;
        standingCount_ = 0;
    }
    standingSum_ += x;
    ++standingCount_;
    if (standingCount_ >= 12)
        bias_ = standingSum_ / standingCount_;
}

void VehicleMotionEstimator::updateAxisLeak(std::optional<double> l, std::optional<double> t, std::optional<double> a)
{
    if (!a || gaveUp_)
        return;
    if (longitudinalSign_ == 0 && t) {
        if (std::fabs(*t) >= 1.5 && !(l && std::fabs(*l) > 1.0)) {
            signSumAT_ += *a * *t;
            signSumTT_ += *t * *t;
            ++signCount_;
            if (signCount_ >= 50 && signSumTT_ > 0) {
                // Least-squares slope of accelerometer against speed trend: 2 against -1.8 gives
                // -0.9, a reversed axis. A slope under 0.5 in size is too weak to decide, and is
                // given up on from 200 samples.
                const double ratio = signSumAT_ / signSumTT_;
                if (std::fabs(ratio) >= 0.5)
                    longitudinalSign_ = ratio > 0 ? 1 : -1;
                else if (signCount_ >= 200)
                    gaveUp_ = true;
            }
        }
    }
    if (!l || std::fabs(*l) < 2.0 || !t || std::fabs(*t) > 1.0)
        return;
    leakSumAL_ += *a * *l;
    leakSumLL_ += *l * *l;
    ++leakCount_;
    // The sum of squares demands enough cornering as well as enough samples: at a steady 2 m/s² it
    // takes 750 samples to reach 3000, at 4 m/s² the 250 suffice.
    if (leakCount_ >= 250 && leakSumLL_ >= 3000) {
        const double leak = leakSumAL_ / leakSumLL_;
        if (std::fabs(leak) <= 0.8)
            leak_ = leak;
        else if (leakCount_ >= 800 && !leak_)
            gaveUp_ = true;
    }
}

std::optional<double> VehicleMotionEstimator::corrected(std::optional<double> l, std::optional<double> a) const
{
    if (!a || gaveUp_)
        return std::nullopt;
    double value = leak_ && l ? *a - *leak_ * *l : *a;
    if (longitudinalSign_ != 0) {
        const double leak = leak_.value_or(0);
        // Removes the leak's share, then rescales for the tilted axis: reading 3, lateral 4 and
        // leak 0.6 leave 0.6, divided by 0.8 gives 0.75. Leaks are accepted only up to 0.8, so the
        // root stays at 0.6 or more and never nears zero.
        value /= longitudinalSign_ * std::sqrt(std::clamp(1 - leak * leak, 0.0, 1.0));
    }
    return value;
}

} // namespace quintrel
