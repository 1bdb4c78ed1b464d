/*
 * Tests how recorded GPS and vehicle rows become one trace per timed lap, with distance, position
 * on a shared plane, brake, throttle, gear and a quality summary. The tests build small tables
 * whose values follow from the row number, so a sample's time leads back to the row it came from.
 * A measured brake wins over one estimated from GPS acceleration, and expected estimates are read
 * from the session's own brake series. Several tests compare tables in time order with ones out of
 * order, which take another way through the builder.
 */
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_channels.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

using namespace quintrel;
using namespace std::chrono_literals;

namespace {

// The generated routes start here and go north, so y is the number of metres driven since the
// first row.
constexpr double kLat = 52.0;
constexpr double kLng = -1.0;

// One row every 100 ms driving north at 10 m/s, from t = 0.
GpsSampleTablePtr northbound(int rows, double accuracy = 3, std::optional<double> longitudinal = std::nullopt)
{
    GpsSampleTableBuilder builder;
    for (int i = 0; i < rows; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 100;
        r.timestamp = {1'700'000'000'000'000LL + i * 100'000LL, true};
        // Row i lies i metres north: 1 m per 100 ms is 10 m/s, the 36 km/h set below.
        r.latitude = kLat + i * 1.0 / kMetresPerDegree;
        r.longitude = kLng;
        r.speedKph = 36;
        r.horizontalAccuracyMetres = accuracy;
        r.accelerationXMetresPerSecondSquared = longitudinal;
        builder.add(r);
    }
    return builder.build();
}

// The duration is derived from the two times, so it cannot disagree with them. An end equal to the
// start gives an empty lap.
SessionLapSummary lap(int number, qint64 start, qint64 end, SessionLapType type = SessionLapType::timed)
{
    return {number, start, end, end - start, type, false, std::nullopt};
}

} // namespace

TEST(CoachingLapTraceBuilder, TracesTimedLapsOnOnePlaneAndCountsThem)
{
    const auto gps = northbound(100);
    // Two laps count as timed, 1 and 3. The out and in laps are not timed, and lap 2 has no
    // length.
    const QList<SessionLapSummary> laps{lap(0, 0, 1000, SessionLapType::out), lap(1, 1000, 4000), lap(2, 4000, 4000),
                                        lap(3, 5000, 9000), lap(4, 9000, 20000, SessionLapType::inLap)};
    const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, laps, nullptr);
    EXPECT_EQ(result.timedLapCount, 2);
    ASSERT_TRUE(result.hasOrigin());
    // The origin is the session's first row, although it belongs to the untimed out lap. Lap 1
    // therefore begins at y = 10 and not at 0.
    EXPECT_DOUBLE_EQ(*result.originLatitude, kLat);
    ASSERT_EQ(result.traces.size(), 2u);
    const auto &first = result.traces[0];
    EXPECT_EQ(first.lapNumber, 1);
    EXPECT_EQ(first.lapDuration, 3000ms);
    // A lap takes the rows from its start up to but not including its end: 1000 to 3900 ms is 30
    // rows.
    ASSERT_EQ(first.samples.size(), 30u);
    EXPECT_EQ(first.samples.front().elapsed, 0us);
    EXPECT_DOUBLE_EQ(first.samples.front().distanceMetres, 0);
    EXPECT_NEAR(first.samples.front().y, 10, 1e-6);
    // Thirty samples have 29 steps of 1 m between them.
    EXPECT_NEAR(first.lapLengthMetres(), 29, 1e-6);
    EXPECT_EQ(first.quality.sampleCount, 30);
    EXPECT_NEAR(first.quality.maxStepMetres, 1, 1e-6);
    EXPECT_EQ(first.quality.maxFixInterval, 100ms);
    EXPECT_EQ(first.quality.medianFixInterval, 100ms);
    EXPECT_NEAR(first.quality.maxFixSpeedMetresPerSecond.value_or(0), 10, 1e-6);
    // Thirty samples are below the 50 that the thresholds further down ask for.
    EXPECT_FALSE(first.quality.isUsableForModel());
    EXPECT_EQ(result.traces[1].lapNumber, 3);
    // Lap 3 starts at row 50 and its y is 50, which shows that all laps share one origin.
    EXPECT_NEAR(result.traces[1].samples.front().y, 50, 1e-6);

    // One timed lap is below the default minimum. It is still counted, but no trace and no origin
    // come back.
    const auto tooFew = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, {lap(1, 0, 1000)}, nullptr);
    EXPECT_EQ(tooFew.timedLapCount, 1);
    EXPECT_TRUE(tooFew.traces.empty());
    EXPECT_FALSE(tooFew.hasOrigin());
}

