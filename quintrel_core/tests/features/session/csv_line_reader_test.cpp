/*
 * Checks that CSV bytes decode to the same header, expected row count and rows however they are
 * delivered. RecordingSink turns the reader's callbacks into a comparable Recorded value, which
 * readInChunks produces by feeding the reader by hand and the tests compare with the byte and file
 * decoders. Further tests pin what the cell parsers accept and refuse, how bad text and
 * out-of-range cells come out, and that a decode error names its file and line.
 */
#include "quintrel_core/features/session/data/csv_line_reader.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

struct Recorded {
    bool headerSeen = false;
    QStringList header;
    qint64 expectedRows = -1;
    std::vector<std::string> rows; // cells joined by "|", then "$" when not terminated
    // Equality also covers headerSeen and expectedRows, so two decodes with equal rows but
    // different announced counts still differ.
    bool operator==(const Recorded &) const = default;
};

class RecordingSink : public CsvRowSink {
public:
    void header(const QStringList &names, qint64 expectedRows) override
    {
        result.headerSeen = true;
        result.header = names;
        result.expectedRows = expectedRows;
    }
    void row(const CsvCells &cells) override
    {
        std::string line;
        for (int i = 0; i < cells.count(); ++i)
            line += (i ? "|" : "") + std::string(cells.cell(i));
        if (!cells.terminated())
            line += "$";
        result.rows.push_back(line);
    }
    Recorded result;
};

// The chunk size must be above zero, or the loop over non-empty bytes never advances.
Recorded readInChunks(const QByteArray &bytes, qsizetype chunk, bool drop)
{
    RecordingSink sink;
    // The reader is told the number of lines with the header among them, and an unterminated tail
    // counts as one more: "h\r1\r2" has two terminators and an open end, so it gets 3.
    const qint64 terminators = csvTerminatorCount(bytes.constData(), bytes.size(), 0);
    const bool endsOpen = !bytes.isEmpty() && bytes.back() != '\n' && bytes.back() != '\r';
    // A final '\r' closes the line for the count above, yet only a final '\n' protects it from
    // dropping: "h\nx\r" with drop set yields no rows.
    CsvLineReader reader(sink, terminators + (endsOpen ? 1 : 0), drop && !bytes.isEmpty() && bytes.back() != '\n');
    for (qsizetype i = 0; i < bytes.size(); i += chunk)
        reader.add(bytes.constData() + i, std::min(chunk, bytes.size() - i));
    // An unterminated last line can't be known to be complete until the input ends, so the result
    // is read only after close().
    reader.close();
    return sink.result;
}

TEST(CsvLineReader, SameLinesForEveryChunking)
{
    struct Case {
        const char *input;
        bool drop;
        QStringList header;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"h\r\n1\n", false, {"h"}, {"1"}},
        {"h\n\n1\n", false, {"h"}, {"", "1"}},
        {"h\r1\r2", false, {"h"}, {"1", "2$"}},
        {"a,b\r\nx,,y\r\n", false, {"a", "b"}, {"x||y"}},
        {"h\nx", true, {"h"}, {}},
        {"h\nx\n", true, {"h"}, {"x"}},
        {"h\nx\r", true, {"h"}, {}},
        {"h\r\n\r\n", false, {"h"}, {""}},
        {"\nrow\n", false, {""}, {"row"}},
    };
    for (const auto &c : cases) {
        const QByteArray bytes(c.input);
        SCOPED_TRACE(c.input);
        const Recorded whole = readInChunks(bytes, std::max<qsizetype>(bytes.size(), 1), c.drop);
        EXPECT_EQ(whole.header, c.header);
        EXPECT_EQ(whole.rows, c.rows);
        // A chunk of 1 puts the two bytes of every "\r\n" into separate add() calls, which must
        // still end one line and not add an empty row.
        for (qsizetype chunk : {1, 2, 7})
            EXPECT_EQ(readInChunks(bytes, chunk, c.drop), whole) << "chunk " << chunk;
        RecordingSink viaBytes;
        // The flag goes in as it is here, so the decoder itself has to see that "h\nx\n" has no
        // torn tail and keep x.
        decodeCsvBytesInto(bytes, viaBytes, c.drop);
        EXPECT_EQ(viaBytes.result, whole);
    }
}

TEST(CsvLineReader, ExpectedRowsAndEmptyInput)
{
    RecordingSink sink;
    // Three terminators and the open "3" make four lines; without the header, 3 rows are expected.
    decodeCsvBytesInto("h\n1\n2\n3", sink);
    EXPECT_EQ(sink.result.expectedRows, 3);
    RecordingSink empty;
    // Empty input makes no header call, unlike "\nrow\n" above, whose header is one empty name.
    decodeCsvBytesInto(QByteArray(), empty);
    EXPECT_FALSE(empty.result.headerSeen);
    RecordingSink tornOnly;
    // With drop set the unterminated header is itself the torn line, so nothing reaches the sink.
    decodeCsvBytesInto("h", tornOnly, true);
    EXPECT_FALSE(tornOnly.result.headerSeen);
    RecordingSink wide;
    // 200 commas separate 201 cells, recorded with 200 bars: a row far wider than its one-column
    // header keeps all its cells.
    decodeCsvBytesInto(QByteArray("h\n") + QByteArray(200, ',') + "\n", wide);
    ASSERT_EQ(wide.result.rows.size(), 1u);
    EXPECT_EQ(std::count(wide.result.rows[0].begin(), wide.result.rows[0].end(), '|'), 200);
}

