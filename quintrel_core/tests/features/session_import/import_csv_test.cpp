/*
 * Checks the steps that turn the text of a delimited log into channels: splitting bytes into lines
 * and lines into cells, reading numbers, finding columns by name, and collecting the columns left
 * over as extra channels. Where a faster or more frugal route exists, it is compared with a plain
 * one, such as lines from bytes against the decoded text, or a median from counts against a sorted
 * list. Bad cells and missing columns yield no value; the size estimate is what throws.
 */
#include "quintrel_core/features/session_import/domain/column_resolver.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_extra_channel_collector.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quintrel {
namespace {

TEST(ImportCsvTest, SplitLinesOnEveryTerminator)
{
    // The text is kept in a variable because the lines are views into it. The calls on temporaries
    // below use their lines within the same statement. "\r\n" counts as one terminator, and a
    // terminator at the end opens no further line, which gives four.
    const QString text = "a\r\nb\nc\rd\n";
    const auto lines = splitLines(text);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], u"d");
    EXPECT_TRUE(splitLines(QString()).isEmpty());
    EXPECT_EQ(splitLines(QString("ab\ncd"), 4).size(), 2);
    // The limit counts characters of the text, terminators included: the first four of "ab\ncd"
    // end after the c, so the last line is cut short.
    EXPECT_EQ(splitLines(QString("ab\ncd"), 4).last(), u"c");
    EXPECT_EQ(splitLines(QString("a\n\nb")).size(), 3);
}

// Lines read from a file's bytes are those of its whole text, decoded and split: marks at the
// start and inside, every terminator, text that is not UTF-8, sequences cut at a line's end.
TEST(ImportCsvTest, LinesFromBytesMatchTheDecodedText)
{
    // Some literals are written in two pieces because a hex escape takes in as many hex digits as
    // follow it; joined up, the C after such an escape would become part of it.
    const QByteArray cases[] = {
        "a,b\r\nc\rd\n\ne",
        "\xEF\xBB\xBFt,v\n1,2",
        "\xEF\xBB\xBF\xEF\xBB\xBFt\n1",
        "\xEF\xBB\xBF\xEF\xBB\xBF",
        "\xEF\xBB\xBF",
        "x\n\xEF\xBB\xBF" "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81\r\n",
        "Temp \xB0" "C\nCaf\xE9",
        "a\xC3\nb",
        "\xC0\xAF\n\xED\xA0\x80",
        "\xEF\xBB",
        "a\r",
        "\r\r\n\n",
        "\n",
        "",
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        const QString whole = decodeImportText(bytes);
        const QList<QStringView> expected = splitLines(whole);
        const ImportSourceFile file = ImportSourceFile::fromBytes(QStringLiteral("log.csv"), bytes);
        ImportLines lines(file);
        // The loop below indexes both lists, so a difference in size has to stop the test here.
        ASSERT_EQ(lines.size(), expected.size());
        EXPECT_EQ(countImportLines(file.bytes), file.bytes.isEmpty() ? 0 : expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], expected[i]) << i;
        EXPECT_EQ(file.decodedText(), whole);
        // Sizes and heads are measured in decoded characters, not bytes, and a head longer than
        // the text is the whole text.
        EXPECT_EQ(file.textSize(), whole.size());
        for (const qsizetype chars : {0, 1, 2, 5})
            EXPECT_EQ(file.head(chars), whole.first(std::min(chars, whole.size())));
    }
}

