/*
 * Checks the shifting of GPS speed and acceleration back into step with position. Synthetic rows
 * with a known lag go through measurement and then alignment, which returns new rows and a report,
 * and the tests compare both with the values put in. Hand-made rows cover the edges: missing
 * headings, the end of the list, week rollover and gaps. The last test sends a recorded session
 * through the whole chain, each stage reading the rows of the one before, and pins the results
 * exactly.
 */
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace quintrel {
namespace {

// Speed in km/h as a smooth function of time, between 65 and 135, so the car never stops. It is
// defined for negative times too, which northbound() needs: with a lag of 100 ms its first row
// asks for the speed at -100 ms.
double trueSpeed(double tMs)
{
    const double t = tMs / 1000.0;
    return 100 + 20 * std::sin(2 * std::numbers::pi * t / 1.3) + 15 * std::sin(2 * std::numbers::pi * t / 2.1);
}

// Driving north at 25 Hz for the given time; the receiver reports speed lagMs late.
GpsSampleTablePtr northbound(double seconds, double lagMs, qint64 stepMs = 40, bool weekTimes = true)
{
    GpsSampleTableBuilder builder;
    double distance = 0;
    // Both ends are included, so 300 s at 40 ms gives 7501 rows. Each step adds the distance
    // driven since the row before, and latitude comes from that sum, so position follows the true
    // speed while only the reported speed is late.
    for (qint64 t = 0; t <= static_cast<qint64>(seconds * 1000); t += stepMs) {
        // Midpoint rule, so that positions carry no lag of their own.
        if (t > 0)
            distance += trueSpeed(static_cast<double>(t) - stepMs / 2.0) / 3.6 * (static_cast<double>(stepMs) / 1000.0);
        builder.add({.elapsedMs = t,
                     .gpsWeekTimeMs = weekTimes ? std::optional<qint64>(100'000 + t) : std::nullopt,
                     .latitude = 45.0 + distance / 111'194.93,
                     .longitude = 7.0,
                     .speedKph = trueSpeed(static_cast<double>(t) - lagMs),
                     .headingDegrees = 0.0,
                     .accelerationXMetresPerSecondSquared = 1.0});
    }
    return builder.build();
}

TEST(GpsSpeedAlignment, MeasuresAndRemovesTheSpeedLag)
{
    const auto table = northbound(300, 100);
    const auto measurement = measureGpsSpeedLag(table->rows());
    ASSERT_EQ(measurement.status, GpsSpeedLagStatus::measured);
    EXPECT_NEAR(*measurement.lagMs, 100, 8);
    EXPECT_EQ(measurement.fixIntervalMs, 40.0);

    const auto aligned = alignGpsSpeedToPosition(table->rows(), measurement);
    EXPECT_EQ(aligned.report.outcome, GpsSpeedAlignmentOutcome::applied);
    EXPECT_EQ(aligned.report.shiftedRows, table->length());
    const auto out = gpsSampleTableOf(aligned.rows);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->realColumn(GpsRealField::latitude), table->realColumn(GpsRealField::latitude));
    // Rows at 40, 160 and 240 s, compared with the true speed at their own time. The speed changes
    // by at most about 141 km/h per second, so the 8 ms allowed above costs about 1.1 km/h and
    // fits the tolerance of 2, while an uncorrected 100 ms could cost up to 14.
    for (int row : {1000, 4000, 6000})
        EXPECT_NEAR(*out->speedKphAt(row), trueSpeed(row * 40.0), 2.0) << row;
    const auto fields = aligned.report.toLogFields();
    // The log fields keep the order they were added in; sorted by name, applied_shift_ms would
    // come before outcome.
    EXPECT_EQ(fields.begin().key(), "outcome");
    EXPECT_EQ(fields["outcome"], "applied");
    EXPECT_EQ(fields["fix_interval_ms"], "40");
    EXPECT_EQ(aligned.report.memberNotice()->maximumShiftMs, aligned.report.maximumShiftMs);
}

TEST(GpsSpeedAlignment, MeasurementStatuses)
{
    EXPECT_EQ(measureGpsSpeedLag(northbound(60, 0, 40, false)->rows()).status, GpsSpeedLagStatus::noDeviceClock);
    // 7.92 s at 40 ms gives at most 199 rows, first and last included.
    EXPECT_EQ(measureGpsSpeedLag(northbound(199 * 0.04 - 0.04, 0)->rows()).status, GpsSpeedLagStatus::tooFewFixes);
    // 541 rows, so the count is not what fails here. The interval is still reported although no
    // lag was measured.
    const auto slow = measureGpsSpeedLag(northbound(60, 0, 111)->rows());
    EXPECT_EQ(slow.status, GpsSpeedLagStatus::fixRateTooLow);
    EXPECT_EQ(slow.fixIntervalMs, 111.0);
    // 501 rows at 25 Hz pass the count and rate checks, which leaves the driving time as the
    // reason.
    EXPECT_EQ(measureGpsSpeedLag(northbound(20, 0)->rows()).status, GpsSpeedLagStatus::tooLittleDriving);
    EXPECT_EQ(toString(GpsSpeedLagStatus::fixRateTooLow), "GpsSpeedLagStatus.fixRateTooLow");
}

TEST(GpsSpeedAlignment, SmallLagsAndHeadings)
{
    const auto table = northbound(10, 0);
    // The limit for shifting lies between these two lags. The measurements set nothing but lagMs,
    // and the empty one further down gives notMeasured, so the presence of a lag decides whether
    // there is anything to apply.
    for (const auto &[lag, outcome] : {std::pair{14.4, GpsSpeedAlignmentOutcome::lagTooSmall}, std::pair{14.5, GpsSpeedAlignmentOutcome::applied}}) {
        const auto aligned = alignGpsSpeedToPosition(table->rows(), GpsSpeedLagMeasurement{.lagMs = lag});
        EXPECT_EQ(aligned.report.outcome, outcome);
        // When nothing is applied the rows still belong to the very same table; a shift puts them
        // in another one.
        EXPECT_EQ(gpsSampleTableOf(aligned.rows) == table.get(), outcome != GpsSpeedAlignmentOutcome::applied);
    }
    const auto unmeasured = alignGpsSpeedToPosition(table->rows(), GpsSpeedLagMeasurement{}).report;
    EXPECT_EQ(unmeasured.outcome, GpsSpeedAlignmentOutcome::notMeasured);
    // The measurements it lacks are left out of the log line, the rest keep their order.
    const Json fields = unmeasured.toLogFields();
    std::vector<std::string> keys;
    for (const auto &[key, value] : fields.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"outcome", "measurement", "applied_shift_ms", "applied_shift_min_ms",
                        "applied_shift_max_ms", "windows", "shifted_rows"}));

    // Headings alternate 350 and 10; half a row later lies due north. A row without heading keeps none.
    GpsSampleTableBuilder builder;
    for (int i = 0; i < 6; ++i)
        builder.add({.elapsedMs = i * 40, .gpsWeekTimeMs = i * 40, .speedKph = 50.0 + i,
                     .headingDegrees = i == 3 ? std::nullopt : std::optional(i % 2 ? 10.0 : 350.0)});
    const auto rows = builder.build()->rows();
    const auto aligned = alignGpsSpeedToPosition(rows, GpsSpeedLagMeasurement{.lagMs = 20.0});
    // A late speed belongs to an earlier position, so each row takes the value found 20 ms after
    // it, halfway to the next row. From 350 to 10 the short way is 20 degrees, and half of it
    // gives 0, where a plain average would give 180.
    EXPECT_NEAR(*aligned.rows[0].headingDegrees(), 0.0, 1e-9);
    EXPECT_NEAR(*aligned.rows[0].speedKph(), 50.5, 1e-9);
    EXPECT_EQ(aligned.rows[3].headingDegrees(), std::nullopt);
    EXPECT_EQ(aligned.rows[2].headingDegrees(), 350.0) << "the next heading is missing: the row keeps its own";
    EXPECT_EQ(aligned.rows[5].speedKph(), 55.0) << "past the last row: the last speed";
    // The same on a plain list.
    const auto plain = alignGpsSpeedToPosition(GpsSampleList(rows.toVector(), rows.keepAlive()), GpsSpeedLagMeasurement{.lagMs = 20.0});
    EXPECT_NEAR(*plain.rows[0].speedKph(), 50.5, 1e-9);
}

