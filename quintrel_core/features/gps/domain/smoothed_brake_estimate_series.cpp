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

std::optional<double> BrakePressureEstimator::rawPercent(std::optional<double> longitudinal, std::optional<double> deadbandG,
                                                         std::optional<double> speedKph, const BrakeEstimatorTuning &tuning)
{
    if (!longitudinal)
        return std::nullopt;
    if (speedKph && *speedKph < 5)
        return 0.0;
    const double beyond = std::max(-*longitudinal / 9.80665 - deadbandG.value_or(tuning.defaultDeadbandG), 0.0);
    const double f = std::clamp(beyond / tuning.fullBrakeDecelerationG, 0.0, 1.0);
    if (f == 1.0)
        return 100.0;
    return 100.0 * std::pow(f, tuning.responseExponent);
}

void BrakePressureEstimator::reset()
{
    previousTimeMs_.reset();
    previousLongitudinal_.reset();
    previousSpeed_.reset();
    previousDeadband_.reset();
    previousSmoothed_.reset();
}

std::optional<double> BrakePressureEstimator::estimate(std::optional<double> longitudinal, qint64 timeMs,
                                                       std::optional<double> deadbandG, std::optional<double> speedKph)
{
    const auto raw = rawPercent(longitudinal, deadbandG, speedKph, *tuning_);
    if (!raw) {
        reset();
        return std::nullopt;
    }
    if (previousTimeMs_ == timeMs && previousLongitudinal_ == longitudinal && previousSpeed_ == speedKph
        && previousDeadband_ == deadbandG)
        return previousSmoothed_ ? previousSmoothed_ : raw;
    double next = *raw;
    if (previousSmoothed_) {
        double dt = 0.05;
        if (previousTimeMs_ && timeMs > *previousTimeMs_)
            dt = std::clamp(static_cast<double>(timeMs - *previousTimeMs_) / 1000.0, 0.05, 0.5);
        const double tau = *raw > *previousSmoothed_ ? 0.09 : 0.16;
        next = *previousSmoothed_ + (*raw - *previousSmoothed_) * dt / (tau + dt);
    }
    previousTimeMs_ = timeMs;
    previousLongitudinal_ = longitudinal;
    previousSpeed_ = speedKph;
    previousDeadband_ = deadbandG;
    previousSmoothed_ = next;
    return next;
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
