/*
 * Checks how receive times of position fixes, bunched by a delivery backlog, are replaced with
 * playback times from the device's week clock, and when the receive times are kept. Test rows go
 * through timelineTable into a table, and its row list goes either to
 * GpsFixPlaybackTimeline::build or to gpsFixPlaybackTimeline, which hands back the same timeline
 * on later calls. Other tests cover rows between fixes, passing a timeline on, a session axis and
 * sorting. Sharing is checked by pointer, so a second timeline with equal contents would fail.
 */
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Filled by position in the cases, so the member order matters. Leaving fresh absent lets a change
// of position decide whether the row is a fix.
struct Row {
    qint64 elapsedMs;
    std::optional<qint64> weekMs;
    std::optional<double> latitude = std::nullopt;  // defaults to a fresh position per row
    std::optional<bool> fresh = std::nullopt;
    bool positioned = true;
};

GpsSampleTablePtr timelineTable(const std::vector<Row> &rows)
{
    GpsSampleTableBuilder builder;
    int i = 0;
    for (const auto &r : rows) {
        GpsSampleRecord record{.elapsedMs = r.elapsedMs, .timestamp = {r.elapsedMs * 1000, true}, .gpsWeekTimeMs = r.weekMs,
                               .isFreshPositionFix = r.fresh};
        if (r.positioned) {
            // The index counts unpositioned rows too. Its step gives each defaulted row a new
            // position; equal latitudes would read as repeats, not as fixes.
            record.latitude = r.latitude ? *r.latitude : 45.0 + 0.0001 * i;
            record.longitude = 7.0;
        }
        builder.add(record);
        ++i;
    }
    return builder.build();
}

// Pairs irregular receive times with an even week clock: fixesAt({0, 400}, 1000, 100) gives week
// times 1000 and 1100 to rows received 400 ms apart.
std::vector<Row> fixesAt(const std::vector<qint64> &elapsed, qint64 firstWeek, qint64 stepMs)
{
    std::vector<Row> rows;
    for (size_t i = 0; i < elapsed.size(); ++i)
        rows.push_back({elapsed[i], firstWeek + static_cast<qint64>(i) * stepMs});
    return rows;
}

TEST(GpsFixPlaybackTimeline, RepairStatusesOfTheClockRepair)
{
    struct Case {
        const char *name;
        std::vector<Row> rows;
        GpsAxisRepairStatus status;
        std::vector<qint64> playback;
    };
    // The backlog case follows week steps of 100 from the first fix, so the fix received at 450
    // plays at 200 and the one at 460 at 300. Statuses other than repaired leave the receive times
    // as they are, even where clock and receive times disagree.
    const Case cases[] = {
        {"backlog", fixesAt({0, 100, 450, 460, 470, 500}, 1000, 100), GpsAxisRepairStatus::repaired, {0, 100, 200, 300, 400, 500}},
        {"steady", fixesAt({0, 100, 349, 400, 500}, 1000, 100), GpsAxisRepairStatus::noBacklog, {0, 100, 349, 400, 500}},
        {"too far apart", fixesAt({0, 100, 600, 700}, 1000, 100), GpsAxisRepairStatus::toleranceExceeded, {0, 100, 600, 700}},
        {"frozen clock", {{0, 5}, {100, 5}, {500, 5}}, GpsAxisRepairStatus::sourceClockNotAdvancing, {0, 100, 500}},
        {"no clock", {{0, std::nullopt}, {100, std::nullopt}, {200, std::nullopt}}, GpsAxisRepairStatus::noDeviceClock, {0, 100, 200}},
        {"two fixes", fixesAt({0, 400}, 1000, 100), GpsAxisRepairStatus::tooFewFixes, {0, 400}},
        // The first anchor's steps fail; the retry from the next fix repairs.
        {"retry", {{0, 9000}, {100, 1000}, {450, 1100}, {460, 1200}, {470, 1300}, {500, 1400}}, GpsAxisRepairStatus::repaired,
         {0, 100, 200, 300, 400, 500}},
    };
    for (const auto &c : cases) {
        const auto table = timelineTable(c.rows);
        const auto timeline = GpsFixPlaybackTimeline::build(table->rows());
        EXPECT_EQ(timeline->status(), c.status) << c.name;
        EXPECT_EQ(timeline->playbackTimes(), c.playback) << c.name;
    }
}

TEST(GpsFixPlaybackTimeline, WeekRolloverCountsAsOneStep)
{
    // 604,799,900 to 100 is a 200 ms step; the receive times show a backlog that the clock repairs.
    const auto table = timelineTable({{0, 604'799'500}, {100, 604'799'700}, {460, 604'799'900}, {470, 100}, {480, 300}, {1000, 500}});
    // A week is 604,800,000 ms, so the wrapped step is 100 + 604,800,000 - 604,799,900 = 200. A
    // repair can move a fix either way: the one received at 100 plays later, at 200, and the one
    // at 460 earlier, at 400.
    const auto timeline = GpsFixPlaybackTimeline::build(table->rows());
    EXPECT_EQ(timeline->status(), GpsAxisRepairStatus::repaired);
    EXPECT_EQ(timeline->playbackTimes(), (std::vector<qint64>{0, 200, 400, 600, 800, 1000}));
}

