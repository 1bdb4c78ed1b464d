/*
 * Checks the brake pressure estimate from the bottom up: the raw percent of one reading, the
 * smoothing an estimator carries from call to call, the stepwise series over many rows, and the
 * estimate of a whole session with recorded or GPS-derived acceleration. The early tests compare
 * with values worked out from the formula; the later ones mostly make one series in two ways and
 * demand equal results. An estimator remembers its last reading, so the order and times of its
 * calls are part of each case. Braking is a negative acceleration in metres per second squared.
 */
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QThreadPool>

#include <gtest/gtest.h>

#include <functional>

#include <cmath>

namespace quintrel {
namespace {

using namespace std::chrono_literals;
constexpr double g = 9.80665;

TEST(BrakePressureEstimator, RawPercent)
{
    const auto &car = BrakeEstimatorTuning::car();
    struct Case {
        std::optional<double> accel;
        std::optional<double> speed;
        std::optional<double> expected;
    };
    // Braking of 0.1 g is still nothing and 0.95 g is already full. At 4.9 km/h even 0.9 g reads
    // as 0, but a missing speed does not suppress the estimate. A missing acceleration gives no
    // value, which is not the same as 0.
    const Case cases[] = {
        {-0.1 * g, 100, 0.0}, {-0.95 * g, 100, 100.0}, {-0.525 * g, 100, 100 * std::pow(0.5, 1.3)},
        {-0.9 * g, 4.9, 0.0}, {std::nullopt, 100, std::nullopt}, {-0.5 * g, std::nullopt, 100 * std::pow(0.4 / 0.85, 1.3)},
        {1.0, 100, 0.0},
    };
    for (const auto &c : cases) {
        const auto raw = BrakePressureEstimator::rawPercent(c.accel, std::nullopt, c.speed, car);
        // This has to stop the test on a mismatch, since the branch below dereferences the
        // expected value whenever a raw one exists.
        ASSERT_EQ(raw.has_value(), c.expected.has_value());
        if (raw) {
            EXPECT_NEAR(*raw, *c.expected, 1e-9) << c.accel.value_or(0);
        }
    }
    EXPECT_NEAR(*BrakePressureEstimator::rawPercent(-0.525 * g, std::nullopt, 100, car), 40.6, 0.05);
    // Here the caller passes its own deadband of 0.05 g, so the share is (0.25 - 0.05) / 0.35.
    EXPECT_NEAR(*BrakePressureEstimator::rawPercent(-0.25 * g, 0.05, 100, BrakeEstimatorTuning::kart()), 100 * std::pow(0.2 / 0.35, 1.3), 1e-9);
}

// Each step covers dt / (tau + dt) of the way to the new raw percent, with tau 0.09 s when rising
// and 0.16 s when falling, and dt held between 50 and 500 ms. A rise from 0 to 100 after 20 ms
// therefore reaches 0.05 / 0.14, about 35.7 percent.
TEST(BrakePressureEstimator, Smoothing)
{
    BrakePressureEstimator e(BrakeEstimatorTuning::car());
    EXPECT_EQ(e.estimate(0.0, 0, std::nullopt, 100), 0.0);
    EXPECT_NEAR(*e.estimate(-g, 20, std::nullopt, 100), 100 * 0.05 / 0.14, 1e-9) << "20 ms counts as 50";
    EXPECT_NEAR(*e.estimate(-g, 20, std::nullopt, 100), 100 * 0.05 / 0.14, 1e-9) << "a repeated sample changes nothing";

    BrakePressureEstimator falling(BrakeEstimatorTuning::car());
    // A first reading has nothing to be smoothed from and is taken whole, so the fall starts at
    // 100 and stands at about 76.2 percent 50 ms later.
    falling.estimate(-g, 0, std::nullopt, 100);
    EXPECT_NEAR(*falling.estimate(0.0, 50, std::nullopt, 100), 100 - 100 * 0.05 / 0.21, 1e-9);
    // A reading without acceleration has no estimate and also clears the state, which is why the
    // next one jumps straight to 100.
    EXPECT_EQ(falling.estimate(std::nullopt, 2100, std::nullopt, 100), std::nullopt);
    EXPECT_EQ(falling.estimate(-g, 2150, std::nullopt, 100), 100.0) << "after a gap smoothing restarts";

    BrakePressureEstimator slow(BrakeEstimatorTuning::car());
    slow.estimate(0.0, 0, std::nullopt, 100);
    EXPECT_NEAR(*slow.estimate(-g, 2000, std::nullopt, 100), 100 * 0.5 / 0.59, 1e-9) << "2 s counts as 500 ms";
}

TEST(SmoothedBrakeEstimateSeries, StepwiseLookup)
{
    const std::vector<qint64> times{100, 200, 300};
    const std::vector<double> accel{0, -g, -g};
    const auto series = SmoothedBrakeEstimateSeries::fromSamples(
        3, BrakeEstimatorTuning::car(), [&](int i) { return times[static_cast<size_t>(i)]; },
        [](int) { return std::optional<double>(100); }, [&](int i) { return std::optional(accel[static_cast<size_t>(i)]); },
        [](std::optional<double>) { return std::optional<double>(); });
    // A time before the first row gets the first row's value; after that a row's value holds until
    // the next row's time, and the last one holds for good.
    EXPECT_EQ(series.percentAt(0ms), 0.0);
    EXPECT_EQ(series.percentAt(199ms), 0.0);
    EXPECT_EQ(series.percentAt(250ms), series.percentAtRow(1));
    EXPECT_EQ(series.percentAt(5000ms), series.percentAtRow(2));
    // The end row is exclusive, so this keeps rows 1 and 2. Times before the slice clamp to its
    // own first row, and an end beyond the series throws.
    const auto part = series.slice(1, 3);
    EXPECT_EQ(part.length(), 2);
    EXPECT_EQ(part.percentAt(0ms), series.percentAtRow(1));
    EXPECT_THROW(series.slice(2, 4), std::out_of_range);
}

GpsSampleTablePtr braking(int rows, bool recorded)
{
    GpsSampleTableBuilder builder(rows);
    double speed = 150;
    for (int i = 0; i < rows; ++i) {
        // Stretches of 100 rows brake and accelerate in turn. Rows are 40 ms apart, so braking
        // takes 5 * 3.6 * 0.04 = 0.72 km/h off each row, and the floor of 10 km/h keeps long
        // tables moving.
        const double a = (i / 100) % 2 == 0 ? -5.0 : 3.0;
        speed = std::max(10.0, speed + a * 3.6 * 0.04);
        GpsSampleRecord r{.elapsedMs = i * 40, .latitude = 45 + i * 1e-5, .longitude = 7.0, .speedKph = speed, .headingDegrees = 90.0};
        if (recorded)
            r.accelerationXMetresPerSecondSquared = a;
        builder.add(r);
    }
    return builder.build();
}

TEST(SessionGpsBrakeEstimate, FallbackAndRecordedAcceleration)
{
    const auto recorded = deriveSessionGpsBrakeEstimate(CoastProfile(), braking(500, true)->rows(), VehicleType::car);
    EXPECT_FALSE(recorded.usesGpsMotionFallback());
    // Row 75 lies well inside the first braking stretch, where the smoothing has had three seconds
    // to settle.
    EXPECT_GT(*recorded.series.percentAt(3000ms), 30.0);

    const auto fallback = deriveSessionGpsBrakeEstimate(CoastProfile(), braking(500, false)->rows(), VehicleType::car);
    EXPECT_TRUE(fallback.usesGpsMotionFallback());
    EXPECT_EQ(fallback.series.percentAtRow(0), std::nullopt) << "no trend before a 200 ms span";
    EXPECT_EQ(fallback.derivedInstants->front(), 200);
    // Rows 0 to 4, at 0 to 160 ms, have no 200 ms span behind them, which leaves 495 of 500.
    EXPECT_EQ(fallback.derivedLongitudinalSampleCount(), 495);
    EXPECT_NEAR(*fallback.series.percentAt(3000ms), *recorded.series.percentAt(3000ms), 1.0);
    // The rows are half open but the times include both ends: rows 10 to 19 lie at 400 to 760 ms,
    // ten derived samples.
    const auto part = fallback.slice(10, 20, 400, 760);
    EXPECT_EQ(part.derivedLongitudinalSampleCount(), 10);
    // An empty slice is given as an end time before its start.
    EXPECT_EQ(fallback.slice(0, 0, 0, -1).derivedLongitudinalSampleCount(), 0);
}

TEST(SessionGpsBrakeEstimate, WorkerAndCallerGiveTheSameResult)
{
    for (int rows : {4095, 4096}) {
        const auto table = braking(rows, false);
        const auto direct = deriveSessionGpsBrakeEstimate(CoastProfile(), table->rows(), VehicleType::kart);
        const auto loaded = testing::runTask(deriveSessionGpsBrakeEstimateAtLoad(CoastProfile(), table->rows(), VehicleType::kart));
        ASSERT_EQ(loaded.series.length(), rows);
        EXPECT_EQ(*loaded.derivedInstants, *direct.derivedInstants);
        // A stride of 97 shares no factor with the 100-row stretches, so the rows checked fall at
        // different places within them.
        for (int i = 0; i < rows; i += 97)
            EXPECT_EQ(loaded.series.percentAtRow(i), direct.series.percentAtRow(i)) << rows << " row " << i;
    }
}

// The raw percents are made in stretches on the worker pool and then smoothed row after row;
// wherever the stretches are cut, the series is the one estimator's that reads each row in turn.
// Rows repeat the row before (its time and readings: the estimate holds), repeat only its time,
// lack an acceleration (the smoothing starts again) or are slow enough to count as standing.
TEST(SmoothedBrakeEstimateSeries, StretchesOfRowsGiveTheOneEstimatorSeries)
{
    constexpr int kRows = 60'000;
    std::vector<qint64> times(kRows);
    std::vector<std::optional<double>> speeds(kRows), accelerations(kRows);
    for (int i = 0; i < kRows; ++i) {
        const auto at = static_cast<size_t>(i);
        // This comes before the repeat of the time alone, so a row divisible by both 5 and 7
        // copies the whole row before it.
        if (i > 0 && i % 5 == 0) {
            times[at] = times[at - 1];
            speeds[at] = speeds[at - 1];
            accelerations[at] = accelerations[at - 1];
            continue;
        }
        times[at] = i * 40LL;
        if (i % 7 == 0 && i > 0)
            times[at] = times[at - 1];
        speeds[at] = (i / 900) % 13 == 4 ? 3.0 : 60.0 + 50 * std::sin(i * 0.002);
        if (i % 97 != 3)
            accelerations[at] = -6.0 * std::sin(i * 0.013) + (i % 11) * 0.01;
    }
    const CoastProfile profile({{1, {{4, 300}}}, {3, {{9, 300}}}, {4, {{2, 400}}}});
    const CoastDeadbands deadbands(profile);
    const auto &tuning = BrakeEstimatorTuning::car();
    // This is the reference: one pass that reads the rows through optionals, while the runs below
    // pass flags and plain values.
    const auto one = SmoothedBrakeEstimateSeries::fromSamples(
        kRows, tuning, [&](int i) { return times[static_cast<size_t>(i)]; }, [&](int i) { return speeds[static_cast<size_t>(i)]; },
        [&](int i) { return accelerations[static_cast<size_t>(i)]; }, [&](std::optional<double> speed) { return deadbands.forSpeed(speed); });
    // The global pool belongs to the whole process, so its size is noted here and put back after
    // the loop.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    for (const int threads : {1, 3, 8, 13}) {
        SCOPED_TRACE(threads);
        pool->setMaxThreadCount(threads);
        // The stretches may ask for rows from several threads, so the callback only reads the
        // shared columns and writes to the reading it is given. A missing value travels as a false
        // flag with 0 beside it.
        const auto parted = SmoothedBrakeEstimateSeries::fromReadings(times, tuning, [&](int i, BrakeReadings &r) {
            const auto at = static_cast<size_t>(i);
            r.hasSpeed = speeds[at].has_value();
            r.speedKph = speeds[at].value_or(0);
            r.hasDeadband = r.hasSpeed && deadbands.forSpeed(r.speedKph, r.deadbandG);
            r.hasLongitudinal = accelerations[at].has_value();
            r.longitudinal = accelerations[at].value_or(0);
        });
        ASSERT_EQ(parted.length(), kRows);
        for (int i = 0; i < kRows; ++i) {
            // Exact equality is meant. Stopping at the first difference matters because smoothing
            // would carry it into the rows that follow.
            ASSERT_EQ(parted.percentAtRow(i), one.percentAtRow(i)) << "row " << i;
            ASSERT_EQ(parted.times()[i], one.times()[i]) << "row " << i;
        }
    }
    pool->setMaxThreadCount(before);
    // The rows reach what they are meant to: held estimates, restarts and standing rows.
    EXPECT_EQ(one.percentAtRow(5), one.percentAtRow(4));
    EXPECT_EQ(one.percentAtRow(3), std::nullopt);
    // Row 3600 is a multiple of 5 and copies the moving row before it, so 3601 is the first row at
    // 3 km/h.
    EXPECT_EQ(one.percentAtRow(4 * 900 + 1), 0.0);
}

// A table runs the motion estimate only up to its last row without a recorded acceleration; the
// same samples as a plain list run it on every row and give the same series. A long session
// builds the table's time column beside the estimate; the times are the list's all the same.
TEST(SessionGpsBrakeEstimate, TableStopsTheMotionEstimateAtTheLastUnrecordedRow)
{
    // In turn: nothing unrecorded, one gap at rows 100 to 159, every ninth row up to 693, and row
    // 999 alone, which is the very last row of the shorter session.
    const std::function<bool(int)> cases[] = {[](int) { return true; }, [](int i) { return i < 100 || i >= 160; },
                                              [](int i) { return i % 9 != 0 || i > 700; }, [](int i) { return i != 999; }};
    for (const int count : {1000, 30'000}) {
        for (const auto &recordedAt : cases) {
            GpsSampleTableBuilder builder;
            double speed = 150;
            for (int i = 0; i < count; ++i) {
                const double a = (i / 100) % 2 == 0 ? -5.0 : 3.0;
                speed = std::max(10.0, speed + a * 3.6 * 0.04);
                GpsSampleRecord r{.elapsedMs = i * 40, .latitude = 45 + i * 1e-5, .longitude = 7.0, .speedKph = speed,
                                  .headingDegrees = 90.0 + i % 7};
                if (recordedAt(i))
                    r.accelerationXMetresPerSecondSquared = a + (i % 13) * 0.01;
                builder.add(r);
            }
            const auto rows = builder.build()->rows();
            // An unlearned profile, and one that has learned some speed bins.
            for (const auto &profile : {CoastProfile(), CoastProfile({{1, {{4, 300}}}, {3, {{9, 300}}}, {4, {{2, 400}}}})}) {
                const auto fromTable = deriveSessionGpsBrakeEstimate(profile, rows, VehicleType::car);
                // Copying the samples into a plain list takes away the table's columns, and with
                // them the early stop.
                const auto fromList =
                    deriveSessionGpsBrakeEstimate(profile, GpsSampleList(rows.toVector(), rows.keepAlive()), VehicleType::car);
                EXPECT_EQ(*fromTable.derivedInstants, *fromList.derivedInstants);
                ASSERT_EQ(fromTable.series.length(), count);
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(fromTable.series.percentAtRow(i), fromList.series.percentAtRow(i)) << count << " row " << i;
                    ASSERT_EQ(fromTable.series.times()[i], fromList.series.times()[i]) << count << " row " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace quintrel