TEST(GpsAccelerationAlignment, WorkingClockAndGaps)
{
    GpsSampleTableBuilder builder;
    const std::vector<std::pair<qint64, double>> rows{{604'799'900, 0.0}, {100, 2.0}, {50, 4.0}, {1050, 6.0}};
    qint64 elapsed = 0;
    // The elapsed times advance an even 40 ms, unlike the week times, so the results below show
    // that the shift follows the week clock.
    for (const auto &[week, accel] : rows)
        builder.add({.elapsedMs = elapsed += 40, .gpsWeekTimeMs = week, .accelerationXMetresPerSecondSquared = accel,
                     .accelerationYMetresPerSecondSquared = -1.0});
    const auto table = builder.build();
    EXPECT_EQ(gpsSampleTableOf(alignGpsAccelerationToEpoch(table->rows(), 0)), table.get());
    // Row 0 looks up working time 100, halfway between 0 and 200, and gets 1.0. Row 1 looks up
    // 300, inside the 10,000 ms gap, and keeps its own value.
    const auto shifted = alignGpsAccelerationToEpoch(table->rows(), 100);
    // Working times 0, 200 (rollover), 10200 (backward step), 11200.
    EXPECT_NEAR(*shifted[0].accelerationXMetresPerSecondSquared(), 1.0, 1e-12);
    EXPECT_EQ(shifted[1].accelerationXMetresPerSecondSquared(), 2.0) << "a gap over 1000 ms: no interpolation";
    // Working time 10300 is a tenth of the way from 10200 to 11200: 4 + 0.1 * 2 = 4.2. A gap of
    // exactly 1000 ms is therefore still interpolated.
    EXPECT_NEAR(*shifted[2].accelerationXMetresPerSecondSquared(), 4.2, 1e-12);
    EXPECT_EQ(shifted[3].accelerationXMetresPerSecondSquared(), 6.0);
    EXPECT_EQ(shifted[2].accelerationYMetresPerSecondSquared(), -1.0);
}

