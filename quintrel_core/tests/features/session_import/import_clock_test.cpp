/*
 * Checks how a clock reading without a zone is tied to UTC: by comparing it with a known instant
 * or time of day, by a given offset, or by the zone of the device. Where the result depends on
 * that zone, the test sets one for its own scope, so it does not vary with the machine it runs on.
 */
#include "quintrel_core/features/session_import/domain/import_clock.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Also used for plain clock readings. Their UTC marker then just carries the digits and does not
// say that the reading is in UTC.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The offset is the reading minus the instant. From 07:52 to 10:00 is 128 minutes, which rounds to
// 135. Eleven hours ahead and twelve and a half behind are accepted, fifteen hours ahead is not.
TEST(ImportClockTest, OffsetOfAReadingRoundsToQuarterHours)
{
    const QDateTime reading = utc(2024, 5, 1, 10, 0);
    EXPECT_EQ(clockReadingUtcOffsetMinutes(reading, utc(2024, 5, 1, 8, 0)), 120);
    EXPECT_EQ(clockReadingUtcOffsetMinutes(reading, utc(2024, 5, 1, 7, 59, 20)), 120);
    EXPECT_EQ(clockReadingUtcOffsetMinutes(reading, utc(2024, 5, 1, 7, 52)), 135);
    EXPECT_EQ(clockReadingUtcOffsetMinutes(reading, utc(2024, 4, 30, 23, 0)), 660);
    EXPECT_EQ(clockReadingUtcOffsetMinutes(reading, utc(2024, 4, 30, 19, 0)), std::nullopt);
    EXPECT_EQ(clockReadingUtcOffsetMinutes(reading, utc(2024, 5, 1, 22, 30)), -750);
}

// The time of day has no date, so the day follows from the reading: 84600 s is 23:30, which fits
// 01:30 on the day before at two hours' offset. Values outside 0 to 86399 are refused.
TEST(ImportClockTest, ResolvesAReadingAgainstAUtcTimeOfDay)
{
    testing::ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(resolveClockReadingUtc(utc(2024, 3, 10, 1, 30), 84600), utc(2024, 3, 9, 23, 30));
    EXPECT_EQ(resolveClockReadingUtc(utc(2024, 3, 10, 1, 30), 86400), std::nullopt);
    EXPECT_EQ(resolveClockReadingUtc(utc(2024, 3, 10, 1, 30), -1), std::nullopt);
    // The difference may miss a quarter hour slightly: 30 s and 60 s off are accepted, while
    // 10:02:00 leaves 1:58:30, which is 90 s off, and gives nothing.
    const QDateTime reading = utc(2024, 5, 1, 12, 0, 30);
    EXPECT_EQ(resolveClockReadingUtc(reading, 10 * 3600), utc(2024, 5, 1, 10, 0));
    EXPECT_EQ(resolveClockReadingUtc(reading, 10 * 3600 + 90), utc(2024, 5, 1, 10, 1, 30));
    EXPECT_EQ(resolveClockReadingUtc(reading, 10 * 3600 + 120), std::nullopt);
}

TEST(ImportClockTest, SessionClockFallsBackToLocalTimeAcrossASkippedHour)
{
    testing::ScopedTimeZone zone("Europe/Berlin");
    // 2024-03-31 01:30 UTC reads 02:30 at +60, which Berlin skips that night.
    const auto skipped = importedSessionClock(600000, 60, utc(2024, 3, 31, 1, 30));
    EXPECT_EQ(skipped.utcOffsetMinutes, std::nullopt);
    EXPECT_EQ(skipped.startedAt, utc(2024, 3, 31, 1, 30).toLocalTime());
    EXPECT_EQ(skipped.startedAt.msecsTo(skipped.endedAt), 600000);

    const auto plain = importedSessionClock(60000, 120, utc(2024, 5, 1, 8, 0));
    EXPECT_EQ(plain.utcOffsetMinutes, 120);
    EXPECT_EQ(plain.startedAt.time(), QTime(10, 0));
    EXPECT_EQ(plain.endedAt.time(), QTime(10, 1));
}

TEST(ImportClockTest, LocalTimeOnDayAndDeviceClock)
{
    testing::ScopedTimeZone zone("Etc/GMT-2"); // UTC+2 all year
    // 23:30 UTC is 01:30 local time on the next day, but the result keeps the day it was given.
    const auto late = localTimeOnDay(QDate(2024, 5, 1), std::chrono::hours(23) + std::chrono::minutes(30));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->date(), QDate(2024, 5, 1));
    EXPECT_EQ(late->time(), QTime(1, 30));
    const auto noon = localTimeOnDay(QDate(2024, 5, 1), std::chrono::hours(12));
    ASSERT_TRUE(noon);
    EXPECT_EQ(noon->time(), QTime(14, 0));
    EXPECT_EQ(clockReadingOnThisDevice(utc(2024, 5, 1, 14, 0)), utc(2024, 5, 1, 12, 0));
    EXPECT_EQ(instantOfClockReading(utc(2024, 5, 1, 14, 0), 120), utc(2024, 5, 1, 12, 0));
}

TEST(ImportClockTest, TrackAddictFileNameClock)
{
    EXPECT_EQ(trackAddictFileNameClock("Log-20240501-143015.csv"), utc(2024, 5, 1, 14, 30, 15));
    // The prefix must start the name, whatever its case, so the "log-" inside "catalog-" does not
    // count. The digits must also form a real date: month 13 and 30 February give nothing.
    EXPECT_EQ(trackAddictFileNameClock("catalog-20240501-143015.csv"), std::nullopt);
    EXPECT_EQ(trackAddictFileNameClock("log-2024051-143015.csv"), std::nullopt);
    EXPECT_EQ(trackAddictFileNameClock("log-20241340-143015.csv"), std::nullopt);
    EXPECT_EQ(compactClockStampReading(2024, 2, 30, 0, 0, 0), std::nullopt);
}

} // namespace
} // namespace quintrel
