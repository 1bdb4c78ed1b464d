/*
 * Turns track records into the entries, columns and cells of a sortable grid. Records pass through
 * an optional text filter, then buildFastestLapEntries groups and sorts them into one flat list of
 * headings and rows, and fastestLapGridEntry formats each entry. The cells and styles made there
 * are matched to fastestLapColumns by position, so a change to the column order must be made in
 * both. The functions keep no state between calls.
 */
#include "apps/desktop/features/sessions/fastest_lap_entries.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <algorithm>

namespace quintrel {
namespace {

// fastestLapColumnNamed searches this table, so a column missing here could not be found by its
// name.
constexpr FastestLapColumn kFastestLapColumns[] = {
    FastestLapColumn::track, FastestLapColumn::car, FastestLapColumn::date, FastestLapColumn::lap, FastestLapColumn::time};

template <typename T>
int compareFastestLapValues(const T &a, const T &b)
{
    // Needs only operator< of the type; two values where neither is less count as equal and give
    // 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareFastestLaps(FastestLapColumn column, const SessionTrackRecord &a, const SessionTrackRecord &b)
{
    switch (column) {
    case FastestLapColumn::track:
        // Lower case on both sides, so "Monza" and "monza" tie instead of sorting apart.
        return compareFastestLapValues(a.displayName().toLower(), b.displayName().toLower());
    case FastestLapColumn::car:
        return compareFastestLapValues(a.session.carName.toLower(), b.session.carName.toLower());
    case FastestLapColumn::date:
        return compareFastestLapValues(a.session.startedAt.toUTC(), b.session.startedAt.toUTC());
    case FastestLapColumn::lap:
        return compareFastestLapValues(a.lap.number, b.lap.number);
    case FastestLapColumn::time:
        // A negative duration counts as 0, so -5 and 0 tie and both come before 90000 when
        // ascending.
        return compareFastestLapValues(std::max<qint64>(0, a.lap.durationMs), std::max<qint64>(0, b.lap.durationMs));
    }
    // Reached only by a value outside the enum; it then compares as a tie.
    return 0;
}

} // namespace

QString fastestLapColumnName(FastestLapColumn column)
{
    switch (column) {
    case FastestLapColumn::track: return QStringLiteral("track");
    case FastestLapColumn::car: return QStringLiteral("car");
    case FastestLapColumn::date: return QStringLiteral("date");
    case FastestLapColumn::lap: return QStringLiteral("lap");
    case FastestLapColumn::time: return QStringLiteral("time");
    }
    return {};
}

std::optional<FastestLapColumn> fastestLapColumnNamed(const QString &name)
{
    // The match is exact, so "lap" finds its column while "Lap" or an empty name gives nullopt.
    for (FastestLapColumn column : kFastestLapColumns) {
        if (fastestLapColumnName(column) == name)
            return column;
    }
    return std::nullopt;
}

QString fastestLapGroupingName(SessionTrackRecordGrouping grouping)
{
    switch (grouping) {
    case SessionTrackRecordGrouping::none: return QStringLiteral("none");
    case SessionTrackRecordGrouping::track: return QStringLiteral("track");
    case SessionTrackRecordGrouping::car: return QStringLiteral("car");
    }
    return {};
}

FastestLapSort fastestLapSortClicked(const FastestLapSort &sort, FastestLapColumn column)
{
    // The second argument is false for the date alone, the one column that does not start out
    // ascending.
    return sort.clicked(column, column != FastestLapColumn::date);
}

std::optional<FastestLapColumn> fastestLapGroupedColumn(SessionTrackRecordGrouping grouping)
{
    switch (grouping) {
    case SessionTrackRecordGrouping::none: return std::nullopt;
    case SessionTrackRecordGrouping::track: return FastestLapColumn::track;
    case SessionTrackRecordGrouping::car: return FastestLapColumn::car;
    }
    return std::nullopt;
}

std::vector<SessionTrackRecord> filterFastestLaps(const std::vector<SessionTrackRecord> &records, const QString &search)
{
    const QString needle = search.trimmed().toLower();
    // Text of spaces only trims to nothing and keeps every record, just as no search does.
    if (needle.isEmpty())
        return records;
    std::vector<SessionTrackRecord> kept;
    for (const SessionTrackRecord &record : records) {
        if (record.displayName().toLower().contains(needle))
            kept.push_back(record);
    }
    return kept;
}

std::vector<FastestLapEntry> buildFastestLapEntries(
    const std::vector<SessionTrackRecord> &records, SessionTrackRecordGrouping grouping, const FastestLapSort &sort)
{
    std::vector<SessionTrackRecordGroup> groups = groupSessionTrackRecords(records, grouping);
    // Without grouping the left side is nullopt, which equals no column, so this step is skipped
    // and the groups stay as they came.
    if (fastestLapGroupedColumn(grouping) == sort.column) {
        // The comparator below ignores its column, so track stands here even when grouping by car;
        // the direction is what carries over from the user's sort.
        const FastestLapSort byHeading{FastestLapColumn::track, sort.ascending};
        groups = sortDesktopGridRows<SessionTrackRecordGroup, FastestLapColumn>(groups, byHeading,
            [](FastestLapColumn, const SessionTrackRecordGroup &a, const SessionTrackRecordGroup &b) {
                // A group without a title compares as empty text.
                return compareFastestLapValues(a.title.value_or(QString()).toLower(), b.title.value_or(QString()).toLower());
            });
    }
    std::vector<FastestLapEntry> entries;
    // Room for a heading per group on top of the rows: 5 records in 2 groups reserve 7 places.
    entries.reserve(records.size() + groups.size());
    for (const SessionTrackRecordGroup &group : groups) {
        // An untitled group adds its rows with no heading above them.
        if (group.title)
            entries.push_back({group.key, *group.title, std::nullopt});
        // Each group is sorted by itself, so a fast lap in a later group never moves above an
        // earlier group's heading.
        for (const SessionTrackRecord &record :
            sortDesktopGridRows<SessionTrackRecord, FastestLapColumn>(group.records, sort, compareFastestLaps))
            entries.push_back({record.key(), {}, record});
    }
    return entries;
}

std::vector<DesktopGridColumn> fastestLapColumns(const AppLocalizations &l10n)
{
    auto column = [](FastestLapColumn c, QString title, int flex, std::optional<int> compactFlex, bool end) {
        DesktopGridColumn g;
        g.name = fastestLapColumnName(c);
        g.title = std::move(title);
        g.flex = flex;
        g.compactFlex = compactFlex;
        // No compact share means the column is dropped in the compact layout. Date and lap go,
        // leaving track, car and time with 40, 30 and 22; the full layout shares out 32, 22, 18, 8
        // and 14.
        g.hideWhenCompact = !compactFlex;
        g.alignEnd = end;
        g.opensRow = c == FastestLapColumn::track;
        // names give way to dates and figures where not every cell fits whole
        g.givesWay = c == FastestLapColumn::track || c == FastestLapColumn::car;
        return g;
    };
    return {column(FastestLapColumn::track, l10n.desktopColumnTrack(), 32, 40, false),
        column(FastestLapColumn::car, l10n.desktopColumnCar(), 22, 30, false),
        column(FastestLapColumn::date, l10n.desktopColumnDate(), 18, std::nullopt, false),
        column(FastestLapColumn::lap, l10n.desktopFastestLapsLapColumn(), 8, std::nullopt, true),
        column(FastestLapColumn::time, l10n.desktopColumnBestLap(), 14, 22, true)};
}

DesktopGridEntry fastestLapGridEntry(const FastestLapEntry &entry, const AppLocalizations &l10n)
{
    if (!entry.record)
        return DesktopGridEntry::heading(entry.key, entry.heading);
    const SessionTrackRecord &record = *entry.record;
    // The cells follow the order of fastestLapColumns: track, car, date, lap, time.
    DesktopGridEntry row = DesktopGridEntry::row(entry.key,
        {record.displayName(), sessionCarDisplayName(record.session.carName, l10n),
            formatLocaleDateSkeleton(record.session.startedAt.date(), QStringLiteral("yMMMd"), l10n.localeName()),
            QString::number(record.lap.number), formatLapDurationMs(record.lap.durationMs)});
    DesktopGridCellStyle muted;
    muted.colour = DesktopColors::onSurfaceVariant;
    // Copied after the colour is set, so date and lap figures are muted as well as monospaced.
    DesktopGridCellStyle figure = muted;
    figure.monospace = true;
    DesktopGridCellStyle time;
    time.monospace = true;
    time.bold = true;
    // Other laps keep the style's default colour and stand out by bold type alone.
    if (record.isAllTimeBest())
        time.colour = kTimingAllTimeBest;
    // One style per cell in the same order; the track name keeps the default style.
    row.styles = {DesktopGridCellStyle{}, muted, figure, figure, time};
    return row;
}

} // namespace quintrel
