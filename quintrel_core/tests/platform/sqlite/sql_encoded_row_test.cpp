/*
 * Compares two ways of building a table row: SqlCompanion, which gathers values and is checked
 * afterwards, and SqlEncodedRow, which puts its cells into a caller's SqlBoundValues. Both get the
 * same setter calls, and the companion's verdict, column mask and cells are what the encoded row
 * has to match. One SqlColumnOrder serves the rows of all cases, so what one row leaves there
 * meets the next.
 */
#include "quintrel_core/platform/sqlite/sql_encoded_row.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

const SqlTableSpec &encodedTable()
{
    // label and size are marked as nullable, and setRow gives label a null; key and count are not,
    // which the null and missing column cases use.
    static const SqlTableSpec table{"encoded",
                                    {{"key", "key", SqlColumnType::text},
                                     {"label", "label", SqlColumnType::text, true},
                                     {"count", "count", SqlColumnType::integer},
                                     {"size", "size", SqlColumnType::integer, true},
                                     {"flag", "flag", SqlColumnType::boolean, false, "0"}},
                                    {"key"},
                                    {}};
    return table;
}

// Every encoded cell as one text: the cells a row appended, with their bytes.
std::vector<std::string> cellTexts(const SqlBoundValues &values)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < values.size(); ++i) {
        const SqlBoundValues::Cell &cell = values.cell(i);
        // The type goes in front so that text 3 and the integer 3 give different strings, as the
        // "text in a number" case needs.
        std::string text = std::to_string(static_cast<int>(cell.type)) + ":";
        text += cell.type == SqlBoundValues::Type::text ? std::string(values.text(cell)) : std::to_string(cell.number);
        texts.push_back(text);
    }
    return texts;
}

// A row set through the setters both kinds of row share, scattered or in table order, then as
// the cases go on.
template <typename Row>
void setRow(Row &row, bool inTableOrder, const std::function<void(Row &)> &extra)
{
    if (inTableOrder) {
        row.set("key", QString("k\u00E9")).set("label", std::optional<QString>()).set("count", qint64(3));
        row.set("size", std::optional<qint64>(-9)).set("flag", sqlBool(true));
    } else {
        row.set("flag", sqlBool(true)).set("key", QString("k\u00E9")).set("count", qint64(3));
        row.set("label", std::optional<QString>()).set("size", std::optional<qint64>(-9));
    }
    extra(row);
}

TEST(SqlEncodedRows, EncodeTheCellsOfTheSameCompanionAndRefuseWhatItsCheckRefuses)
{
    struct Case {
        const char *name;
        std::function<void(SqlCompanion &)> companion;
        std::function<void(SqlEncodedRow &)> encoded;
    };
    // The extra setters run on top of setRow's values: in "set again" count goes from 3 to the
    // text x and then to 4.
    const std::vector<Case> cases{
        {"as set", [](SqlCompanion &) {}, [](SqlEncodedRow &) {}},
        {"set again", [](SqlCompanion &r) { r.set("count", SqlValue(QString("x"))).set("count", qint64(4)); },
         [](SqlEncodedRow &r) { r.set("count", SqlValue(QString("x"))).set("count", qint64(4)); }},
        {"text in a number", [](SqlCompanion &r) { r.set("count", QString("3")); },
         [](SqlEncodedRow &r) { r.set("count", QString("3")); }},
        {"null where required", [](SqlCompanion &r) { r.set("key", std::optional<QString>()); },
         [](SqlEncodedRow &r) { r.set("key", std::optional<QString>()); }},
        {"boolean out of range", [](SqlCompanion &r) { r.set("flag", qint64(2)); }, [](SqlEncodedRow &r) { r.set("flag", qint64(2)); }},
        {"real", [](SqlCompanion &r) { r.set("size", SqlValue(1.5)); }, [](SqlEncodedRow &r) { r.set("size", SqlValue(1.5)); }},
    };
    SqlColumnOrder order(encodedTable());
    for (const Case &c : cases) {
        // Twice each way: the second row finds its columns where the first found them.
        for (int pass = 0; pass < 4; ++pass) {
            // Passes 0 and 1 are scattered, 2 and 3 in table order, so pass 2 starts with key
            // where the row before it started with flag.
            const bool inTableOrder = pass >= 2;
            SqlCompanion companion(encodedTable());
            setRow<SqlCompanion>(companion, inTableOrder, c.companion);
            // The case table holds no verdicts: whatever the companion's check refuses, the
            // encoded row must report as invalid.
            bool refused = false;
            try {
                companion.validateIntegrity(true);
            } catch (const SqlInvalidDataError &) {
                refused = true;
            }
            // After a cell of an earlier row, which stays where it is.
            SqlBoundValues expected;
            expected.appendInteger(7);
            companion.appendPresentValuesToForTesting(expected);
            SqlBoundValues values;
            values.appendInteger(7);
            SqlEncodedRow row(order, values);
            setRow<SqlEncodedRow>(row, inTableOrder, c.encoded);
            EXPECT_EQ(row.isValid(), !refused) << c.name << inTableOrder;
            // Mask and cells are compared for refused rows as well, so a bad value still has to be
            // encoded as the companion would.
            EXPECT_EQ(row.finish(), companion.presentMaskForTesting()) << c.name << inTableOrder;
            EXPECT_EQ(cellTexts(values), cellTexts(expected)) << c.name << inTableOrder;
        }
    }
    // A row without a required column, and a column the table does not have.
    SqlBoundValues values;
    SqlEncodedRow missing(order, values);
    missing.set("key", QString("k"));
    EXPECT_FALSE(missing.isValid());
    // An unknown column throws from set() at once, while a bad value only makes isValid() false;
    // the loop above would fail if set() threw for one.
    EXPECT_THROW(missing.set("no_such_column", qint64(1)), SqlInvalidDataError);
}

} // namespace
} // namespace quintrel
