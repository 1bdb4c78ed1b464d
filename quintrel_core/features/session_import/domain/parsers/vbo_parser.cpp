/*
 * Turns a VBO log, text split by bracketed section names, into a session. One pass over the lines
 * sorts them by section and notes where the data rows are; the column names then decide which
 * field reads which column. The rows are read in parts that each build their own samples, laps and
 * extra channels, and the parts are put on one timeline before they are joined. When parts read
 * apart cannot be joined, all rows are read again in one pass. The text is released only after the
 * last read, and the start time is worked out at the end from the comments, the file name or the
 * creation line.
 */
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"

#include "quintrel_core/features/session_import/domain/column_resolver.h"
#include "quintrel_core/features/session_import/domain/import_clock.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/import_extra_channel_collector.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quintrel {

namespace {

// The data section's line numbers as runs of consecutive lines: no list of every row.
class LineRuns {
public:
    void append(qsizetype line)
    {
        if (!m_runs.isEmpty() && m_runs.last().second == line)
            ++m_runs.last().second;
        else
            m_runs.append({line, line + 1});
        ++m_count;
    }
    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Needs at least one line; the caller checks isEmpty before asking.
    qsizetype first() const { return m_runs.first().first; }

    class Iterator {
    public:
        Iterator(const QList<std::pair<qsizetype, qsizetype>> *runs, qsizetype run)
            : m_runs(runs), m_run(run), m_line(run < runs->size() ? (*runs)[run].first : 0)
        {
        }
        qsizetype operator*() const { return m_line; }
        Iterator &operator++()
        {
            // Leaves a run when its past-the-end line is reached, then starts at the next run's
            // first line.
            if (++m_line == (*m_runs)[m_run].second && ++m_run < m_runs->size())
                m_line = (*m_runs)[m_run].first;
            // After the last run the line goes back to 0, the value end() has, as equality
            // compares both the run and the line.
            if (m_run == m_runs->size())
                m_line = 0;
            return *this;
        }
        bool operator==(const Iterator &other) const { return m_run == other.m_run && m_line == other.m_line; }

    private:
        // Points into the LineRuns object, so that object must outlive the iterator and take no
        // new lines while it is walked.
        const QList<std::pair<qsizetype, qsizetype>> *m_runs;
        qsizetype m_run;
        qsizetype m_line;
    };
    Iterator begin() const { return Iterator(&m_runs, 0); }
    Iterator end() const { return Iterator(&m_runs, m_runs.size()); }

private:
    QList<std::pair<qsizetype, qsizetype>> m_runs; // [first, past the last)
    qsizetype m_count = 0;
};


// Splits at runs of white space, as views, reusing the output list.
void splitWhitespace(QStringView line, QList<QStringView> &out)
{
    // The views point into the text behind the line and must not be used once that text is gone.
    out.clear();
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && line[i].isSpace())
            ++i;
        const qsizetype start = i;
        while (i < n && !line[i].isSpace())
            ++i;
        if (i > start)
            out.append(line.sliced(start, i - start));
    }
}

// A data section line told from its bytes alone: 0 blank, 1 a row (not blank, no section
// header), -1 when only its decoded text can tell.
int rawDataLineKind(QByteArrayView raw)
{
    // Any bracket may belong to a section header, so the decoded line has to decide.
    if (raw.contains('['))
        return -1;
    bool high = false;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        // A byte of 0x80 or more may be part of a white space character, such as a no-break space,
        // so it settles nothing alone. A later plain character still makes the line a row.
        if (b >= 0x80)
            high = true;
        else if (b != ' ' && (b < 0x09 || b > 0x0D))
            return 1; // a character no trimming takes away
    }
    return high ? -1 : 0;
}

std::optional<double> viewDouble(const QList<QStringView> &cells, std::optional<int> index)
{
    // A column that was not found and a row too short to reach it both read as no value, so
    // callers need not check the row's length.
    if (!index || *index < 0 || *index >= cells.size())
        return std::nullopt;
    return parseImportNumber(cells[*index]);
}

std::optional<QDateTime> dmyTimestamp(const QRegularExpressionMatch &m)
{
    // The groups are day, month, year, hour, minute and optional second: "05/03/2021 14:07" gives
    // 5 March 2021, 14:07:00. The fields are marked as UTC whichever clock wrote them.
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), second);
    // An impossible date such as 31/02 gives nothing rather than an invalid stamp.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// Makes spellings of one unit comparable: "°C" and "c" both become "c".
QString unitKey(QString text)
{
    return text.toLower().remove(QChar(0x00B0)).trimmed();
}

