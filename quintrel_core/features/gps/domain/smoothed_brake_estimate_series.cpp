#include "quintrel_core/features/gps/domain/smoothed_brake_estimate_series.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

const BrakeEstimatorTuning &BrakeEstimatorTuning::car()
{
    static const BrakeEstimatorTuning tuning{"car", 0.1, 0.85, 1.3};
    return tuning;
}

const BrakeEstimatorTuning &BrakeEstimatorTuning::kart()
{
    static const BrakeEstimatorTuning tuning{"kart", 0.06, 0.35, 1.3};
    return tuning;
}

namespace {

BrakeReadings readingsOf(std::optional<double> longitudinal, std::optional<double> deadbandG, std::optional<double> speedKph)
{
    return {longitudinal.value_or(0), deadbandG.value_or(0), speedKph.value_or(0), longitudinal.has_value(),
            deadbandG.has_value(), speedKph.has_value()};
}

// Both missing, or both there and equal.
bool same(bool hasA, double a, bool hasB, double b) { return hasA == hasB && (!hasA || a == b); }

} // namespace

std::optional<double> BrakePressureEstimator::rawPercent(std::optional<double> longitudinal, std::optional<double> deadbandG,
                                                         std::optional<double> speedKph, const BrakeEstimatorTuning &tuning)
{
    double percent;
    if (!rawPercent(readingsOf(longitudinal, deadbandG, speedKph), tuning, percent))
        return std::nullopt;
    return percent;
}

bool BrakePressureEstimator::rawPercent(const BrakeReadings &r, const BrakeEstimatorTuning &tuning, double &percent)
{
    if (!r.hasLongitudinal)
        return false;
    if (r.hasSpeed && r.speedKph < 5) {
        percent = 0.0;
        return true;
    }
    const double beyond = std::max(-r.longitudinal / 9.80665 - (r.hasDeadband ? r.deadbandG : tuning.defaultDeadbandG), 0.0);
    const double f = std::clamp(beyond / tuning.fullBrakeDecelerationG, 0.0, 1.0);
    // Most rows are within the deadband: zero to a positive power is zero, without the power.
    if (f == 0.0 && tuning.responseExponent > 0)
        percent = 0.0;
    else
        percent = f == 1.0 ? 100.0 : 100.0 * std::pow(f, tuning.responseExponent);
    return true;
}

void BrakePressureEstimator::reset() { hasPrevious_ = false; }

std::optional<double> BrakePressureEstimator::estimate(std::optional<double> longitudinal, qint64 timeMs,
                                                       std::optional<double> deadbandG, std::optional<double> speedKph)
{
    double percent;
    if (!estimate(readingsOf(longitudinal, deadbandG, speedKph), timeMs, percent))
        return std::nullopt;
    return percent;
}

bool BrakePressureEstimator::estimate(const BrakeReadings &r, qint64 timeMs, double &percent)
{
    double raw;
    if (!rawPercent(r, *tuning_, raw)) {
        reset();
        return false;
    }
    const BrakeReadings &p = previous_;
    if (hasPrevious_ && previousTimeMs_ == timeMs && same(p.hasLongitudinal, p.longitudinal, r.hasLongitudinal, r.longitudinal)
        && same(p.hasSpeed, p.speedKph, r.hasSpeed, r.speedKph) && same(p.hasDeadband, p.deadbandG, r.hasDeadband, r.deadbandG)) {
        percent = previousSmoothed_;
        return true;
    }
    double next = raw;
    if (hasPrevious_) {
        double dt = 0.05;
        if (timeMs > previousTimeMs_)
            dt = std::clamp(static_cast<double>(timeMs - previousTimeMs_) / 1000.0, 0.05, 0.5);
        const double tau = raw > previousSmoothed_ ? 0.09 : 0.16;
        next = previousSmoothed_ + (raw - previousSmoothed_) * dt / (tau + dt);
    }
    previous_ = r;
    hasPrevious_ = true;
    previousTimeMs_ = timeMs;
    previousSmoothed_ = next;
    percent = next;
    return true;
}

std::optional<double> SmoothedBrakeEstimateSeries::percentAtRow(int row) const
{
    checkRowIndex(row, length());
    return percents_ ? (*percents_)[row] : std::nullopt;
}

std::optional<double> SmoothedBrakeEstimateSeries::percentAt(std::chrono::microseconds sessionTime) const
{
    const int count = length();
    if (count == 0 || !percents_)
        return std::nullopt;
    const qint64 t = std::chrono::duration_cast<std::chrono::milliseconds>(sessionTime).count();
    const SampleIntColumn &times = *times_;
    if (t <= *times[0])
        return percentAtRow(0);
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (t < *times[mid])
            hi = mid - 1;
        else
            lo = mid;
    }
    return percentAtRow(lo);
}

SmoothedBrakeEstimateSeries SmoothedBrakeEstimateSeries::slice(int start, int end) const
{
    checkSliceRange(start, end, length());
    return {times_->slice(start, end), percents_ ? percents_->slice(start, end) : nullptr};
}

} // namespace quintrel