TEST(GpsFixPlaybackTimeline, WhichRowsAreFixes)
{
    const auto table = timelineTable({
        {0, std::nullopt, 45.0},
        {40, std::nullopt, 45.0},                     // repeats the position
        {80, std::nullopt, 45.1, std::nullopt, false}, // unpositioned
        {120, std::nullopt, 45.2, false},             // moved, but flagged stale
        {160, std::nullopt, 45.2, true},              // same place, flagged fresh
        {200, std::nullopt, 45.3},
    });
    const auto rows = table->rows();
    // A flag, when present, outweighs the position: row 3 moved but is stale, row 4 stands still
    // but is fresh. Rows 1 and 2 fail for a repeated and a missing position.
    const std::vector<bool> expected{true, false, false, false, true, true};
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(isPositionFixRow(rows, i), expected[static_cast<size_t>(i)]) << i;
    const auto timeline = GpsFixPlaybackTimeline::build(rows);
    EXPECT_EQ(timeline->fixRows(), (std::vector<std::int32_t>{0, 4, 5}));
    const auto plain = GpsSampleList(rows.toVector(), rows.keepAlive());
    EXPECT_EQ(GpsFixPlaybackTimeline::build(plain)->fixRows(), timeline->fixRows());
    // The index counts fixes, not rows: fix 1 is row 4.
    EXPECT_EQ(timeline->fixAtForTesting(rows, 1).row, rows[4]);

    EXPECT_EQ(GpsFixPlaybackTimeline::build(GpsSampleList())->status(), GpsAxisRepairStatus::tooFewFixes);
    const auto unpositioned = timelineTable({{0, 1, std::nullopt, std::nullopt, false}});
    EXPECT_EQ(GpsFixPlaybackTimeline::build(unpositioned->rows())->fixCount(), 0);
}

TEST(GpsFixPlaybackTimeline, PlaybackOfRowsBetweenFixes)
{
    // Fixes at rows 0, 1, 3, 5, 6 (receive times bunched by a backlog); rows 2, 4 and 7 repeat.
    const auto table = timelineTable({{0, 1000, 45.0}, {360, 1100, 45.1}, {365, std::nullopt, 45.1}, {370, 1200, 45.2},
                                {375, std::nullopt, 45.2}, {380, 1300, 45.3}, {400, 1400, 45.4}, {900, std::nullopt, 45.4}});
    const auto rows = table->rows();
    const auto timeline = gpsFixPlaybackTimeline(rows);
    ASSERT_EQ(timeline->status(), GpsAxisRepairStatus::repaired);
    EXPECT_EQ(timeline->playbackTimes(), (std::vector<qint64>{0, 100, 200, 300, 400}));
    // The fixes around row 4 play at 200 and 300. Its own 375 would overtake the next fix, so it
    // stops at 300 and playback stays in row order.
    EXPECT_EQ(routeRowPlaybackMs(rows, 4), 300);  // elapsed 375 held at the next fix
    EXPECT_EQ(routeRowPlaybackMs(rows, 2), 200);
    EXPECT_EQ(routeRowPlaybackMs(rows, 7), 900);
    EXPECT_EQ(routeRowPlaybackMs(rows, 5), 300);
    // The list keeps its timeline; another list with the same rows gets its own.
    EXPECT_EQ(gpsFixPlaybackTimeline(rows), timeline);
    // Asking the table for its rows again still finds the kept timeline, while a rebuilt list, or
    // a slice over all eight rows, does not.
    EXPECT_EQ(gpsFixPlaybackTimeline(table->rows()), timeline);
    EXPECT_NE(gpsFixPlaybackTimeline(GpsSampleList(rows.toVector(), rows.keepAlive())), timeline);
    EXPECT_NE(gpsFixPlaybackTimeline(table->slice(0, 8)->rows()), timeline);

    // Every row's time made at once is each row's own: before the first fix, between fixes and
    // past the last (rows received out of order held at the fix before), from a table and
    // from plain rows.
    const auto led = timelineTable({{0, std::nullopt, std::nullopt, std::nullopt, false}, {10, 1000, 45.0}, {360, 1100, 45.1},
                                    {365, std::nullopt, 45.1}, {370, 1200, 45.2}, {200, std::nullopt, 45.2}, {380, 1300, 45.3},
                                    {400, 1400, 45.4}, {405, std::nullopt, 45.4}, {395, std::nullopt, 45.4}});
    ASSERT_EQ(gpsFixPlaybackTimeline(led->rows())->status(), GpsAxisRepairStatus::repaired);
    // In led, row 5 is received at 200 after a fix received at 370, and the last row at 395 after
    // one at 400. Such backward steps are where a bulk pass and a lookup by row could differ.
    for (const auto &list : {rows, led->rows(), GpsSampleList(led->rows().toVector(), led->rows().keepAlive())}) {
        const auto own = gpsFixPlaybackTimeline(list);
        std::vector<qint64> oneByOne;
        for (int i = 0; i < list.size(); ++i)
            oneByOne.push_back(own->playbackMsForRow(list, i));
        EXPECT_EQ(*gpsRowPlaybackTimes(list), oneByOne);
    }
}