TEST(CoachingLapTraceBuilder, AOneSampleLapGivesNoTrace)
{
    const auto gps = northbound(20);
    // Lap 1 ends at 100 ms and so holds the row at 0 alone. It gives no trace, yet it still counts
    // towards the minimum of timed laps, without which lap 2 would be dropped too.
    const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, {lap(1, 0, 100), lap(2, 100, 300)}, nullptr);
    ASSERT_EQ(result.traces.size(), 1u);
    EXPECT_EQ(result.traces[0].lapNumber, 2);
}

TEST(CoachingLapTraceBuilder, VehicleSamplesMatchUpToOneSecondBehind)
{
    const auto gps = northbound(40);
    ObdSampleTableBuilder obd;
    TelemetrySampleRecord v;
    // The lone vehicle row lies 1 ms before the lap, so samples must look back past the lap's
    // start to find it.
    v.elapsedMs = 999;
    v.brakePositionPercent = 40;
    v.rpm = 5000;
    v.selectedGear = 3;
    v.acceleratorPedalPositionPercent = 55;
    obd.add(v);
    const auto vehicle = obd.build();
    CoachingTraceBuildOptions options;
    options.gearProfileCalibrated = true;
    // The minimum is lowered because the test has a single lap.
    options.minimumTimedLaps = 1;
    const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, {lap(1, 1000, 3500)}, vehicle.get(), options);
    ASSERT_EQ(result.traces.size(), 1u);
    const auto &samples = result.traces[0].samples;
    // The row is 1 ms old at 1000 ms and 1001 ms old at 2000 ms.
    EXPECT_EQ(samples[0].brakePercent, 40);
    EXPECT_FALSE(samples[0].brakeIsEstimated);
    EXPECT_EQ(samples[0].gear, 3);
    EXPECT_EQ(samples[0].rpm, 5000);
    EXPECT_TRUE(samples[0].throttlePercent);
    // At 1900 ms the row is 901 ms old and still matches.
    const auto &at1900 = samples[9];
    EXPECT_EQ(at1900.brakePercent, 40);
    const auto &at2000 = samples[10];
    // Once the row is too old, its values are dropped and not held. These GPS rows carry no
    // acceleration, so no estimate takes the brake's place.
    EXPECT_FALSE(at2000.brakePercent);
    EXPECT_FALSE(at2000.rpm);
    EXPECT_FALSE(at2000.throttlePercent);
}

