/*
 * Picks rows out of a GPS list by time or by the presence of a position, preferring index lists
 * over copied samples. Ordered tables and subsets are cut by binary search into a half-open range
 * of positions, which is then turned into source table indices. Other lists are tested row by row,
 * and samples are copied only when there is no source table to point into.
 */
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"

#include <numeric>

namespace quintrel {
namespace {

// The range counts positions in the given list, so a subset's positions are mapped to table rows:
// subset {2, 5, 9} with range 1 to 3 gives {5, 9}. The result therefore refers straight to the
// table, never to another subset. The list must have a source table.
GpsSampleList subsetOfRange(const GpsSampleList &rows, SampleRowRange range)
{
    std::vector<std::int32_t> indices;
    indices.reserve(static_cast<size_t>(range.count()));
    if (const auto *subset = rows.subsetIndices()) {
        indices.assign(subset->begin() + range.start, subset->begin() + range.end);
    } else {
        indices.resize(static_cast<size_t>(range.count()));
        std::iota(indices.begin(), indices.end(), range.start);
    }
    return GpsSampleList::ofSubset(rows.sourceTable(), std::move(indices));
}

template <typename Keep>
GpsSampleList filtered(const GpsSampleList &rows, Keep &&keep)
{
    if (rows.sourceTable()) {
        std::vector<std::int32_t> indices;
        const auto *subset = rows.subsetIndices();
        for (int i = 0; i < rows.size(); ++i)
            if (keep(rows[i]))
                indices.push_back(subset ? (*subset)[static_cast<size_t>(i)] : i);
        return GpsSampleList::ofSubset(rows.sourceTable(), std::move(indices));
    }
    std::vector<SessionGpsSample> kept;
    for (int i = 0; i < rows.size(); ++i) {
        SessionGpsSample sample = rows[i];
        if (keep(sample))
            kept.push_back(std::move(sample));
    }
    // The list's keep-alive handle is passed on with the copied samples.
    return GpsSampleList(std::move(kept), rows.keepAlive());
}

} // namespace

std::optional<SampleRowRange> gpsSubsetRangeBetween(const GpsSampleList &subset, qint64 startMs, qint64 endMs)
{
    const auto *indices = subset.subsetIndices();
    if (!indices || !subset.sourceTable()->isElapsedOrdered())
        return std::nullopt;
    const GpsSampleTable &table = *subset.sourceTable();
    const int count = static_cast<int>(indices->size());
    // The search runs over positions in the subset, so its indices must be in ascending row order
    // for the times to ascend.
    auto bound = [&](qint64 t, int from) {
        return lowerBoundIndex(count, [&](int p) { return table.elapsedMsAt((*indices)[static_cast<size_t>(p)]) < t; }, from);
    };
    const int s = bound(startMs, 0);
    // An empty or reversed span yields an empty range at s.
    const int e = startMs < endMs ? bound(endMs, s) : s;
    return SampleRowRange{s, e};
}

GpsSampleList gpsRowsBetween(const GpsSampleList &rows, qint64 startMs, qint64 endMs)
{
    std::optional<SampleRowRange> range;
    if (rows.subsetIndices())
        range = gpsSubsetRangeBetween(rows, startMs, endMs);
    else if (const GpsSampleTable *table = rows.table())
        range = table->rowRangeBetween(startMs, endMs);
    // An unordered table or subset leaves the range unset and falls through to the filter.
    if (range)
        return subsetOfRange(rows, *range);
    return filtered(rows, [&](const SessionGpsSample &s) {
        const qint64 e = s.elapsedMs();
        return startMs <= e && e < endMs;
    });
}

GpsSampleList positionedGpsRows(const GpsSampleList &rows)
{
    // Subsets have no table of their own here, so they take the filter path too.
    const GpsSampleTable *table = rows.table();
    if (!table)
        return filtered(rows, [](const SessionGpsSample &s) { return s.hasPosition(); });
    std::vector<std::int32_t> indices;
    for (int row = 0; row < table->length(); ++row)
        if (table->hasPositionAt(row))
            indices.push_back(row);
    if (static_cast<int>(indices.size()) == table->length())
        return rows;
    return GpsSampleList::ofSubset(rows.sourceTable(), std::move(indices));
}

// With positioned rows at 0, 100, 100, 200, 300 and 300, the span 150 to 250 gives rows 1 to 5,
// returned as {1, 6}.
SampleRowRange gpsRowRangeAroundSpan(const GpsSampleTable &table, qint64 startMs, qint64 endMs)
{
    const int length = table.length();
    const int c = table.lowerBoundElapsed(startMs);
    // Without a positioned row before the span, the range starts at the span's own first row.
    int s = c;
    for (int n = c - 1; n >= 0; --n) {
        if (table.hasPositionAt(n)) {
            s = table.lowerBoundElapsed(table.elapsedMsAt(n));
            break;
        }
    }
    // The larger bound keeps a reversed span from ending before its start.
    int i = table.lowerBoundElapsed(std::max(startMs, endMs), c);
    while (i < length && !table.hasPositionAt(i))
        ++i;
    int e = length;
    if (i < length) {
        e = i + 1;
        // Searching for one millisecond later takes in all rows that share the closing fix's time.
        if (e < length)
            e = table.lowerBoundElapsed(table.elapsedMsAt(e - 1) + 1, e);
    }
    return {s, e};
}

GpsSampleList gpsRowsAroundSpan(const GpsSampleList &rows, qint64 startMs, qint64 endMs)
{
    const GpsSampleTable *table = rows.table();
    if (!table || !table->isElapsedOrdered() || table->length() == 0)
        return rows;
    return subsetOfRange(rows, gpsRowRangeAroundSpan(*table, startMs, endMs));
}

} // namespace quintrel
