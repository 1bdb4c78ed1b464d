#pragma once

#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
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
    // The estimate's second half, for a pass that works out the raw percents and compares the
    // readings beforehand: the smoothed percent of a row with a raw percent, asBefore when its
    // time and readings are those of the row before, which must then have had one too.
    double smooth(double raw, qint64 timeMs, bool asBefore);
    void reset() { hasPrevious_ = false; }
    // Whether an estimate from r would be the one from p at the same time.
    static bool sameReadings(const BrakeReadings &p, const BrakeReadings &r);

private:
    // Both missing, or both there and equal.
    static bool same(bool hasA, double a, bool hasB, double b) { return hasA == hasB && (!hasA || a == b); }

    const BrakeEstimatorTuning *tuning_;
    // The readings of the last estimate, and its time and result where hasPrevious_.
    BrakeReadings previous_;
    bool hasPrevious_ = false;
    qint64 previousTimeMs_ = 0;
    double previousSmoothed_ = 0;
};

// Inline: a pass over a session estimates every row in turn.
inline bool BrakePressureEstimator::rawPercent(const BrakeReadings &r, const BrakeEstimatorTuning &tuning, double &percent)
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

inline bool BrakePressureEstimator::sameReadings(const BrakeReadings &p, const BrakeReadings &r)
{
    return same(p.hasLongitudinal, p.longitudinal, r.hasLongitudinal, r.longitudinal) && same(p.hasSpeed, p.speedKph, r.hasSpeed, r.speedKph)
        && same(p.hasDeadband, p.deadbandG, r.hasDeadband, r.deadbandG);
}

inline double BrakePressureEstimator::smooth(double raw, qint64 timeMs, bool asBefore)
{
    if (hasPrevious_ && asBefore)
        return previousSmoothed_;
    double next = raw;
    if (hasPrevious_) {
        double dt = 0.05;
        if (timeMs > previousTimeMs_)
            dt = std::clamp(static_cast<double>(timeMs - previousTimeMs_) / 1000.0, 0.05, 0.5);
        const double tau = raw > previousSmoothed_ ? 0.09 : 0.16;
        next = previousSmoothed_ + (raw - previousSmoothed_) * dt / (tau + dt);
    }
    hasPrevious_ = true;
    previousTimeMs_ = timeMs;
    previousSmoothed_ = next;
    return next;
}

inline bool BrakePressureEstimator::estimate(const BrakeReadings &r, qint64 timeMs, double &percent)
{
    double raw;
    if (!rawPercent(r, *tuning_, raw)) {
        reset();
        return false;
    }
    const bool asBefore = hasPrevious_ && previousTimeMs_ == timeMs && sameReadings(previous_, r);
    // Readings that are the same as before leave what same() compares as it was.
    previous_ = r;
    percent = smooth(raw, timeMs, asBefore);
    return true;
}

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

    // Rows at the given times, readingsOf(i, readings) setting row i's readings (called from
    // several threads, each row once or twice, in no set order).
    template <typename Readings>
    static SmoothedBrakeEstimateSeries fromReadings(const std::vector<qint64> &times, const BrakeEstimatorTuning &tuning,
                                                    Readings &&readingsOf)
    {
        const int count = static_cast<int>(times.size());
        const bool sideBySide = count >= kSideBySideRows;
        SampleIntColumnPtr timeColumn;
        // The time column reads nothing the estimate writes: over a long session it is built
        // beside the estimate, which this thread makes.
        std::optional<ParallelPart> timeColumnPart;
        const auto buildTimeColumn = [&] {
            SampleIntColumnBuilder builder(count);
            builder.addAll(times);
            timeColumn = builder.build();
        };
        if (sideBySide)
            timeColumnPart.emplace(buildTimeColumn);
        // Each row's raw percent and whether its time and readings are the row before's read
        // nothing of the rows' estimates, and are made for stretches of rows on several threads;
        // the smoothing that goes row after row then only reads them.
        enum : std::uint8_t { kHasRaw = 1, kAsBefore = 2 };
        std::unique_ptr<double[]> raws(new double[static_cast<size_t>(count)]);
        std::unique_ptr<std::uint8_t[]> kinds(new std::uint8_t[static_cast<size_t>(count)]);
        const int parts = sideBySide ? parallelPartCount(count, kRawRowsPerPart) : 1;
        runParallelParts(parts, [&](int part) {
            const int first = static_cast<int>(static_cast<long long>(count) * part / parts);
            const int end = static_cast<int>(static_cast<long long>(count) * (part + 1) / parts);
            BrakeReadings previous, readings;
            if (first > 0)
                readingsOf(first - 1, previous);
            for (int i = first; i < end; ++i) {
                readingsOf(i, readings);
                const auto at = static_cast<size_t>(i);
                std::uint8_t kind = BrakePressureEstimator::rawPercent(readings, tuning, raws[at]) ? kHasRaw : 0;
                if (i > 0 && times[at] == times[at - 1] && BrakePressureEstimator::sameReadings(previous, readings))
                    kind |= kAsBefore;
                kinds[at] = kind;
                previous = readings;
            }
        });
        BrakePressureEstimator estimator(tuning);
        SampleDoubleColumnBuilder percents(count);
        for (int i = 0; i < count; ++i) {
            const auto at = static_cast<size_t>(i);
            if (!(kinds[at] & kHasRaw)) {
                estimator.reset();
                percents.addNull();
                continue;
            }
            percents.addValue(estimator.smooth(raws[at], times[at], kinds[at] & kAsBefore));
        }
        SampleDoubleColumnPtr percentColumn = percents.build();
        if (timeColumnPart)
            timeColumnPart->join();
        else
            buildTimeColumn();
        return {timeColumn ? timeColumn : std::make_shared<SampleIntColumn>(), std::move(percentColumn)};
    }

    int length() const { return times_->length(); }
    const SampleIntColumn &times() const { return *times_; }
    const SampleDoubleColumnPtr &percents() const { return percents_; }
    std::optional<double> percentAtRow(int row) const;
    std::optional<double> percentAt(std::chrono::microseconds sessionTime) const;
    SmoothedBrakeEstimateSeries slice(int start, int end) const;

private:
    // Rows from which the time column is built on a thread of its own and the raw percents are
    // made in stretches, and the rows of one stretch at least.
    static constexpr int kSideBySideRows = 20'000;
    static constexpr long long kRawRowsPerPart = 8192;
    SampleIntColumnPtr times_;
    SampleDoubleColumnPtr percents_;
};

} // namespace quintrel
