/*
 * Holds the direct CSV cell parsers to the slower path they must equal: a general parse of each
 * cell followed by a column builder. Each test feeds the same cells to both sides, builds both
 * columns and compares presence, width code, length and values, and for decimals the scale as
 * well. The cells come singly, as parts that are truncated and joined, and along whole
 * comma-separated rows where one parse starts just after the comma at which the last one stopped.
 */
#include "quintrel_core/features/session/data/csv_cell_columns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quintrel {
namespace {

// Turns a value into text so that null, -0 and 0 can be told apart; compared as doubles, -0 and 0
// would be equal.
std::string describe(const std::optional<double> &v)
{
    if (!v)
        return "null";
    return std::signbit(*v) && *v == 0 ? "-0" : std::to_string(*v);
}

// The column the cells built holds what the builder's column holds, row by row (a NaN as a NaN).
template <typename Built, typename Expected>
void expectSameDecimalColumn(const Built &a, const Expected &b)
{
    // Either side may build no column at all, and then the other must do the same. A failed ASSERT
    // leaves only this helper, not the calling test, which carries on with its next column.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a)
        return;
    EXPECT_EQ(a->widthCode(), b->widthCode());
    EXPECT_EQ(a->scale(), b->scale());
    ASSERT_EQ(a->length(), b->length());
    for (int row = 0; row < a->length(); ++row) {
        const auto x = (*a)[row];
        const auto y = (*b)[row];
        if (x && y && std::isnan(*x))
            EXPECT_TRUE(std::isnan(*y)) << "row " << row;
        else
            EXPECT_EQ(describe(x), describe(y)) << "row " << row;
    }
}

// Cells parsed straight into a column give the column the builder makes from the parsed values.
TEST(CsvCellColumns, DecimalCellsMatchTheColumnBuilder)
{
    // Each list is one column, since the cells together decide its scale and width. For example,
    // 2147483.647 at three decimals is 2147483647, the largest signed 32-bit value, and the next
    // list goes beyond two billion in both directions. Others mix in empty cells, negative zero,
    // exponents, NaN and text that is not a number.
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
            // The parser returns the place where the cell stops: the comma if there is one,
            // otherwise the end, even for malformed text such as "x" or " 1". For "1,5" that is
            // offset 1, so the builder is given just "1".
            EXPECT_EQ(end, cell.data() + (cell == "1,5" ? 1 : cell.size())) << cell;
            builder.add(cell == "1,5" ? parseCsvDecimal("1") : parseCsvDecimal(cell));
            trace += cell + " ";
        }
        SCOPED_TRACE(trace);
        expectSameDecimalColumn(fast.build(), builder.build());
    }
}

// The columns sit around the limits of integer widths: 128 is one more than a signed byte holds,
// and -9223372036854775808 is the smallest 64-bit value. 12345678901234567890 does not fit 64
// signed bits, so there both sides must agree on how overflow is handled.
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
    // Cutting to one row drops the smallest 64-bit value. The width must then follow from the 5
    // that is left, giving width code 1, and not from the widest value seen while parsing.
    truncated.truncate(1);
    const auto column = truncated.build();
    ASSERT_TRUE(column);
    EXPECT_EQ(column->widthCode(), 1);
    EXPECT_EQ((*column)[0], 5);
}

