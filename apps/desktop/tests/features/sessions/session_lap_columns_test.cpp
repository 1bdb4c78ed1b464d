#include "apps/desktop/features/sessions/presentation/session_lap_columns.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// With a 176 px lap time: label, marks and time need 280, the gap 84, footage 28, top speed 88
// and each sector 76, so three sectors and everything else need 708.
TEST(SessionLapColumns, NarrowTablesDropSectorsThenTopSpeedThenFootageThenGap)
{
    struct Case {
        const char *name;
        bool hasFootage;
        int sectors;
        bool hasReport;
        double available;
        SessionLapColumns expected;
    };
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

TEST(SessionLapColumns, WidthsFollowTheTextScaleAndTheScrollGutter)
{
    EXPECT_EQ(SessionLapColumns::lapTimeWidthFor(16), 176);
    EXPECT_EQ(SessionLapColumns::lapTimeWidthFor(32), 32 * 7 + 24);
    EXPECT_EQ(SessionLapColumns::availableWidth(500, true), 463);
    EXPECT_EQ(SessionLapColumns::availableWidth(500, false), 476);
}

} // namespace
} // namespace quintrel
