// The conditioning passes split long sessions into stretches of rows on the worker pool; what
// they make must be what one pass on one thread makes, to the last bit, wherever the stretches
// are cut.

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <QtCore/QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

namespace quintrel {
// Named: the test files of a folder share one translation unit.
namespace conditioning_in_parts {
namespace {

// Sunday 19 June 2022, 12:00 UTC: twelve hours into a GPS week.
constexpr qint64 kStartUtcMs = 1'655'640'000'000;
constexpr qint64 kWeekAtStartMs = 43'200'000;

const GpsTimeCalibration kCalibration{GpsTimeCalibrationSource::phoneGnss, 0, 40, 10, 18, std::nullopt, false};

double trueSpeed(double tMs)
{
    const double t = tMs / 1000.0;
    return 100 + 20 * std::sin(2 * std::numbers::pi * t / 7.3) + 15 * std::sin(2 * std::numbers::pi * t / 2.1);
}

struct Quirks {
    bool clockGaps = false;   // rows without a time of week, and steps back
    bool backlog = false;     // stretches received late, which the timeline repairs
    qint64 weekOffsetMs = 0;  // GPS time instead of UTC in the time of week
};

// 25 Hz for the given rows with the receivers' quirks spread over the whole session, so that
// stretches are cut among them: rows without a position, a speed or a heading, a NaN heading,
// headings across north, repeated positions without a fresh flag.
GpsSampleTablePtr drive(int rows, Quirks quirks)
{
    GpsSampleTableBuilder builder;
    double distance = 0;
    for (int i = 0; i < rows; ++i) {
        const qint64 t = i * 40LL;
        distance += trueSpeed(static_cast<double>(t)) / 3.6 * 0.04;
        const bool late = quirks.backlog && i % 5000 >= 2000 && i % 5000 < 2012;
        const qint64 elapsed = t + (late ? 300 : 0);
        std::optional<qint64> week = kWeekAtStartMs + t - 60 + quirks.weekOffsetMs;
        if (quirks.clockGaps && i % 3001 == 17)
            week.reset();
        else if (quirks.clockGaps && i % 4999 == 3)
            *week -= 500;
        const bool unplaced = i % 97 == 5;
        const bool repeated = i % 13 == 7;
        const double north = 45.0 + (repeated ? distance - 1.0 : distance) / 111'194.93;
        std::optional<double> heading = std::fmod(350 + 20 * std::sin(static_cast<double>(t) / 9000.0) + 360, 360);
        if (i % 61 == 1)
            heading.reset();
        else if (i % 67 == 2)
            heading = std::numeric_limits<double>::quiet_NaN();
        builder.add({.elapsedMs = elapsed,
                     .timestamp = {(kStartUtcMs + elapsed) * 1000, true},
                     .gpsWeekTimeMs = week,
                     .latitude = unplaced ? std::nullopt : std::optional(north),
                     .longitude = unplaced ? std::nullopt : std::optional(7.0),
                     .speedKph = i % 89 == 3 ? std::nullopt : std::optional(trueSpeed(static_cast<double>(t) - 120)),
                     .headingDegrees = heading,
                     .accelerationXMetresPerSecondSquared = std::sin(static_cast<double>(t) / 700.0),
                     .isFreshPositionFix = repeated ? std::nullopt : std::optional(true)});
    }
    return builder.build();
}

// A lag that swings 400 ms within 200 ms, so that the shift's targets run backwards now and
// then and a stretch must start where the rows before it left the search.
GpsSpeedLagMeasurement swingingLag(int rows)
{
    GpsSpeedLagMeasurement m;
    m.status = GpsSpeedLagStatus::measured;
    m.lagMs = 200;
    for (double centre = 0; centre < rows * 40.0; centre += 200)
        m.windowLags.push_back({centre, static_cast<int>(centre / 200) % 2 ? 400.0 : 0.0});
    m.windows = static_cast<int>(m.windowLags.size());
    return m;
}

struct Conditioned {
    GpsSpeedAlignmentReport speed;
    GpsDeliveryLagMeasurement lag;
    GpsDeliveryLagMeasurement lagFromKnownStart;
    GpsAxisRepairStatus timelineStatus{};
    std::vector<std::int32_t> fixRows;
    std::vector<qint64> playbackTimes;
    std::vector<std::uint64_t> bits; // speed, heading and acceleration of every row
    int speedWidth = -1;
};

std::uint64_t bitsOf(std::optional<double> v)
{
    std::uint64_t bits = 0;
    if (v)
        std::memcpy(&bits, &*v, sizeof bits);
    return v ? bits : 0x7ff4dead0000beefull;
}

// The passes of a GPS load over a table made afresh (a table keeps what its passes found),
// with the worker pool at the given size.
Conditioned conditionWith(int threads, const std::function<GpsSampleTablePtr()> &make,
                          std::optional<GpsSpeedLagMeasurement> measurement)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int before = pool->maxThreadCount();
    pool->setMaxThreadCount(threads);
    const GpsSampleList rows = make()->rows();
    Conditioned out;
    const auto timeline = GpsFixPlaybackTimeline::build(rows);
    out.timelineStatus = timeline->status();
    out.fixRows = timeline->fixRows();
    out.playbackTimes = timeline->playbackTimes();
    const auto speed = alignGpsSpeedToPosition(rows, measurement);
    const auto accelerated = alignGpsAccelerationToEpoch(speed.rows, 50);
    out.speed = speed.report;
    out.lag = measureGpsDeliveryLag(accelerated, kCalibration, std::nullopt);
    out.lagFromKnownStart = measureGpsDeliveryLag(accelerated, kCalibration, kStartUtcMs);
    const GpsSampleList served = withGpsDeliveryLag(accelerated, out.lag.appliedLagMs());
    for (int i = 0; i < served.size(); ++i) {
        out.bits.push_back(bitsOf(served[i].speedKph()));
        out.bits.push_back(bitsOf(served[i].headingDegrees()));
        out.bits.push_back(bitsOf(served[i].accelerationXMetresPerSecondSquared()));
    }
    if (const auto &column = gpsSampleTableOf(served)->realColumn(GpsRealField::speedKph))
        out.speedWidth = column->widthCode();
    pool->setMaxThreadCount(before);
    return out;
}

void expectSameAsOnePass(const std::function<GpsSampleTablePtr()> &make,
                         std::optional<GpsSpeedLagMeasurement> measurement = std::nullopt)
{
    const Conditioned one = conditionWith(1, make, measurement);
    for (int threads : {3, 8, 13}) {
        SCOPED_TRACE(threads);
        const Conditioned parted = conditionWith(threads, make, measurement);
        EXPECT_EQ(parted.speed, one.speed);
        EXPECT_EQ(parted.lag, one.lag);
        EXPECT_EQ(parted.lagFromKnownStart, one.lagFromKnownStart);
        EXPECT_EQ(parted.timelineStatus, one.timelineStatus);
        EXPECT_EQ(parted.fixRows, one.fixRows);
        EXPECT_EQ(parted.playbackTimes, one.playbackTimes);
        EXPECT_EQ(parted.speedWidth, one.speedWidth);
        ASSERT_EQ(parted.bits.size(), one.bits.size());
        EXPECT_TRUE(parted.bits == one.bits);
    }
}

TEST(GpsConditioningInParts, GeneratedSessionsMatchOnePass)
{
    constexpr int kRows = 100'000; // 67 minutes: several stretches for every pass
    struct Case {
        const char *name;
        Quirks quirks;
        bool swinging;
    };
    for (const Case &c : {Case{"measured", {}, false},
                          Case{"backlog repaired", {false, true, 0}, false},
                          Case{"clock gaps", {true, false, 0}, false},
                          Case{"gps time of week", {false, false, 18'000}, false},
                          Case{"lag running backwards", {true, true, 0}, true}}) {
        SCOPED_TRACE(c.name);
        const auto make = [&] { return drive(kRows, c.quirks); };
        expectSameAsOnePass(make, c.swinging ? std::optional(swingingLag(kRows)) : std::nullopt);
    }
    // The cases reach what they are meant to.
    const Conditioned repaired = conditionWith(1, [] { return drive(kRows, {false, true, 0}); }, std::nullopt);
    EXPECT_EQ(repaired.timelineStatus, GpsAxisRepairStatus::repaired);
    EXPECT_EQ(repaired.speed.outcome, GpsSpeedAlignmentOutcome::applied);
    EXPECT_EQ(repaired.lag.status, GpsDeliveryLagStatus::applied);
    const Conditioned gps = conditionWith(1, [] { return drive(kRows, {false, false, 18'000}); }, std::nullopt);
    EXPECT_EQ(gps.lag.status, GpsDeliveryLagStatus::applied);
    const Conditioned swinging = conditionWith(1, [] { return drive(kRows, {true, true, 0}); }, swingingLag(kRows));
    EXPECT_EQ(swinging.speed.minimumShiftMs, 0);
    EXPECT_EQ(swinging.speed.maximumShiftMs, 400);
}

TEST(GpsConditioningInParts, RealSessionMatchesOnePass)
{
    const auto session = AimCsvParser().parse({testing::sampleLog("aim/aim_mychron_kart_sskc_20hz.csv")});
    const auto &samples = session.samples;
    ASSERT_GT(samples.size(), 15'000);
    // The kart's fixes with a receiver clock and speed reported two fixes late, as the
    // alignment test takes them.
    const auto make = [&] {
        GpsSampleTableBuilder builder;
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const auto &s = samples[i];
            builder.add({.elapsedMs = s.elapsedMs,
                         .timestamp = {(kStartUtcMs + s.elapsedMs) * 1000, true},
                         .gpsWeekTimeMs = kWeekAtStartMs + s.elapsedMs - 60,
                         .latitude = s.latitude,
                         .longitude = s.longitude,
                         .speedKph = samples[std::max<qsizetype>(i - 2, 0)].speedKph,
                         .headingDegrees = s.headingDegrees,
                         .accelerationXMetresPerSecondSquared = s.accelerationX});
        }
        return builder.build();
    };
    expectSameAsOnePass(make);
    const Conditioned one = conditionWith(1, make, std::nullopt);
    EXPECT_EQ(one.speed.outcome, GpsSpeedAlignmentOutcome::applied);
    EXPECT_EQ(one.lag.lagMs, 60);
}

} // namespace
} // namespace conditioning_in_parts
} // namespace quintrel
