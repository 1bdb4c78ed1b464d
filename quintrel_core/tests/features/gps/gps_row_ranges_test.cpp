/*
 * Checks how rows are picked by receive time, by having a position, and around a time span widened
 * to the neighbouring fixes. Ranges are half open, on rows as on times. Table-backed lists in time
 * order can be searched, while plain or unordered ones are filtered with the same outcome. Where
 * positionedGpsRows has nothing to drop, its result stays backed by the original table, which
 * gpsSampleTableOf reveals.
 */
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Rows at the given elapsed times; a row is positioned when its flag is set.
GpsSampleTablePtr rangeTable(const std::vector<std::pair<qint64, bool>> &rows)
{
    GpsSampleTableBuilder builder;
    for (const auto &[elapsed, positioned] : rows) {
        GpsSampleRecord r{.elapsedMs = elapsed, .timestamp = {elapsed * 1000, true}};
        if (positioned) {
            r.latitude = 45.0 + elapsed * 1e-6;
            r.longitude = 7.0;
        }
        builder.add(r);
    }
    return builder.build();
}

std::vector<qint64> elapsedOf(const GpsSampleList &rows)
{
    std::vector<qint64> out;
    for (const auto &row : rows)
        out.push_back(row.elapsedMs());
    return out;
}

TEST(GpsRowRanges, WindowsByBinarySearchAndByFilter)
{
    const auto table = rangeTable({{0, true}, {100, true}, {200, true}, {300, true}});
    const auto rows = table->rows();
    struct Case {
        qint64 start, end;
        std::vector<qint64> expected;
    };
    // The start is included and the end is not: 100 to 300 gives 100 and 200. Equal bounds, or a
    // start after the end, give no rows.
    const Case cases[] = {
        {100, 300, {100, 200}}, {110, 190, {}}, {0, 100, {0}}, {250, 250, {}}, {300, 100, {}}, {-50, 1000, {0, 100, 200, 300}},
    };
    const GpsSampleList plain(rows.toVector(), rows.keepAlive());
    for (const auto &c : cases) {
        EXPECT_EQ(elapsedOf(gpsRowsBetween(rows, c.start, c.end)), c.expected) << c.start << ".." << c.end;
        EXPECT_EQ(elapsedOf(gpsRowsBetween(plain, c.start, c.end)), c.expected) << c.start << ".." << c.end;
    }
    // The answer holds the table's own row views.
    EXPECT_EQ(gpsRowsBetween(rows, 100, 200)[0], rows[1]);

    const auto unordered = rangeTable({{0, true}, {200, true}, {100, true}, {150, true}});
    // An absent range says that the rows cannot be searched, which differs from an empty range.
    // gpsRowsBetween then filters in row order, leaving out 200 because it is the end.
    EXPECT_EQ(unordered->rowRangeBetween(0, 500), std::nullopt);
    EXPECT_EQ(elapsedOf(gpsRowsBetween(unordered->rows(), 100, 200)), (std::vector<qint64>{100, 150}));
}

TEST(GpsRowRanges, PositionedRowsAndSubsets)
{
    const auto all = rangeTable({{0, true}, {100, true}});
    const auto allRows = positionedGpsRows(all->rows());
    EXPECT_EQ(gpsSampleTableOf(allRows), all.get());

    const auto table = rangeTable({{0, true}, {100, false}, {200, true}, {300, true}});
    const auto subset = positionedGpsRows(table->rows());
    EXPECT_EQ(gpsSampleTableOf(subset), nullptr);
    EXPECT_EQ(elapsedOf(subset), (std::vector<qint64>{0, 200, 300}));
    // Indexes count within the subset: 200 is its entry 1 although it is row 2 of the table, and
    // 300, the excluded end, is entry 2.
    EXPECT_EQ(gpsSubsetRangeBetween(subset, 100, 300), (SampleRowRange{1, 2}));
    EXPECT_EQ(elapsedOf(gpsRowsBetween(subset, 100, 301)), (std::vector<qint64>{200, 300}));

    const auto none = rangeTable({{0, false}, {100, false}});
    EXPECT_EQ(positionedGpsRows(none->rows()).size(), 0);
    const auto empty = GpsSampleTableBuilder().build();
    EXPECT_EQ(gpsSampleTableOf(positionedGpsRows(empty->rows())), empty.get());
}

TEST(GpsRowRanges, AroundASpanReachesTheNeighbouringFixes)
{
    // Fixes at 0, 100 (twice with the row at 100 unpositioned), 400, 500; unpositioned rows between.
    const auto table = rangeTable({{0, true}, {100, false}, {100, true}, {200, false}, {300, false},
                                {400, true}, {400, false}, {500, true}});
    struct Case {
        qint64 start, end;
        SampleRowRange expected;
    };
    // For -100 to 50 the next fix is row 2, and its whole instant is taken in, so the range ends
    // at 3. For 450 to 600 the fix before is at 400, whose first row is 5.
    const Case cases[] = {
        {200, 300, {1, 7}},   // back to the fix at 100 (first row at 100), on to both rows at 400
        {-100, 50, {0, 3}},   // nothing before: starts at the lower bound
        {450, 600, {5, 8}},   // after the last fix: ends at the table's end
        {550, 600, {7, 8}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gpsRowRangeAroundSpan(*table, c.start, c.end), c.expected) << c.start << ".." << c.end;
    EXPECT_EQ(gpsRowsAroundSpan(table->rows(), 200, 300).size(), 6);

    const auto empty = GpsSampleTableBuilder().build();
    EXPECT_EQ(gpsSampleTableOf(gpsRowsAroundSpan(empty->rows(), 0, 10)), empty.get());
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TEST(GpsRowRanges, LowerBoundMatchesAPlainSearchOnIrregularRows)
{
    // Bursts, pauses and repeated times: the proportional start guess is often wrong here.
    std::vector<qint64> elapsed;
    qint64 t = 0;
    for (int i = 0; i < 500; ++i) {
        // The first five rows of each fifty add nothing, later multiples of 97 add 5000 ms, and
        // the rest add 0 to 78. Time never goes back, which both searches need.
        t += (i % 50 < 5) ? 0 : (i % 97 == 0 ? 5000 : (i % 7) * 13);
        elapsed.push_back(t);
    }
    GpsSampleTableBuilder builder;
    for (qint64 e : elapsed)
        builder.add({.elapsedMs = e});
    const auto table = builder.build();
    // Queries run from below the first row to past the last, so the answers 0 and 500 occur too.
    for (qint64 query = -10; query <= elapsed.back() + 10; query += 7) {
        const int expected = static_cast<int>(std::lower_bound(elapsed.begin(), elapsed.end(), query) - elapsed.begin());
        ASSERT_EQ(table->lowerBoundElapsed(query), expected) << query;
        // Given a first row to search from, the answer is held at 300 even where the plain bound
        // lies earlier.
        ASSERT_EQ(table->lowerBoundElapsed(query, 300), std::max(expected, 300)) << query;
    }
}

} // namespace
} // namespace quintrel