// The logger's own channels, by column name or header line; the unit section has no line for
// them. A leading "_" names the second GPS engine's set.
bool isStandardVboChannel(const QString &name)
{
    static const QSet<QString> standard{
        "sats", "satellites", "time", "lat", "latitude", "long", "longitude", "velocity", "velocity kmh",
        "velocity knots", "velocity mph", "heading", "height", "vert-vel", "vertvel", "vertical velocity m/s",
        "vertical velocity kmh", "vertical velocity km/h", "longacc", "latacc", "long accel g", "lat accel g",
        "glonass_sats", "gps_sats", "solution_type", "solution type", "velocity_quality", "velocity quality",
        "event-1", "event-2", "event1", "event2", "event 1 time", "event 2 time"};
    QString key = name.trimmed().toLower();
    if (key.startsWith(QLatin1Char('_')))
        key.remove(0, 1);
    return standard.contains(key);
}

// A blank line and the text "(null)" both stand for a channel without a unit.
bool isUnitText(const QString &line)
{
    const QString unit = line.trimmed();
    return !unit.isEmpty() && unit.compare(QLatin1String("(null)"), Qt::CaseInsensitive) != 0;
}

// The column of each unit line when the lines follow the logger's layout: one line for each
// channel that is not the logger's own, in column order. Channels of the modules come last and
// take the last lines; the lines before them belong to the other channels, such as analogue
// inputs between the logger's own. None when the lines do not fit that layout.
std::optional<QList<int>> unitColumnsOfOwnChannels(const QStringList &unitLines, const QStringList &names, qsizetype n)
{
    // Walks back over the columns at the end that are not the logger's own. For sats, time, lat,
    // long, ain1, velocity, mod1, mod2 it stops at 6, just after velocity.
    qsizetype moduleStart = n;
    while (moduleStart > 0 && !isStandardVboChannel(names[moduleStart - 1]))
        --moduleStart;
    // With those eight names and three unit lines, the last two lines go to columns 6 and 7, and
    // one leading line is left for ain1 at column 4.
    const qsizetype trailing = std::min<qsizetype>(n - moduleStart, unitLines.size());
    const qsizetype leading = unitLines.size() - trailing;
    QList<int> columns(unitLines.size(), -1);
    for (qsizetype i = 0; i < trailing; ++i)
        columns[leading + i] = int(n - trailing + i);
    qsizetype line = 0;
    for (qsizetype column = 0; column < moduleStart && line < leading; ++column) {
        if (!isStandardVboChannel(names[column]))
            columns[line++] = int(column);
    }
    // Leading lines with no column left keep -1 if they carry no unit; a real unit among them
    // shows that the layout does not fit.
    for (; line < leading; ++line) {
        if (isUnitText(unitLines[line]))
            return std::nullopt;
    }
    return columns;
}

QHash<int, QString> channelUnits(const QStringList &unitLines, const QStringList &names)
{
    // The two video columns at the end may have no unit line. They are left out of the count only
    // while there are fewer lines than names, so that aligning from the right starts at the proper
    // column.
    qsizetype n = names.size();
    while (unitLines.size() < n && n > 0) {
        const QString last = names[n - 1].trimmed().toLower();
        if (last != QLatin1String("avifileindex") && last != QLatin1String("avisynctime"))
            break;
        --n;
    }
    if (unitLines.isEmpty() || unitLines.size() > n)
        return {};
    // The lines aligned to the last columns, unless that puts a unit on one of the logger's own.
    QList<int> columns(unitLines.size());
    bool onOwnChannel = false;
    // Three lines on eight names go to columns 5, 6 and 7. If column 5 is velocity and its line
    // holds a unit, the other layout is tried.
    for (qsizetype i = 0; i < unitLines.size(); ++i) {
        columns[i] = int(n - unitLines.size() + i);
        onOwnChannel = onOwnChannel || (isUnitText(unitLines[i]) && isStandardVboChannel(names[columns[i]]));
    }
    // If the other layout does not fit either, the columns aligned from the right stay.
    if (onOwnChannel) {
        if (auto own = unitColumnsOfOwnChannels(unitLines, names, n))
            columns = std::move(*own);
    }
    QHash<int, QString> units;
    static const QRegularExpression named(QStringLiteral("\\(([^()]{1,8})\\)$"));
    for (qsizetype i = 0; i < unitLines.size(); ++i) {
        const int column = columns[i];
        if (column < 0 || !isUnitText(unitLines[i]))
            continue;
        const QString unit = unitLines[i].trimmed();
        const auto match = named.match(names[column].trimmed());
        // A name that ends in its own unit checks the alignment. If "Oil (bar)" meets the line
        // "C", the lines are shifted against the columns, so all units are dropped rather than
        // only this one.
        if (match.hasMatch() && unitKey(match.captured(1)) != unitKey(unit))
            return {};
        units.insert(column, unit);
    }
    return units;
}

