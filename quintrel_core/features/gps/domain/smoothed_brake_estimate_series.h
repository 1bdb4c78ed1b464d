#pragma once

#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/platform/parallel_parts.h"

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

// One sample's readings, each a value and whether there is one: a pass over an hour of rows
// keeps them in registers, where optionals passed by value go through the stack every row.
struct BrakeReadings {
    double longitudinal = 0;
    double deadbandG = 0;
    double speedKph = 0;
    bool hasLongitudinal = false;
    bool hasDeadband = false;
    bool hasSpeed = false;
};

// Brake percent from longitudinal deceleration beyond the coast deadband, smoothed over
// time (faster when pressing than releasing). One estimator serves one pass.
class BrakePressureEstimator {
public:
    explicit BrakePressureEstimator(const BrakeEstimatorTuning &tuning) : tuning_(&tuning) {}

    static std::optional<double> rawPercent(std::optional<double> longitudinal, std::optional<double> deadbandG,
                                            std::optional<double> speedKph, const BrakeEstimatorTuning &tuning);
    static bool rawPercent(const BrakeReadings &readings, const BrakeEstimatorTuning &tuning, double &percent);
    std::optional<double> estimate(std::optional<double> longitudinal, qint64 timeMs, std::optional<double> deadbandG,
                                   std::optional<double> speedKph);
    // The same over readings: sets percent and answers whether there is an estimate.
    bool estimate(const BrakeReadings &readings, qint64 timeMs, double &percent);
    void reset();

private:
    const BrakeEstimatorTuning *tuning_;
    // The readings of the last estimate, and its time and result where hasPrevious_.
    BrakeReadings previous_;
    bool hasPrevious_ = false;
    qint64 previousTimeMs_ = 0;
    double previousSmoothed_ = 0;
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

    // Rows at the given times, readingsOf(i, readings) setting row i's readings (on one thread,
    // in row order).
    template <typename Readings>
    static SmoothedBrakeEstimateSeries fromReadings(const std::vector<qint64> &times, const BrakeEstimatorTuning &tuning,
                                                    Readings &&readingsOf)
    {
        const int count = static_cast<int>(times.size());
        SampleIntColumnPtr timeColumn;
        SampleDoubleColumnPtr percentColumn;
        // The time column reads nothing the estimate writes: over a long session it is built
        // beside the estimate's pass, which has to go row after row.
        runParallelParts(
            2,
            [&](int part) {
                if (part == 1) {
                    SampleIntColumnBuilder builder(count);
                    builder.addAll(times);
                    timeColumn = builder.build();
                    return;
                }
                BrakePressureEstimator estimator(tuning);
                SampleDoubleColumnBuilder percents(count);
                BrakeReadings readings;
                for (int i = 0; i < count; ++i) {
                    readingsOf(i, readings);
                    double percent;
                    if (estimator.estimate(readings, times[static_cast<size_t>(i)], percent))
                        percents.add(percent);
                    else
                        percents.add(std::nullopt);
                }
                percentColumn = percents.build();
            },
            count >= kSideBySideRows);
        return {timeColumn ? timeColumn : std::make_shared<SampleIntColumn>(), std::move(percentColumn)};
    }

    int length() const { return times_->length(); }
    const SampleIntColumn &times() const { return *times_; }
    const SampleDoubleColumnPtr &percents() const { return percents_; }
    std::optional<double> percentAtRow(int row) const;
    std::optional<double> percentAt(std::chrono::microseconds sessionTime) const;
    SmoothedBrakeEstimateSeries slice(int start, int end) const;

private:
    // Rows from which the time column is built on a thread of its own.
    static constexpr int kSideBySideRows = 20'000;
    SampleIntColumnPtr times_;
    SampleDoubleColumnPtr percents_;
};

} // namespace quintrel
