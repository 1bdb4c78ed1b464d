/*
 * Exercises the compact columns that hold optional sample values, from their builders through
 * reading, slicing, counting and replacing. Builders begin with narrow integers and move to wider
 * storage, or for reals to plain doubles, as soon as a value no longer fits, without changing what
 * the earlier rows read back as. The recurring risk is a real value that looks like a marker for a
 * missing one, so width minima, NaN and negative zero turn up throughout. A column without a
 * single value is not built at all: build() gives null.
 */
#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"
#include "quintrel_core/features/samples/domain/sample_row_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintrel {
namespace {

using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;

SampleIntColumnPtr intColumn(std::initializer_list<OptInt> values)
{
    SampleIntColumnBuilder builder;
    for (const auto &v : values)
        builder.add(v);
    return builder.build();
}

SampleDoubleColumnPtr realColumn(std::initializer_list<OptReal> values)
{
    SampleDoubleColumnBuilder builder;
    for (const auto &v : values)
        builder.add(v);
    return builder.build();
}

std::vector<OptReal> readAll(const SampleDoubleColumn &column)
{
    std::vector<OptReal> out;
    for (int i = 0; i < column.length(); ++i)
        out.push_back(column[i]);
    return out;
}

// Stricter than ==, which would call 0.0 and -0.0 equal and a NaN different from itself. A missing
// value matches only another missing value, never a NaN.
bool sameReal(OptReal a, OptReal b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (std::isnan(*a) || std::isnan(*b))
        return std::isnan(*a) && std::isnan(*b);
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

// Rows that are all missing give null just like no rows at all, so the row count can't be
// recovered from the result and a caller must test the pointer before use.
TEST(SampleIntColumn, BuildersWithoutValuesBuildNothing)
{
    SampleIntColumnBuilder ints;
    ints.add(std::nullopt);
    EXPECT_EQ(ints.build(), nullptr);
    EXPECT_EQ(SampleIntColumnBuilder().build(), nullptr);
    SampleDoubleColumnBuilder reals;
    reals.add(std::nullopt);
    EXPECT_EQ(reals.build(), nullptr);
    SampleBoolColumnBuilder flags;
    flags.add(std::nullopt);
    EXPECT_EQ(flags.build(), nullptr);
    EXPECT_EQ(SampleOffsetColumnBuilder().build(), nullptr);
}

TEST(SampleIntColumn, WidthFollowsTheLargestValueAndSentinels)
{
    constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::vector<OptInt> values;
        int width;
    };
    // Width codes 1 to 4 stand for 8, 16, 32 and 64 bits. The smallest value of a width is not
    // available as a number, so -128 already needs 16 bits and -32768 needs 32, whether or not the
    // column has missing rows. At 64 bits there is nothing wider to move to, yet the minimum must
    // still read back as a value beside real gaps.
    const Case cases[] = {
        {{std::nullopt, std::nullopt, 5}, 1},
        {{127, -127}, 1},
        {{3, std::nullopt, -128}, 2},
        {{32767, -32767}, 2},
        {{1, -32768}, 3},
        {{-2147483647LL}, 3},
        {{std::nullopt, 1, -2147483648LL}, 4},
        {{min64, std::nullopt, 7}, 4},
        {{7, min64, 2}, 4},
        {{1, 40000, std::nullopt, 5000000000LL, -3}, 4},
    };
    for (const auto &c : cases) {
        SampleIntColumnBuilder builder;
        for (const auto &v : c.values)
            builder.add(v);
        const auto column = builder.build();
        ASSERT_TRUE(column);
        EXPECT_EQ(column->widthCode(), c.width);
        ASSERT_EQ(column->length(), static_cast<int>(c.values.size()));
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ((*column)[static_cast<int>(i)], c.values[i]) << "row " << i << " width " << c.width;
        // The rows after the last null added at once, after the first row and from the start.
        size_t tail = c.values.size();
        // Steps back over the values at the end, leaving tail just after the last missing row. For
        // {1, 40000, none, 5000000000, -3} it stops at 3, so two values are left for the batch.
        while (tail > 0 && c.values[tail - 1])
            --tail;
        // A case with no missing row has tail 0, so the first pass adds the whole column to an
        // empty builder and the second starts with one single row. In the other cases both passes
        // are the same.
        for (size_t single : {tail, std::max<size_t>(tail, 1)}) {
            SampleIntColumnBuilder batched;
            std::vector<long long> rest;
            for (size_t i = 0; i < c.values.size(); ++i) {
                if (i < single)
                    batched.add(c.values[i]);
                else
                    rest.push_back(*c.values[i]);
            }
            // The batch takes plain integers and can't express a missing row, which is why it may
            // only start after the last one. It must widen exactly as single adds do.
            batched.addAll(rest);
            const auto same = batched.build();
            ASSERT_TRUE(same);
            EXPECT_EQ(same->widthCode(), c.width);
            ASSERT_EQ(same->length(), column->length());
            for (int i = 0; i < column->length(); ++i)
                EXPECT_EQ((*same)[i], (*column)[i]) << "row " << i << " width " << c.width << " batched from " << single;
        }
    }
}

TEST(SampleIntColumn, SlicesKeepMinimumRowsAndRejectBadRanges)
{
    constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
    const auto column = intColumn({1, min64, std::nullopt, min64});
    // Ranges are half open: rows 1, 2 and 3 become 0, 1 and 2. The two minimum rows must stay
    // values after the shift and not turn into gaps.
    const auto tail = column->slice(1, 4);
    EXPECT_EQ(tail->length(), 3);
    EXPECT_EQ((*tail)[0], min64);
    EXPECT_EQ((*tail)[1], std::nullopt);
    EXPECT_EQ((*tail)[2], min64);
    // An empty range inside the column is allowed and gives a column of length 0, unlike a builder
    // without values, which gives null.
    EXPECT_EQ(column->slice(2, 2)->length(), 0);
    EXPECT_THROW(column->slice(3, 5), std::out_of_range);
    EXPECT_THROW(column->slice(2, 1), std::out_of_range);
    EXPECT_THROW((*column)[4], std::out_of_range);
}

TEST(SampleDoubleColumn, DecimalDetection)
{
    // The result is the fewest decimals that write the number exactly as a scaled integer, or
    // nothing if no usable scale exists. 0.1234567 gives 7, with code 1234567. 2000000000.5 would
    // need code 20000000005 and 3000000000 is itself too large, both beyond 32 bits.
    const std::pair<double, std::optional<int>> cases[] = {
        {0.0, 0}, {-0.0, 0}, {1.5, 1}, {2.25, 2}, {0.001, 3}, {12.7, 1}, {0.1234567, 7},
        {1e-9, std::nullopt}, {2000000000.5, std::nullopt}, {3000000000.0, std::nullopt},
        {2000000000.0, 0}, {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt}, {1.0 / 3.0, std::nullopt},
    };
    for (const auto &[x, decimals] : cases)
        EXPECT_EQ(sampleDecimalsOf(x), decimals) << x;
}

TEST(SampleDoubleColumn, RescalesAndWidensWhileValuesAllow)
{
    // The codes are 15 at first, then 150 and 225 once two decimals are needed, then 1500, 2250
    // and 1. Earlier rows must be multiplied up at each step, as all rows share one scale.
    SampleDoubleColumnBuilder builder;
    builder.add(1.5);
    EXPECT_EQ(builder.decimals(), 1);
    EXPECT_EQ(builder.widthCode(), 1);
    builder.add(2.25);
    EXPECT_EQ(builder.decimals(), 2);
    EXPECT_EQ(builder.widthCode(), 2);  // 225 needs 16 bits
    builder.add(0.001);
    EXPECT_EQ(builder.decimals(), 3);
    const auto column = builder.build();
    EXPECT_EQ(column->scale(), 1000.0);
    // The storage alternative has the same index as the width code, here 2 for 16 bits. The first
    // row's code of 1500 shows it was rescaled after it had been stored.
    EXPECT_EQ(std::get<2>(column->storage())[0], 1500);
    EXPECT_EQ(readAll(*column), (std::vector<OptReal>{1.5, 2.25, 0.001}));
}

TEST(SampleDoubleColumn, FixedDecimalsStoreTheirExactScaledCodes)
{
    // Thousandths whose binary products fall either side of the integer (2.675 * 1000 is
    // 2674.9999999999995) must all land on the code of their text.
    SampleDoubleColumnBuilder builder;
    // This first value fixes the scale at thousandths from the start, and it is why the stored
    // codes are compared one row further on.
    builder.add(0.001);
    std::vector<std::int64_t> codes;
    // The stride of 997 spreads some four thousand codes over the range, with many different last
    // digits, without testing each one.
    for (std::int64_t k = -2000000; k <= 2000000; k += 997)
        codes.push_back(k);
    for (std::int64_t k : {2675LL, -2675LL, 1005LL, -1005LL, 4350LL, 8125LL, -8125LL})
        codes.push_back(k);
    for (std::int64_t k : codes)
        builder.add(static_cast<double>(k) / 1000.0);
    EXPECT_EQ(builder.decimals(), 3);
    const auto column = builder.build();
    ASSERT_EQ(column->widthCode(), 3);
    const auto &stored = std::get<3>(column->storage());
    for (size_t i = 0; i < codes.size(); ++i) {
        // Cutting off 2674.9999999999995 would store 2674; the code has to be 2675, and dividing
        // it by 1000 must give back the identical double.
        EXPECT_EQ(stored[i + 1], codes[i]);
        EXPECT_EQ((*column)[static_cast<int>(i + 1)], static_cast<double>(codes[i]) / 1000.0);
    }
}

TEST(SampleDoubleColumn, WidthThresholds)
{
    struct Case {
        std::vector<OptReal> values;
        int width;
    };
    // Real columns give up one more code than integer ones, at the top of the width: 126 fits in 8
    // bits but 127 does not, and 32766 fits in 16 but 32767 does not. It is the scaled code that
    // counts, so 12.6 (126) stays narrow and 12.7 (127) widens. Width 0 means plain doubles, used
    // once a value has no 32-bit code.
    const Case cases[] = {
        {{126.0}, 1},
        {{1.0, 127.0}, 2},
        {{127.0}, 2},
        {{1.1, 12.7}, 2},
        {{12.6}, 1},
        {{32766.0}, 2},
        {{32767.0}, 3},
        {{2000000000.0}, 3},
        {{3000000000.0}, 0},
        {{1.0, 2000000000.5}, 0},
        {{1.0, 1e-9}, 0},
    };
    for (const auto &c : cases) {
        SampleDoubleColumnBuilder builder;
        for (const auto &v : c.values)
            builder.add(v);
        const auto column = builder.build();
        EXPECT_EQ(column->widthCode(), c.width) << *c.values.back();
        const auto read = readAll(*column);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_TRUE(sameReal(read[i], c.values[i])) << *c.values[i];
    }
}

TEST(SampleDoubleColumn, NullsNegativeZeroAndNanSurviveEveryStorage)
{
    const double nan = std::nan("");
    // One decimal is enough here, with codes 15 and -25, so the column begins in 8 bits with both
    // a negative zero and missing rows to carry along.
    const std::vector<OptReal> scaled{std::nullopt, -0.0, 0.0, 1.5, std::nullopt, -2.5};
    // Each tail moves the column: to 32 bits, to floating point, to floating point through a NaN.
    const std::vector<std::vector<OptReal>> tails{{}, {100000.25}, {2000000000.5}, {nan, std::nullopt}};
    for (const auto &tail : tails) {
        SampleDoubleColumnBuilder builder;
        std::vector<OptReal> all = scaled;
        all.insert(all.end(), tail.begin(), tail.end());
        for (const auto &v : all)
            builder.add(v);
        const auto column = builder.build();
        const auto read = readAll(*column);
        ASSERT_EQ(read.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_TRUE(sameReal(read[i], all[i])) << "row " << i << " of width " << column->widthCode();
    }
}

TEST(SampleDoubleColumn, ReplacingRedecidesStorage)
{
    const auto column = realColumn({1.25, std::nullopt, 3.0});
    const auto copy = column->replacing({});
    EXPECT_EQ(readAll(*copy), readAll(*column));
    // The original needs hundredths, and its codes 125 and 300 take 16 bits. With 1.25 gone the
    // values 1, 2 and 3 fit whole into 8 bits, so storage is chosen afresh and not inherited. A
    // replacement may also fill a row that was missing.
    const auto replaced = column->replacing({{0, 1.0}, {1, 2.0}});
    EXPECT_EQ(replaced->widthCode(), 1);
    EXPECT_EQ(readAll(*replaced), (std::vector<OptReal>{1.0, 2.0, 3.0}));
    // Row 1 was already missing, so clearing the other two leaves no value and the result is null,
    // as from a builder.
    EXPECT_EQ(column->replacing({{0, std::nullopt}, {2, std::nullopt}}), nullptr);
}

TEST(SampleDoubleColumn, SliceKeepsNanRows)
{
    const auto column = realColumn({std::nan(""), 1e-9, std::nullopt, std::nan("")});
    const auto part = column->slice(1, 4);
    EXPECT_TRUE(sameReal((*part)[0], 1e-9));
    EXPECT_EQ((*part)[1], std::nullopt);
    EXPECT_TRUE(std::isnan(*(*part)[2]));
    // A NaN that was added counts as a value; only the row added as missing does not.
    EXPECT_TRUE(part->hasValueAt(2));
    EXPECT_FALSE(part->hasValueAt(1));
}

// The whole-column counts agree with hasValueAt row by row, at every width and with real NaNs,
// negative zeros and the widths' minima among the values.
TEST(SampleDoubleColumn, CountsAgreeWithRowByRow)
{
    const std::vector<std::vector<OptReal>> cases {
        {1.0, std::nullopt, -0.0, 3.0},                 // 8 bits
        {std::nullopt, 1000.0, -0.0, std::nullopt},      // 16 bits
        {100000.5, std::nullopt, -0.0, 2.0},             // 32 bits
        {0.1 + 0.2, std::nan(""), std::nullopt, -0.0},   // doubles with a real NaN
        {std::nan(""), 1e300, std::nan("")},             // doubles, every row a value
        {-128.0, -32768.0, std::nullopt, 7.0},           // minima as values
        {std::nullopt, 2.0, 3.0},
        {2.0, 3.0, 4.0},
    };
    for (const auto &values : cases) {
        SampleDoubleColumnBuilder builder;
        for (const auto &v : values)
            builder.add(v);
        const auto column = builder.build();
        int count = 0, last = -1;
        // Keeps the last row without a value, or -1 if there is none. For {1.0, none, -0.0, 3.0}
        // this gives a count of 3 and a last row of 1.
        for (int row = 0; row < column->length(); ++row) {
            count += column->hasValueAt(row) ? 1 : 0;
            last = column->hasValueAt(row) ? last : row;
        }
        SCOPED_TRACE(column->widthCode());
        EXPECT_EQ(column->valueCount(), count);
        EXPECT_EQ(column->lastRowWithoutValue(), last);
        // Dropping the first row must lower the count by one only if that row held a value, which
        // catches a count carried over from the whole column.
        const auto part = column->slice(1, column->length());
        EXPECT_EQ(part->valueCount(), count - (column->hasValueAt(0) ? 1 : 0));
    }
}

TEST(SampleBoolColumn, TriStateFlags)
{
    SampleBoolColumnBuilder builder;
    builder.add(std::nullopt);
    builder.add(true);
    builder.add(false);
    builder.add(std::nullopt);
    const auto column = builder.build();
    EXPECT_EQ((*column)[0], std::nullopt);
    EXPECT_EQ((*column)[1], true);
    EXPECT_EQ((*column)[2], false);
    // Row 2 of the column is row 1 of the slice; it must read as false and not as missing.
    EXPECT_EQ((*column->slice(1, 3))[1], false);
}

TEST(SampleOffsetColumn, StoresAgainstPerRowReferences)
{
    SampleOffsetColumnBuilder builder;
    // A value is stored as its distance from the base plus the row's own reference. For the last
    // row that is 80'001 - 80'000 = 1, so 8 bits are enough although the times themselves need 64.
    builder.add(1'700'000'000'000'000LL, 0);
    builder.add(std::nullopt, 40'000);
    builder.add(1'700'000'000'080'001LL, 80'000);
    const auto column = builder.build();
    EXPECT_EQ(column->base(), 1'700'000'000'000'000LL);
    EXPECT_EQ(column->offsets().widthCode(), 1);
    EXPECT_EQ(column->at(0, 0), 1'700'000'000'000'000LL);
    EXPECT_EQ(column->at(1, 40'000), std::nullopt);
    EXPECT_FALSE(column->hasValueAt(1));
    EXPECT_EQ(column->at(2, 80'000), 1'700'000'000'080'001LL);
    // Slicing renumbers the rows but not the references: the caller still has to pass the 80'000
    // this row was added with.
    EXPECT_EQ(column->slice(2, 3)->at(0, 80'000), 1'700'000'000'080'001LL);
}

TEST(SampleRowSet, SlicesGiveNoneWhenEmpty)
{
    const auto rows = std::make_shared<const SampleRowSet>(SampleRowSet{1, 4, 9});
    // The kept rows are counted from the start of the slice: 4 - 2 = 2 and 9 - 2 = 7. The end is
    // exclusive, so the next slice, 5 to 9, misses row 9 and gives null instead of an empty set.
    EXPECT_EQ(*sliceRowSet(rows, 2, 10), (SampleRowSet{2, 7}));
    EXPECT_EQ(sliceRowSet(rows, 5, 9), nullptr);
    EXPECT_EQ(sliceRowSet(nullptr, 0, 3), nullptr);
    const auto map = std::make_shared<const std::map<int, int>>(std::map<int, int>{{0, 10}, {3, 30}});
    // Only the keys are shifted, here from 3 to 2; the values stay as they are.
    EXPECT_EQ(*sliceRowMap(map, 1, 4), (std::map<int, int>{{2, 30}}));
    EXPECT_EQ(sliceRowMap(map, 1, 3), nullptr);
}

} // namespace
} // namespace quintrel
