#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace std::chrono_literals;

TEST(SessionHistoryGrouping, BestCountingLapAndDayTotals)
{
    auto lap = [](int n, qint64 duration, SessionLapType type = SessionLapType::timed) {
        return SessionLapSummary{n, 0, duration, duration, type, false, std::nullopt};
    };
    SessionRecordingSummary practice;
    practice.carId = "car";
    practice.laps = {lap(0, 30000, SessionLapType::out), lap(1, 61000), lap(2, 60000), lap(3, 60000), lap(4, 20000, SessionLapType::inLap)};
    SessionRecordingSummary outOnly;
    outOnly.carId = "";
    outOnly.laps = {lap(0, 40000, SessionLapType::out), lap(1, 10000, SessionLapType::inLap)};

    EXPECT_EQ(bestCountingLap(practice)->number, 2);
    EXPECT_FALSE(bestCountingLap(outOnly));
    SessionRecordingSummary negative = practice;
    negative.laps.push_back(lap(5, -5));
    EXPECT_EQ(bestCountingLap(negative)->number, 5);

    const auto day = DaySessionSummary::fromSessions({practice, outOnly});
    EXPECT_EQ(day.timedLapCount, 3);
    EXPECT_EQ(day.timeOnTrack, 281000ms);
    EXPECT_EQ(day.sessionCount, 2);
    EXPECT_EQ(day.carCount, 2);
}