// A table made from another with new speeds or a delivery lag has the same fixes, so it takes
// over the timeline; new positions or a session axis make their own.
TEST(GpsFixPlaybackTimeline, TablesWithTheSameFixesShareOneTimeline)
{
    const auto table = timelineTable({{0, 1000, 45.0}, {360, 1100, 45.1}, {365, std::nullopt, 45.1}, {370, 1200, 45.2},
                                      {380, 1300, 45.3}, {400, 1400, 45.4}});
    const auto rows = table->rows();
    const auto timeline = gpsFixPlaybackTimeline(rows);
    SampleDoubleColumnBuilder speeds;
    for (int i = 0; i < table->length(); ++i)
        speeds.add(10.0 * i);
    const auto faster = table->withVelocity(nullptr, speeds.build())->rows();
    // Sharing comes before the first lookup on faster, so the pointer found there is the one
    // passed over from rows.
    shareGpsFixPlaybackTimeline(rows, faster);
    EXPECT_EQ(gpsFixPlaybackTimeline(faster), timeline);

    const auto lagged = table->withDeliveryLag(60)->rows();
    shareGpsFixPlaybackTimeline(faster, lagged);
    EXPECT_EQ(gpsFixPlaybackTimeline(lagged), timeline) << "no own timeline: it is passed on from the list that got it";

    // Row 2 repeats row 1's latitude in the first table but has a new one here, so there are six
    // fixes instead of five and the offered timeline does not fit.
    const auto otherFixes = timelineTable({{0, 1000, 46.0}, {360, 1100, 46.1}, {365, std::nullopt, 46.2}, {370, 1200, 46.3},
                                           {380, 1300, 46.4}, {400, 1400, 46.5}})->rows();
    shareGpsFixPlaybackTimeline(rows, otherFixes);
    EXPECT_NE(gpsFixPlaybackTimeline(otherFixes), timeline);
    EXPECT_EQ(gpsFixPlaybackTimeline(otherFixes)->fixRows(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));

    SampleIntColumnBuilder offsets;
    SampleBoolColumnBuilder flags;
    for (int i = 0; i < table->length(); ++i) {
        offsets.add(0);
        flags.add(true);
    }
    const auto withAxis = table->withSessionAxis(std::make_shared<GpsSessionAxis>(table->length(), offsets.build(), flags.build(),
                                                                                  GpsAxisRepairStatus::noBacklog))
                              ->rows();
    // Zero offsets move no time, yet the axis still wins over the timeline offered from rows.
    shareGpsFixPlaybackTimeline(rows, withAxis);
    EXPECT_TRUE(gpsFixPlaybackTimeline(withAxis)->isFromSessionAxis());
}

TEST(GpsFixPlaybackTimeline, ReadsASessionAxis)
{
    // timelineTable gives all three rows new positions, so by position alone row 1 would be a fix;
    // the axis flags it as none.
    const auto base = timelineTable({{0, std::nullopt}, {100, std::nullopt}, {200, std::nullopt}});
    SampleIntColumnBuilder offsets;
    SampleBoolColumnBuilder flags;
    for (int i = 0; i < 3; ++i) {
        offsets.add(i * 10);
        flags.add(i != 1);
    }
    const auto table = base->withSessionAxis(
        std::make_shared<GpsSessionAxis>(3, offsets.build(), flags.build(), GpsAxisRepairStatus::repaired));
    const auto rows = table->rows();
    const auto timeline = gpsFixPlaybackTimeline(rows);
    EXPECT_TRUE(timeline->isFromSessionAxis());
    EXPECT_EQ(timeline->fixRows(), (std::vector<std::int32_t>{0, 2}));
    // Playback is receive time plus the row's offset: row 2 gives 200 + 20 = 220, and row 1,
    // though not a fix, 100 + 10 = 110.
    EXPECT_EQ(timeline->playbackTimes(), (std::vector<qint64>{0, 220}));
    EXPECT_EQ(timeline->playbackMsForRow(rows, 1), 110);
    EXPECT_FALSE(isPositionFixRow(rows, 1));
}

TEST(GpsSamplesInPlaybackOrder, SortsByElapsedThenWeekTimeThenRow)
{
    const auto table = timelineTable({{100, std::nullopt}, {100, 2000}, {50, 5000}, {100, 1000}, {100, std::nullopt}});
    const auto sorted = gpsSamplesInPlaybackOrder(table->rows());
    std::vector<int> order;
    for (const auto &s : sorted)
        order.push_back(s.rowIndex());
    // Row 2 comes first for its 50 ms despite the largest week time. At 100 ms, week times 1000
    // and 2000 put row 3 before row 1; rows 0 and 4, without one, follow in row order.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 0, 4}));
}

} // namespace
} // namespace quintrel
