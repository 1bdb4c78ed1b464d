/*
 * Checks how durations and deltas are turned into text, and which timed laps count as outliers.
 * The formatters differ on purpose in unit, rounding and treatment of the sign, so most cases sit
 * right beside a rounding limit, at zero or just below it. The outlier test uses laps with only
 * number, duration and type set.
 */
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quintrel {
namespace {

using std::chrono::microseconds;

// In microseconds, to match the durations built from them, while the lap formatter takes
// milliseconds.
constexpr qint64 kHour = 3600000000LL;
constexpr qint64 kMinute = 60000000LL;

TEST(LapTimeFormat, LapDurations)
{
    // Rounding to hundredths comes before the split into minutes: 59995 ms rounds up and carries
    // over to 1:00.00 instead of showing 60 seconds. Negative durations are shown as zero.
    struct Case {
        qint64 ms;
        const char *text;
    } cases[] = {{83456, "1:23.46"}, {59994, "0:59.99"}, {59995, "1:00.00"}, {3723450, "1:02:03.45"},
                 {-500, "0:00.00"}, {0, "0:00.00"}};
    for (const Case &c : cases)
        EXPECT_EQ(formatLapDurationMs(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

TEST(LapTimeFormat, SessionAndSectorDurations)
{
    EXPECT_EQ(formatSessionDuration(microseconds(59000000)), u"00:59");
    // Parts of a second are cut off, not rounded, so 3.9 s shows as 03. Cutting goes towards zero,
    // and -0.4 s therefore loses its sign while -1.4 s becomes -00:01.
    EXPECT_EQ(formatSessionDuration(microseconds(kHour + 2 * kMinute + 3900000)), u"1:02:03");
    EXPECT_EQ(formatSessionDuration(microseconds(-400000)), u"00:00");
    EXPECT_EQ(formatSessionDuration(microseconds(-1400000)), u"-00:01");
    // Zero stands for no sector time and gives an empty string.
    EXPECT_EQ(formatLiveShareSectorSeconds(microseconds(0)), QString());
    EXPECT_EQ(formatLiveShareSectorSeconds(microseconds(31417900)), u"31.42");
    // rounded from the stored binary value: 23.455 lies below its half, 1.125 is an exact half
    EXPECT_EQ(formatLiveShareSectorSeconds(microseconds(23455000)), u"23.45");
    EXPECT_EQ(formatLiveShareSectorSeconds(microseconds(1125000)), u"1.13");
    // Rounding 1.005999 directly would give 1.01. It is first cut to whole milliseconds, and 1.005
    // lies just below its half in binary.
    EXPECT_EQ(formatLiveShareSectorSeconds(microseconds(1005999)), u"1.00");
}

TEST(LapTimeFormat, SignedSecondsAndDeltas)
{
    EXPECT_EQ(formatSignedSeconds(microseconds(0)), u"0.00");
    EXPECT_EQ(formatSignedSeconds(microseconds(0), true), u"0.00s");
    // only an exact zero loses its sign; a value that rounds to zero keeps its side
    EXPECT_EQ(formatSignedSeconds(microseconds(4000)), u"+0.00");
    EXPECT_EQ(formatSignedSeconds(microseconds(-3000)), u"-0.00");
    EXPECT_EQ(formatSignedSeconds(microseconds(-4999), true), u"-0.00s");
    // Half a hundredth rounds away from zero, alike on both sides.
    EXPECT_EQ(formatSignedSeconds(microseconds(5000)), u"+0.01");
    EXPECT_EQ(formatSignedSeconds(microseconds(-5000)), u"-0.01");
    EXPECT_EQ(formatSignedSeconds(microseconds(-1234000)), u"-1.23");
    EXPECT_EQ(formatSignedSeconds(microseconds(-1234000), true), u"-1.23s");
    EXPECT_EQ(formatSignedSeconds(microseconds(1125000)), u"+1.13");

    // An absent, infinite or NaN delta shows dashes in place of a number.
    EXPECT_EQ(formatLapDeltaSeconds(std::nullopt), u"--");
    EXPECT_EQ(formatLapDeltaSeconds(std::numeric_limits<double>::infinity()), u"--");
    EXPECT_EQ(formatLapDeltaSeconds(std::nan("")), u"--");
    // This is less than half a microsecond and becomes an exact zero when converted, so it gets no
    // sign, unlike the -0.003 below.
    EXPECT_EQ(formatLapDeltaSeconds(0.0000004), u"0.00");
    EXPECT_EQ(formatLapDeltaSeconds(-0.003), u"-0.00");
    EXPECT_EQ(formatLapDeltaSeconds(-0.003, true), u"-0.00s");
    EXPECT_EQ(formatLapDeltaSeconds(-1.234, true), u"-1.23s");
    EXPECT_EQ(formatLapDeltaSeconds(0.456), u"+0.46");
}

SessionLapSummary formatLap(int number, qint64 durationMs, SessionLapType type = SessionLapType::timed)
{
    SessionLapSummary summary;
    summary.number = number;
    summary.durationMs = durationMs;
    summary.type = type;
    return summary;
}

TEST(OutlierLaps, AreMoreThanTwiceTheFastestAmongThreeOrMoreTimedLaps)
{
    // The fastest lap is 60000, which puts the limit at 120000, and 125000 lies above it.
    EXPECT_EQ(outlierTimedLapNumbers({formatLap(1, 60000), formatLap(2, 61000), formatLap(3, 125000)}), std::vector<int>{3});
    // With two timed laps there is too little to judge by, even at more than three times the
    // fastest.
    EXPECT_TRUE(outlierTimedLapNumbers({formatLap(1, 60000), formatLap(2, 200000)}).empty());
    // Out, in and non-positive laps neither count towards three nor are reported.
    EXPECT_TRUE(outlierTimedLapNumbers({formatLap(0, 300000, SessionLapType::out), formatLap(1, 60000), formatLap(2, 0),
                                        formatLap(3, 200000), formatLap(4, 300000, SessionLapType::inLap)})
                    .empty());
    // Exactly twice the fastest is not yet an outlier.
    EXPECT_TRUE(outlierTimedLapNumbers({formatLap(1, 60000), formatLap(2, 61000), formatLap(3, 120000)}).empty());
}

} // namespace
} // namespace quintrel
