/*
 * Looks up and slices sorted lists of marked rows by binary search, and holds the range and length
 * checks that throw when a slice, column or row does not fit. A null set stands for no marked
 * rows: lookup answers false for it and slicing passes it on.
 */
#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quintrel {

bool sampleRowSetContains(const SampleRowSet *rows, std::int32_t row)
{
    return rows && std::binary_search(rows->begin(), rows->end(), row);
}

std::shared_ptr<const SampleRowSet> sliceRowSet(const std::shared_ptr<const SampleRowSet> &rows, int start, int end)
{
    if (!rows)
        return nullptr;
    auto first = std::lower_bound(rows->begin(), rows->end(), start);
    // Searching on from first means an end below start gives an empty range and so null. Rows 2,
    // 5, 9 sliced 3..9 keep only 5, stored as 2.
    auto last = std::lower_bound(first, rows->end(), end);
    if (first == last)
        return nullptr;
    auto out = std::make_shared<SampleRowSet>();
    out->reserve(static_cast<size_t>(last - first));
    for (auto it = first; it != last; ++it)
        out->push_back(*it - start);
    return out;
}

void checkSliceRange(int start, int end, int length)
{
    // Together the first two tests also rule out a negative end; 0..0 passes for a length of 0.
    if (start < 0 || start > end || end > length)
        throw std::out_of_range("Slice " + std::to_string(start) + ".." + std::to_string(end)
                                + " is outside 0.." + std::to_string(length) + ".");
}

void checkColumnLength(int count, int tableLength)
{
    if (count != tableLength)
        throw std::invalid_argument("A column of " + std::to_string(count) + " rows does not fit a table of "
                                    + std::to_string(tableLength) + ".");
}

void throwRowIndexError(int row, int length)
{
    throw std::out_of_range("index: " + std::to_string(row) + " is outside 0.." + std::to_string(length - 1) + ".");
}

} // namespace quintrel
