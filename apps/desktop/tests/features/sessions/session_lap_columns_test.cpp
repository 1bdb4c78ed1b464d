/*
 * Checks the rules behind the session lap table as plain values, without a widget: which columns
 * fit a given width, how wide the lap time and top speed columns get, how rows sort and how a
 * heading click changes the sort. `fit` takes widths as numbers and returns one comparable value,
 * so its limits can be tested to the pixel. `sortRow` builds the rows for the sort test, which
 * reads back the order of lap numbers.
 */
#include "apps/desktop/features/sessions/presentation/session_lap_columns.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// With a 176 px lap time: label, marks and time need 280, the gap 84, footage 28, top speed 88
// and each sector 76, so three sectors and everything else need 708.
TEST(SessionLapColumns, NarrowTablesDropSectorsThenTopSpeedThenFootageThenGap)
{
    // `expected` gives sector count, gap, top speed, footage and lap time width, in that order.
    struct Case {
        const char *name;
        bool hasFootage;
        int sectors;
        bool hasReport;
        double available;
        SessionLapColumns expected;
    };
    // 707, 479, 391 and 363 each lie one pixel below what is still needed: 708, then 480 without
    // the three sectors, 392 without top speed, 364 without footage. Label and marks take 104, so
    // at 250 the lap time gets 250 - 104 = 146. At 100 that would be -4, and the 96 px floor
    // holds.
    const std::vector<Case> cases{
        {"everything fits", true, 3, true, 708, {3, true, true, true, 176}},
        {"all sectors go at once", true, 3, true, 707, {0, true, true, true, 176}},
        {"one sector less would fit, still all go", true, 3, true, 632, {0, true, true, true, 176}},
        {"then top speed", true, 3, true, 479, {0, true, false, true, 176}},
        {"then footage", true, 3, true, 391, {0, true, false, false, 176}},
        {"then the gap", true, 3, true, 363, {0, false, false, false, 176}},
        {"the lap time shrinks with the room", true, 3, true, 250, {0, false, false, false, 146}},
        {"but never below 96 px", true, 3, true, 100, {0, false, false, false, 96}},
        {"no report, no footage: neither shows however wide", false, 2, false, 2000, {2, true, false, false, 176}},
        {"no sectors without sector timing", false, 0, true, 452, {0, true, true, false, 176}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionLapColumns::fit(c.hasFootage, c.sectors, c.hasReport, 176, c.available), c.expected) << c.name;
}

TEST(SessionLapColumns, ALongTopSpeedHeadingWidensItsColumnAndDropsItSooner)
{
    struct Case {
        double headingAdvance;
        double width;
    };
    // 88 px until the heading, the sort arrow (14) and 6 px of air need more; whole pixels.
    for (const Case &c : {Case{0, 88}, Case{68, 88}, Case{68.2, 89}, Case{90, 110}})
        EXPECT_EQ(SessionLapColumns::topSpeedWidthFor(c.headingAdvance), c.width) << c.headingAdvance;
    // Without sectors or footage the lap time, label, marks, gap and an 88 px top speed need 452.
    EXPECT_TRUE(SessionLapColumns::fit(false, 0, true, 176, 452).showTopSpeed);
    // The sixth argument widens top speed to 110, so 280 + 84 + 110 = 474 are needed. At 452 that
    // column goes while the gap, which needs 364, stays.
    const SessionLapColumns wide = SessionLapColumns::fit(false, 0, true, 176, 452, 110);
    EXPECT_FALSE(wide.showTopSpeed);
    EXPECT_TRUE(wide.showGap);
    EXPECT_TRUE(SessionLapColumns::fit(false, 0, true, 176, 474, 110).showTopSpeed);
    EXPECT_EQ(SessionLapColumns::fit(false, 0, true, 176, 474, 110).topSpeedWidth, 110);
    // Never narrower than 88, whatever is asked.
    EXPECT_EQ(SessionLapColumns::fit(false, 0, true, 176, 474, 40).topSpeedWidth, 88);
}

// Times are in milliseconds. The end is worked out from start and duration, so the three cannot
// disagree.
SessionReviewLapRow sortRow(int number, qint64 start, qint64 duration, std::optional<qint64> gap, std::optional<double> top,
                            bool best = false)
{
    SessionReviewLapRow row;
    row.lap = {number, start, start + duration, duration, SessionLapType::timed, best, std::nullopt};
    row.deltaToBestMs = gap;
    row.topSpeedKph = top;
    return row;
}

TEST(SessionLapSort, OrdersByColumnWithMissingValuesLastAndTiesByStart)
{
    // Session order; lap 2 is the best (no gap of its own), lap 4 has neither gap nor top speed,
    // laps 1 and 3 share a time and a top speed.
    const std::vector<SessionReviewLapRow> rows{sortRow(1, 0, 62'000, 2'000, 150), sortRow(2, 62'000, 60'000, std::nullopt, 152, true),
                                                sortRow(3, 122'000, 62'000, 2'000, 150), sortRow(4, 184'000, 70'000, std::nullopt, std::nullopt),
                                                sortRow(5, 254'000, 61'000, 1'000, 151)};
    struct Case {
        SessionLapSort sort;
        std::vector<int> expected;
    };
    // Laps 2 and 4 both lack a gap, yet lap 2 sorts as if its gap were zero, while lap 4 comes
    // last in both directions. Ties follow the direction: laps 1 and 3 stand as 1, 3 ascending and
    // as 3, 1 descending.
    const std::vector<Case> cases{
        {{SessionLapColumn::lap, true}, {1, 2, 3, 4, 5}},
        {{SessionLapColumn::lap, false}, {5, 4, 3, 2, 1}},
        {{SessionLapColumn::time, true}, {2, 5, 1, 3, 4}},
        {{SessionLapColumn::time, false}, {4, 3, 1, 5, 2}},
        {{SessionLapColumn::gap, true}, {2, 5, 1, 3, 4}},
        {{SessionLapColumn::gap, false}, {3, 1, 5, 2, 4}},
        {{SessionLapColumn::topSpeed, false}, {2, 5, 3, 1, 4}},
    };
    for (const auto &c : cases) {
        std::vector<int> numbers;
        for (const auto &row : sortedSessionLapRows(rows, c.sort))
            numbers.push_back(row.lap.number);
        EXPECT_EQ(numbers, c.expected) << static_cast<int>(c.sort.column) << (c.sort.ascending ? " ascending" : " descending");
    }
}

TEST(SessionLapSort, TopSpeedStartsWithTheFastestAndASecondClickFlips)
{
    // A newly chosen column starts in its own first direction, while the column already sorted by
    // flips.
    const SessionLapSort start{SessionLapColumn::lap, true};
    EXPECT_EQ(toggledSessionLapSort(start, SessionLapColumn::topSpeed), (SessionLapSort{SessionLapColumn::topSpeed, false}));
    EXPECT_EQ(toggledSessionLapSort(start, SessionLapColumn::gap), (SessionLapSort{SessionLapColumn::gap, true}));
    EXPECT_EQ(toggledSessionLapSort(start, SessionLapColumn::lap), (SessionLapSort{SessionLapColumn::lap, false}));
}

TEST(SessionLapColumns, WidthsFollowTheTextScaleAndTheScrollGutter)
{
    // At 16 the formula of the next check would give 16 * 7 + 24 = 136, so 176 acts as a lower
    // bound.
    EXPECT_EQ(SessionLapColumns::lapTimeWidthFor(16), 176);
    EXPECT_EQ(SessionLapColumns::lapTimeWidthFor(32), 32 * 7 + 24);
    // 24 px come off either way and another 13 for the scroll gutter: 500 - 37 = 463.
    EXPECT_EQ(SessionLapColumns::availableWidth(500, true), 463);
    EXPECT_EQ(SessionLapColumns::availableWidth(500, false), 476);
}

} // namespace
} // namespace quintrel