// The data's UTC time of day on the day (before, same or after) nearest to the stamp: the stamp
// may be a local time far from any quarter-hour offset, while the data's clock is the GPS's.
std::optional<QDateTime> timeOfDayNearest(const QDateTime &stamp, double utcSecondsOfDay)
{
    // Outside one day, or with an invalid stamp, there is no time of day to place.
    if (!stamp.isValid() || !std::isfinite(utcSecondsOfDay) || utcSecondsOfDay < 0 || utcSecondsOfDay >= 86400.0)
        return std::nullopt;
    const qint64 ms = std::llround(utcSecondsOfDay * 1000.0);
    const qint64 stampMs = fieldsAsUtc(stamp).toMSecsSinceEpoch();
    std::optional<QDateTime> best;
    // For a stamp of 00:30 on the 10th and a data clock of 23:45, the 9th is 45 minutes away and
    // the 10th over 23 hours, so the 9th is taken. On a tie the earlier day stays, as only a
    // smaller distance replaces it.
    for (int shift = -1; shift <= 1; ++shift) {
        const QDateTime candidate = QDateTime(stamp.date().addDays(shift), QTime(0, 0), Qt::UTC).addMSecs(ms);
        if (!best || std::llabs(candidate.toMSecsSinceEpoch() - stampMs) < std::llabs(best->toMSecsSinceEpoch() - stampMs))
            best = candidate;
    }
    return best;
}

} // namespace

// Tells whether a number can be a time of day written as hhmmss with decimals. 235959.5 passes;
// 126000 fails because its minutes come to 60.
bool VboParser::isClockReading(double x)
{
    if (!std::isfinite(x) || x < 0)
        return false;
    return std::floor(x / 10000) < 24 && std::floor(std::fmod(x, 10000) / 100) < 60 && std::fmod(x, 100) < 60;
}

ParserDetection VboParser::detect(const QList<ImportSourceFile> &files) const
{
    if (files.size() != 1)
        return ParserDetection::none();
    const QString &text = files.first().text;
    const bool header = text.contains(QLatin1String("[header]"), Qt::CaseInsensitive);
    if (header && text.contains(QLatin1String("[data]"), Qt::CaseInsensitive)) {
        if (text.contains(QLatin1String("vbox"), Qt::CaseInsensitive))
            return {0.95, QStringLiteral("VBOX file")};
        return {0.85, QStringLiteral("VBO sections")};
    }
    // One section mark or the file name alone is weak evidence and scores far below a file that
    // has both sections.
    if (header || files.first().normalizedName().endsWith(QLatin1String(".vbo")))
        return {0.35, QStringLiteral("VBO signature")};
    return ParserDetection::none();
}

ParsedImportSession VboParser::parse(const QList<ImportSourceFile> &files) const
{
    // The list is copied because parseHandedOver releases the first file's text, which the caller
    // of this method still owns.
    QList<ImportSourceFile> shared = files;
    return parseHandedOver(shared);
}

