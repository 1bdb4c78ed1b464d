/*
 * Checks that telemetry readings become traces with the right values and times. The first two
 * tests work on hand-made points: looking up a value, cutting a window and thinning a list to a
 * limit. The bundle tests start from sample tables, turn the rows and any extra CAN channels into
 * one list of series, and compare ids, labels and point times. The last test builds the same
 * session along three routes and requires equal results, so a change to one route has to be
 * matched in the others.
 */
#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/session/domain/session_channels.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using P = TelemetryTracePoint;

TelemetryTraceSeries seriesOf(std::vector<P> points)
{
    return TelemetryTraceSeries::make(TelemetryTraceKind::custom, std::move(points), false);
}

TEST(TelemetryTraceSeries, LookupWindowsAndShifts)
{
    EXPECT_EQ(seriesOf({}).minValue, 0);
    EXPECT_EQ(seriesOf({}).maxValue, 1);
    // A flat series has no span to divide by, so every value sits in the middle, even 7, which
    // lies outside the range. The next series spans 1 to 4, where 2.5 is (2.5 - 1) / 3 = 0.5.
    EXPECT_EQ(seriesOf({{0, 5}, {10, 5}}).normalize(7), 0.5);
    const auto s = seriesOf({{0, 1}, {10, 2}, {20, 3}, {30, 4}});
    EXPECT_EQ(s.normalize(2.5), 0.5);
    // A lookup gives the latest point at or before the time: nothing before the first point, and
    // the last point for any time after it.
    EXPECT_EQ(s.pointAt(-1), std::nullopt);
    EXPECT_EQ(s.pointAt(10), (P{10, 2}));
    EXPECT_EQ(s.pointAt(15), (P{10, 2}));
    EXPECT_EQ(s.pointAt(99), (P{30, 4}));
    // The end of a window is exclusive: 10 to 21 holds the points at 10 and 20, while 10 to 20
    // holds just the one at 10, and a single point gives no series.
    EXPECT_EQ(s.windowed(10, 21)->pointCount(), 2);
    EXPECT_EQ(s.windowed(10, 20), std::nullopt);
    EXPECT_EQ(s.windowed(10, 21)->minValue, 1) << "the range of the source stays";
    // Unlike windowed, the cut reaches out to the neighbours on both sides, so a window that falls
    // between two points still has a line through it.
    const auto cut = s.cutForWindow(12, 18);
    EXPECT_EQ(*cut.points, (std::vector<P>{{10, 2}, {20, 3}}));
    EXPECT_EQ(s.shifted(0).points, s.points);
    EXPECT_EQ(s.shifted(5).points->front(), (P{5, 1}));
}

TEST(TelemetryTraceSeries, Downsampling)
{
    const std::vector<P> points{{0, 1}, {10, 9}, {20, 2}, {30, 8}, {40, 3}, {50, 7}, {60, 0}};
    // Only five points lie within 10 to 50, yet all seven come back: the neighbours at 0 and 60
    // are kept, and the limit of 10 leaves nothing to thin.
    EXPECT_EQ(downsampleTracePoints(points, 10, 50, TraceDownsampleStrategy::preserveExtrema, 10), points);
    EXPECT_TRUE(downsampleTracePoints(points, 50, 10, TraceDownsampleStrategy::preserveExtrema, 10).empty());
    // Two buckets over 0..60 (up to 30 and the rest): the low and the high of each, in time order.
    const auto extrema = downsampleTracePoints(points, 0, 60, TraceDownsampleStrategy::preserveExtrema, 4);
    // The first bucket holds 1, 9, 2, 8 and keeps 1 and 9. The second holds 3, 7, 0 and keeps 7
    // before 0, since the high comes earlier in time.
    EXPECT_EQ(extrema, (std::vector<P>{{0, 1}, {10, 9}, {50, 7}, {60, 0}}));
    const std::vector<P> highFirst{{0, 9}, {10, 1}, {20, 5}};
    // A limit of 2 leaves one bucket, and its high is written first because it happened first.
    EXPECT_EQ(downsampleTracePoints(highFirst, 0, 20, TraceDownsampleStrategy::preserveExtrema, 2), (std::vector<P>{{0, 9}, {10, 1}}));
    const std::vector<P> sameTime{{5, 1}, {5, 2}, {5, 3}};
    EXPECT_EQ(downsampleTracePoints(sameTime, 0, 10, TraceDownsampleStrategy::preserveExtrema, 2), (std::vector<P>{{5, 1}, {5, 3}}));
    // Both time and value are averaged: the times give 210 / 7 = 30 and the values add up to 30.
    // With a limit of 2 the first and last points are returned unaveraged.
    EXPECT_EQ(downsampleTracePoints(points, 0, 60, TraceDownsampleStrategy::average, 1), (std::vector<P>{{30, 30.0 / 7}}));
    EXPECT_EQ(downsampleTracePoints(points, 0, 60, TraceDownsampleStrategy::average, 2), (std::vector<P>{{0, 1}, {60, 0}}));
    EXPECT_EQ(downsampleTracePoints(points, 0, 60, TraceDownsampleStrategy::average, 3).size(), 3u);
}

