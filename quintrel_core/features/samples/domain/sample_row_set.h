#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace quintrel {

// Ascending row indices of the few rows a column marks (true minima, real NaNs).
using SampleRowSet = std::vector<std::int32_t>;

bool sampleRowSetContains(const SampleRowSet *rows, std::int32_t row);

// Rows r with start <= r < end, moved to r - start; null when none fall in the range.
std::shared_ptr<const SampleRowSet> sliceRowSet(const std::shared_ptr<const SampleRowSet> &rows, int start, int end);

// Entries keyed start <= key < end, rekeyed to key - start; null when none fall in the range.
template <typename V>
std::shared_ptr<const std::map<int, V>> sliceRowMap(const std::shared_ptr<const std::map<int, V>> &map, int start, int end)
{
    if (!map)
        return nullptr;
    auto out = std::make_shared<std::map<int, V>>();
    for (auto it = map->lower_bound(start); it != map->end() && it->first < end; ++it)
        out->emplace_hint(out->end(), it->first - start, it->second);
    if (out->empty())
        return nullptr;
    return out;
}

// Bytes held by a column's values, whichever width its storage has.
template <typename Storage>
size_t variantStorageBytes(const Storage &storage)
{
    return std::visit([](const auto &v) { return v.size() * sizeof(v[0]); }, storage);
}

// Rows start <= r < end of a column's storage, at the same width.
template <typename Storage>
Storage sliceVariantStorage(const Storage &storage, int start, int end)
{
    return std::visit(
        [&](const auto &v) -> Storage {
            using V = std::decay_t<decltype(v)>;
            return V(v.begin() + start, v.begin() + end);
        },
        storage);
}

// Throws the range error of a slice outside 0 <= start <= end <= length.
void checkSliceRange(int start, int end, int length);
// Throws the argument error of a column whose row count does not fit a table.
void checkColumnLength(int count, int tableLength);
[[noreturn]] void throwRowIndexError(int row, int length);
// Throws the range error of a row outside 0 <= row < length.
inline void checkRowIndex(int row, int length)
{
    if (static_cast<unsigned>(row) >= static_cast<unsigned>(length)) [[unlikely]]
        throwRowIndexError(row, length);
}

} // namespace quintrel