// A column built from parts, some cut back after their last values: the column the builder
// makes from the kept values one after the other, whatever the parts saw of values since cut.
TEST(CsvCellColumns, DecimalPartsBuildTheColumnOfTheirKeptValues)
{
    struct Part {
        std::vector<std::string> cells;
        // A negative count keeps the whole part; otherwise it is the number of leading rows that
        // survive truncation.
        qsizetype keptRows = -1; // all
    };
    // The joined column needs one scale and width for all parts, so neighbouring parts differ in
    // decimals, size or notation. Some lose rows: {"1.5", "123456.789"} cut to one row and
    // followed by "2.25" must build like 1.5, 2.25, with no trace of the third decimal. {"", "",
    // "7.5"} cut to two rows leaves only empty ones, which still count as rows before -1.5.
    const std::vector<std::vector<Part>> columns{
        {{{"1.5", "-0.000"}}, {{"123.456", ""}}},
        {{{"", ""}}, {{"-0.0"}}},
        {{{"", ""}}, {{"", "5"}}},
        {{{"2147483.647"}}, {{"0.001"}}},
        {{{"1.1234567"}}, {{"1.12345678", "2"}}},
        {{{"12.5"}}, {{"1e3"}}},
        {{{"1.5", "123456.789"}, 1}, {{"2.25"}}},
        {{{"100", "0.0000001"}, 1}},
        {{{"", "", "7.5"}, 2}, {{"-1.5"}}},
    };
    for (const auto &parts : columns) {
        std::vector<CsvDecimalCells> fast(parts.size());
        SampleDoubleColumnBuilder builder;
        std::string trace;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto &cells = parts[i].cells;
            for (const auto &cell : cells)
                fast[i].parse(cell.data(), cell.data() + cell.size());
            const auto kept = parts[i].keptRows < 0 ? static_cast<qsizetype>(cells.size()) : parts[i].keptRows;
            // Truncation comes after the whole part has been parsed, so the dropped cells have
            // already affected whatever the part tracks about its values.
            fast[i].truncate(kept);
            for (qsizetype row = 0; row < kept; ++row)
                builder.add(parseCsvDecimal(cells[static_cast<std::size_t>(row)]));
            for (const auto &cell : cells)
                trace += cell + " ";
            trace += "| ";
        }
        SCOPED_TRACE(trace);
        // The addresses stay valid because the vector of parts got its full size up front and does
        // not grow.
        std::vector<const CsvDecimalCells *> pointers;
        for (const auto &part : fast)
            pointers.push_back(&part);
        expectSameDecimalColumn(CsvDecimalCells::build(pointers), builder.build());
    }
}

// Keeps empty cells, including one after a final comma: ",,1.000,," gives five cells. The last
// cell has no comma behind it and is therefore added after the loop.
std::vector<std::string> splitRowCells(const std::string &row)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t comma; (comma = row.find(',', start)) != std::string::npos; start = comma + 1)
        cells.push_back(row.substr(start, comma - start));
    cells.push_back(row.substr(start));
    return cells;
}

