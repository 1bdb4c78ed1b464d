/*
 * Converts optional sensor values to flag-and-value readings for the inline estimator, and looks
 * up finished percents by row or session time. The brake formula and smoothing state stay in the
 * header's overloads, which the wrappers here call. Lookup by time is a binary search, so it needs
 * ascending times.
 */
#include "quintrel_core/features/gps/domain/smoothed_brake_estimate_series.h"

#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

const BrakeEstimatorTuning &BrakeEstimatorTuning::car()
{
    // With the default deadband, 100 % is reached at 0.1 + 0.85 = 0.95 g of deceleration; 0.525 g
    // gives 100 * 0.5^1.3, about 41 %.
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

} // namespace

std::optional<double> BrakePressureEstimator::rawPercent(std::optional<double> longitudinal, std::optional<double> deadbandG,
                                                         std::optional<double> speedKph, const BrakeEstimatorTuning &tuning)
{
    double percent;
    if (!rawPercent(readingsOf(longitudinal, deadbandG, speedKph), tuning, percent))
        return std::nullopt;
    return percent;
}

std::optional<double> BrakePressureEstimator::estimate(std::optional<double> longitudinal, qint64 timeMs,
                                                       std::optional<double> deadbandG, std::optional<double> speedKph)
{
    double percent;
    if (!estimate(readingsOf(longitudinal, deadbandG, speedKph), timeMs, percent))
        return std::nullopt;
    return percent;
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
    // A time before the first row takes that row's percent; past here row 0 is earlier than t, so
    // lo starts as a valid answer.
    if (t <= *times[0])
        return percentAtRow(0);
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        // Rounding up keeps the loop moving: with lo 2 and hi 3, rounding down would repeat mid 2
        // forever. Of equal times the last wins: times 0, 100, 100, 200 with t 100 end at row 2.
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