ParsedImportSession VboParser::parseHandedOver(QList<ImportSourceFile> &files) const
{
    if (files.isEmpty())
        throw ImportParseException(QStringLiteral("VBO: no file provided"));
    ImportSourceFile &file = files.first();

    static const QRegularExpression exportedBy(QStringLiteral("^Exported\\s+by\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Day comes first, and the seconds may be missing.
    static const QRegularExpression utcDateStarted(
        QStringLiteral("UTC\\s+Date\\s+Started\\s*:\\s*(\\d{2})/(\\d{2})/(\\d{4})\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression createdOn(
        QStringLiteral("^File\\s+created\\s+on\\s+(\\d{2})/(\\d{2})/(\\d{4})\\s+(?:at|@)\\s*(\\d{1,2}):(\\d{2})(?::(\\d{2}))?"),
        QRegularExpression::CaseInsensitiveOption);
    // The form without separators starts with the year, so "20210305-140709" gives 2021, 03, 05,
    // 14, 07, 09 and cannot go through dmyTimestamp.
    static const QRegularExpression createdOnCompact(
        QStringLiteral("^File\\s+created\\s+on\\s+(\\d{4})(\\d{2})(\\d{2})-(\\d{2})(\\d{2})(\\d{2})"),
        QRegularExpression::CaseInsensitiveOption);

    // Stays empty until the first bracketed name, which sets the lines above all sections apart
    // from those in a section.
    std::optional<QString> section;
    QStringList headerLines;
    QStringList unitLines;
    QStringList columnNames;
    bool columnNamesSeen = false;
    LineRuns dataLines; // by index in `lines`
    std::optional<QDateTime> utcStart;
    std::optional<QDateTime> createdStamp;
    bool exported = false;
    QList<QStringView> parts;
    ImportLines lines(file);
    // The data sections as line ranges; every line in them that is not blank is a row.
    QList<std::pair<qsizetype, qsizetype>> dataSpans;
    bool inData = false;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        // Without raw bytes, or when the bytes cannot settle it, the line falls through to the
        // decoded path below, which must reach the same result.
        if (inData) {
            // Rows are most of the file: most need no decoding to be told from a section header.
            if (const auto raw = lines.rawLine(k)) {
                const int kind = rawDataLineKind(*raw);
                if (kind == 1)
                    dataLines.append(k);
                if (kind >= 0)
                    continue;
            }
        }
        const QStringView line = lines[k].trimmed();
        if (line.isEmpty()) {
            // A blank unit line is a column without a unit; dropping it would shift the rest.
            if (section && *section == QLatin1String("channel units"))
                unitLines.append(QString());
            continue;
        }
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.sliced(1, line.size() - 2).toString().toLower();
            // A data section is first noted as running to the end of the file and cut back when
            // the next header appears. With [data] at index 40 and the next header at 900, the
            // span is [41, 900). A file may have several such spans.
            if (inData)
                dataSpans.last().second = k;
            inData = *section == QLatin1String("data");
            if (inData)
                dataSpans.append({k + 1, lines.size()});
            continue;
        }
        if (!section) {
            // The first creation line that gives a valid stamp is kept; it is looked for only
            // above the first section.
            if (!createdStamp) {
                const QString text = line.toString();
                if (const auto m = createdOn.match(text); m.hasMatch())
                    createdStamp = dmyTimestamp(m);
                else if (const auto c = createdOnCompact.match(text); c.hasMatch())
                    createdStamp = compactClockStampReading(c.captured(1).toInt(), c.captured(2).toInt(),
                                                            c.captured(3).toInt(), c.captured(4).toInt(),
                                                            c.captured(5).toInt(), c.captured(6).toInt());
            }
            continue;
        }
        if (*section == QLatin1String("data")) {
            dataLines.append(k);
        } else if (*section == QLatin1String("comments")) {
            const QString text = line.toString();
            if (!utcStart) {
                if (const auto m = utcDateStarted.match(text); m.hasMatch())
                    utcStart = dmyTimestamp(m);
            }
            if (exportedBy.match(text).hasMatch())
                exported = true;
        } else if (*section == QLatin1String("header")) {
            headerLines.append(line.toString());
        } else if (*section == QLatin1String("channel units")) {
            unitLines.append(line.toString());
        } else if (*section == QLatin1String("column names") && !columnNamesSeen) {
            // Only the first line of the section that is not blank holds the names; later ones are
            // ignored.
            columnNamesSeen = true;
            splitWhitespace(line, parts);
            for (QStringView p : parts)
                columnNames.append(p.toString());
        }
    }
    // The blank line that ends the section is no unit line.
    while (!unitLines.isEmpty() && unitLines.last().isEmpty())
        unitLines.removeLast();
    // Without a names line, each header line serves as the name of one column, in order.
    if (columnNames.isEmpty())
        columnNames = headerLines;
    if (!dataLines.isEmpty() && !headerLines.isEmpty() && columnNames.size() != headerLines.size()) {
        // Column names holding a space split into two; the header lines keep one name a line.
        splitWhitespace(lines[dataLines.first()].trimmed(), parts);
        // The first data row decides. With 12 header lines, 14 split names and a row of 12 cells
        // the header lines win; with another cell count the split names stay.
        if (parts.size() == headerLines.size())
            columnNames = headerLines;
    }
    if (columnNames.isEmpty() || dataLines.isEmpty())
        throw ImportParseException(file.name + QStringLiteral(": no VBO columns/data"));

    ColumnResolver c(columnNames);
    // Picks the earliest candidate that has a number other than zero in some row, or none if all
    // of them hold zeros. With longacc full of zeros and 0.12 somewhere in longacc-calc, the
    // second is chosen.
    const auto firstWithReadings = [&](std::initializer_list<std::optional<int>> candidates) -> std::optional<int> {
        // An exact and a loose match often name the same column, which should be tested once.
        QList<int> distinct;
        for (const auto &cand : candidates) {
            if (cand && !distinct.contains(*cand))
                distinct.append(*cand);
        }
        if (distinct.isEmpty())
            return std::nullopt;
        QSet<int> reading;
        QList<QStringView> cells;
        for (const qsizetype k : dataLines) {
            const QStringView line = lines[k].trimmed();
            splitWhitespace(line, cells);
            for (int cand : distinct) {
                if (cand < cells.size()) {
                    const auto v = parseImportNumber(cells[cand]);
                    if (v && *v != 0)
                        reading.insert(cand);
                }
            }
            // Only the preferred candidate ends the scan early. A reading in a later candidate
            // does not, as the preferred one may still have a value further down.
            if (reading.contains(distinct.first()))
                break;
        }
        for (int cand : distinct) {
            if (reading.contains(cand))
                return cand;
        }
        return std::nullopt;
    };

    // Each column is read by one field at most: the position first, then in this order.
    const auto latCol = c.take(c.exact({"lat", "latitude"}));
    const auto lonCol = c.take(c.exact({"long", "longitude", "lng"}));
    if (!latCol || !lonCol)
        throw ImportParseException(file.name + QStringLiteral(": VBO missing lat/long columns"));
    // Exact names go before loose ones, so that "time" wins over a column such as "event 1 time".
    const auto timeCol = c.take(firstColumn({c.exact({"time"}), c.contains({"time"})}));
    const auto speedCol = c.take(firstColumn({c.exact({"velocity"}), c.contains({"velocity"}), c.contains({"speed"})}));
    const auto headingCol = c.take(firstColumn({c.exact({"heading"}), c.contains({"heading"})}));
    const auto heightCol =
        c.take(firstColumn({c.exact({"height"}), c.contains({"height"}), c.contains({"altitude"})}));
    const auto satsCol = c.take(firstColumn({c.exact({"sats"}), c.contains({"satellite"})}));
    // The logger's own acceleration columns are claimed even when only zeros fill them.
    const auto longExact = c.exact({"longacc", "long_acc"});
    // The matches are looked up before any of them is taken, because firstWithReadings must
    // compare all three.
    const auto longCalc = c.exact({"longacc-calc"});
    const auto longAny = c.contains({"long", "acc"});
    const auto longCol = c.take(firstWithReadings({longExact, longCalc, longAny}));
    c.take(longExact);
    const auto latExact = c.exact({"latacc", "lat_acc"});
    const auto latCalc = c.exact({"latacc-calc"});
    const auto latAny = c.contains({"lat", "acc"});
    const auto latAccCol = c.take(firstWithReadings({latExact, latCalc, latAny}));
    c.take(latExact);
    const auto rpmCol = c.take(firstColumn({c.contains({"rpm"}), c.contains({"enginespeed"})}));
    const auto throttleCol = c.take(
        firstColumn({c.contains({"throttleposition"}), c.contains({"throttle_pos"}), c.exact({"throttle"})}));
    const auto acceleratorCol = c.take(firstColumn({c.contains({"acceleratorposition"}), c.contains({"accelerator"})}));
    const auto brakeCol = c.take(
        firstColumn({c.contains({"brakeposition"}), c.contains({"brake", "pos"}), c.contains({"brake", "%"})}));
    const auto engineLoadCol = c.take(firstColumn({c.contains({"engineload"}), c.contains({"engine", "load"})}));
    const auto gearCol = c.take(c.exact({"gear"}));
    const auto coolantCol = c.take(c.contains({"coolant"}));
    const auto lapCol = c.take(c.exact({"lap"}));

    // Columns already spoken for, which the collector is told about. longExact and latExact are
    // listed beside the chosen acceleration columns because the chosen one may be a different
    // column.
    QSet<int> claimed;
    for (const auto &col : {timeCol, latCol, lonCol, speedCol, headingCol, heightCol, satsCol, longExact, latExact,
                            longCol, latAccCol, rpmCol, throttleCol, acceleratorCol, brakeCol, engineLoadCol, gearCol,
                            coolantCol, lapCol}) {
        if (col)
            claimed.insert(*col);
    }
    const QHash<int, QString> units = channelUnits(unitLines, columnNames);
    // The lookup holds its own copy of the units, as the collector is copied for every span and
    // part. A column without a unit gives nullopt, not an empty text.
    ImportExtraChannelCollector collector(columnNames, claimed, {}, [units](int column) -> std::optional<QString> {
        const auto it = units.constFind(column);
        return it == units.constEnd() ? std::nullopt : std::optional<QString>(it.value());
    });

    // Runs on counts alone, before any row's values are stored.
    refuseWhenSessionCannotFit(file.name, lines.contentSize(), dataLines.size(),
                               presentColumns({latCol, lonCol, speedCol, headingCol, heightCol, satsCol, longCol,
                                               latAccCol, rpmCol, throttleCol, acceleratorCol, brakeCol, engineLoadCol,
                                               gearCol, coolantCol}),
                               collector.candidateCount());

    // The first row's time, which every row's elapsed time counts from.
    std::optional<double> f0;
    bool clockOk = true;
    {
        QList<QStringView> cells;
        for (const qsizetype k : dataLines) {
            splitWhitespace(lines[k].trimmed(), cells);
            // Must skip the same rows as the reader below. The reader uses f0 unchecked, which
            // holds because any row with a position and a time makes this scan find one first.
            if (!viewDouble(cells, latCol) || !viewDouble(cells, lonCol))
                continue;
            if (const auto e = viewDouble(cells, timeCol)) {
                // A first reading below 1, as from a counter that begins at 0, is not used as a
                // time of day, though elapsed times still count from it.
                clockOk = *e >= 1;
                // 093015.5 splits into 9, 30 and 15.5 and gives 32400 + 1800 + 15.5 = 34215.5
                // seconds.
                f0 = std::floor(*e / 10000) * 3600 + std::floor(std::fmod(*e, 10000) / 100) * 60 + std::fmod(*e, 100);
                break;
            }
        }
    }
    // The clock reads the time of day: it passes midnight, and a log of more than a day passes
    // its own start again. Each time it drops by more than half a day, right after a short step
    // forward, a day has passed.
    constexpr qint64 kDayMs = 86'400'000;
    // Readings of 86399.0, 86399.5 and 0.0 count as a day passed. With 10, 80000 and 11 the drop
    // is small enough to fail the first test and the step before it is no short one, so a single
    // stray reading adds no day.
    const auto passesADay = [](double before, double previous, double current) {
        const double step = previous - before;
        return previous - current > 43'200.0 && step > 0 && step <= 3600.0;
    };

    struct Rows {
        ImportSampleColumns samples;
        LapColumnCrossings laps;
        ImportExtraChannelCollector collector;
        bool clockOk = true;
        // Read on one pass with what came before: rows without a time are numbered from
        // firstIndex, and a day passed at the part's first rows is seen.
        bool seeded = false;
        qint64 firstIndex = 0;
        bool untimedRows = false;
        int days = 0;              // the days passed within the part
        QList<double> firstClocks; // the part's first two and last two clock readings
        QList<double> lastClocks;
        ImportClockSteps clock;
    };
    // Reads every data span under the given policy and returns the parts in file order, which the
    // joins below rely on. It can be called again, since it changes nothing outside the parts it
    // returns.
    const auto readRows = [&](const ImportRowParts &policy) {
        std::vector<Rows> read;
        for (const auto &[first, end] : dataSpans) {
            // The values follow the order of the fields in Rows, so moving a field there changes
            // what is set here.
            Rows prototype{{}, {}, collector, true, false, 0, false, 0, {}, {}, {}};
            // With one part per span, all earlier rows are known. A second span after 1000 stored
            // rows starts numbering at 1000 and sees the last two clock readings before it. The
            // day count is not carried over, as joinDays adds it.
            if (policy.maximumParts == 1) {
                prototype.seeded = true;
                for (const Rows &earlier : read) {
                    prototype.firstIndex += earlier.samples.size();
                    for (const double clock : earlier.lastClocks) {
                        if (prototype.lastClocks.size() == 2)
                            prototype.lastClocks.removeFirst();
                        prototype.lastClocks.append(clock);
                    }
                }
            }
            // Writes only to its own part and just reads what it captures, so the result of one
            // part does not depend on another.
            auto spanParts = readRowParts(lines, first, end, policy, prototype, [&](Rows &part, ImportLines &own) {
                part.samples.reserve(own.size());
                part.collector.reserve(own.size());
                QList<QStringView> cells;
                for (qsizetype k = 0; k < own.size(); ++k) {
                    const QStringView line = own[k].trimmed();
                    if (line.isEmpty())
                        continue;
                    splitWhitespace(line, cells);
                    const auto lat = viewDouble(cells, latCol);
                    const auto lon = viewDouble(cells, lonCol);
                    // A row without a position is dropped before its time and lap are looked at,
                    // so it takes no number in the count of untimed rows.
                    if (!lat || !lon)
                        continue;
                    const auto e = viewDouble(cells, timeCol);
                    std::optional<qint64> elapsed;
                    if (e) {
                        // One bad reading stops the clock from serving as a time of day for the
                        // whole log; the row still gets its elapsed time.
                        if (!isClockReading(*e))
                            part.clockOk = false;
                        const double f = std::floor(*e / 10000) * 3600 + std::floor(std::fmod(*e, 10000) / 100) * 60
                            + std::fmod(*e, 100);
                        double d = f - *f0;
                        // The reading passed midnight: a start at 23:59:50 is 86390 and a row at
                        // 00:00:05 is 5, so -86385 + 86400 gives 15 seconds.
                        if (d < 0)
                            d += 86400;
                        // Keeps the milliseconds within qint64. A value outside, or one that is
                        // not a number, is treated as a row without a time.
                        if (std::abs(d) < 1e12) {
                            QList<double> &last = part.lastClocks;
                            // Tested before this reading joins the last two and before the elapsed
                            // time is formed, so the row that passes the day already counts it.
                            if (last.size() == 2 && passesADay(last[0], last[1], d))
                                ++part.days;
                            if (part.firstClocks.size() < 2)
                                part.firstClocks.append(d);
                            if (last.size() == 2)
                                last.removeFirst();
                            last.append(d);
                            elapsed = std::llround(d * 1000.0) + part.days * kDayMs;
                        }
                    }
                    // Rows without a time are set 100 ms apart by their place among the stored
                    // samples: the sample with index 25 gets 2500 ms.
                    if (!elapsed) {
                        elapsed = (part.firstIndex + qint64(part.samples.size())) * 100;
                        part.untimedRows = true;
                    }
                    // The lap, the extra channels and the sample all take the placed time, which
                    // keeps them on one timeline.
                    elapsed = part.clock.place(*elapsed);
                    std::optional<int> lap;
                    if (const auto lapValue = viewDouble(cells, lapCol))
                        lap = roundToInt(*lapValue);
                    part.laps.add(*elapsed, lap);
                    if (part.collector.hasCandidates())
                        part.collector.addRowViews(std::max<qint64>(*elapsed, 0), cells);
                    ParsedImportSample s;
                    s.elapsedMs = *elapsed;
                    // Positions are in minutes of arc, with longitude positive to the west:
                    // 3119.09 becomes 51.9848 degrees, and a longitude of 59.5 becomes -0.9917.
                    s.latitude = *lat / 60.0;
                    s.longitude = -*lon / 60.0;
                    s.speedKph = viewDouble(cells, speedCol);
                    s.altitudeMetres = viewDouble(cells, heightCol);
                    if (const auto heading = viewDouble(cells, headingCol))
                        s.headingDegrees = normalizeHeading(*heading);
                    if (const auto sats = viewDouble(cells, satsCol)) {
                        if (const auto rounded = roundToInt(*sats)) {
                            // The low six bits hold the count and 0x80 marks a differential fix:
                            // 137 is 128 + 9, so nine satellites with the flag set.
                            s.satelliteCount = *rounded & 0x3F;
                            s.differential = (*rounded & 0x80) != 0;
                        }
                    }
                    if (const auto x = viewDouble(cells, longCol))
                        s.accelerationX = *x * kStandardGravity;
                    if (const auto y = viewDouble(cells, latAccCol)) {
                        const double v = *y * kStandardGravity;
                        // The lateral axis changes sign here; zero is kept apart because negating
                        // it would give -0.0.
                        s.accelerationY = v == 0.0 ? 0.0 : -v;
                    }
                    if (const auto rpm = viewDouble(cells, rpmCol))
                        s.rpm = roundToInt(*rpm);
                    s.throttlePlate = viewDouble(cells, throttleCol);
                    s.acceleratorPedal = viewDouble(cells, acceleratorCol);
                    s.brake = viewDouble(cells, brakeCol);
                    s.engineLoad = viewDouble(cells, engineLoadCol);
                    s.gear = gearFrom(viewDouble(cells, gearCol));
                    if (const auto coolant = viewDouble(cells, coolantCol))
                        s.coolant = roundToInt(*coolant);
                    part.samples.append(s);
                }
            });
            std::move(spanParts.begin(), spanParts.end(), std::back_inserter(read));
        }
        return read;
    };
    // Moves each part by the days passed before it; false where only one pass can tell them: a
    // day passed at a part's first rows, or rows without a time after others in an unseeded part.
    const auto joinDays = [&](std::vector<Rows> &parts) {
        // The last two clock readings of all parts so far, which may come from two short parts.
        QList<double> before;
        int days = 0;
        bool rowsBefore = false;
        for (Rows &part : parts) {
            if (!part.seeded) {
                // An unseeded part numbers its untimed rows from 0, which is right only when no
                // sample comes before it.
                if (rowsBefore && part.untimedRows)
                    return false;
                QList<double> clocks = before;
                clocks.append(part.firstClocks);
                // Checks just the triples that end in this part's first readings. With a, b before
                // and c, d here, these are a, b, c and b, c, d; the part itself could not see
                // them, and later triples it has counted already.
                for (qsizetype i = std::max<qsizetype>(2, before.size()); i < clocks.size(); ++i) {
                    if (passesADay(clocks[i - 2], clocks[i - 1], clocks[i]))
                        return false;
                }
            }
            rowsBefore = rowsBefore || !part.samples.isEmpty();
            // If one day passed in earlier parts, everything with a time in this part moves by
            // 86,400,000 ms together. Moving only some would separate laps or extra channels from
            // their samples.
            if (days > 0) {
                part.samples.shiftElapsed(days * kDayMs);
                part.laps.shiftElapsed(days * kDayMs);
                part.collector.shiftTimes(days * kDayMs);
                part.clock.shiftElapsed(days * kDayMs);
            }
            // Added after the shift, because the part's own days are already in its elapsed times.
            days += part.days;
            for (const double clock : part.lastClocks) {
                if (before.size() == 2)
                    before.removeFirst();
                before.append(clock);
            }
        }
        return true;
    };
    auto rowParts = readRows(m_rowParts);
    // A refusal may come after some parts were shifted, so the parts are read afresh, not joined
    // again. Only unseeded parts can be refused, which is why the second answer is not looked at.
    if (!joinDays(rowParts)) {
        rowParts = readRows(ImportRowParts::single());
        joinDays(rowParts);
    }
    QList<ImportWarning> clockWarnings;
    if (!joinClockSteps(rowParts, clockWarnings)) {
        // The fresh parts have no days of earlier parts in them, so joinDays has to run again
        // before the clock steps are joined.
        rowParts = readRows(ImportRowParts::single());
        joinDays(rowParts);
        joinClockSteps(rowParts, clockWarnings);
    }
    // Data lines may exist and still give no sample, when none of them has a readable position.
    if (std::all_of(rowParts.begin(), rowParts.end(), [](const Rows &part) { return part.samples.isEmpty(); }))
        throw ImportParseException(file.name + QStringLiteral(": no VBO data rows"));
    // The rows are not read again from here on. The line index goes before the text it was built
    // from, and both go before the samples are joined, which keeps the two from being in memory
    // together. Only file.name is used below.
    dataLines = {};
    lines = ImportLines();
    file.release();

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::vbo;
    session.warnings.append(clockWarnings);
    LapColumnCrossings laps;
    std::vector<ImportSampleColumns> samples;
    std::vector<ImportExtraChannelCollector> collectors;
    for (auto &part : rowParts) {
        // The clock is trusted as a time of day only if every part found all of its readings
        // valid.
        clockOk = clockOk && part.clockOk;
        laps.append(part.laps);
        samples.push_back(std::move(part.samples));
        collectors.push_back(std::move(part.collector));
    }
    rowParts.clear();
    // The joined channels end up in the first collector, which builds them below. There is at
    // least one, as a part with samples was just required.
    ImportExtraChannelCollector::join(collectors);
    session.samples = finalizeSamples(ImportSampleColumns::joined(samples), &session.warnings);
    // Works on the finalized samples, and only when a longitudinal or lateral column was chosen.
    if (longCol || latAccCol)
        session.samples = calibrateImportedAccelAxes(std::move(session.samples), session.warnings, false, 0.7);
    session.lapBoundariesMs = laps.boundaries();

    // Stays empty without a time column too, as f0 is then never set.
    std::optional<double> firstTimeOfDay;
    if (clockOk)
        firstTimeOfDay = f0;
    // The sources are tried in order: the UTC start from the comments, the clock in the file name,
    // then the creation stamp. The first one present is used.
    if (utcStart) {
        session.metadata.startedAt = utcStart;
    } else {
        const auto fileClock = trackAddictFileNameClock(file.name);
        // The creation line of an exported file is not used, as it may tell when the export was
        // made. Without a UTC start or a file name clock such a log has no start time.
        if (exported)
            createdStamp.reset();
        if (!fileClock) {
            if (createdStamp) {
                std::optional<QDateTime> resolved;
                if (firstTimeOfDay)
                    resolved = resolveClockReadingUtc(*createdStamp, *firstTimeOfDay);
                // Tried when the stamp and the data's clock could not be matched directly. If
                // there is no usable clock at all, the stamp is taken as it stands.
                if (!resolved && firstTimeOfDay)
                    resolved = timeOfDayNearest(*createdStamp, *firstTimeOfDay);
                session.metadata.startedAt = resolved ? *resolved : *createdStamp;
            }
        } else {
            std::optional<QDateTime> resolved;
            if (firstTimeOfDay)
                resolved = resolveClockReadingUtc(*fileClock, *firstTimeOfDay);
            if (resolved) {
                session.metadata.startedAt = resolved;
                // Both the local reading and the UTC time are known here, so their difference
                // gives the offset. The branch for the creation stamp sets none.
                session.metadata.utcOffsetMinutes = clockReadingUtcOffsetMinutes(*fileClock, *resolved);
            } else {
                // Without a time of day from the data, the reading is placed by this device's
                // clock settings and no offset is stored.
                session.metadata.startedAt = clockReadingOnThisDevice(*fileClock);
            }
        }
    }
    // Stored in whole microseconds: 34215.5 seconds becomes 34,215,500,000.
    if (firstTimeOfDay)
        session.metadata.utcTimeOfDay = std::chrono::microseconds(std::llround(*firstTimeOfDay * 1'000'000.0));
    session.metadata.sourceFiles = QStringList{file.name};
    session.extraChannels = collectors.front().build(session.warnings);
    session.channelSourceLabels = matchedColumnNames(columnNames,
                                                     engineColumnRoles({.rpm = rpmCol,
                                                                        .throttlePlate = throttleCol,
                                                                        .acceleratorPedal = acceleratorCol,
                                                                        .brake = brakeCol,
                                                                        .engineLoad = engineLoadCol,
                                                                        .gear = gearCol,
                                                                        .coolant = coolantCol}));
    return session;
}

} // namespace quintrel