// Cells read one after the other along a row, as the file decoders read them, where digits are
// taken several at a time: every value bit for bit as the general parse gives it.
TEST(CsvCellColumns, CellsReadAlongARowMatchTheGeneralParse)
{
    std::vector<std::string> decimalRows{
        "486.100,485.900,-0.000,0.000,12.345,-12.340,1.000,0.010,-0.500",
        "999999999999.999,1.500",
        "9999999999999.999,0.5",
        "2147483.647,-2147483.648,2147483.648",
        "1.2345,1.23,1.2,1.23a,1.2.3,1.,.500,-.5,1.234,5",
        "48.2614917,11.5553417,-48.26149170,0.00000001,12.34567890",
        "1.1234567890123,1.12345678901234,1.123456789012345",
        "1e3,1.5e-3,-1.000e2,NaN,Infinity,1.000e1",
        ",,1.000,,",
        "7,1.000",
        "7,1.00",
        "3.14a,2.718 ,1.5",
    };
    // Runs of every length up to past what a word holds, each at every distance from the line's
    // end: the digits after the first four are taken as one run of the next eight bytes.
    std::vector<std::string> runRows;
    {
        const std::string digits = "9876543210987654321";
        std::string wholes;
        std::string fractions;
        // Builds "9,98,987,..." up to 19 digits, and the same runs as fractions, negative for odd
        // lengths: "-1.9,1.98,-1.987,...". Appending ",1.5e3" or "x," plus more cells moves the
        // runs away from the end of the line and puts other characters behind them.
        for (std::size_t n = 1; n <= digits.size(); ++n) {
            wholes += (n == 1 ? "" : ",") + digits.substr(0, n);
            fractions += (n == 1 ? "" : ",") + std::string(n % 2 ? "-" : "") + "1." + digits.substr(0, n);
        }
        runRows = {wholes, fractions, fractions + ",1.5e3", wholes + "x," + wholes};
    }
    decimalRows.insert(decimalRows.end(), runRows.begin(), runRows.end());
    for (const auto &row : decimalRows) {
        SCOPED_TRACE(row);
        CsvDecimalCells fast;
        const char *end = row.data() + row.size();
        int cells = 0;
        // The loop has no condition of its own, because a row ending in a comma still has an empty
        // last cell: p then equals end, and one more parse must record it. The counter rises once
        // per comma, hence the expected length of cells + 1.
        for (const char *p = row.data();; ++p, ++cells) {
            p = fast.parse(p, end);
            if (p == end)
                break;
            ASSERT_EQ(*p, ',');
        }
        SampleDoubleColumnBuilder builder;
        for (const auto &cell : splitRowCells(row))
            builder.add(parseCsvDecimal(cell));
        const auto a = fast.build();
        const auto b = builder.build();
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (!a)
            continue;
        EXPECT_EQ(a->widthCode(), b->widthCode());
        EXPECT_EQ(a->scale(), b->scale());
        ASSERT_EQ(a->length(), b->length());
        EXPECT_EQ(a->length(), cells + 1);
        for (int i = 0; i < a->length(); ++i) {
            const auto x = (*a)[i];
            const auto y = (*b)[i];
            ASSERT_EQ(x.has_value(), y.has_value()) << "cell " << i;
            if (x) {
                // Comparing bit patterns allows no rounding difference and separates -0 from 0,
                // which == on doubles would not.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*x), std::bit_cast<std::uint64_t>(*y)) << "cell " << i;
            }
        }
    }

    // Digit runs of 8, 16, 18 and 19 places, leading zeros, and both ends of the signed 64-bit
    // range. Junk directly after a run, as in "12345678a", must not let the digits read so far
    // pass as a value unless the general parse does the same.
    const std::vector<std::string> integerRows{
        "12345678,1234567890123456,123456789012345678,1234567890123456789",
        "1234,-1234,123,12345,1234567,123456789,1",
        "12345678a,1234x,0x1F,+5,-,,7",
        "00000000123,-000000000000000001,0000",
        "-9223372036854775808,9223372036854775807,-922337203685477580",
        "1700000000040000,302400040,1.0,1234 ",
    };
    std::vector<std::string> allIntegerRows = integerRows;
    // The digit runs serve here too. Their longest, 9876543210987654321, is above the signed
    // 64-bit maximum, and the fractions test how an integer cell treats a decimal point.
    allIntegerRows.insert(allIntegerRows.end(), runRows.begin(), runRows.end());
    for (const auto &row : allIntegerRows) {
        SCOPED_TRACE(row);
        CsvIntegerCells fast;
        const char *end = row.data() + row.size();
        for (const char *p = row.data();; ++p) {
            p = fast.parse(p, end);
            if (p == end)
                break;
            ASSERT_EQ(*p, ',');
        }
        SampleIntColumnBuilder builder;
        for (const auto &cell : splitRowCells(row))
            builder.add(parseCsvInteger(cell));
        const auto a = fast.build();
        const auto b = builder.build();
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (!a)
            continue;
        EXPECT_EQ(a->widthCode(), b->widthCode());
        ASSERT_EQ(a->length(), b->length());
        for (int i = 0; i < a->length(); ++i)
            EXPECT_EQ((*a)[i], (*b)[i]) << "cell " << i;
    }
}

} // namespace
} // namespace quintrel