TEST(CsvCells, IntegerDecimalAndBooleanParsers)
{
    EXPECT_EQ(parseCsvInteger("12"), 12);
    EXPECT_EQ(parseCsvInteger("-7"), -7);
    EXPECT_EQ(parseCsvInteger(" 12"), 12);
    EXPECT_EQ(parseCsvInteger("+5"), 5);
    EXPECT_EQ(parseCsvInteger("0x1F"), 31);
    EXPECT_EQ(parseCsvInteger("1234567890123456789"), 1234567890123456789LL);
    // The magnitude is one more than the largest qint64, so it fits only with the minus sign; the
    // same digits unsigned are among the refused texts below.
    EXPECT_EQ(parseCsvInteger("-9223372036854775808"), std::numeric_limits<qint64>::min());
    for (const char *bad : {"1.0", "", "-", "9223372036854775808", "1e3", "--1", "+-1", "12a"})
        EXPECT_FALSE(parseCsvInteger(bad)) << bad;

    EXPECT_EQ(parseCsvDecimal("1.25"), 1.25);
    EXPECT_EQ(parseCsvDecimal("-0.5"), -0.5);
    const auto negativeZero = parseCsvDecimal("-0");
    ASSERT_TRUE(negativeZero);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(*negativeZero));
    EXPECT_EQ(parseCsvDecimal(".5"), 0.5);
    EXPECT_EQ(parseCsvDecimal("0."), 0.0);
    EXPECT_EQ(parseCsvDecimal("1e3"), 1000.0);
    EXPECT_TRUE(std::isnan(*parseCsvDecimal("NaN")));
    EXPECT_EQ(parseCsvDecimal("-Infinity"), -std::numeric_limits<double>::infinity());
    for (const char *bad : {"abc", "1.2.3", "", "inf", "nan", "0x10", "1,5"})
        EXPECT_FALSE(parseCsvDecimal(bad)) << bad;
    // Fast and general paths agree on correctly rounded values.
    for (const char *text : {"0.1", "47.123456789012", "12.346", "123456789012345", "0.000000000000001", "-180.5"})
        EXPECT_EQ(parseCsvDecimal(text), std::strtod(text, nullptr)) << text;
    // The 18 digits form an integer above 2^53, past the range where a double holds every integer
    // exactly, so scaling the digits by a power of ten is no longer sure to round just once.
    EXPECT_EQ(parseCsvDecimal("47.1234567890123456"), std::strtod("47.1234567890123456", nullptr));

    CsvCells cells;
    const char line[] = "true,True,1,false,x";
    cells.split(line, 0, sizeof(line) - 1, true, 2);
    EXPECT_EQ(cells.boolean(0), true);
    EXPECT_FALSE(cells.boolean(1));
    EXPECT_FALSE(cells.boolean(2));
    EXPECT_EQ(cells.boolean(3), false);
    // Columns outside the row's cells, 0 to 4 here, read as missing and not as an error.
    EXPECT_FALSE(cells.integer(-1));
    EXPECT_EQ(cells.text(9), QString());
}

TEST(CsvCells, TextReplacesInvalidUtf8)
{
    CsvCells cells;
    // The literal is split after \xff because a hex escape would otherwise take the following b as
    // another digit.
    const char line[] = "a\xff" "b,\xc3\xa9";
    cells.split(line, 0, sizeof(line) - 1, true, 2);
    EXPECT_EQ(cells.text(0), QString::fromUtf8("a\xef\xbf\xbd" "b"));
    EXPECT_EQ(cells.text(1), QString::fromUtf8("\xc3\xa9"));
}

TEST(CsvCells, DateRangeBoundAndFileErrorsNameTheLine)
{
    CsvCells cells;
    const char line[] = "x";
    cells.split(line, 0, 1, true, 7);
    // The bound is inclusive on both sides; one microsecond past it throws.
    EXPECT_EQ(cells.checkedMicros(kMaxDateMicros), kMaxDateMicros);
    EXPECT_EQ(cells.checkedMicros(-kMaxDateMicros), -kMaxDateMicros);
    EXPECT_THROW(cells.checkedMicros(kMaxDateMicros + 1), SampleFileDecodeError);
    EXPECT_THROW(cells.checkedLocalMicros(-kMaxDateMicros - 1), SampleFileDecodeError);

    class CheckingSink : public CsvRowSink {
    public:
        void header(const QStringList &, qint64) override {}
        void row(const CsvCells &c) override { c.checkedMicros(*c.integer(0)); }
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gps.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t\n1\n8640000000000000001\n");
    file.close();
    CheckingSink sink;
    try {
        decodeCsvFileInto(path, sink);
        FAIL() << "expected a decode error";
    } catch (const SampleFileDecodeError &e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.line(), 3);
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos);
    }
    EXPECT_THROW(decodeCsvFileInto(dir.filePath(QStringLiteral("missing.csv")), sink), std::runtime_error);
}

TEST(CsvLineReader, FileAndBytesDecodesAgreeAcrossChunkBoundaries)
{
    // Mixing the three line ends lets a read boundary fall next to any of them, including inside a
    // "\r\n" pair.
    QByteArray bytes("h\r\n");
    // Large enough to be read in ranges on several threads.
    for (int i = 0; i < 400000; ++i)
        bytes += QByteArray::number(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    bytes += "tail";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    RecordingSink fromBytes;
    decodeCsvBytesInto(bytes, fromBytes);
    EXPECT_EQ(readCsvFile(path), bytes);
    EXPECT_EQ(fromBytes.result.rows.size(), 400001u);
    EXPECT_EQ(fromBytes.result.rows.back(), "tail$");
    // Read whole, and streamed in chunks as very large files are.
    for (const qint64 wholeFileBytes : {kCsvWholeFileBytes, qint64(0)}) {
        RecordingSink fromFile;
        decodeCsvFileInto(path, fromFile, false, wholeFileBytes);
        EXPECT_EQ(fromFile.result, fromBytes.result) << wholeFileBytes;
    }
}

} // namespace
} // namespace quintrel
