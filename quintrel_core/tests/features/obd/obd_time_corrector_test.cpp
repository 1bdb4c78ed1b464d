/*
 * Feeds small hand-built telemetry tables through ObdTimeCorrector::correct and checks the moved
 * elapsed times together with the counters that come back. The rows state how old a value was when
 * its row was stamped, so the expected shift can be read off the case tables. The clock argument
 * steers the path: host shifts rows, device leaves them alone, and no value lets the corrector
 * infer the clock from drift in the ages. Where nothing has to move, the tests expect the very
 * same list back, recognised by its identity().
 */
#include "quintrel_core/features/obd/domain/obd_time_corrector.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// In microseconds: rowsOf adds elapsed milliseconds times 1000 to it.
constexpr qint64 kStart = 1'700'000'000'000'000LL;

// Rows at the given elapsed times whose values were the given number of ms old (none: no capture time).
TelemetrySampleList rowsOf(const std::vector<std::pair<qint64, std::optional<qint64>>> &rows)
{
    ObdSampleTableBuilder builder;
    for (const auto &[elapsed, stale] : rows) {
        const SampleInstant ts{kStart + elapsed * 1000, true};
        // The capture time is the row's time minus the age, so elapsed 10'000 with age 300 was
        // captured at 9'700. A negative age puts the capture after its own row, which is how the
        // clock anomaly case is made.
        builder.add({.elapsedMs = elapsed, .timestamp = ts, .rpm = 3000,
                     .deviceCapturedAt = stale ? std::optional(ts.plusMicros(-*stale * 1000)) : std::nullopt});
    }
    return builder.build()->rows();
}

