/*
 * Checks how the sessions page moves between library, day, session and lap, and how the day table
 * is filtered, sorted, coloured and laid out. SessionsPagePlaces holds the current place: tests
 * hand it a session list through setSessions, drive it with open and return calls, then read back
 * the level, place name and open objects. A list delivered later can move the page too, because
 * whatever was open is looked up again in it. The day-row tests need no page state; they group
 * sessions into days and pass the resulting rows through the filter, sort and cell-building
 * functions.
 */
#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"

#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

using List = SessionsPagePlaces::SessionList;

// Takes the vector by value, so passing lib.sessions makes a copy. Later edits to the fixture
// reach the page only through another setSessions call with a new list.
List placesList(std::vector<SessionRecordingSummary> sessions)
{
    return std::make_shared<const std::vector<SessionRecordingSummary>>(std::move(sessions));
}

// Tests pick sessions by position: [0] is early, [1] is late and [2] is other. Inserting or
// reordering entries would change what those tests delete or re-time.
struct PlacesLibrary {
    RuntimeTrackCatalog catalog;
    PlacesLibrary() { catalog.replaceTracks(ringLayouts()); }
    // Day 5 March at gp: an early and a late session; 1 March at gp: one session.
    std::vector<SessionRecordingSummary> sessions{
        historySession("early", "T", "gp", {2025, 3, 5}, {lap(1, 60000), lap(2, 59000)}, 0),
        historySession("late", "T", "gp", {2025, 3, 5}, {lap(1, 61000)}, 90),
        historySession("other", "T", "gp", {2025, 3, 1}, {lap(1, 62000)}),
    };
};

// Built from year, month, day, track and layout, with no zero padding: {2025, 3, 5}, "T" and "gp"
// give 2025-3-5-T-gp. Both early and late fall under it.
const QString kPlacesDay = QStringLiteral("2025-3-5-T-gp");

TEST(SessionsPagePlaces, LevelsPlacesAndTheWayBack)
{
    PlacesLibrary lib;
    SessionsPagePlaces places(lib.catalog, true);
    places.setSessions(placesList(lib.sessions), false);
    EXPECT_EQ(places.level(), SessionsLevel::library);
    EXPECT_EQ(places.place(), "library.trackDays");
    places.setView(SessionLibraryView::fastestLaps);
    EXPECT_EQ(places.place(), "library.fastestLaps");

    ASSERT_TRUE(places.openDayByKey(kPlacesDay));
    EXPECT_EQ(places.place(), "day");
    EXPECT_EQ(places.inspectedSession()->id, "late"); // the newest of the day
    EXPECT_EQ(places.openDay()->sessions.front().id, "late");

    // Choosing early matters here, since late is already the inspected default; a call that
    // ignored its id would be caught by the lap lookup below, which uses a lap of early.
    ASSERT_TRUE(places.openSessionOfDay("early"));
    EXPECT_EQ(places.place(), "session");
    places.setSessionTab(SessionDetailTab::sync);
    EXPECT_EQ(places.place(), "session.sync");
    ASSERT_TRUE(places.openLapByKey(sessionLapKey(lib.sessions[0].laps[1])));
    EXPECT_EQ(places.place(), "lapAnalysis");
    // No lap of this session has number 9, so the lookup must report failure rather than pick a
    // neighbour.
    EXPECT_FALSE(places.openLapByKey("9-0"));

    places.returnToSession();
    EXPECT_EQ(places.level(), SessionsLevel::session);
    places.returnToDay();
    EXPECT_EQ(places.place(), "day");
    places.returnToLibrary();
    EXPECT_EQ(places.level(), SessionsLevel::library);
    EXPECT_EQ(places.selectedDayKey(), kPlacesDay); // the row last opened stays selected

    // Without a lap analysis factory a lap key still shows the session.
    SessionsPagePlaces noLaps(lib.catalog, false);
    // The results of these calls are not asserted; only the final place counts. The second
    // constructor argument, false here, is what stops the page at the session.
    noLaps.setSessions(placesList(lib.sessions), false);
    noLaps.openDayByKey(kPlacesDay);
    noLaps.openSessionOfDay("early");
    noLaps.openLapByKey(sessionLapKey(lib.sessions[0].laps[0]));
    EXPECT_EQ(noLaps.place(), "session");
}

