#pragma once

#include "quintrel_core/features/session_import/domain/import_clock_steps.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

// Lines split at "\r\n", "\n" or a lone "\r", as views into the text. With a limit only the head
// of the text is split (detectors stay cheap on huge logs).
QList<QStringView> splitLines(QStringView text, std::optional<qsizetype> headCharLimit = std::nullopt);

// A file's lines as splitLines cuts its text, read from the text or straight from its bytes. A
// line read from bytes is found and decoded when asked for, into the reader's own buffer: its
// view lasts until the next line is read. Lines are best read in order; the reader keeps where
// every 4096th line starts, so that going back costs a short scan and no list of every line. The
// reader keeps the content alive; it can outlive the file's release.
class ImportLines {
public:
    ImportLines() = default;
    explicit ImportLines(const ImportSourceFile &file);

    qsizetype size() const { return m_bytes.isEmpty() ? m_textLines.size() : m_lineCount; }
    QStringView operator[](qsizetype i);
    // Line i's own bytes, undecoded; none for lines read from a text.
    std::optional<QByteArrayView> rawLine(qsizetype i);
    // The bytes the lines are read from (the text's size in UTF-16 units for a text).
    qsizetype contentSize() const { return m_bytes.isEmpty() ? m_text.size() : m_bytes.size(); }

    // Where line i starts in the content, in the units of contentSize(); the end of the lines for
    // i == size().
    qsizetype startOf(qsizetype i);
    // At most `count` runs of whole lines covering [begin, end) of the content, of about equal
    // size, each a pair of content positions; begin and end are line starts.
    std::vector<std::pair<qsizetype, qsizetype>> cutAtLineStarts(qsizetype begin, qsizetype end, int count) const;
    // The lines in [begin, end) of the content, numbered from 0, read by a reader of their own
    // (one per thread); begin and end are line starts.
    ImportLines slice(qsizetype begin, qsizetype end) const;
    // The length of the longest line in [begin, end) of the content; begin is a line start.
    qsizetype longestLine(qsizetype begin, qsizetype end) const;

private:
    static constexpr int kCheckpointShift = 12;

    // Moves to line i, whose start and length it leaves in m_at and m_length.
    void seek(qsizetype i);
    // The length of the line at m_at; m_next past its end.
    void measure();

    QString m_text;
    QList<QStringView> m_textLines;
    qsizetype m_end = 0; // past the last line, in the content
    QByteArray m_bytes;
    bool m_utf8 = true;
    qsizetype m_lineCount = 0;
    std::vector<qsizetype> m_checkpoints; // the start of line k << kCheckpointShift
    qsizetype m_line = -1;                // the line at m_at, none before the first read
    qsizetype m_at = 0;
    qsizetype m_length = 0;
    qsizetype m_next = 0;
    QString m_decoded;
};

// Line ends as splitLines cuts them: "\r\n", "\n" or a lone "\r", and a last line without one.
qsizetype countImportLines(QByteArrayView bytes);

// How a log writes its cells: what separates them. A spreadsheet in a locale whose numbers take
// a decimal comma saves with a semicolon (or a tab) between the cells; with any separator but
// the comma, a comma in a number is its decimal mark.
struct CsvDialect {
    char16_t separator = u',';

    bool decimalComma() const { return separator != u','; }
    // The line without the white space around it; tabs stay when they separate cells, as an
    // empty first or last cell is a column too.
    QStringView trimmed(QStringView line) const;
    bool operator==(const CsvDialect &) const = default;
};

// Cells apart by the dialect's separator, trimmed; double quotes group and "" inside quotes is
// one quote. With a decimal comma, a cell that reads as a number or a clock with its comma for a
// point gets the point.
QStringList splitCsvRow(QStringView line, CsvDialect dialect = {});
// The same into a list kept across rows, so that reading a long file reuses the cells' storage.
void splitCsvRow(QStringView line, QStringList &cells, CsvDialect dialect = {});

// The dialect in which a line is a log's header: the first separator (a comma, a semicolon,
// then a tab) that the line holds and with which its cells satisfy `isHeader`; the cells are
// left in `cells`. The line is as read, untrimmed.
template <typename IsHeader>
std::optional<CsvDialect> findCsvHeader(QStringView line, QStringList &cells, IsHeader &&isHeader)
{
    for (const char16_t separator : {u',', u';', u'\t'}) {
        const CsvDialect dialect{separator};
        if (separator != u',' && !line.contains(QChar(separator)))
            continue;
        splitCsvRow(dialect.trimmed(line), cells, dialect);
        if (isHeader(cells))
            return dialect;
    }
    return std::nullopt;
}