TEST(CoachingLapTraceBuilder, TakesBrakeEstimatePedalFloorAndClockLagFromTheSessionChannels)
{
    // Braking at almost 1 g throughout: the GPS estimate is full brake wherever no vehicle brake is known.
    const auto gps = northbound(40, 3, -9.5);
    ObdSampleTableBuilder obd;
    // This row sets the throttle's idle floor and has no brake value, which leaves room for the
    // estimate.
    TelemetrySampleRecord idle;
    idle.elapsedMs = 0;
    idle.throttlePositionPercent = 20;
    TelemetrySampleRecord half;
    half.elapsedMs = 1000;
    half.throttlePositionPercent = 60;
    half.brakePositionPercent = 40;
    obd.add(idle);
    obd.add(half);
    const auto vehicle = obd.build();
    CoachingTraceBuildOptions options;
    options.minimumTimedLaps = 1;

    struct Case {
        qint64 lagMs;
        std::optional<double> brake;
        bool estimated;
        double throttle;
    };
    // With a 300 ms phone clock lag the GPS row at 1100 ms reads the vehicle row of 800 ms or before.
    // The plate's idle floor (20 %, the lowest seen) reads as no demand; 60 % is half way to full.
    const Case cases[] = {{0, 40, false, 50}, {300, 100, true, 0}};
    // Without lag, 1100 ms reads the row at 1000: its brake is 40 and its throttle
    // (60-20)/(100-20), so 50 %. With 300 ms of lag it looks from 800 ms and finds the row at 0:
    // throttle at the floor gives 0, and the missing brake is filled by the estimate of 100.
    for (const Case &c : cases) {
        const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps->withDeliveryLag(c.lagMs), {lap(1, 1000, 3500)},
                                                                    vehicle.get(), options);
        ASSERT_EQ(result.traces.size(), 1u);
        const auto &at1100 = result.traces[0].samples[1];
        EXPECT_EQ(at1100.brakePercent, c.brake) << c.lagMs;
        EXPECT_EQ(at1100.brakeIsEstimated, c.estimated) << c.lagMs;
        // An unknown throttle becomes -1, which no case expects, so it fails the check and cannot
        // pass as 0.
        EXPECT_NEAR(at1100.throttlePercent.value_or(-1), c.throttle, 1e-9) << c.lagMs;
    }

    // No vehicle rows: brake comes from the estimate, throttle stays unknown.
    const auto gpsOnly = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, {lap(1, 1000, 3500)}, nullptr, options);
    ASSERT_EQ(gpsOnly.traces.size(), 1u);
    EXPECT_EQ(gpsOnly.traces[0].samples[5].brakePercent, 100);
    EXPECT_TRUE(gpsOnly.traces[0].samples[5].brakeIsEstimated);
    EXPECT_FALSE(gpsOnly.traces[0].samples[5].throttlePercent);
}

// Each sample's estimated brake is the session's brake series at the sample's time: the last
// entry at or before it, with rows sharing a time (the first among them) and rows out of order.
TEST(CoachingLapTraceBuilder, EstimatedBrakeIsTheBrakeSeriesAtEachSamplesTime)
{
    // Each case moves a few rows to other times and leaves their positions and accelerations as
    // they were.
    struct Case {
        const char *name;
        std::vector<std::pair<int, qint64>> moved; // row, its time
    };
    // With shared times, row 1 joins row 0, rows 11 and 12 join row 10, and row 40 joins row 39.
    // Out of order, row 20 at 1850 ms comes before row 19 at 1900, and row 45 at 4390 before row
    // 44 at 4400.
    const Case cases[] = {
        {"in order", {}},
        {"shared times", {{1, 0}, {11, 1000}, {12, 1000}, {40, 3900}}},
        {"out of order", {{20, 1850}, {45, 4390}}},
    };
    for (const Case &c : cases) {
        GpsSampleTableBuilder builder;
        for (int i = 0; i < 60; ++i) {
            qint64 t = i * 100;
            for (const auto &[row, at] : c.moved)
                if (row == i)
                    t = at;
            // The acceleration swings between -7 and 7 about every 25 rows, so both laps hold
            // braking and its absence.
            builder.add({.elapsedMs = t,
                         .latitude = kLat + i * 1.0 / kMetresPerDegree,
                         .longitude = kLng,
                         .speedKph = 36,
                         .horizontalAccuracyMetres = 3,
                         .accelerationXMetresPerSecondSquared = std::sin(i / 4.0) * 7.0});
        }
        const auto gps = builder.build();
        // The laps meet at 3000 ms, and the row at that time belongs to the second one.
        const QList<SessionLapSummary> laps{lap(1, 0, 3000), lap(2, 3000, 6000)};
        const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, laps, nullptr);
        // The expected series is resolved apart from the builder, from the same GPS rows, with
        // each row's own time as the clock and no vehicle rows.
        const auto series = SessionChannels::resolve([](const SessionGpsSample &row, int) { return row.elapsedMs(); }, CoastProfile(),
                                                     gps->rows(), TelemetrySampleList(), VehicleType::car)
                                .brakeSeries();
        ASSERT_EQ(result.traces.size(), 2u) << c.name;
        int braking = 0;
        for (size_t k = 0; k < 2; ++k) {
            for (const auto &sample : result.traces[k].samples) {
                // A sample's time counts from its lap's start in microseconds, while the series is
                // asked in session milliseconds.
                const auto at = laps[qsizetype(k)].startedAtMs + std::chrono::duration_cast<std::chrono::milliseconds>(sample.elapsed).count();
                EXPECT_EQ(sample.brakePercent, series.percentAt(std::chrono::milliseconds(at))) << c.name << " at " << at;
                // No vehicle is present, so a brake value can only be an estimate. A missing value
                // must not be marked as one.
                EXPECT_EQ(sample.brakeIsEstimated, sample.brakePercent.has_value()) << c.name;
                braking += sample.brakePercent.value_or(0) > 0;
            }
        }
        // Without this count the comparison would also pass if both sides were empty or zero
        // throughout.
        EXPECT_GT(braking, 10) << c.name;
    }
}