TEST(SessionsPagePlaces, TheDayIsAWorkspaceFrom760ScaledPixels)
{
    // The limit applies to width divided by scale: 1500 at scale 2 is 750 and falls short, while
    // 1520 gives exactly 760 and qualifies.
    EXPECT_TRUE(sessionDayUsesWorkspace(760, 1));
    EXPECT_FALSE(sessionDayUsesWorkspace(759, 1));
    EXPECT_FALSE(sessionDayUsesWorkspace(1500, 2));
    using A = SessionsFilterBarArrangement;
    struct Bar {
        double width, scale, height;
        A arrangement;
    };
    // Scaled width is decided first: 820 or more is wide even at height 100. Below that, height
    // chooses between stacked, from 400, and compact, so 819 by 400 stacks and 819 by 399 does
    // not.
    for (const Bar &b : {Bar{820, 1, 100, A::wide}, Bar{1640, 2, 100, A::wide}, Bar{819, 1, 400, A::stacked},
             Bar{819, 1, 399, A::compact}, Bar{1200, 2, 300, A::compact}})
        EXPECT_EQ(sessionsFilterBarArrangement(b.width, b.scale, b.height), b.arrangement) << b.width << " " << b.height;
    EXPECT_TRUE(sessionDayUsesWorkspace(1520, 2));
}

TEST(SessionsPagePlaces, VanishingSessionsFallBackOneLevel)
{
    PlacesLibrary lib;
    SessionsPagePlaces places(lib.catalog, true);
    places.setSessions(placesList(lib.sessions), false);
    places.openDayByKey(kPlacesDay);
    places.openSessionOfDay("late");
    places.inspectSession("late");

    // The open (and inspected) session is deleted: back to its day, inspecting the newest left.
    places.setSessions(placesList({lib.sessions[0], lib.sessions[2]}), false);
    EXPECT_EQ(places.level(), SessionsLevel::day);
    EXPECT_EQ(places.inspectedSession()->id, "early");

    // The whole day goes: back to the library.
    places.setSessions(placesList({lib.sessions[2]}), false);
    // The open day held only early by now, so a list with just the 1 March session leaves nothing
    // to show at day level.
    EXPECT_EQ(places.level(), SessionsLevel::library);
    EXPECT_FALSE(places.openDay());
}

// Derives the duration from the two times so the fields always agree: 60'000 to 119'000 gives
// 59'000. Tests compare whole laps, duration included.
SessionLapSummary spanLap(int number, qint64 startMs, qint64 endMs)
{
    return SessionLapSummary{number, startMs, endMs, endMs - startMs};
}