// A reader may look ahead and come back, and read past where it last was.
TEST(ImportCsvTest, LinesFromBytesReadInAnyOrder)
{
    QByteArray bytes;
    // The three terminators take turns. Row numbers stand between them, so a lone "\r" is not
    // followed by a "\n" that would merge with it.
    for (int i = 0; i < 10'000; ++i)
        bytes += QByteArray::number(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    ImportLines lines(ImportSourceFile::fromBytes(QStringLiteral("log.csv"), bytes));
    ASSERT_EQ(lines.size(), 10'000);
    // The order jumps forward, back to the start and onto the same line twice, and it touches both
    // sides of 4096 and 8192.
    for (const qsizetype i : {0, 1, 5, 3, 4095, 4096, 4097, 9999, 2, 8191, 8192, 4096, 0, 9000, 9000, 12})
        EXPECT_EQ(lines[i], QString::number(i)) << i;
}

// The rows a narrow log's session holds outgrow its text many times: they get their room beside
// the file's budget, up to what the largest text an import reads may take.
TEST(ImportCsvTest, TheUpFrontEstimateTakesLongNarrowLogsAndRefusesWhatCannotFit)
{
    struct Case {
        const char *name;
        qsizetype fileBytes;
        qsizetype rows;
        int fields;
        int extras;
        bool refused;
    };
    constexpr qsizetype kCap = SessionImportParserRegistry::kMaxTextChars;
    // The number of rows matters as well as the size of the file. Two logs at the text cap differ
    // in this: with 400 bytes a row the wide one passes, with 28 the narrow one is refused. Extra
    // channels weigh in too: 1.5 million rows with sixteen of them are refused, while 2.16 million
    // rows with none pass.
    const Case cases[] = {
        {"24 hours at 10 Hz of four columns", 864'000LL * 28, 864'000, 3, 0, false},
        {"24 hours at 25 Hz of four columns", 2'160'000LL * 28, 2'160'000, 3, 0, false},
        {"a wide log at the text cap", kCap, kCap / 400, 16, 8, false},
        {"a narrow log at the text cap", kCap, kCap / 28, 2, 0, true},
        {"sixteen one-digit channels a row", 1'500'000LL * 65, 1'500'000, 2, 16, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused)
            EXPECT_THROW(refuseWhenSessionCannotFit(QStringLiteral("log.csv"), c.fileBytes, c.rows, c.fields, c.extras),
                         ImportTooLargeError);
        else
            EXPECT_NO_THROW(refuseWhenSessionCannotFit(QStringLiteral("log.csv"), c.fileBytes, c.rows, c.fields, c.extras));
    }
}

TEST(ImportCsvTest, MedianFromCountsIsTheMedianOfTheReadings)
{
    // The cases cover no readings, which have no median, repeated values, and even counts, where
    // the two middle readings are averaged: 1, 1, 1, 9, 9, 9 gives 5.
    const QList<QList<double>> cases{{}, {5}, {2, 1}, {25, 25, 10, 25}, {3, 1, 2}, {1, 1, 1, 9, 9, 9}, {0.5, 100, 7, 7}};
    for (const auto &values : cases) {
        MedianCounter counter;
        for (const double v : values)
            counter.add(v);
        std::vector<double> sorted(values.begin(), values.end());
        std::sort(sorted.begin(), sorted.end());
        std::optional<double> expected;
        if (!sorted.empty()) {
            const size_t n = sorted.size();
            expected = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
        }
        EXPECT_EQ(counter.median(), expected) << values.size();
    }
}

TEST(ImportCsvTest, SplitCsvRowQuotesAndTrims)
{
    // A doubled quote inside quotes stands for one quote. Quotes may also open in the middle of a
    // cell and protect the comma there, and cells are trimmed even inside quotes. An empty row
    // still has one empty cell.
    EXPECT_EQ(splitCsvRow(u"a, \"b,c\" ,\"d\"\"e\""), (QStringList{"a", "b,c", "d\"e"}));
    EXPECT_EQ(splitCsvRow(u""), QStringList{""});
    EXPECT_EQ(splitCsvRow(u","), (QStringList{"", ""}));
    EXPECT_EQ(splitCsvRow(u"ab\"c,d\",e"), (QStringList{"abc,d", "e"}));
    EXPECT_EQ(splitCsvRow(u"\" x \",y"), (QStringList{"x", "y"}));
}

TEST(ImportCsvTest, NumbersAreFiniteDecimalsOnly)
{
    struct Case {
        const char16_t *text;
        std::optional<double> value;
    };
    // The whole cell has to be a finite number with a decimal point. A decimal comma, hex digits,
    // an exponent without digits and a value too large for a double, such as 1e999, all give
    // nothing.
    const Case cases[] = {{u" 12.5 ", 12.5}, {u"1e3", 1000.0}, {u"", std::nullopt},     {u"12,5", std::nullopt},
                          {u"NaN", std::nullopt}, {u"Infinity", std::nullopt}, {u"-.5", -0.5}, {u"+3.", 3.0},
                          {u"1e999", std::nullopt}, {u"0x10", std::nullopt}, {u"1e", std::nullopt}, {u"-", std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(parseImportNumber(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(cellDouble({"1", "2"}, 5), std::nullopt);
    EXPECT_EQ(cellDouble({"1", "2"}, -1), std::nullopt);
    EXPECT_EQ(cellDouble({"1", "2"}, std::nullopt), std::nullopt);
    EXPECT_EQ(cellString({" a ", " "}, 0), QString("a"));
    EXPECT_EQ(cellString({" a ", " "}, 1), std::nullopt);
    // Halves round away from zero, so 2.5 becomes gear 3 and -2.5 becomes -3. A value that rounds
    // to 0 gives no gear.
    EXPECT_EQ(gearFrom(2.5), 3);
    EXPECT_EQ(gearFrom(0.4), std::nullopt);
    EXPECT_EQ(roundToInt(-2.5), -3);
}

TEST(ColumnResolverTest, ExactPrefersNameOrderAndContainsNeedsAllFragments)
{
    ColumnResolver columns({"Timestamp (s)", " Time ", "GPS Speed (km/h)", "time"});
    // The order of the names asked for decides before the order of the columns: "time" is listed
    // first, so column 1 wins over the timestamp in column 0. Of the two columns called time, the
    // first is taken.
    EXPECT_EQ(columns.exact({"time", "timestamp (s)"}), 1);
    EXPECT_EQ(columns.exact({"nope"}), std::nullopt);
    EXPECT_EQ(columns.contains({"speed", "km/h"}), 2);
    EXPECT_EQ(columns.contains({"speed", "mph"}), std::nullopt);
    // With no fragments there is nothing a column could fail to contain, so the first column
    // matches.
    EXPECT_EQ(columns.contains({}), 0);
}

TEST(ImportCsvTest, MatchedColumnNamesAndLapBoundaries)
{
    // Gear has a blank header, coolant has no column and brake points past the end of the header,
    // so rpm alone gets a label.
    const auto labels = matchedColumnNames({" RPM ", ""}, {{"rpm", 0}, {"gear", 1}, {"coolant", std::nullopt}, {"brake", 9}});
    EXPECT_EQ(labels, (ChannelSourceLabels{{"rpm", "RPM"}}));
    // A row without a lap is skipped rather than taken as a change, so the lap at 30 is compared
    // with lap 1 from before the gap. The first lap seen opens no boundary, which leaves 30 and
    // 50.
    const QList<LapRecord> records{{0, 1}, {10, 1}, {20, std::nullopt}, {30, 2}, {40, 2}, {50, 3}};
    EXPECT_EQ(lapBoundariesFromColumnForTesting(records), (QList<qint64>{30, 50}));
    LapColumnCrossings crossings;
    for (const auto &r : records)
        crossings.add(r.elapsedMs, r.lap);
    ASSERT_EQ(crossings.crossings().size(), 2);
    EXPECT_EQ(crossings.crossings()[1].from, 2);
    EXPECT_EQ(crossings.crossings()[1].to, 3);
}

TEST(ImportExtraChannelCollectorTest, SkipsBookkeepingAndDropsDuplicates)
{
    // Time, lap, position and predicted lap time are not collected, and neither is column 9, which
    // is passed in as already claimed. "oil temp (c)" yields the same id as the column before it
    // and is dropped; that is the one drop the warning counts, since columns without readings are
    // left out silently.
    const QStringList header{"Time (s)", "Lap #", "Latitude", "Predicted lap time", "Oil Temp (C)",
                             "oil temp (c)", "Sensor (2)", "Boost [psi]", "Empty", "Claimed"};
    ImportExtraChannelCollector collector(header, {9});
    collector.addRow(0, {"0", "1", "50", "61", "90", "91", "1.5", "0.8", "", "7"});
    collector.addRow(100, {"0.1", "1", "50", "61", "x", "91", "1.6", "0.9", "", "7"});
    QList<ImportWarning> warnings;
    const auto channels = collector.build(warnings);
    ASSERT_EQ(channels.size(), 3);
    EXPECT_EQ(channels[0].id, "oil_temp_c");
    EXPECT_EQ(channels[0].unit, "C");
    // The "x" in the second row is not a number, so that row adds no reading to this channel while
    // the others go on.
    EXPECT_EQ(channels[0].values, QList<double>{90});
    EXPECT_EQ(channels[1].id, "sensor_2");
    // The text in round brackets becomes a unit if it looks like one: "C" does, "2" does not.
    // Square brackets give no unit here, but their text still goes into the id.
    EXPECT_EQ(channels[1].unit, "");
    EXPECT_EQ(channels[2].id, "boost_psi");
    EXPECT_EQ(channels[2].unit, "");
    EXPECT_EQ(warnings, (QList<ImportWarning>{ImportWarning::counted(ImportWarningKind::extraChannelsDropped, 1)}));
}

TEST(ImportExtraChannelCollectorTest, CapsAtSixtyFourAndAsksIncludeAndUnit)
{
    QStringList header;
    QStringList row;
    for (int i = 0; i < 70; ++i) {
        header.append(QString("ch%1").arg(i));
        row.append(QString::number(i));
    }
    ImportExtraChannelCollector collector(header, {});
    collector.addRow(0, row);
    QList<ImportWarning> warnings;
    EXPECT_EQ(collector.build(warnings).size(), 64);
    // Of 70 columns 64 are kept, and the warning counts the other 6.
    EXPECT_EQ(warnings.first().count, 6);

    // The first callback decides which columns to collect, the second supplies the unit, which is
    // trimmed. A column the first one turns down is not a loss, so it raises no warning.
    ImportExtraChannelCollector filtered(
        {"a", "b"}, {}, [](int column, const QString &) { return column == 1; },
        [](int) { return std::optional<QString>(" kPa "); });
    filtered.addRow(5, {"1", "2"});
    QList<ImportWarning> none;
    const auto channels = filtered.build(none);
    ASSERT_EQ(channels.size(), 1);
    EXPECT_EQ(channels[0].id, "b");
    EXPECT_EQ(channels[0].unit, "kPa");
    EXPECT_TRUE(none.isEmpty());
}

} // namespace
} // namespace quintrel