TEST(TelemetryTraceBundle, BuildsOnThePlaybackAxis)
{
    GpsSampleTableBuilder gps;
    // No fix carries a speed, so the speed trace has to come from the vehicle rows. The 30 ms lag
    // on the fixes is what places vehicle and CAN points later.
    for (int i = 0; i < 10; ++i)
        gps.add({.elapsedMs = i * 100, .latitude = 45 + i * 1e-5, .longitude = 7.0, .deliveryLagMs = 30});
    ObdSampleTableBuilder obd;
    for (int i = 0; i < 5; ++i)
        obd.add({.elapsedMs = i * 200, .speedKph = 50 + i, .rpm = 3000, .acceleratorPedalPositionPercent = 40.0, .tyrePressureFlKpa = 210.0});
    HeartRateSampleTableBuilder heart;
    heart.add({.elapsedMs = 0, .heartRateBpm = 140});
    SessionCanBusChannelData can;
    // Each name stands for a rule: a repeated name gives one series, a channel without values
    // gives none, and a name that collides with a built-in id gets a prefix.
    can.channelNames = {"oil_p", "oil_p", "empty", "speed"};
    can.timesMsByChannel = {{"oil_p", {0, 500}}, {"empty", {0}}, {"speed", {0, 500}}};
    can.valuesByChannel = {{"oil_p", {3.1, 3.4}}, {"empty", {}}, {"speed", {14.0, 14.2}}};
    can.unitByChannel = {{"oil_p", "bar"}, {"speed", "m/s"}};
    const auto gpsTable = gps.build();
    const SmoothedBrakeEstimateSeries noBrake(std::make_shared<SampleIntColumn>(), nullptr);
    const auto bundle = TelemetryTraceBundle::build(can, CoastProfile(), noBrake, gpsTable->rows(), heart.build()->rows(),
                                                    obd.build()->rows(), VehicleType::car);
    std::vector<QString> ids;
    for (const auto &s : bundle.series)
        ids.push_back(s.id);
    // The car's own channel named "speed" keeps its name as its label but not the speed's id.
    EXPECT_EQ(ids, (std::vector<QString>{"speed", "throttle", "rpm", "heartRate", "tyre_pressure_fl_kpa", "oil_p", "can.speed"}));
    EXPECT_EQ(bundle.series[6].customLabel, QStringLiteral("speed"));
    EXPECT_EQ(bundle.series[6].points->front(), (P{30, 14.0}));
    EXPECT_EQ(bundle.series[0].points->at(1), (P{230, 51})) << "vehicle speed, placed by the phone clock lag";
    EXPECT_FALSE(bundle.series[1].estimated);
    EXPECT_EQ(bundle.series[3].holdWindow, std::chrono::milliseconds(3000));
    EXPECT_EQ(bundle.series[4].customUnit, QStringLiteral("kPa"));
    EXPECT_EQ(bundle.series[5].customLabel, QStringLiteral("oil_p"));
    EXPECT_EQ(bundle.series[5].customUnit, QStringLiteral("bar"));
    // The oil pressure points lie at 30 and 530, so the window holds only one of them, and the
    // series must still not drop out.
    EXPECT_EQ(bundle.cutForWindow(0, 100).series.size(), bundle.series.size());
}

