#pragma once

#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/track_layout_best_laps.h"

#include <QtCore/QSet>
#include <QtGui/QRgb>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class AppLocalizations;

enum class SessionTableColumn { track, date, sessions, laps, bestLap };
using SessionTableSort = DesktopGridSort<SessionTableColumn>;

// A header click: the same column flips; track and best lap start ascending, the rest descending.
SessionTableSort toggledSessionTableSort(const SessionTableSort &sort, SessionTableColumn column);

// One day at one venue in the track-days table. The group is shared, so filtering and sorting
// rows copies no sessions.
struct SessionDayRow {
    std::shared_ptr<const SessionDayVenueGroup> group;
    DaySessionSummary summary;
    bool holdsAllTimeBest = false;
    QString lowerName; // the venue name, lower-cased, for the filter and the track sort
    std::optional<qint64> bestMs;

    static SessionDayRow of(SessionDayVenueGroup group, bool holdsAllTimeBest);
    QString key() const { return group->key(); }
    std::optional<qint64> bestLapMs() const { return bestMs; }
    bool operator==(const SessionDayRow &) const = default;
};

// The days whose venue name contains the trimmed, lower-cased search text, in group order.
std::vector<SessionDayRow> buildSessionDayRowsForTesting(
    const std::vector<SessionMonthGroup> &months, const QSet<QString> &allTimeBestDayKeys, const QString &search);
std::vector<SessionDayRow> filterSessionDayRows(const std::vector<SessionDayRow> &rows, const QString &search);

// The track-days rows of one page: days, facts and bests are built once per list and best-lap
// table; a filter keystroke or a sort only picks and orders them.
class SessionDayRowsCache {
public:
    using SessionList = std::shared_ptr<const std::vector<SessionRecordingSummary>>;

    // The catalogue must outlive the cache.
    explicit SessionDayRowsCache(const RuntimeTrackCatalog &catalog) : m_catalog(&catalog) {}

    const std::vector<SessionDayRow> &rows(const SessionList &sessions, const std::shared_ptr<const TrackLayoutBestLaps> &bestLaps,
        const QString &search, const SessionTableSort &sort);

private:
    const RuntimeTrackCatalog *m_catalog;
    SessionList m_sessions;
    std::shared_ptr<const TrackLayoutBestLaps> m_bestLaps;
    std::vector<SessionDayRow> m_all;
    std::optional<std::pair<QString, SessionTableSort>> m_shownFor;
    std::vector<SessionDayRow> m_shown;
};
// Newest first, then stably by the sort; days without a best lap last by best lap either way.
std::vector<SessionDayRow> sortSessionDayRows(const std::vector<SessionDayRow> &rows, const SessionTableSort &sort);

// How a session's best lap reads among the day's: purple as the layout's all-time best, else
// green for the session holding the day's best (of a tie, the first in the day's order).
enum class SessionDayBestMark { none, dayBest, allTimeBest };
// One mark per session of the day, in the day's order.
std::vector<SessionDayBestMark> sessionDayBestMarks(const SessionDayVenueGroup &day, const TrackLayoutBestLaps &bests);
// Purple, green, or the ordinary text colour.
QRgb sessionDayBestColour(SessionDayBestMark mark);

// The grid's columns in SessionTableColumn order, and each row's cells.
std::vector<DesktopGridColumn> sessionDayColumns(const AppLocalizations &l10n);
QString sessionTableColumnName(SessionTableColumn column);
std::optional<SessionTableColumn> sessionTableColumnNamed(const QString &name);
DesktopGridEntry sessionDayEntry(const SessionDayRow &row, const QString &localeName);

} // namespace quintrel