// With one row per case a counter is 0 or 1 and tells which branch the row took. The corrected
// counter covers any row that has a capture time, even one left in place as over the ceiling or as
// an anomaly.
TEST(ObdTimeCorrector, ShiftsAndGuards)
{
    struct Case {
        qint64 elapsed;
        std::optional<qint64> stale;
        qint64 corrected;
        int guardCapped, overCeiling, clockAnomaly, nullSkipped;
    };
    // Age 300 moves the row back in full, 450 and 5000 are capped at a shift of 400 (10'000
    // becomes 9'600), and 5001 is past the ceiling, so the row stays. At elapsed 100 an age of 300
    // would give -200; the result stops at 0 and does not count as capped.
    const Case cases[] = {
        {10'000, 300, 9'700, 0, 0, 0, 0}, {10'000, 450, 9'600, 1, 0, 0, 0}, {10'000, 5000, 9'600, 1, 0, 0, 0},
        {10'000, 5001, 10'000, 0, 1, 0, 0}, {10'000, -10, 10'000, 0, 0, 1, 0}, {100, 300, 0, 0, 0, 0, 0},
        {10'000, std::nullopt, 10'000, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        const auto result = ObdTimeCorrector::correct(rowsOf({{c.elapsed, c.stale}}), SessionCaptureClock::host);
        EXPECT_EQ(result.rows[0].elapsedMs(), c.corrected) << c.stale.value_or(-1);
        EXPECT_EQ(result.stats.guardCapped, c.guardCapped);
        EXPECT_EQ(result.stats.overCeiling, c.overCeiling);
        EXPECT_EQ(result.stats.clockAnomaly, c.clockAnomaly);
        EXPECT_EQ(result.stats.nullSkipped, c.nullSkipped);
        EXPECT_EQ(result.stats.corrected, c.stale ? 1 : 0);
    }
}

TEST(ObdTimeCorrector, TimelineStaysNonDecreasingAndTablesAreShared)
{
    // On its own the second row would move to 800, ahead of the first, so it is held at 1000. The
    // statistics use the 100 ms it really moved, not its age of 300: the mean is (0 + 100) / 2 =
    // 50.
    const auto rows = rowsOf({{1000, 0}, {1100, 300}});
    const auto result = ObdTimeCorrector::correct(rows, std::nullopt);
    EXPECT_EQ(result.rows[0].elapsedMs(), 1000);
    EXPECT_EQ(result.rows[1].elapsedMs(), 1000);
    // Only the elapsed time is corrected; the timestamp stays as it was recorded.
    EXPECT_EQ(result.rows[1].timestamp(), rows[1].timestamp());
    EXPECT_EQ(result.stats.meanShiftMs, 50);
    EXPECT_EQ(result.stats.p95ShiftMs, 100);
    EXPECT_EQ(obdSampleTableOf(result.rows)->ints()[1], obdSampleTableOf(rows)->ints()[1]);

    const auto still = rowsOf({{1000, 0}, {1100, 0}});
    EXPECT_EQ(ObdTimeCorrector::correct(still, SessionCaptureClock::host).rows.identity(), still.identity());

    const auto one = ObdTimeCorrector::correct(rowsOf({{1000, 37}}), SessionCaptureClock::host).stats;
    EXPECT_EQ(one.meanShiftMs, 37);
    EXPECT_EQ(one.p95ShiftMs, 37);
    EXPECT_EQ(one.toString(), "ObdCorrectionStats(enabled: true, corrected: 1, nullSkipped: 0, clockAnomaly: 0, overCeiling: 0, "
                              "guardCapped: 0, skippedDeviceClock: 0, captureClockInferred: false, meanShiftMs: 37, p95ShiftMs: 37)");

    // The same rows as a plain list, without the table behind them, must end at the same times.
    const auto plain = TelemetrySampleList(rows.toVector(), rows.keepAlive());
    const auto fromPlain = ObdTimeCorrector::correct(plain, SessionCaptureClock::host);
    EXPECT_EQ(fromPlain.rows[0], plain[0]) << "unmoved rows are kept";
    EXPECT_EQ(fromPlain.rows[1].elapsedMs(), 1000);

    const TelemetrySampleList empty;
    const auto none = ObdTimeCorrector::correct(empty, std::nullopt);
    EXPECT_EQ(none.rows.identity(), empty.identity());
    EXPECT_EQ(none.stats, ObdCorrectionStats{});
}

TEST(ObdTimeCorrector, DeviceClocksAreLeftAlone)
{
    // 200 rows over 60 s whose stale interval grows from 100 to 160 ms: 1000 ppm.
    std::vector<std::pair<qint64, std::optional<qint64>>> drifting;
    for (int i = 0; i < 200; ++i)
        drifting.push_back({i * 300, 100 + (60 * i) / 199});
    const auto rows = rowsOf(drifting);
    EXPECT_TRUE(ObdTimeCorrector::staleIntervalDrifts(rows));
    const auto inferred = ObdTimeCorrector::correct(rows, std::nullopt);
    EXPECT_EQ(inferred.rows.identity(), rows.identity());
    EXPECT_TRUE(inferred.stats.captureClockInferred);
    EXPECT_EQ(inferred.stats.skippedDeviceClock, 200);
    EXPECT_EQ(inferred.stats.corrected, 0);

    const auto device = ObdTimeCorrector::correct(rows, SessionCaptureClock::device);
    EXPECT_FALSE(device.stats.captureClockInferred);
    EXPECT_EQ(device.stats.skippedDeviceClock, 200);

    // Naming the host clock outright wins over the drift that inference would have found.
    EXPECT_EQ(ObdTimeCorrector::correct(rows, SessionCaptureClock::host).stats.corrected, 200);
    // The first 99 rows cover 29.4 s with ages from 100 to 129, about the same rate of drift, yet
    // with no clock named they are corrected as host rows.
    drifting.resize(99);
    EXPECT_EQ(ObdTimeCorrector::correct(rowsOf(drifting), std::nullopt).stats.corrected, 99);
}

// A table without capture times is left as it is without reading its rows when they never go
// back in time; either way it ends as the same rows as a plain list end, with the same counts.
TEST(ObdTimeCorrector, ATableWithoutCaptureTimesEndsAsAPlainListDoes)
{
    // The first case repeats 1100, which still counts as never going back; the second steps back
    // from 1200 to 1100 and so needs a row raised.
    const std::vector<std::vector<std::pair<qint64, std::optional<qint64>>>> cases = {
        {{1000, std::nullopt}, {1100, std::nullopt}, {1100, std::nullopt}, {1300, std::nullopt}},
        {{1000, std::nullopt}, {1200, std::nullopt}, {1100, std::nullopt}, {1300, std::nullopt}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const auto rows = rowsOf(cases[c]);
        ASSERT_FALSE(obdSampleTableOf(rows)->hasDeviceCaptureTimes());
        const TelemetrySampleList plain(rows.toVector(), rows.keepAlive());
        for (const auto clock : {std::optional(SessionCaptureClock::host), std::optional(SessionCaptureClock::device),
                                 std::optional<SessionCaptureClock>()}) {
            const auto fromTable = ObdTimeCorrector::correct(rows, clock);
            const auto fromList = ObdTimeCorrector::correct(plain, clock);
            EXPECT_EQ(fromTable.stats, fromList.stats) << c;
            EXPECT_EQ(fromTable.stats.nullSkipped, 4) << c;
            ASSERT_EQ(fromTable.rows.size(), 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(fromTable.rows[i].elapsedMs(), fromList.rows[i].elapsedMs()) << c << " row " << i;
            if (c == 0) {
                EXPECT_EQ(fromTable.rows.identity(), rows.identity());
            }
        }
    }
    // Even without capture times the row at 1100 is lifted to the 1200 before it.
    EXPECT_EQ(ObdTimeCorrector::correct(rowsOf(cases[1]), SessionCaptureClock::host).rows[2].elapsedMs(), 1200);
}

} // namespace
} // namespace quintrel
