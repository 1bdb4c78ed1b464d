/*
 * Orders a day's sessions by one table column and direction, and turns columns into text names and
 * back. sorted() lays the rows out newest first, then hands them to the desktop grid sort with two
 * callbacks: compareBy for the ascending order of a pair, and a test for rows that have no value
 * in the column. The direction is left to the grid sort, so compareBy knows nothing of it.
 */
#include "apps/desktop/features/sessions/session_day_workspace_sort.h"

#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <algorithm>

namespace quintrel {

namespace {

template <typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

QString weatherOf(const SessionRecordingSummary &s, const AppLocalizations &l10n)
{
    // Lower case keeps capitals from deciding the order. No condition gives an empty string, which
    // compares below every label.
    return s.weatherCondition.isEmpty() ? QString() : localizedWeatherConditionLabel(s.weatherCondition, l10n).toLower();
}

} // namespace

QString sessionDayColumnName(SessionDayColumn column)
{
    switch (column) {
    case SessionDayColumn::time: return QStringLiteral("time");
    case SessionDayColumn::car: return QStringLiteral("car");
    case SessionDayColumn::laps: return QStringLiteral("laps");
    case SessionDayColumn::weather: return QStringLiteral("weather");
    case SessionDayColumn::bestLap: return QStringLiteral("bestLap");
    }
    return {};
}

std::optional<SessionDayColumn> sessionDayColumnNamed(const QString &name)
{
    // Goes through sessionDayColumnName so both directions share one spelling. A new column must
    // be added to this list too, or its name finds nothing.
    for (SessionDayColumn c : {SessionDayColumn::time, SessionDayColumn::car, SessionDayColumn::laps, SessionDayColumn::weather,
             SessionDayColumn::bestLap}) {
        if (sessionDayColumnName(c) == name)
            return c;
    }
    return std::nullopt;
}

int sessionTimedLapCount(const SessionRecordingSummary &session)
{
    return int(std::count_if(session.laps.begin(), session.laps.end(),
        [](const SessionLapSummary &lap) { return lap.type == SessionLapType::timed && lap.durationMs > 0; }));
}

SessionWorkspaceSort SessionWorkspaceSort::toggled(SessionDayColumn column) const
{
    const bool startAscending = column != SessionDayColumn::time && column != SessionDayColumn::laps;
    return {sort.clicked(column, startAscending)};
}

int SessionWorkspaceSort::compareBy(SessionDayColumn column, const SessionRecordingSummary &a, const SessionRecordingSummary &b,
    const AppLocalizations &l10n)
{
    switch (column) {
    case SessionDayColumn::time: return threeWay(a.startedAtUtc(), b.startedAtUtc());
    case SessionDayColumn::car: return a.carName.toLower().compare(b.carName.toLower());
    case SessionDayColumn::laps: return threeWay(sessionTimedLapCount(a), sessionTimedLapCount(b));
    case SessionDayColumn::weather: return weatherOf(a, l10n).compare(weatherOf(b, l10n));
    case SessionDayColumn::bestLap: {
        const auto la = bestCountingLap(a);
        const auto lb = bestCountingLap(b);
        // A session without a counting lap compares as 0 ms, so against 83000 it gives -1 and
        // would lead as the fastest; sorted() passes the missing test for such rows.
        return threeWay(la ? la->durationMs : 0, lb ? lb->durationMs : 0);
    }
    }
    return 0;
}

std::vector<SessionRecordingSummary> SessionWorkspaceSort::sorted(
    std::vector<SessionRecordingSummary> sessions, const AppLocalizations &l10n) const
{
    std::stable_sort(sessions.begin(), sessions.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAtUtc() > b.startedAtUtc(); });
    const std::function<int(SessionDayColumn, const SessionRecordingSummary &, const SessionRecordingSummary &)> compare
        = [&l10n](SessionDayColumn c, const SessionRecordingSummary &a, const SessionRecordingSummary &b) {
              return compareBy(c, a, b, l10n);
          };
    const std::function<bool(SessionDayColumn, const SessionRecordingSummary &)> missing
        = [](SessionDayColumn c, const SessionRecordingSummary &s) {
              // Only the best lap can be missing. No timed laps or no weather still compare, as 0
              // and as an empty string.
              return c == SessionDayColumn::bestLap && !bestCountingLap(s);
          };
    return sortDesktopGridRows(sessions, sort, compare, missing);
}

} // namespace quintrel
