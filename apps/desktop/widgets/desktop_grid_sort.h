#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace quintrel {

// The sort a table shows in its header: one column and a direction.
template <typename C>
struct DesktopGridSort {
    C column {};
    bool ascending = true;

    // A header click: the same column flips, another starts in the direction the page gives it.
    DesktopGridSort clicked(C clickedColumn, bool startAscending) const
    {
        if (clickedColumn == column)
            return {column, !ascending};
        return {clickedColumn, startAscending};
    }

    bool operator==(const DesktopGridSort &) const = default;
};

// Stable sort of table rows. Rows whose value is missing come last in both directions, and
// rows that compare equal keep their input order in both directions.
template <typename R, typename C>
std::vector<R> sortDesktopGridRows(const std::vector<R> &rows, const DesktopGridSort<C> &sort,
    const std::function<int(C, const R &, const R &)> &compare,
    const std::function<bool(C, const R &)> &isMissing = {})
{
    struct Keyed {
        const R *row;
        std::size_t position;
        bool missing;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keyed.push_back({&rows[i], i, isMissing ? isMissing(sort.column, rows[i]) : false});
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        if (a.missing != b.missing)
            return b.missing;
        if (!a.missing) {
            const int c = compare(sort.column, *a.row, *b.row);
            if (c != 0)
                return sort.ascending ? c < 0 : c > 0;
        }
        return a.position < b.position;
    });
    std::vector<R> sorted;
    sorted.reserve(rows.size());
    for (const Keyed &k : keyed)
        sorted.push_back(*k.row);
    return sorted;
}

} // namespace quintrel