// A finite decimal number (sign, digits, optional point, optional exponent), whitespace around
// allowed; anything else, "NaN" and infinities included, gives none.
std::optional<double> parseImportNumber(QStringView text);

std::optional<double> cellDouble(const QStringList &cells, std::optional<int> index);
std::optional<QString> cellString(const QStringList &cells, std::optional<int> index);

// Calls row(cells, elapsedMs) for each line whose time cell reads as a number, its time counted
// in milliseconds from t0 seconds; blank lines and times beyond any log's span are passed over.
// The cells are one list kept across rows; `steps` places the times of a clock that steps back.
template <typename Row>
void forEachTimedCsvRow(ImportLines &lines, CsvDialect dialect, std::optional<int> timeCol, double t0,
                        ImportClockSteps &steps, Row &&row)
{
    QStringList cells;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const QStringView line = dialect.trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        splitCsvRow(line, cells, dialect);
        const auto t = cellDouble(cells, timeCol);
        if (!t)
            continue;
        const double seconds = *t - t0;
        if (!(std::abs(seconds) < 1e12))
            continue;
        row(cells, steps.place(static_cast<qint64>(std::llround(seconds * 1000.0))));
    }
}

// Rounds half away from zero; none for values outside the int range.
std::optional<int> roundToInt(double value);
std::optional<int> roundedCell(const QStringList &cells, std::optional<int> index);
// A gear is 1 or more; neutral and reverse are not kept.
std::optional<int> gearFrom(std::optional<double> value);

using ColumnRoles = QList<std::pair<QString, std::optional<int>>>;
// Role name to the trimmed header of its column, for roles whose column exists and is named.
ChannelSourceLabels matchedColumnNames(const QStringList &header, const ColumnRoles &roles);

// Where the engine channels stand in a log's rows; a format without one leaves it empty.
struct EngineColumns {
    std::optional<int> rpm;
    std::optional<int> throttlePlate;
    std::optional<int> acceleratorPedal;
    std::optional<int> brake;
    std::optional<int> engineLoad;
    std::optional<int> gear;
    std::optional<int> coolant;
};
// The engine fields of one data row: rpm and coolant rounded, gears below 1 dropped.
void readEngineCells(const QStringList &cells, const EngineColumns &columns, ParsedImportSample &sample);
// The engine channels' role names, in the order their source labels are listed.
ColumnRoles engineColumnRoles(const EngineColumns &columns);

// The elapsed time and lap number of one data row.
struct LapRecord {
    qint64 elapsedMs = 0;
    std::optional<int> lap;
};
// Every change of the lap number starts a lap; the first lap number seen adds nothing.
QList<qint64> lapBoundariesFromColumnForTesting(const QList<LapRecord> &records);

// The same read row by row: only the changes are kept, never a record per row.
class LapColumnCrossings {
public:
    struct Crossing {
        qint64 elapsedMs = 0;
        int from = 0;
        int to = 0;
    };
    void add(qint64 elapsedMs, std::optional<int> lap)
    {
        if (!lap)
            return;
        if (!m_first)
            m_first = {elapsedMs, *lap};
        if (m_previous && *lap != *m_previous)
            m_crossings.append({elapsedMs, *m_previous, *lap});
        m_previous = lap;
    }
    // The rows of `later` read after this one's, as if added here.
    void append(const LapColumnCrossings &later);
    // Moves every row later by `ms`.
    void shiftElapsed(qint64 ms);
    const QList<Crossing> &crossings() const { return m_crossings; }
    QList<qint64> boundaries() const;

private:
    std::optional<std::pair<qint64, int>> m_first; // the first row with a lap number
    std::optional<int> m_previous;
    QList<Crossing> m_crossings;
};

// The median of readings kept as counts of each value, as sorting them all would give.
class MedianCounter {
public:
    void add(double value) { ++m_counts[value]; ++m_total; }
    void add(const MedianCounter &other)
    {
        for (const auto &[value, count] : other.m_counts)
            m_counts[value] += count;
        m_total += other.m_total;
    }
    std::optional<double> median() const;

private:
    std::map<double, qsizetype> m_counts;
    qsizetype m_total = 0;
};

// An import may take four times its file and 100 MB of memory beside the rows it holds of the
// session it makes (its `rows` sample rows), so that a long narrow log, whose rows outgrow its
// text, still imports; all of it together at most what the largest text would be allowed.
// Refuses, before any row is read, a log that would not fit that: each row with `fieldColumns`
// fields gathered beside it while it is read and `extraChannels` extra channel readings.
void refuseWhenSessionCannotFit(const QString &fileName, qsizetype fileBytes, qsizetype rows, int fieldColumns,
                                int extraChannels);
// The number of present columns among them, each counted once.
int presentColumns(std::initializer_list<std::optional<int>> columns);

} // namespace quintrel
