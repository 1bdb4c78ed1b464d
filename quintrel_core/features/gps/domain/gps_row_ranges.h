#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/samples/domain/sample_row_range.h"

#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

class GpsSampleTable;

// Positions within a table-row subset with start <= elapsedMs < end, by binary search; none
// for lists that are not subsets and for subsets of a table that is not elapsed-ordered.
std::optional<SampleRowRange> gpsSubsetRangeBetween(const GpsSampleList &subset, qint64 startMs, qint64 endMs);

// The rows with start <= elapsedMs < end. Tables and subsets answer by binary search when
// elapsed-ordered; everything else is filtered row by row. The answer holds the same row views.
GpsSampleList gpsRowsBetween(const GpsSampleList &rows, qint64 startMs, qint64 endMs);

// The rows carrying both latitude and longitude; a table whose rows all do answers its own
// row list.
GpsSampleList positionedGpsRows(const GpsSampleList &rows);

// A time span widened to the position fixes just outside it, with every row sharing the
// elapsed time of those fixes.
SampleRowRange gpsRowRangeAroundSpan(const GpsSampleTable &table, qint64 startMs, qint64 endMs);
// The rows of gpsRowRangeAroundSpan; the list itself unless it is an elapsed-ordered,
// non-empty table's row list.
GpsSampleList gpsRowsAroundSpan(const GpsSampleList &rows, qint64 startMs, qint64 endMs);

} // namespace quintrel