TEST(SessionsPagePlaces, AReTimedLapIsFoundWhereItStoodOrIsGone)
{
    const SessionLapSummary was = spanLap(2, 60'000, 120'000);
    // Each case is judged by how much of 60'000 to 120'000 a new lap covers. With the out-lap, lap
    // 2 covers 500 ms and lap 3 covers 59'500, so lap 3 wins although lap 2 keeps the number. In
    // the last tie both laps cover 30'000 and neither is number 2, so the start 20'000 away beats
    // the one 30'000 away. Laps that merely touch the old span cover nothing and do not match.
    const struct {
        const char *name;
        QList<SessionLapSummary> laps;
        std::optional<int> found; // index into laps
    } cases[] = {
        {"the same key", {spanLap(1, 0, 60'000), spanLap(2, 60'000, 119'000)}, 1},
        {"a new start line", {spanLap(1, 5'000, 65'000), spanLap(2, 65'000, 125'000)}, 1},
        {"an out-lap counted first", {spanLap(1, 0, 500), spanLap(2, 500, 60'500), spanLap(3, 60'500, 120'500)}, 2},
        {"half over each, the same number", {spanLap(1, 30'000, 90'000), spanLap(2, 90'000, 150'000)}, 1},
        {"half over each, the nearer start", {spanLap(4, 40'000, 90'000), spanLap(5, 90'000, 160'000)}, 0},
        {"no lap over its time", {spanLap(1, 0, 60'000), spanLap(2, 120'000, 180'000)}, std::nullopt},
        {"no laps", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = sessionLapAfterRetiming(was, c.laps);
        // Must be an ASSERT: going on after a mismatch could dereference an empty expected index
        // below.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(*found, c.laps[*c.found]);
        }
    }
}

TEST(SessionsPagePlaces, TheOpenLapFollowsAReTimingAndFallsBackWhenItIsGone)
{
    PlacesLibrary lib;
    lib.sessions[0].laps = {spanLap(1, 0, 60'000), spanLap(2, 60'000, 119'000)};
    SessionsPagePlaces places(lib.catalog, true);
    places.setSessions(placesList(lib.sessions), false);
    places.openDayByKey(kPlacesDay);
    places.openSessionOfDay("early");
    ASSERT_TRUE(places.openLapByKey(sessionLapKey(lib.sessions[0].laps[1])));

    // A new start line: the lap page stays on lap 2 as it now reads.
    lib.sessions[0].laps = {spanLap(1, 3'000, 63'000), spanLap(2, 63'000, 122'000)};
    // The old lap ran from 60'000 to 119'000. New lap 2 shares 56'000 ms with it and lap 1 only
    // 3'000, so the page follows lap 2 and shows its new times.
    places.setSessions(placesList(lib.sessions), false);
    EXPECT_EQ(places.level(), SessionsLevel::lap);
    EXPECT_EQ(places.openLap(), lib.sessions[0].laps[1]);

    // Laps no longer there: back to the session.
    lib.sessions[0].laps = {spanLap(1, 0, 50'000)};
    // The only lap left ends at 50'000, before the open one began, so nothing overlaps. The
    // session itself survives, which is why the fall stops there and not at the day.
    places.setSessions(placesList(lib.sessions), false);
    EXPECT_EQ(places.level(), SessionsLevel::session);
    EXPECT_FALSE(places.openLap());
}

TEST(SessionsPagePlaces, OpenByIdWaitsForTheListAndIgnoresUnknownIds)
{
    PlacesLibrary lib;
    SessionsPagePlaces places(lib.catalog, true);
    // The second argument says the list is still loading, so an unknown id is kept for later
    // instead of being refused.
    EXPECT_EQ(places.openSessionById("early", true), SessionsPagePlaces::OpenById::pending);
    EXPECT_EQ(places.setSessions(placesList(lib.sessions), true), std::nullopt); // still loading
    // The first finished list hands the waiting id back; setSessions does not open it, so the
    // caller has to call openSessionById again.
    const auto pending = places.setSessions(placesList(lib.sessions), false);
    ASSERT_EQ(pending, QStringLiteral("early"));
    EXPECT_EQ(places.openSessionById(*pending, false), SessionsPagePlaces::OpenById::opened);
    EXPECT_EQ(places.level(), SessionsLevel::session);
    EXPECT_EQ(places.openSession()->id, "early");
    EXPECT_EQ(places.selectedDayKey(), kPlacesDay);
    EXPECT_FALSE(places.pendingOpenSessionId());

    EXPECT_EQ(places.openSessionById("gone", false), SessionsPagePlaces::OpenById::notFound);
    EXPECT_EQ(places.openSession()->id, "early"); // where it was
}

TEST(SessionDayRows, FilterSortTiesAndMissingBestLaps)
{
    PlacesLibrary lib;
    auto sessions = lib.sessions;
    // An out lap does not count towards the best, so its 50000 must not beat the real laps.
    // Together with the lapless club2 it forms a two-session day that has no best lap.
    sessions.push_back(historySession("club", "T", "club", {2025, 3, 3}, {lap(0, 50000, SessionLapType::out)}));
    sessions.push_back(historySession("club2", "T", "club", {2025, 3, 3}, {}, 30));
    const auto months = groupSessionsByMonth(sessions, lib.catalog);
    // A filter of blanks only counts as no filter, so all three days remain. The key set marks
    // which days hold an all-time best.
    const auto all = buildSessionDayRowsForTesting(months, {kPlacesDay}, QStringLiteral("   "));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0].holdsAllTimeBest);
    EXPECT_EQ(buildSessionDayRowsForTesting(months, {}, QStringLiteral(" CLUB ")).size(), 1u); // layout name, any case

    // Names each day by the first session of its group. Here that is early for 5 March, whereas
    // the page's open day lists late first.
    auto keys = [](const std::vector<SessionDayRow> &rows) {
        QStringList k;
        for (const auto &r : rows)
            k << r.group->sessions.front().id;
        return k;
    };
    using C = SessionTableColumn;
    struct Case {
        SessionTableSort sort;
        QStringList order;
    };
    // The flag is true for ascending. Best laps are 59000 for the early day and 62000 for other;
    // the early and club days tie at two sessions each.
    const Case cases[] = {
        {{C::date, false}, {"early", "club", "other"}},
        {{C::date, true}, {"other", "club", "early"}},
        {{C::sessions, true}, {"other", "early", "club"}}, // equal counts keep newest first
        {{C::sessions, false}, {"early", "club", "other"}},
        {{C::bestLap, true}, {"early", "other", "club"}}, // no counting lap: last
        {{C::bestLap, false}, {"other", "early", "club"}}, // ... in either direction
        {{C::track, true}, {"club", "early", "other"}}, // "Ring · Club" before "Ring · Grand Prix"
    };
    for (const Case &c : cases)
        EXPECT_EQ(keys(sortSessionDayRows(all, c.sort)), c.order) << sessionTableColumnName(c.sort.column).toStdString();

    // Clicking the sorted column flips its direction. A different column starts in its own first
    // direction: ascending for track, descending for laps.
    EXPECT_EQ(toggledSessionTableSort({C::date, false}, C::date), (SessionTableSort{C::date, true}));
    EXPECT_EQ(toggledSessionTableSort({C::date, false}, C::track), (SessionTableSort{C::track, true}));
    EXPECT_EQ(toggledSessionTableSort({C::track, true}, C::laps), (SessionTableSort{C::laps, false}));
    // The day's best lap reads purple when it is the layout's all-time best, green otherwise;
    // a day without one shows a muted dash.
    const DesktopGridEntry record = sessionDayEntry(all[0], QStringLiteral("en"));
    EXPECT_EQ(record.styles.back().colour, kTimingAllTimeBest);
    EXPECT_TRUE(record.styles.back().bold);
    // Only the flag changes while the lap times stay, which shows that the colour follows the
    // flag.
    SessionDayRow plain = all[0];
    plain.holdsAllTimeBest = false;
    EXPECT_EQ(sessionDayEntry(plain, QStringLiteral("en")).styles.back().colour, kTimingSessionBest);
    // Rows keep their grouping order until sorted, so the last one is the 3 March club day, not
    // the older 1 March one.
    const DesktopGridEntry none = sessionDayEntry(all[2], QStringLiteral("en"));
    EXPECT_EQ(none.cells.last(), QStringLiteral("—"));
    EXPECT_EQ(none.styles.back().colour, DesktopColors::onSurfaceVariant);
    EXPECT_FALSE(none.styles.back().bold);
}

TEST(SessionDayRows, CompactLayoutKeepsTrackDateAndBestLap)
{
    const auto en = lookupAppLocalizations(AppLocale{"en", {}, {}});
    const auto columns = sessionDayColumns(*en);
    // The 24 comes off the width before it is shared out. Track takes 38 parts of 88, so 880 * 38
    // / 88 gives 380. A slot's column is its index in the full five-column list, hence 1 and 4 for
    // the two that follow.
    const auto slots = layoutDesktopGridColumns(columns, 24 + 880, true, 0);
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].width, 880 * 38 / 88);
    EXPECT_EQ(slots[1].column, 1);
    EXPECT_EQ(slots[2].column, 4);
    EXPECT_EQ(layoutDesktopGridColumns(columns, 24 + 920, false, 0).size(), 5u);
}

} // namespace
} // namespace quintrel
