#pragma once

#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"

#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace quintrel {

struct BrakeEstimatorTuning {
    const char *name;
    double defaultDeadbandG;     // used where the coast profile has none for the speed
    double fullBrakeDecelerationG;  // beyond the deadband, counts as 100 %
    double responseExponent;

    static const BrakeEstimatorTuning &car();
    static const BrakeEstimatorTuning &kart();
};

// Brake percent from longitudinal deceleration beyond the coast deadband, smoothed over
// time (faster when pressing than releasing). One estimator serves one pass.
class BrakePressureEstimator {
public:
    explicit BrakePressureEstimator(const BrakeEstimatorTuning &tuning) : tuning_(&tuning) {}

    static std::optional<double> rawPercent(std::optional<double> longitudinal, std::optional<double> deadbandG,
                                            std::optional<double> speedKph, const BrakeEstimatorTuning &tuning);
    std::optional<double> estimate(std::optional<double> longitudinal, qint64 timeMs, std::optional<double> deadbandG,
                                   std::optional<double> speedKph);
    void reset();

private:
    const BrakeEstimatorTuning *tuning_;
    std::optional<qint64> previousTimeMs_;
    std::optional<double> previousLongitudinal_, previousSpeed_, previousDeadband_;
    std::optional<double> previousSmoothed_;
};

// Brake percent by session time, one entry per sample, held step-wise between entries.
class SmoothedBrakeEstimateSeries {
public:
    SmoothedBrakeEstimateSeries(SampleIntColumnPtr times, SampleDoubleColumnPtr percents)
        : times_(std::move(times)), percents_(std::move(percents))
    {
    }

    // Rows 0..count-1 read through the callables: time in ms, speed in km/h, longitudinal
    // acceleration in m/s², deadband in g for a speed.
    template <typename Time, typename Speed, typename Longitudinal, typename Deadband>
    static SmoothedBrakeEstimateSeries fromSamples(int count, const BrakeEstimatorTuning &tuning, Time &&timeOf, Speed &&speedOf,
                                                   Longitudinal &&longitudinalOf, Deadband &&deadbandFor)
    {
        BrakePressureEstimator estimator(tuning);
        SampleIntColumnBuilder times(count);
        SampleDoubleColumnBuilder percents(count);
        for (int i = 0; i < count; ++i) {
            const qint64 t = timeOf(i);
            const std::optional<double> speed = speedOf(i);
            times.add(t);
            percents.add(estimator.estimate(longitudinalOf(i), t, deadbandFor(speed), speed));
        }
        auto timeColumn = times.build();
        return {timeColumn ? timeColumn : std::make_shared<SampleIntColumn>(), percents.build()};
    }

    int length() const { return times_->length(); }
    const SampleIntColumn &times() const { return *times_; }
    const SampleDoubleColumnPtr &percents() const { return percents_; }
    std::optional<double> percentAtRow(int row) const;
    std::optional<double> percentAt(std::chrono::microseconds sessionTime) const;
    SmoothedBrakeEstimateSeries slice(int start, int end) const;

private:
    SampleIntColumnPtr times_;
    SampleDoubleColumnPtr percents_;
};

} // namespace quintrel