// Where the vehicle measures its brake on some rows only, the rows without it read the GPS
// estimate at their own time, in laps made side by side and in one pass (rows out of order).
TEST(CoachingLapTraceBuilder, TheEstimateFillsOnlyRowsWithoutAMeasuredBrake)
{
    for (const bool inOrder : {true, false}) {
        GpsSampleTableBuilder gpsRows;
        ObdSampleTableBuilder vehicleRows;
        for (int i = 0; i < 60; ++i) {
            // When the order is to be broken, the last row gets 10 ms in place of 5900 and so
            // comes after rows with later times.
            gpsRows.add({.elapsedMs = !inOrder && i == 59 ? 10 : i * 100,
                         .latitude = kLat + i * 1.0 / kMetresPerDegree,
                         .longitude = kLng,
                         .speedKph = 36,
                         .horizontalAccuracyMetres = 3,
                         .accelerationXMetresPerSecondSquared = std::sin(i / 4.0) * 7.0});
            TelemetrySampleRecord r{.elapsedMs = i * 100, .throttlePositionPercent = 30.0};
            // Measured and unmeasured rows alternate in blocks of seven: rows 0 to 6 read 0 to 6
            // %, rows 7 to 13 have none, rows 14 to 20 read 0 to 6 again. A measured 0 must count
            // as measured.
            if ((i / 7) % 2 == 0)
                r.brakePositionPercent = double(i % 7);
            vehicleRows.add(r);
        }
        const auto gps = gpsRows.build();
        const auto vehicle = vehicleRows.build();
        const QList<SessionLapSummary> laps{lap(1, 0, 2500), lap(2, 2500, 5800)};
        const auto channels = SessionChannels::resolve([](const SessionGpsSample &row, int) { return row.elapsedMs(); }, CoastProfile(),
                                                       gps->rows(), vehicle->rows(), VehicleType::car);
        // The channels are resolved once and handed in, so the builder and the checks below read
        // the same brake series.
        const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *gps, laps, vehicle.get(), {}, &channels);
        ASSERT_EQ(result.traces.size(), 2u) << inOrder;
        int measured = 0, estimated = 0;
        for (size_t k = 0; k < 2; ++k) {
            for (const auto &sample : result.traces[k].samples) {
                const qint64 at = laps[qsizetype(k)].startedAtMs + std::chrono::duration_cast<std::chrono::milliseconds>(sample.elapsed).count();
                // Both tables have a row every 100 ms, so dividing the time gives the vehicle row
                // that applies. The moved row at 10 ms maps to row 0.
                const int row = int(at / 100);
                if ((row / 7) % 2 == 0) {
                    EXPECT_EQ(sample.brakePercent, double(row % 7)) << at;
                    EXPECT_FALSE(sample.brakeIsEstimated) << at;
                    ++measured;
                } else {
                    // A row without a brake takes the estimate even right after a measured one.
                    // Row 7 must not carry on the 6 % of row 6, although that is just 100 ms old.
                    EXPECT_EQ(sample.brakePercent, channels.brakeSeries().percentAt(std::chrono::milliseconds(at))) << at;
                    EXPECT_EQ(sample.brakeIsEstimated, sample.brakePercent.has_value()) << at;
                    estimated += sample.brakeIsEstimated;
                }
            }
        }
        // In time order the laps cover rows 0 to 57, of which 30 are measured and 28 are not, so
        // both branches are well used.
        EXPECT_GT(measured, 20) << inOrder;
        EXPECT_GT(estimated, 20) << inOrder;
    }
}

