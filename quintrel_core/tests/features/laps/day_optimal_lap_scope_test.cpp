/*
 * Checks which sessions share one day's optimal lap. A scope is derived from a session and the
 * track catalogue and holds the track, layout, car and date; it then filters other sessions,
 * yields a cache key and gathers an anchor session with its matches into a day. Layouts are
 * resolved through the catalogue before they are compared, so the tests that derive a scope fill
 * it first.
 */
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

TEST(DayOptimalLapScope, ForSessionTakesTheCatalogueLayout)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    struct Case {
        QString trackId;
        std::optional<QString> layoutId;
        std::optional<QString> expected;
    };
    // On the known track a missing or empty layout becomes "gp", while a given one is kept. On an
    // unknown track nothing is resolved, and empty and missing stay distinct.
    const Case cases[] = {
        {"T", std::nullopt, "gp"},
        {"T", "", "gp"},
        {"T", "club", "club"},
        {"X", "", ""}, // unknown track: the session's own
        {"X", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto session = historySession("a", c.trackId, c.layoutId, {2025, 3, 5}, {}, 13 * 60 + 59);
        const auto scope = DayOptimalLapScope::forSession(session, catalog);
        // The extra parentheses keep the macro from splitting the braced values at their commas.
        EXPECT_EQ(scope, (DayOptimalLapScope{c.trackId, c.expected, "c1", QDate(2025, 3, 5)}))
            << c.trackId.toStdString() << " " << c.layoutId.value_or("-").toStdString();
    }
}

TEST(DayOptimalLapScope, IncludesSessionsOfTheSameLayoutCarAndDay)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    const auto scope = DayOptimalLapScope::forSession(historySession("a", "T", std::nullopt, {2025, 3, 5}, {}), catalog);
    auto otherCar = historySession("c", "T", "gp", {2025, 3, 5}, {});
    otherCar.carId = "c2";
    struct Case {
        SessionRecordingSummary session;
        bool expected;
    };
    // The anchor has no layout and resolves to "gp", so both "gp" and an empty layout match it.
    // Each rejected case differs in one respect only: layout, date or car.
    const Case cases[] = {
        {historySession("b", "T", "gp", {2025, 3, 5}, {}, 600), true},
        {historySession("b", "T", "", {2025, 3, 5}, {}), true},
        {historySession("b", "T", "club", {2025, 3, 5}, {}), false},
        {historySession("b", "T", "gp", {2025, 3, 6}, {}), false},
        {otherCar, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scope.includesSession(c.session, catalog), c.expected) << c.session.layoutId.value_or("-").toStdString();
}

TEST(DayOptimalLapScope, CacheKeyTakesIdsLiterally)
{
    EXPECT_EQ((DayOptimalLapScope{"t1", std::nullopt, "c9", QDate(2025, 3, 5)}).cacheKey(), "day-optimal::t1::c9:2025-03-05");
    // Ids that look like placeholders must come out unchanged. Filling the key with one
    // replacement after another would put a later value inside the track id "%2". The year is
    // padded to four digits, 812 becoming 0812.
    EXPECT_EQ((DayOptimalLapScope{"%2", "gp", "%1", QDate(812, 11, 30)}).cacheKey(), "day-optimal::%2:gp:%1:0812-11-30");
}

TEST(DayOptimalLapScope, ADayHasAnOptimalLapOfItsOwnOnlyWithAnotherSessionInIt)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    const auto anchor = historySession("a", "T", std::nullopt, {2025, 3, 5}, {});
    const auto later = historySession("b", "T", "gp", {2025, 3, 5}, {}, 600);
    const auto club = historySession("c", "T", "club", {2025, 3, 5}, {});
    const auto nextDay = historySession("d", "T", "gp", {2025, 3, 6}, {});
    // Keeps the order of the sessions, so the comparisons check position as well as membership.
    const auto ids = [](const DayOptimalLapDay &day) {
        QStringList out;
        for (const auto &session : day.sessions)
            out << session.id;
        return out;
    };
    // The library lists the anchor too: it stays first and is not counted twice.
    const DayOptimalLapDay alone = dayOptimalLapDayOf(anchor, {club, anchor, nextDay}, catalog);
    // The other layout and the next day are filtered out, which leaves the anchor alone and the
    // day without an optimal lap of its own.
    EXPECT_EQ(ids(alone), QStringList{"a"});
    EXPECT_FALSE(alone.hasOwnOptimalLap());
    // The later session is listed before the anchor here, yet the anchor still comes first in the
    // day. One matching session besides it is enough for an optimal lap of the day's own.
    const DayOptimalLapDay day = dayOptimalLapDayOf(anchor, {club, later, anchor, nextDay}, catalog);
    EXPECT_EQ(ids(day), (QStringList{"a", "b"}));
    EXPECT_TRUE(day.hasOwnOptimalLap());
}
