/*
 * Checks how recorded sessions are grouped for the history and how best laps are chosen from them.
 * Sessions are gathered by month, then by day, track and layout, with the track catalogue
 * resolving a missing layout. Day totals and the day's best lap come from such a group, and a
 * separate table of bests per layout decides whether that lap is also an all-time best. The table
 * depends on the catalogue state it was built from and reports when that state has been replaced.
 */
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/track_layout_best_laps.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;
using namespace std::chrono_literals;

TEST(SessionHistoryGrouping, BestCountingLapAndDayTotals)
{
    SessionRecordingSummary practice;
    practice.carId = "car";
    practice.laps = {lap(0, 30000, SessionLapType::out), lap(1, 61000), lap(2, 60000), lap(3, 60000), lap(4, 20000, SessionLapType::inLap)};
    SessionRecordingSummary outOnly;
    outOnly.carId = "";
    outOnly.laps = {lap(0, 40000, SessionLapType::out), lap(1, 10000, SessionLapType::inLap)};

    // Laps 2 and 3 both take 60000 ms; the earlier one wins, and the shorter out and in laps are
    // not considered.
    EXPECT_EQ(bestCountingLap(practice)->number, 2);
    EXPECT_FALSE(bestCountingLap(outOnly));
    SessionRecordingSummary negative = practice;
    negative.laps.push_back(lap(5, -5));
    // A negative duration is not filtered out: -5 is smaller than 60000, so lap 5 wins.
    EXPECT_EQ(bestCountingLap(negative)->number, 5);

    const auto day = DaySessionSummary::fromSessions({practice, outOnly});
    EXPECT_EQ(day.timedLapCount, 3);
    // Time on track includes out and in laps: 231000 ms for the first session plus 50000 ms for
    // the second. The timed lap count above leaves them out.
    EXPECT_EQ(day.timeOnTrack, 281000ms);
    EXPECT_EQ(day.sessionCount, 2);
    // An empty car id counts as a car of its own.
    EXPECT_EQ(day.carCount, 2);
}

TEST(SessionHistoryGrouping, MonthsAndDayVenuesKeepInputOrder)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    const std::vector<SessionRecordingSummary> sessions{
        historySession("a", "T", "gp", {2025, 3, 5}, {lap(1, 60000)}),
        historySession("b", "U", std::nullopt, {2025, 3, 5}, {lap(1, 50000)}),
        historySession("c", "T", "", {2025, 3, 5}, {lap(1, 59000)}), // resolves to the catalogue's gp
        historySession("d", "T", "club", {2025, 3, 5}, {lap(1, 40000)}),
        historySession("e", "T", "gp", {2025, 2, 28}, {lap(1, 61000)}),
        historySession("f", "T", "gp", {2025, 3, 1}, {lap(1, 62000)}),
    };

    const auto months = groupSessionsByMonth(sessions, catalog);
    // Months appear in the order they are first met. Session f comes after the February one, yet
    // joins the March group that already exists.
    ASSERT_EQ(months.size(), 2u);
    std::vector<QString> keys;
    for (const auto &group : months[0].days)
        keys.push_back(group.key());
    // Groups follow the first session that opens them. Session c adds no key because its empty
    // layout resolves to gp and it joins the group of a. Month and day carry no leading zeros.
    EXPECT_EQ(keys, (std::vector<QString>{"2025-3-5-T-gp", "2025-3-5-U-", "2025-3-5-T-club", "2025-3-1-T-gp"}));
    ASSERT_EQ(months[1].days.size(), 1u);
    EXPECT_EQ(months[1].days[0].key(), "2025-2-28-T-gp");

    const auto &gp = months[0].days[0];
    ASSERT_EQ(gp.sessions.size(), 2u);
    EXPECT_EQ(gp.sessions[1].id, "c");
    EXPECT_EQ(gp.date, QDate(2025, 3, 5));
    EXPECT_EQ(gp.layoutId, "gp");
    EXPECT_EQ(gp.displayName(), "Ring \u00B7 Grand Prix");
    // The best comes from c, which shows that the resolved session takes part in the group's best
    // lap.
    EXPECT_EQ(gp.bestLap()->durationMs, 59000);
    EXPECT_EQ(months[0].days[1].layoutId, std::nullopt);
    EXPECT_EQ(months[0].days[1].displayName(), "Ring"); // no layout name: the bare track name

    const auto found = findDayVenueGroup(sessions, "2025-3-5-T-club", catalog);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sessions.front().id, "d");
    // The key must match as written: the zero-padded month and day do not find the group.
    EXPECT_FALSE(findDayVenueGroup(sessions, "2025-03-05-T-club", catalog));

    // A catalogue that does not know the track keeps the session without layout apart.
    RuntimeTrackCatalog empty;
    const auto apart = groupSessionsByMonth(sessions, empty);
    ASSERT_GE(apart[0].days.size(), 3u);
    EXPECT_EQ(apart[0].days[2].key(), "2025-3-5-T-");
    EXPECT_EQ(apart[0].days[2].layoutId, std::nullopt);
    EXPECT_EQ(apart[0].days[2].sessions.front().id, "c");
}

