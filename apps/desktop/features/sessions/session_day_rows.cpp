/*
 * Turns a session history grouped by month into the rows, columns and cells of the track-days
 * table, and picks the marks that colour best laps. SessionDayRowsCache groups the sessions and
 * builds one row per day and venue, then filters by venue name and sorts into the list it hands
 * out. A row's facts are worked out once, in SessionDayRow::of, so later steps don't go back over
 * the sessions. Column names link the grid's columns to SessionTableColumn in both directions.
 */
#include "apps/desktop/features/sessions/session_day_rows.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

namespace quintrel {
namespace {

// sessionTableColumnNamed searches this list, so a column missing here could not be found by its
// name.
constexpr SessionTableColumn kSessionTableColumns[] = {SessionTableColumn::track, SessionTableColumn::date,
    SessionTableColumn::sessions, SessionTableColumn::laps, SessionTableColumn::bestLap};

int compareSessionDayValues(auto a, auto b)
{
    // Only operator< is needed, which lets strings, dates and counts share this comparison.
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

SessionTableSort toggledSessionTableSort(const SessionTableSort &sort, SessionTableColumn column)
{
    const bool ascending = column == SessionTableColumn::track || column == SessionTableColumn::bestLap;
    return sort.clicked(column, ascending);
}

SessionDayRow SessionDayRow::of(SessionDayVenueGroup group, bool holdsAllTimeBest)
{
    SessionDayRow row;
    row.summary = DaySessionSummary::fromSessions(group.sessions);
    row.holdsAllTimeBest = holdsAllTimeBest;
    row.lowerName = group.displayName().toLower();
    if (auto best = group.bestLap())
        row.bestMs = best->durationMs;
    // The group is moved last because the summary, name and best lap above are all read from it.
    row.group = std::make_shared<const SessionDayVenueGroup>(std::move(group));
    return row;
}

std::vector<SessionDayRow> buildSessionDayRowsForTesting(
    const std::vector<SessionMonthGroup> &months, const QSet<QString> &allTimeBestDayKeys, const QString &search)
{
    std::vector<SessionDayRow> rows;
    for (const SessionMonthGroup &month : months) {
        for (const SessionDayVenueGroup &day : month.days)
            rows.push_back(SessionDayRow::of(day, allTimeBestDayKeys.contains(day.key())));
    }
    return filterSessionDayRows(rows, search);
}

std::vector<SessionDayRow> filterSessionDayRows(const std::vector<SessionDayRow> &rows, const QString &search)
{
    const QString needle = search.trimmed().toLower();
    // A blank search, or one of spaces alone, keeps all the rows.
    if (needle.isEmpty())
        return rows;
    std::vector<SessionDayRow> kept;
    for (const SessionDayRow &row : rows) {
        if (row.lowerName.contains(needle))
            kept.push_back(row);
    }
    return kept;
}

// The returned reference is to the cache's own list, whose contents are replaced when a later call
// brings another list, best-lap table, search or sort.
const std::vector<SessionDayRow> &SessionDayRowsCache::rows(const SessionList &sessions,
    const std::shared_ptr<const TrackLayoutBestLaps> &bestLaps, const QString &search, const SessionTableSort &sort)
{
    // The pointers are compared, not the contents, so an equal list in a new object still rebuilds
    // the rows. Holding both pointers keeps the old objects alive, so a new one can't turn up at
    // the same address and pass as unchanged. A list that differs from the held one must not be
    // null, as it is dereferenced here.
    if (sessions != m_sessions || bestLaps != m_bestLaps) {
        // The grouping is ours alone: its days move into the rows instead of being copied.
        auto months = groupSessionsByMonth(*sessions, *m_catalog);
        m_all.clear();
        for (SessionMonthGroup &month : months) {
            for (SessionDayVenueGroup &day : month.days) {
                // This must be read before the day is moved into its row on the next line. Without
                // a best-lap table no day is marked.
                const bool allTimeBest = bestLaps && bestLaps->dayBestIsAllTimeBest(day);
                m_all.push_back(SessionDayRow::of(std::move(day), allTimeBest));
            }
        }
        m_sessions = sessions;
        m_bestLaps = bestLaps;
        // The shown rows came from the old list, so they must be picked again even if search and
        // sort are unchanged.
        m_shownFor.reset();
    }
    if (!m_shownFor || m_shownFor->first != search || !(m_shownFor->second == sort)) {
        m_shown = sortSessionDayRows(filterSessionDayRows(m_all, search), sort);
        m_shownFor.emplace(search, sort);
    }
    return m_shown;
}

std::vector<SessionDayRow> sortSessionDayRows(const std::vector<SessionDayRow> &rows, const SessionTableSort &sort)
{
    const std::function<int(SessionTableColumn, const SessionDayRow &, const SessionDayRow &)> compare =
        [](SessionTableColumn column, const SessionDayRow &a, const SessionDayRow &b) {
            switch (column) {
            case SessionTableColumn::track:
                return compareSessionDayValues(a.lowerName, b.lowerName);
            case SessionTableColumn::date:
                return compareSessionDayValues(a.group->date, b.group->date);
            case SessionTableColumn::sessions:
                return compareSessionDayValues(a.summary.sessionCount, b.summary.sessionCount);
            case SessionTableColumn::laps:
                return compareSessionDayValues(a.summary.timedLapCount, b.summary.timedLapCount);
            case SessionTableColumn::bestLap:
                break;
            }
            // Both values are dereferenced unchecked, so this relies on the missing predicate
            // below to keep days without a best lap away from the comparison.
            return compareSessionDayValues(*a.bestLapMs(), *b.bestLapMs());
        };
    const std::function<bool(SessionTableColumn, const SessionDayRow &)> missing =
        [](SessionTableColumn column, const SessionDayRow &row) {
            return column == SessionTableColumn::bestLap && !row.bestLapMs();
        };
    // Sorting by date first settles ties in the second, stable sort: of two days with 3 sessions
    // each, on 5 and 9 May, the one on 9 May comes first when sorting by sessions.
    const auto newestFirst = sortDesktopGridRows(rows, SessionTableSort{SessionTableColumn::date, false}, compare, missing);
    return sortDesktopGridRows(newestFirst, sort, compare, missing);
}

QString sessionTableColumnName(SessionTableColumn column)
{
    switch (column) {
    case SessionTableColumn::track:
        return QStringLiteral("track");
    case SessionTableColumn::date:
        return QStringLiteral("date");
    case SessionTableColumn::sessions:
        return QStringLiteral("sessions");
    case SessionTableColumn::laps:
        return QStringLiteral("laps");
    // The last column leaves the switch so that the function returns a name on every path.
    case SessionTableColumn::bestLap:
        break;
    }
    return QStringLiteral("bestLap");
}

std::optional<SessionTableColumn> sessionTableColumnNamed(const QString &name)
{
    for (SessionTableColumn column : kSessionTableColumns) {
        // Names must match exactly, including case; an unknown one gives no column, which leaves
        // the fallback to the caller.
        if (sessionTableColumnName(column) == name)
            return column;
    }
    return std::nullopt;
}

std::vector<DesktopGridColumn> sessionDayColumns(const AppLocalizations &l10n)
{
    auto column = [](SessionTableColumn c, QString title, int flex, std::optional<int> compactFlex, bool end) {
        DesktopGridColumn g;
        g.name = sessionTableColumnName(c);
        g.title = std::move(title);
        g.flex = flex;
        g.compactFlex = compactFlex;
        // A column given no compact width is hidden in the compact grid: sessions and laps go,
        // while track, date and best lap stay with 38, 28 and 22.
        g.hideWhenCompact = !compactFlex;
        g.alignEnd = end;
        g.opensRow = c == SessionTableColumn::track;
        // names give way to dates and figures where not every cell fits whole
        g.givesWay = c == SessionTableColumn::track;
        return g;
    };
    // The order here must match the cells and styles that sessionDayEntry lists by position.
    return {column(SessionTableColumn::track, l10n.desktopColumnTrack(), 34, 38, false),
        column(SessionTableColumn::date, l10n.desktopColumnDate(), 20, 28, false),
        column(SessionTableColumn::sessions, l10n.desktopColumnSessions(), 12, std::nullopt, true),
        column(SessionTableColumn::laps, l10n.desktopColumnLaps(), 10, std::nullopt, true),
        column(SessionTableColumn::bestLap, l10n.desktopColumnBestLap(), 16, 22, true)};
}

DesktopGridEntry sessionDayEntry(const SessionDayRow &row, const QString &localeName)
{
    const std::optional<qint64> best = row.bestLapMs();
    DesktopGridEntry entry = DesktopGridEntry::row(row.key(),
        {row.group->displayName(), formatLocaleDateSkeleton(row.group->date, QStringLiteral("yMMMd"), localeName),
            QString::number(row.summary.sessionCount), QString::number(row.summary.timedLapCount),
            best ? formatLapDurationMs(*best) : QStringLiteral("—")});
    DesktopGridCellStyle figure;
    figure.monospace = true;
    figure.colour = DesktopColors::onSurfaceVariant;
    // Starting from the plain figure style leaves the dash of a day without a best lap muted; bold
    // and a timing colour are added only when there is a time.
    DesktopGridCellStyle bestLap = figure;
    if (best) {
        bestLap.bold = true;
        bestLap.colour = row.holdsAllTimeBest ? kTimingAllTimeBest : kTimingSessionBest;
    }
    entry.styles = {DesktopGridCellStyle{}, figure, figure, figure, bestLap};
    return entry;
}

QRgb sessionDayBestColour(SessionDayBestMark mark)
{
    switch (mark) {
    case SessionDayBestMark::allTimeBest: return kTimingAllTimeBest;
    case SessionDayBestMark::dayBest: return kTimingSessionBest;
    case SessionDayBestMark::none: break;
    }
    return DesktopColors::onSurface;
}

std::vector<SessionDayBestMark> sessionDayBestMarks(const SessionDayVenueGroup &day, const TrackLayoutBestLaps &bests)
{
    const std::optional<SessionLapSummary> dayBest = day.bestLap();
    bool dayBestTaken = false;
    std::vector<SessionDayBestMark> marks;
    marks.reserve(day.sessions.size());
    for (const SessionRecordingSummary &session : day.sessions) {
        SessionDayBestMark mark = SessionDayBestMark::none;
        if (const auto lap = bestCountingLap(session)) {
            // Only the first session that equals the day's best can hold it. With bests of 92000,
            // 91500 and 91500 ms and no all-time best among them, the marks are none, dayBest and
            // none.
            const bool holdsDayBest = !dayBestTaken && dayBest && lap->durationMs == dayBest->durationMs;
            if (bests.isAllTimeBest(session, *lap))
                mark = SessionDayBestMark::allTimeBest;
            else if (holdsDayBest)
                mark = SessionDayBestMark::dayBest;
            // The day's best counts as taken even when its session shows the all-time mark, so a
            // later session tying it does not turn green as well.
            dayBestTaken = dayBestTaken || holdsDayBest;
        }
        // A session without a counting lap still gets a mark, which keeps marks and sessions
        // matched by index.
        marks.push_back(mark);
    }
    return marks;
}

} // namespace quintrel