TEST(GpsSpeedAlignment, RememberedReports)
{
    const auto rows = northbound(1, 0)->rows();
    EXPECT_EQ(gpsSpeedAlignmentOf(rows), std::nullopt);
    GpsSpeedAlignmentReport report{.outcome = GpsSpeedAlignmentOutcome::lagTooSmall};
    rememberGpsSpeedAlignment(rows, report);
    EXPECT_EQ(gpsSpeedAlignmentOf(rows), report);
    // Remembering a report for an empty list has no effect, and looking it up finds nothing.
    const GpsSampleList empty;
    rememberGpsSpeedAlignment(empty, report);
    EXPECT_EQ(gpsSpeedAlignmentOf(empty), std::nullopt);
}

// A real kart session with the device clock and yaw rate a phone would add, its speed reported
// two fixes (100 ms) late and each fix arriving 60 ms after its GPS time: speed alignment,
// delivery lag, the brake estimate and the slip angle's verdict give the numbers they gave before their working rows
// were reworked, to the last bit (a hash over every output row).
TEST(GpsSpeedAlignment, RealSessionKeepsItsConditionedValues)
{
    const auto session = AimCsvParser().parse({testing::sampleLog("aim/aim_mychron_kart_sskc_20hz.csv")});
    const auto &samples = session.samples;
    ASSERT_GT(samples.size(), 15'000);
    GpsSampleTableBuilder builder;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const auto &s = samples[i];
        const qsizetype a = std::max<qsizetype>(i - 2, 0), b = std::min<qsizetype>(i + 2, samples.size() - 1);
        std::optional<double> turn;
        // The remainder takes the short way across north: from 358 to 2 is +4 degrees, which over
        // four rows of 0.05 s is 20 deg/s. At either end of the session the window shrinks, and
        // the divisor with it.
        if (samples[a].headingDegrees && samples[b].headingDegrees && b > a)
            turn = std::remainder(*samples[b].headingDegrees - *samples[a].headingDegrees, 360.0) / ((b - a) * 0.05);
        const auto late = samples[std::max<qsizetype>(i - 2, 0)].speedKph;
        builder.add({.elapsedMs = s.elapsedMs,
                     // Sunday 19 June 2022, 12:00 UTC: twelve hours into a GPS week
                     .timestamp = {(1'655'640'000'000 + s.elapsedMs) * 1000, true},
                     .gpsWeekTimeMs = 43'200'000 + s.elapsedMs - 60,
                     .latitude = s.latitude,
                     .longitude = s.longitude,
                     .speedKph = late,
                     .headingDegrees = s.headingDegrees,
                     .accelerationXMetresPerSecondSquared = s.accelerationX,
                     .rotationRateZDegreesPerSecond = turn});
    }
    const auto table = builder.build();

    const auto speed = alignGpsSpeedToPosition(table->rows());
    ASSERT_EQ(speed.report.outcome, GpsSpeedAlignmentOutcome::applied);
    const auto accel = alignGpsAccelerationToEpoch(speed.rows, 50);
    const GpsTimeCalibration calibration{GpsTimeCalibrationSource::phoneGnss, 0, 40, 10, 18, std::nullopt, false};
    const auto lag = measureGpsDeliveryLag(accel, calibration, std::nullopt);
    const auto rows = withGpsDeliveryLag(accel, lag.appliedLagMs());
    const auto slip = SessionSlipAngle::resolve(rows);
    const auto timeline = gpsFixPlaybackTimeline(rows);
    const auto brake = deriveSessionGpsBrakeEstimate(CoastProfile(), rows, VehicleType::kart);

    std::uint64_t hash = 1469598103934665603ull;
    // The raw bits go in, so a change in the last bit shows. An absent value and 0.0 both have
    // zero bits, and the 1 or 2 tells them apart. The result depends on the order of the calls, so
    // adding, dropping or moving one changes the expected hash.
    const auto mix = [&hash](std::optional<double> v) {
        std::uint64_t bits = 0;
        if (v)
            std::memcpy(&bits, &*v, sizeof bits);
        hash = (hash ^ bits ^ (v ? 1u : 2u)) * 1099511628211ull;
    };
    for (int i = 0; i < rows.size(); ++i) {
        mix(rows[i].speedKph());
        mix(rows[i].headingDegrees());
        mix(rows[i].accelerationXMetresPerSecondSquared());
        mix(slip ? slip->slipAtRow(i) : std::nullopt);
        mix(static_cast<double>(timeline->playbackMsForRow(rows, i)));
        mix(brake.series.percentAtRow(i));
    }
    for (const auto &w : speed.report.measurement.windowLags) {
        mix(w.centreMs);
        mix(w.lagMs);
    }
    const auto &m = speed.report.measurement;
    // This is not the 100 ms put in above but what the measurement finds in this recording, pinned
    // as a result and compared without tolerance. The applied shift varies along the session, from
    // 188 to 209 ms.
    EXPECT_EQ(*m.lagMs, 191.09031491653661);
    EXPECT_EQ(m.windows, 21);
    EXPECT_EQ(*m.windowSpreadMs, 4.9420550506570198);
    EXPECT_EQ(speed.report.minimumShiftMs, 188);
    EXPECT_EQ(speed.report.maximumShiftMs, 209);
    EXPECT_EQ(speed.report.shiftedRows, 19'020);
    // Exactly the 60 ms taken off each week time above; as it is the same for every row, spread
    // and drift are zero.
    EXPECT_EQ(lag.lagMs, 60);
    EXPECT_EQ(lag.spreadMs, 0);
    EXPECT_EQ(lag.driftMs, 0);
    // If this alone fails, the summary figures still hold and the difference is in the values of
    // single rows or windows.
    EXPECT_EQ(hash, 0x7cc0548f8e82b3a1ull);
}

} // namespace
} // namespace quintrel