// Laps made side by side are those of one pass over the rows: the same session with one
// unpositioned row out of time order at its end (which no lap takes) is read in one pass.
// Laps overlap, leave gaps and start before the first vehicle row; vehicle rows come 300 ms
// late, some rows repeat a position.
TEST(CoachingLapTraceBuilder, LapsMadeSideBySideAreThoseOfOnePass)
{
    const auto table = [](bool trailingRow) {
        GpsSampleTableBuilder builder;
        for (int i = 0; i < 400; ++i) {
            // The times step by 41, 41 and 38 ms, uneven but always rising, so without the
            // trailing row the table is in order.
            GpsSampleRecord r{.elapsedMs = i * 40 + (i % 3),
                              .latitude = kLat + (i - (i % 9 == 4 ? 1 : 0)) * 0.4 / kMetresPerDegree,
                              .longitude = kLng + std::sin(i / 30.0) * 1e-4,
                              .speedKph = 50 + 20 * std::sin(i / 17.0),
                              .horizontalAccuracyMetres = i % 13 == 0 ? 12.0 : 2.0,
                              .accelerationXMetresPerSecondSquared = std::sin(i / 6.0) * 6.0,
                              .accelerationYMetresPerSecondSquared = std::cos(i / 8.0) * 3.0};
            // Rows 7, 57, 107 and so on have no latitude and thus no usable position.
            if (i % 50 == 7)
                r.latitude.reset();
            builder.add(r);
        }
        // A row at time 0 after the last one breaks the time order. Having no position, it adds
        // nothing to a trace.
        if (trailingRow)
            builder.add({.elapsedMs = 0});
        return builder.build()->withDeliveryLag(300);
    };
    ObdSampleTableBuilder obd;
    // Vehicle rows start at 900 ms and come every 50 ms against about 40 for GPS. With the lag of
    // 300 ms, GPS rows before 1200 ms find no vehicle row.
    for (int i = 0; i < 330; ++i)
        obd.add({.elapsedMs = 900 + i * 50,
                 .rpm = 3000 + i * 10,
                 .throttlePositionPercent = 15.0 + (i % 20) * 4,
                 .brakePositionPercent = i % 25 < 5 ? std::optional<double>(30.0) : std::nullopt,
                 .selectedGear = 2 + i % 4});
    const auto vehicle = obd.build();
    // Laps 1 and 2 both cover 3500 to 4000 ms, so rows there go into two traces. Rows from 7000 to
    // 7400 ms belong to no lap.
    const QList<SessionLapSummary> laps{lap(0, 0, 600, SessionLapType::out), lap(1, 600, 4000), lap(2, 3500, 7000), lap(3, 7400, 11000),
                                        lap(4, 11000, 15000)};
    CoachingTraceBuildOptions options;
    options.gearProfileCalibrated = true;
    const auto sideBySide = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *table(false), laps, vehicle.get(), options);
    const auto onePass = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *table(true), laps, vehicle.get(), options);
    ASSERT_EQ(sideBySide.traces.size(), 4u);
    // The whole results are compared, so a difference in any compared field of any sample fails
    // the test.
    EXPECT_EQ(sideBySide, onePass);
    int matched = 0;
    for (const auto &trace : sideBySide.traces)
        for (const auto &sample : trace.samples)
            matched += sample.rpm.has_value();
    // Equal traces would prove little if no vehicle row had matched, so a good number of samples
    // must have an engine speed.
    EXPECT_GT(matched, 100);
}

