#include "quintrel_core/features/session/data/csv_cell_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quintrel {
namespace {

std::string describe(const std::optional<double> &v)
{
    if (!v)
        return "null";
    return std::signbit(*v) && *v == 0 ? "-0" : std::to_string(*v);
}

// Cells parsed straight into a column give the column the builder makes from the parsed values.
TEST(CsvCellColumns, DecimalCellsMatchTheColumnBuilder)
{
    const std::vector<std::vector<std::string>> columns{
        {"485.900", "485.800", "", "486.000"},
        {"48.2615027", "11.5596416", "-0.000", "0"},
        {"1.5", "-2.25", "3", ".5", "7."},
        {"-0", "", "-0.0"},
        {"1e3", "NaN", "1.000", "-Infinity"},
        {"0.12345678", "1.5"},
        {"2147483.647", "0.001"},
        {"2000000000", "-2000000001"},
        {"123456789012345", "1.0"},
        {"1234567890123456", "0.5"},
        {"0.000000000000000000001", "x", "-"},
        {"", ""},
        {"12.346", " 1", "+1", "1,5"},
    };
    for (const auto &cells : columns) {
        CsvDecimalCells fast;
        SampleDoubleColumnBuilder builder;
        std::string trace;
        for (const auto &cell : cells) {
            const char *end = fast.parse(cell.data(), cell.data() + cell.size());
            EXPECT_EQ(end, cell.data() + (cell == "1,5" ? 1 : cell.size())) << cell;
            builder.add(cell == "1,5" ? parseCsvDecimal("1") : parseCsvDecimal(cell));
            trace += cell + " ";
        }
        SCOPED_TRACE(trace);
        const auto a = fast.build();
        const auto b = builder.build();
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (!a)
            continue;
        EXPECT_EQ(a->widthCode(), b->widthCode());
        EXPECT_EQ(a->scale(), b->scale());
        ASSERT_EQ(a->length(), b->length());
        for (int row = 0; row < a->length(); ++row) {
            const auto x = (*a)[row];
            const auto y = (*b)[row];
            if (x && y && std::isnan(*x))
                EXPECT_TRUE(std::isnan(*y));
            else
                EXPECT_EQ(describe(x), describe(y)) << "row " << row;
        }
    }
}

TEST(CsvCellColumns, IntegerCellsMatchTheColumnBuilderAndTruncate)
{
    const std::vector<std::vector<std::string>> columns{
        {"1", "", "-127"},
        {"128", "-5"},
        {"2147483647", "0"},
        {"-9223372036854775808", "", "7"},
        {"0x1F", " 12", "+5", "1.0", "1234567890123456789", "12345678901234567890"},
        {"", "-"},
    };
    for (const auto &cells : columns) {
        CsvIntegerCells fast;
        SampleIntColumnBuilder builder;
        for (const auto &cell : cells) {
            fast.parse(cell.data(), cell.data() + cell.size());
            builder.add(parseCsvInteger(cell));
        }
        const auto a = fast.build();
        const auto b = builder.build();
        ASSERT_EQ(a == nullptr, b == nullptr) << cells[0];
        if (!a)
            continue;
        EXPECT_EQ(a->widthCode(), b->widthCode()) << cells[0];
        ASSERT_EQ(a->length(), b->length());
        for (int row = 0; row < a->length(); ++row)
            EXPECT_EQ((*a)[row], (*b)[row]) << cells[0] << " row " << row;
    }

    CsvIntegerCells truncated;
    for (const char *cell : {"5", "-9223372036854775808"})
        truncated.parse(cell, cell + std::strlen(cell));
    truncated.truncate(1);
    const auto column = truncated.build();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->widthCode(), 1);
    EXPECT_EQ((*column)[0], 5);
}

} // namespace
} // namespace quintrel
