/*
 * These tests check how the sessions of one day are ordered by a chosen column and how a click
 * changes that choice. A SessionWorkspaceSort holds a column and a direction; sorted() yields the
 * ordered sessions and toggled() yields the next choice, and the tests compare plain id lists and
 * flags.
 */
#include "apps/desktop/features/sessions/session_day_workspace_sort.h"

#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

QStringList idsOf(const std::vector<SessionRecordingSummary> &sessions)
{
    QStringList ids;
    for (const auto &s : sessions)
        ids << s.id;
    return ids;
}

TEST(SessionWorkspaceSortTest, SortsNewestFirstThenByTheColumnWithLaplessSessionsLast)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDate day(2025, 3, 5);
    // Given oldest first; "none" has no timed lap; "a" and "b" have the same car in another case.
    std::vector<SessionRecordingSummary> sessions = {historySession("a", "T", "gp", day, {lap(1, 61000)}, 0),
        historySession("none", "T", "gp", day, {}, 30), historySession("b", "T", "gp", day, {lap(1, 59000), lap(2, 60000)}, 60)};
    sessions[0].carName = QStringLiteral("hatch");
    sessions[2].carName = QStringLiteral("HATCH");
    sessions[1].carName = QStringLiteral("Coupe");

    struct Case {
        SessionDayColumn column;
        bool ascending;
        QStringList order;
    };
    // The car case shows the tie rule: Coupe comes first, then "hatch" and "HATCH" count as equal,
    // so the newer "b" stays ahead of "a". The last case orders by lap counts of 2, 1 and 0.
    const Case cases[] = {
        {SessionDayColumn::time, false, {"b", "none", "a"}},
        {SessionDayColumn::time, true, {"a", "none", "b"}},
        {SessionDayColumn::bestLap, true, {"b", "a", "none"}},
        {SessionDayColumn::bestLap, false, {"a", "b", "none"}}, // no lap: last either way
        {SessionDayColumn::car, true, {"none", "b", "a"}}, // same car in another case keeps newest first
        {SessionDayColumn::laps, false, {"b", "a", "none"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(sessionDayColumnName(c.column).toStdString() + (c.ascending ? " up" : " down"));
        const SessionWorkspaceSort sort{{c.column, c.ascending}};
        EXPECT_EQ(idsOf(sort.sorted(sessions, localization.l10n())), c.order);
    }
}

TEST(SessionWorkspaceSortTest, AClickFlipsTheColumnOrStartsTheOtherInItsDirection)
{
    const SessionWorkspaceSort start;
    EXPECT_EQ(start.sort.column, SessionDayColumn::time);
    EXPECT_FALSE(start.sort.ascending);
    // toggled() returns a new sort and leaves start as it was, so each check begins from time,
    // newest first. The same column flips; another one begins in its own direction, descending for
    // laps and ascending for car, weather and best lap.
    EXPECT_TRUE(start.toggled(SessionDayColumn::time).sort.ascending);
    EXPECT_FALSE(start.toggled(SessionDayColumn::laps).sort.ascending);
    for (SessionDayColumn c : {SessionDayColumn::car, SessionDayColumn::weather, SessionDayColumn::bestLap})
        EXPECT_TRUE(start.toggled(c).sort.ascending) << sessionDayColumnName(c).toStdString();
    EXPECT_EQ(sessionDayColumnNamed("bestLap"), SessionDayColumn::bestLap);
    EXPECT_EQ(sessionDayColumnNamed("other"), std::nullopt);
}

} // namespace
} // namespace quintrel
