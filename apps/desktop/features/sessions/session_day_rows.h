#pragma once

#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"

#include <QtCore/QSet>

#include <optional>
#include <vector>

namespace quintrel {

class AppLocalizations;

enum class SessionTableColumn { track, date, sessions, laps, bestLap };
using SessionTableSort = DesktopGridSort<SessionTableColumn>;

// A header click: the same column flips; track and best lap start ascending, the rest descending.
SessionTableSort toggledSessionTableSort(const SessionTableSort &sort, SessionTableColumn column);

// One day at one venue in the track-days table.
struct SessionDayRow {
    SessionDayVenueGroup group;
    DaySessionSummary summary;
    bool holdsAllTimeBest = false;

    QString key() const { return group.key(); }
    std::optional<qint64> bestLapMs() const;
    bool operator==(const SessionDayRow &) const = default;
};

// The days whose venue name contains the trimmed, lower-cased search text, in group order.
std::vector<SessionDayRow> buildSessionDayRows(
    const std::vector<SessionMonthGroup> &months, const QSet<QString> &allTimeBestDayKeys, const QString &search);
// Newest first, then stably by the sort; days without a best lap last by best lap either way.
std::vector<SessionDayRow> sortSessionDayRows(const std::vector<SessionDayRow> &rows, const SessionTableSort &sort);

// The grid's columns in SessionTableColumn order, and each row's cells.
std::vector<DesktopGridColumn> sessionDayColumns(const AppLocalizations &l10n);
QString sessionTableColumnName(SessionTableColumn column);
std::optional<SessionTableColumn> sessionTableColumnNamed(const QString &name);
DesktopGridEntry sessionDayEntry(const SessionDayRow &row, const QString &localeName);

} // namespace quintrel
