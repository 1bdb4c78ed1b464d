#pragma once

// The fastest-laps view's rows: the library's records filtered by venue, grouped by track
// layout or car under headings, sorted by a column, and the grid columns they fill.

#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"
#include "quintrel_core/features/session/domain/session_track_record.h"

#include <optional>
#include <vector>

namespace quintrel {

class AppLocalizations;

enum class FastestLapColumn { track, car, date, lap, time };
using FastestLapSort = DesktopGridSort<FastestLapColumn>;

QString fastestLapColumnName(FastestLapColumn column);
std::optional<FastestLapColumn> fastestLapColumnNamed(const QString &name);
QString fastestLapGroupingName(SessionTrackRecordGrouping grouping);

// A header click: the same column flips; another ascends, except the date, newest first.
FastestLapSort fastestLapSortClicked(const FastestLapSort &sort, FastestLapColumn column);
// The column a grouping carries in its headings; its row cells stay empty.
std::optional<FastestLapColumn> fastestLapGroupedColumn(SessionTrackRecordGrouping grouping);
// Records whose venue name holds the trimmed text, any case; car names are not searched.
std::vector<SessionTrackRecord> filterFastestLaps(const std::vector<SessionTrackRecord> &records, const QString &search);

// A heading (no record) or a record's row.
struct FastestLapEntry {
    QString key;
    QString heading;
    std::optional<SessionTrackRecord> record;
    bool operator==(const FastestLapEntry &) const = default;
};

// Groups keep the order of their first records unless sorted by the grouped column, which
// orders them by heading; rows sort within their group, ties in their incoming order.
std::vector<FastestLapEntry> buildFastestLapEntries(
    const std::vector<SessionTrackRecord> &records, SessionTrackRecordGrouping grouping, const FastestLapSort &sort);

std::vector<DesktopGridColumn> fastestLapColumns(const AppLocalizations &l10n);
DesktopGridEntry fastestLapGridEntry(const FastestLapEntry &entry, const AppLocalizations &l10n);

} // namespace quintrel