// Covers which name a group shows when the session and the catalogue each may have one. The
// session's own name comes first, trimmed, and a default name is hidden whatever its letter case.
TEST(SessionHistoryGrouping, HistoryLayoutNames)
{
    RuntimeTrackCatalog catalog;
    auto tracks = ringLayouts();
    // A session without a layout id resolves to this layout, so its catalogue name has to be one
    // that is hidden for the first two cases to mean anything.
    tracks[0].layoutName = "Default layout";
    catalog.replaceTracks(tracks);
    struct Case {
        std::optional<QString> layoutId;
        std::optional<QString> layoutName;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {std::nullopt, " Full ", "Full"},         // catalogue name hidden: the session's own
        {std::nullopt, std::nullopt, std::nullopt},
        {"club", std::nullopt, "Club"},           // named layout: the catalogue's exact layout
        {"club", "Clubman", "Clubman"},
        {"gp", "default LAYOUT", std::nullopt},
    };
    for (const auto &c : cases) {
        auto session = historySession("a", "T", c.layoutId, {2025, 3, 5}, {});
        session.layoutName = c.layoutName;
        const auto months = groupSessionsByMonth({session}, catalog);
        EXPECT_EQ(months[0].days[0].layoutName, c.expected) << c.layoutId.value_or("-").toStdString();
    }
}

TEST(SessionHistoryGrouping, EqualDayBestsAnswerForTheFirstSession)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    const std::vector<SessionRecordingSummary> day{
        historySession("a", "T", "gp", {2025, 3, 5}, {lap(0, 90000, SessionLapType::out), lap(1, 60000), lap(2, 61000)}),
        historySession("b", "T", "", {2025, 3, 5}, {lap(1, 62000), lap(2, 60000)}),
        historySession("o", "T", "gp", {2025, 3, 5}, {lap(0, 10000, SessionLapType::out), lap(1, 5000, SessionLapType::inLap)}),
    };
    // Copied by value, because the months it is taken from are a temporary that is gone after this
    // statement.
    const auto group = groupSessionsByMonth(day, catalog)[0].days[0];
    ASSERT_EQ(group.sessions.size(), 3u);
    // Both a and b have a 60000 ms lap, as lap 1 and lap 2. The number and the session must come
    // from the same winner, here the first session.
    EXPECT_EQ(group.bestLap()->number, 1);
    EXPECT_EQ(group.bestLapSession()->id, "a");

    std::vector<SessionRecordingSummary> library = day;
    const TrackLayoutBestLaps dayOnly(library, catalog);
    // The library holds just this day, so the day's best equals the table's best, and equality is
    // enough.
    EXPECT_TRUE(dayOnly.dayBestIsAllTimeBest(group));
    // One millisecond faster than 60000 in an earlier year is enough to take the all-time best
    // away.
    library.push_back(historySession("z", "T", "gp", {2024, 6, 1}, {lap(1, 59999)}));
    const TrackLayoutBestLaps withFaster(library, catalog);
    EXPECT_FALSE(withFaster.dayBestIsAllTimeBest(group));

    const auto outOnly = groupSessionsByMonth({day[2]}, catalog)[0].days[0];
    EXPECT_FALSE(outOnly.bestLap());
    // A group with no counting lap has no best to compare, so the answer is no even though the
    // table knows a best for the layout.
    EXPECT_FALSE(dayOnly.dayBestIsAllTimeBest(outOnly));
    EXPECT_EQ(DaySessionSummary::fromSessions(outOnly.sessions).sessionCount, 1);
    EXPECT_EQ(DaySessionSummary::fromSessions(outOnly.sessions).timeOnTrack, 15000ms);
}

TEST(TrackLayoutBestLaps, BestPerLayoutKeyAndAllTimeBest)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    const std::vector<SessionRecordingSummary> sessions{
        historySession("a", "T", "gp", {2025, 3, 5}, {lap(1, 60000), lap(2, 59500)}),
        historySession("b", "T", std::nullopt, {2025, 3, 6}, {lap(0, 1000, SessionLapType::out), lap(1, 59000)}),
        historySession("c", "T", "club", {2025, 3, 6}, {lap(1, 45000)}),
        historySession("o", "V", std::nullopt, {2025, 3, 6}, {lap(0, 1000, SessionLapType::out)}),
    };
    const TrackLayoutBestLaps table(sessions, catalog);
    // A missing layout is resolved before the key is formed, so the 59000 ms lap of b is filed
    // under gp and beats the 59500 ms of a. Its 1000 ms out lap is ignored.
    EXPECT_EQ(table.keyOf("T", std::nullopt), (TrackLayoutKey{"gp", "T"}));
    EXPECT_EQ(table.bestAt("T", "gp"), 59000ms);
    EXPECT_EQ(table.bestAt("T", ""), 59000ms);
    EXPECT_EQ(table.bestAt("T", "club"), 45000ms);
    EXPECT_EQ(table.bestAt("V", std::nullopt), std::nullopt); // out laps add nothing

    struct Case {
        SessionLapSummary lap;
        bool expected;
    };
    // The table's best is 59000 ms for this layout. A lap that equals or beats it qualifies, even
    // one the table has never seen, but an out lap does not, however short.
    const Case cases[] = {
        {lap(1, 59000), true},
        {lap(1, 59001), false},
        {lap(1, 58000), true},
        {lap(0, 30000, SessionLapType::out), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(table.isAllTimeBest(sessions[0], c.lap), c.expected) << c.lap.durationMs;
    EXPECT_TRUE(table.isAllTimeBest(sessions[3], lap(1, 99000))); // no best known for the layout

    EXPECT_TRUE(table.isCurrent());
    // Putting in the same layouts again still makes the table stale, so a changed catalogue calls
    // for a new table even when its contents look equal.
    catalog.replaceTracks(ringLayouts());
    EXPECT_FALSE(table.isCurrent());
}