// A long session's traces are made side by side from the tables' columns; made from plain
// lists of the same samples, read field by field, they are the same, with or without a pedal.
TEST(TelemetryTraceBundle, LongSessionFromTablesEqualsTheSameSamplesAsLists)
{
    for (const bool pedal : {true, false}) {
        SCOPED_TRACE(pedal ? "pedal on some rows" : "throttle plate only");
        GpsSampleTableBuilder gps;
        for (int i = 0; i < 11'000; ++i) {
            GpsSampleRecord r{.elapsedMs = i * 40, .latitude = 45 + i * 1e-6, .longitude = 7.0, .deliveryLagMs = 20};
            if (i % 7 != 0)
                r.speedKph = 80 + (i % 50) * 0.25;
            gps.add(r);
        }
        ObdSampleTableBuilder obd;
        // The fields are left out at strides of 3, 4, 5 and 11, which share no factor. While the
        // pedal is on, every combination of present and absent fields therefore turns up within
        // 660 rows.
        for (int i = 0; i < 10'000; ++i) {
            TelemetrySampleRecord r{.elapsedMs = i * 50};
            if (i % 5 != 0)
                r.rpm = 3000 + i % 900;
            if (i % 3 != 0)
                r.throttlePositionPercent = (i % 1000) / 10.0;
            if (pedal && i % 4 == 0)
                r.acceleratorPedalPositionPercent = (i % 200) / 2.0;
            r.engineLoadPercent = (i % 100) * 1.0;
            if (i % 11 != 0)
                r.brakePositionPercent = i % 2 ? 0.0 : 35.5;
            obd.add(r);
        }
        const auto gpsRows = gps.build()->rows();
        const auto obdRows = obd.build()->rows();
        const SmoothedBrakeEstimateSeries noBrake(std::make_shared<SampleIntColumn>(), nullptr);
        const auto fromTables = TelemetryTraceBundle::build({}, CoastProfile(), noBrake, gpsRows, {}, obdRows, VehicleType::car);
        const auto fromLists = TelemetryTraceBundle::build({}, CoastProfile(), noBrake, GpsSampleList(gpsRows.toVector(), gpsRows.keepAlive()),
                                                           {}, TelemetrySampleList(obdRows.toVector(), obdRows.keepAlive()),
                                                           VehicleType::car);
        ASSERT_EQ(fromTables.series.size(), 4u);
        EXPECT_EQ(fromTables.series, fromLists.series);
        // The vehicle rows' points made ahead at their own times, then placed by the phone clock lag.
        const auto channels = SessionChannels::resolveWithBrakeSeries(noBrake, CoastProfile(), gpsRows, {}, obdRows, VehicleType::car);
        // The points made ahead take their throttle floor and ceiling from the same channels that
        // the build below uses, so both work to the same limits.
        const auto ahead = TelemetryTraceBundle::vehiclePointsOf(obdRows, channels.idleThrottleFloorPercent(),
                                                                 channels.wideOpenThrottleCeilingPercent());
        EXPECT_EQ(TelemetryTraceBundle::buildOverChannels({}, channels, *gpsRowPlaybackTimes(gpsRows), gpsRows, {}, obdRows, ahead).series,
                  fromTables.series);
        EXPECT_EQ(fromTables.series[1].estimated, !pedal);
        // Rows 0, 7, 14 and so on have no speed. That is 1571 multiples of seven plus row 0,
        // leaving 9428 points.
        EXPECT_EQ(fromTables.series[0].pointCount(), 11'000 - 11'000 / 7 - 1);
        // The demand's halves, made apart, join into one point per row with an input, in row order.
        const auto &throttle = *fromTables.series[1].points;
        int inputs = 0;
        for (int i = 0; i < 10'000; ++i)
            inputs += i % 3 != 0 || (pedal && i % 4 == 0) ? 1 : 0;
        ASSERT_EQ(static_cast<int>(throttle.size()), inputs);
        for (size_t k = 1; k < throttle.size(); ++k)
            ASSERT_LT(throttle[k - 1].elapsedMs, throttle[k].elapsedMs) << "point " << k;
    }
}

} // namespace
} // namespace quintrel