TEST(CoachingLapTraceBuilder, FixIntervalsCountRepeatedTimesButNotTheirSpeed)
{
    // A row that is not fresh still becomes a sample but does not count as a new position fix.
    struct Row {
        qint64 ms;
        double northMetres;
        bool fresh;
    };
    // Lap 1: three fixes share one instant; lap 2: only its first row is a fresh fix.
    const Row rows[] = {{0, 0, true}, {0, 5, true}, {0, 6, true}, {100, 7, true}, {1000, 20, true}, {1100, 21, false}, {1200, 22, false}};
    GpsSampleTableBuilder builder;
    for (const Row &row : rows) {
        GpsSampleRecord r;
        r.elapsedMs = row.ms;
        r.latitude = kLat + row.northMetres / kMetresPerDegree;
        r.longitude = kLng;
        r.isFreshPositionFix = row.fresh;
        builder.add(r);
    }
    CoachingTraceBuildOptions options;
    options.minimumTimedLaps = 1;
    const auto result = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *builder.build(), {lap(1, 0, 1000), lap(2, 1000, 2000)},
                                                                nullptr, options);
    ASSERT_EQ(result.traces.size(), 2u);
    const auto &shared = result.traces[0].quality;
    // The intervals in lap 1 are 0, 0 and 100 ms, so the largest is 100 and the median 0.
    EXPECT_EQ(shared.maxFixInterval, 100ms);
    EXPECT_EQ(shared.medianFixInterval, 0ms);
    // Moving 5 m in no time has no finite speed, so such pairs are left out. What remains is 1 m
    // in 100 ms, which is 10 m/s.
    EXPECT_NEAR(shared.maxFixSpeedMetresPerSecond.value_or(-1), 10, 1e-6);
    const auto &single = result.traces[1].quality;
    // All three rows are samples, but one fresh fix has no partner. Intervals and speed stay
    // unknown and do not become 0.
    EXPECT_EQ(single.sampleCount, 3);
    EXPECT_FALSE(single.maxFixInterval);
    EXPECT_FALSE(single.medianFixInterval);
    EXPECT_FALSE(single.maxFixSpeedMetresPerSecond);
}

TEST(CoachingLapTraceQuality, UsabilityThresholds)
{
    struct Case {
        int count;
        double fraction;
        double step;
        std::optional<std::chrono::milliseconds> interval;
        std::optional<double> fixSpeed;
        bool model, metrics, split;
    };
    // The cases step over one limit at a time. One sample fewer than 50 fails all three uses, and
    // a fraction of 0.85 rules out the model alone. A 45 m step also rules out metrics, but split
    // timing still accepts it when the fix interval is at most 2500 ms and a fix speed is known.
    // NaN fails everything, as no comparison with it holds.
    const Case cases[] = {
        {50, 0.9, 30, std::nullopt, std::nullopt, true, true, true},
        {49, 0.9, 30, std::nullopt, std::nullopt, false, false, false},
        {50, 0.85, 30, std::nullopt, std::nullopt, false, true, true},
        {50, 0.85, 45, 2500ms, 60.0, false, false, true},
        {50, 0.85, 45, 2600ms, 60.0, false, false, false},
        {50, 0.85, 45, 2500ms, std::nullopt, false, false, false},
        {50, std::nan(""), 10, 100ms, 10.0, false, false, false},
    };
    for (const Case &c : cases) {
        // The median interval is left empty, and the checks can pass without it.
        CoachingLapTraceQuality q{c.fraction, c.step, c.count, c.interval, std::nullopt, c.fixSpeed};
        EXPECT_EQ(q.isUsableForModel(), c.model) << c.count << " " << c.fraction << " " << c.step;
        EXPECT_EQ(q.isUsableForMetrics(), c.metrics) << c.count << " " << c.fraction << " " << c.step;
        EXPECT_EQ(q.isUsableForSplitLineTiming(), c.split) << c.count << " " << c.fraction << " " << c.step;
    }
}

TEST(CoachingLapTrace, ElapsedAtDistanceInterpolates)
{
    // The first sample keeps its default time of zero, so the trace runs at a steady 10 m per
    // second.
    std::vector<CoachingTraceSample> samples(3);
    samples[0].distanceMetres = 0;
    samples[1].distanceMetres = 10;
    samples[1].elapsed = 1s;
    samples[2].distanceMetres = 20;
    samples[2].elapsed = 2s;
    EXPECT_EQ(elapsedAtDistanceInTrace(samples, 10), std::chrono::microseconds(1s));
    // 12.5 m is a quarter of the way from 10 to 20, so a quarter of the second between them is
    // added to 1 s.
    EXPECT_EQ(elapsedAtDistanceInTrace(samples, 12.5), std::chrono::microseconds(1250ms));
    // Distances outside the trace give no time. Nothing is extrapolated or held at the ends, and
    // an empty trace has no answer even at 0.
    EXPECT_FALSE(elapsedAtDistanceInTrace(samples, 20.1));
    EXPECT_FALSE(elapsedAtDistanceInTrace(samples, -0.1));
    EXPECT_FALSE(elapsedAtDistanceInTrace({}, 0));
}
