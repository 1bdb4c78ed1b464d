/*
 * Turns a log's text or raw bytes into lines, lines into cells, and cells into numbers, gears and
 * engine fields. A line reader works in one of two modes, chosen by whether it holds bytes: over
 * text it keeps a list of views, over bytes it finds and decodes a line on request. Both modes
 * count positions from the start of the whole content, so a slice's positions can be compared with
 * those of the reader it came from. A line goes through the dialect's trimming and the row
 * splitter, and the cell readers then give an empty optional where a column or value is missing.
 * Lap changes gathered from separate parts are shifted to their final times first and then
 * appended in file order.
 */
#include "quintrel_core/features/session_import/domain/import_csv.h"

#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include <QtCore/QSet>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// Hands each line's start and length to emit; "\n", "\r" and "\r\n" end a line, and a last
// line without an end counts.
template <typename Char, typename Emit>
void forEachLine(const Char *data, qsizetype n, Emit emit)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const Char c = data[i];
        if (c == Char('\n') || c == Char('\r')) {
            emit(start, i - start);
            // In "a\r\nb" the CR at 1 emits the line (0, 1) and the LF is stepped over, so the
            // next line starts at 3; without the skip the LF would end an extra empty line.
            if (c == Char('\r') && i + 1 < n && data[i + 1] == Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Text that ends in a line end adds no empty line after it, while empty lines between two line
    // ends are emitted with length 0.
    if (start < n)
        emit(start, n - start);
}

} // namespace

QList<QStringView> splitLines(QStringView text, std::optional<qsizetype> headCharLimit)
{
    // The cut may fall inside a line, so the last line returned can be a partial one. A negative
    // limit counts as 0 and gives no lines.
    if (headCharLimit && text.size() > *headCharLimit)
        text = text.first(std::max<qsizetype>(0, *headCharLimit));
    QList<QStringView> lines;
    forEachLine(text.utf16(), text.size(), [&](qsizetype start, qsizetype length) { lines.append(text.sliced(start, length)); });
    return lines;
}

// The count has to agree with how forEachLine cuts, since ImportLines uses it as its size without
// listing the lines. "a\r\nb\rc" gives 3: one LF, one lone CR, and the last line without an end.
qsizetype countImportLines(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const char *end = data + bytes.size();
    // The check of the last byte further down reads end[-1], which needs at least one byte.
    if (data == end)
        return 0;
    qsizetype lines = 0;
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))); ++p)
        ++lines;
    // A CR LF pair is counted once, by its LF.
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)))); ++p) {
        if (p + 1 == end || p[1] != '\n')
            ++lines;
    }
    if (end[-1] != '\n' && end[-1] != '\r')
        ++lines; // a last line without an end
    return lines;
}

ImportLines::ImportLines(const ImportSourceFile &file)
{
    // Empty bytes select the text mode here and in every later method. The views are cut from the
    // member copy of the text, so they stay valid as long as this reader holds it.
    if (file.bytes.isEmpty()) {
        m_text = file.text;
        m_textLines = splitLines(m_text);
        m_end = m_text.size();
        return;
    }
    m_bytes = file.bytes;
    m_utf8 = file.bytesAreUtf8;
    m_end = m_bytes.size();
    m_lineCount = countImportLines(m_bytes);
    m_checkpoints.reserve(size_t((m_lineCount >> kCheckpointShift) + 1));
    m_checkpoints.push_back(0);
}

qsizetype ImportLines::startOf(qsizetype i)
{
    if (i >= size())
        return m_end;
    // The view points into the text, so the pointer difference is a position in the whole text,
    // for a slice too.
    if (m_bytes.isEmpty())
        return m_textLines[i].data() - m_text.constData();
    // Moves the reader's position but leaves the decoded buffer alone.
    seek(i);
    return m_at;
}

namespace {

// The first line start at or after `at` (a line start itself, or inside a line), or `end`.
template <typename Char>
qsizetype nextLineStart(const Char *data, qsizetype at, qsizetype end)
{
    // Never between the two characters of a CR LF pair.
    if (at > 0 && data[at - 1] == Char('\r') && at < end && data[at] == Char('\n'))
        return at + 1;
    // A position just after a line end is already a line start and is kept, so asking again from a
    // found start does not lose a line.
    if (at > 0 && (data[at - 1] == Char('\n') || data[at - 1] == Char('\r')))
        return at;
    while (at < end && data[at] != Char('\n') && data[at] != Char('\r'))
        ++at;
    if (at < end && data[at] == Char('\r') && at + 1 < end && data[at + 1] == Char('\n'))
        ++at;
    return std::min(end, at + 1);
}

} // namespace

// Runs come back in order, each starting where the one before it ended, so no line is split or
// read twice. There can be fewer than asked for when lines are long.
std::vector<std::pair<qsizetype, qsizetype>> ImportLines::cutAtLineStarts(qsizetype begin, qsizetype end, int count) const
{
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    if (end <= begin)
        return runs;
    count = std::max(1, count);
    const qsizetype span = end - begin;
    qsizetype from = begin;
    for (int k = 1; k <= count && from < end; ++k) {
        qsizetype to = end;
        if (k < count) {
            // Targets are measured from `begin`, so the shift of one cut does not add to the next.
            // With 100 bytes, 4 runs and a line that fills 10 to 80, the first target 25 moves on
            // to 80, targets 50 and 75 are raised to 80 and give nothing, and the last run is 80
            // to 100.
            const qsizetype target = std::max(from, begin + qsizetype(double(span) * k / count));
            to = m_bytes.isEmpty() ? nextLineStart(m_text.utf16(), target, end)
                                   : nextLineStart(m_bytes.constData(), target, end);
        }
        if (to > from)
            runs.emplace_back(from, to);
        from = to;
    }
    return runs;
}

// The part shares the content through Qt's implicit sharing and has a position and decode buffer
// of its own, so reading it leaves this reader where it was.
ImportLines ImportLines::slice(qsizetype begin, qsizetype end) const
{
    ImportLines part;
    part.m_end = end;
    if (m_bytes.isEmpty()) {
        part.m_text = m_text;
        part.m_textLines = splitLines(QStringView(part.m_text).sliced(begin, end - begin));
        return part;
    }
    part.m_bytes = m_bytes;
    part.m_utf8 = m_utf8;
    part.m_lineCount = countImportLines(QByteArrayView(m_bytes).sliced(begin, end - begin));
    part.m_checkpoints.reserve(size_t((part.m_lineCount >> kCheckpointShift) + 1));
    part.m_checkpoints.push_back(begin);
    return part;
}

namespace {

template <typename Char>
qsizetype longestLineIn(const Char *data, qsizetype begin, qsizetype end)
{
    // The LF of a CR LF pair closes an empty stretch of length 0 after its CR, which cannot change
    // the maximum, so pairs need no case of their own.
    qsizetype longest = 0;
    qsizetype start = begin;
    for (qsizetype i = begin; i < end; ++i) {
        if (data[i] == Char('\n') || data[i] == Char('\r')) {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    }
    return std::max(longest, end - start);
}

} // namespace

qsizetype ImportLines::longestLine(qsizetype begin, qsizetype end) const
{
    end = std::min(end, m_end);
    if (end <= begin)
        return 0;
    if (m_bytes.isEmpty())
        return longestLineIn(m_text.utf16(), begin, end);
    // Lines are found by their LF at memchr's pace; only a stretch longer than the longest so
    // far is looked through for lone CRs.
    const char *data = m_bytes.constData();
    qsizetype longest = 0;
    qsizetype start = begin;
    while (start < end) {
        const void *lf = std::memchr(data + start, '\n', size_t(end - start));
        const qsizetype stop = lf ? static_cast<const char *>(lf) - data : end;
        // A stretch up to an LF that is no longer than the longest line cannot hold a longer one.
        // "abc\rde\n" is a stretch of 6, which the closer look splits into lines of 3 and 2; the
        // CR of a CR LF pair is left out in the same way.
        if (stop - start > longest)
            longest = std::max(longest, longestLineIn(data, start, stop));
        start = stop + 1;
    }
    return longest;
}

// Needs m_at to be a line start. The end is capped at m_end, so a last line without an end leaves
// m_next at the end of the lines.
void ImportLines::measure()
{
    const char *data = m_bytes.constData();
    const qsizetype n = m_end;
    qsizetype i = m_at;
    while (i < n && data[i] != '\n' && data[i] != '\r')
        ++i;
    m_length = i - m_at;
    if (i < n && data[i] == '\r' && i + 1 < n && data[i + 1] == '\n')
        ++i;
    m_next = std::min(n, i + 1);
}

void ImportLines::seek(qsizetype i)
{
    if (i == m_line)
        return;
    if (m_line < 0 || i < m_line) {
        const qsizetype known = std::min<qsizetype>(i >> kCheckpointShift, qsizetype(m_checkpoints.size()) - 1);
        m_line = known << kCheckpointShift;
        m_at = m_checkpoints[size_t(known)];
        measure();
    }
    constexpr qsizetype mask = (qsizetype(1) << kCheckpointShift) - 1;
    while (m_line < i) {
        m_at = m_next;
        ++m_line;
        // Only the next checkpoint not yet recorded is added, so walking again over a known
        // stretch adds no duplicates and entry k stays the start of line k * 4096.
        if ((m_line & mask) == 0 && qsizetype(m_checkpoints.size()) == (m_line >> kCheckpointShift))
            m_checkpoints.push_back(m_at);
        measure();
    }
}

QStringView ImportLines::operator[](qsizetype i)
{
    if (m_bytes.isEmpty())
        return m_textLines[i];
    seek(i);
    const QByteArrayView line(m_bytes.constData() + m_at, m_length);
    // m_at counts from the start of the whole content, so the third argument is true only for the
    // content's very first line, and not for the first line of a slice that begins later.
    decodeImportLine(line, m_utf8, m_at == 0, m_decoded);
    return m_decoded;
}

std::optional<QByteArrayView> ImportLines::rawLine(qsizetype i)
{
    if (m_bytes.isEmpty())
        return std::nullopt;
    seek(i);
    // The view points into the content itself and not into the decode buffer, so reading another
    // line does not overwrite it.
    return QByteArrayView(m_bytes.constData() + m_at, m_length);
}

namespace {

// "12,5", "-1,5e3" or "1:02,5" (a clock) with a point for its one comma; any other text stays.
void pointForDecimalComma(QString &cell)
{
    // "12,5" becomes "12.5". "1,234,5" stays because of its second comma and "1.234,5" because a
    // point is not among the accepted characters, so a thousands mark is never taken for a decimal
    // one.
    qsizetype comma = -1;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        const char16_t c = cell[i].unicode();
        if (c == u',') {
            if (comma >= 0)
                return;
            comma = i;
        } else if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'e' || c == u'E' || c == u':')) {
            return;
        }
    }
    if (comma >= 0)
        cell[comma] = u'.';
}

} // namespace

QStringView CsvDialect::trimmed(QStringView line) const
{
    // A plain trim would strip tabs as white space and move the columns. For the tab dialect "
    // \t5\t " becomes "\t5\t", which still splits into three cells: empty, "5", empty.
    if (separator != u'\t')
        return line.trimmed();
    const auto blank = [](QChar c) { return c.isSpace() && c != u'\t'; };
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin);
}

QStringList splitCsvRow(QStringView line, CsvDialect dialect)
{
    QStringList cells;
    splitCsvRow(line, cells, dialect);
    return cells;
}

// Overwrites the cells already in the list and appends only past its end. `a,"b,""c""",d` gives a,
// then b,"c", then d: the comma inside quotes is kept and each doubled quote becomes one.
void splitCsvRow(QStringView line, QStringList &cells, CsvDialect dialect)
{
    const char16_t *data = line.utf16();
    const qsizetype n = line.size();
    const char16_t separator = dialect.separator;
    const bool decimalComma = dialect.decimalComma();
    qsizetype count = 0;
    // `from`: where the rest of the line starts, whose cells a full list makes room for at once
    // (a wide row's list would otherwise grow by copies of itself).
    auto put = [&](QStringView value, qsizetype from) {
        // Trimming comes after unquoting, so white space inside the quotes at either end of a cell
        // is lost too.
        value = value.trimmed();
        if (count < cells.size()) {
            cells[count].setUnicode(value.data(), value.size());
        } else {
            if (cells.size() == cells.capacity())
                cells.reserve(count + 1 + std::count(data + from, data + n, separator));
            cells.append(value.toString());
        }
        if (decimalComma && value.contains(u','))
            pointForDecimalComma(cells[count]);
        ++count;
    };
    bool inQuotes = false;
    bool plain = true; // the current cell is a plain slice of the line
    qsizetype cellStart = 0;
    QString cell;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if (c == u'"') {
            if (plain) {
                // The first quote in a cell ends its use as a slice: the text before it is copied
                // and the rest is built up character by character, without the grouping quotes.
                cell = line.sliced(cellStart, i - cellStart).toString();
                plain = false;
            }
            if (!inQuotes) {
                inQuotes = true;
            } else if (i + 1 < n && data[i + 1] == u'"') {
                cell.append(QLatin1Char('"'));
                ++i;
            } else {
                inQuotes = false;
            }
        } else if (c == separator && !inQuotes) {
            put(plain ? line.sliced(cellStart, i - cellStart) : QStringView(cell), i + 1);
            plain = true;
            cell.clear();
            cellStart = i + 1;
        } else if (!plain) {
            cell.append(QChar(c));
        }
    }
    // The last cell has no separator after it, so it is put here: an empty line gives one empty
    // cell and "a," gives two. A quote left open takes the rest of the line as its cell.
    put(plain ? line.sliced(cellStart) : QStringView(cell), n);
    // Drops the cells left from a longer row before this one, so the list's size is this row's
    // column count.
    if (cells.size() > count)
        cells.resize(count);
}

// Checks the form by hand and copies it to ASCII before converting, because std::from_chars takes
// "inf" and "nan" and refuses a leading plus, which is therefore not copied.
std::optional<double> parseImportNumber(QStringView text)
{
    text = text.trimmed();
    const qsizetype n = text.size();
    // At most one character is written for each one read, so 64 characters fit the buffer.
    if (n == 0 || n > 64)
        return std::nullopt;
    char buffer[65];
    qsizetype i = 0;
    qsizetype len = 0;
    // Reads past the end give a null character, which matches no test below, so the scans stop
    // without bounds checks of their own.
    auto at = [&](qsizetype k) -> char16_t { return k < n ? text[k].unicode() : u'\0'; };
    if (at(i) == u'+') {
        ++i;
    } else if (at(i) == u'-') {
        buffer[len++] = '-';
        ++i;
    }
    qsizetype digits = 0;
    while (at(i) >= u'0' && at(i) <= u'9') {
        buffer[len++] = static_cast<char>(at(i++));
        ++digits;
    }
    if (at(i) == u'.') {
        buffer[len++] = '.';
        ++i;
        while (at(i) >= u'0' && at(i) <= u'9') {
            buffer[len++] = static_cast<char>(at(i++));
            ++digits;
        }
    }
    // Digits on either side of the point will do: ".5" and "5." pass, while "." or a lone sign
    // does not.
    if (digits == 0)
        return std::nullopt;
    if (at(i) == u'e' || at(i) == u'E') {
        buffer[len++] = 'e';
        ++i;
        if (at(i) == u'+' || at(i) == u'-')
            buffer[len++] = static_cast<char>(at(i++));
        qsizetype expDigits = 0;
        while (at(i) >= u'0' && at(i) <= u'9') {
            buffer[len++] = static_cast<char>(at(i++));
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    // Anything left over refuses the whole cell, so "12 km" is not read as 12.
    if (i != n)
        return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(buffer, buffer + len, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow is not a reading; underflow is zero.
        return std::nullopt;
    }
    if (result.ec != std::errc() || result.ptr != buffer + len || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A row shorter than its header is ordinary input here: an index past its end gives none, as a
// missing column does.
std::optional<double> cellDouble(const QStringList &cells, std::optional<int> index)
{
    if (!index || *index < 0 || *index >= cells.size())
        return std::nullopt;
    return parseImportNumber(cells[*index]);
}

std::optional<QString> cellString(const QStringList &cells, std::optional<int> index)
{
    if (!index || *index < 0 || *index >= cells.size())
        return std::nullopt;
    QString trimmed = cells[*index].trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<int> roundToInt(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The range is checked after rounding and before the cast, as casting a double outside the int
    // range is undefined. 2147483647.4 rounds into the range, 2147483647.5 rounds just out of it
    // and gives none.
    const double rounded = std::round(value);
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(rounded);
}

std::optional<int> roundedCell(const QStringList &cells, std::optional<int> index)
{
    const auto value = cellDouble(cells, index);
    return value ? roundToInt(*value) : std::nullopt;
}

std::optional<int> gearFrom(std::optional<double> value)
{
    // Compared before rounding, so 0.9 gives none and does not become gear 1, while 1.4 gives 1.
    // The negated form also turns away NaN.
    if (!value || !(*value >= 1.0))
        return std::nullopt;
    return roundToInt(*value);
}

ChannelSourceLabels matchedColumnNames(const QStringList &header, const ColumnRoles &roles)
{
    ChannelSourceLabels labels;
    // Labels follow the order of `roles`, and a role without a usable name leaves no gap or
    // placeholder.
    for (const auto &[role, index] : roles) {
        if (!index || *index < 0 || *index >= header.size())
            continue;
        const QString name = header[*index].trimmed();
        if (!name.isEmpty())
            labels.append({role, name});
    }
    return labels;
}

// Every engine field is assigned, also when its cell is missing, so a sample reused across rows
// keeps nothing of the row before.
void readEngineCells(const QStringList &cells, const EngineColumns &columns, ParsedImportSample &sample)
{
    sample.rpm = roundedCell(cells, columns.rpm);
    sample.throttlePlate = cellDouble(cells, columns.throttlePlate);
    sample.acceleratorPedal = cellDouble(cells, columns.acceleratorPedal);
    sample.brake = cellDouble(cells, columns.brake);
    sample.engineLoad = cellDouble(cells, columns.engineLoad);
    sample.gear = gearFrom(cellDouble(cells, columns.gear));
    sample.coolant = roundedCell(cells, columns.coolant);
}

ColumnRoles engineColumnRoles(const EngineColumns &columns)
{
    return {{QStringLiteral("rpm"), columns.rpm},
            {QStringLiteral("throttle_plate"), columns.throttlePlate},
            {QStringLiteral("accelerator_pedal"), columns.acceleratorPedal},
            {QStringLiteral("brake"), columns.brake},
            {QStringLiteral("engine_load"), columns.engineLoad},
            {QStringLiteral("gear"), columns.gear},
            {QStringLiteral("coolant"), columns.coolant}};
}

QList<qint64> lapBoundariesFromColumnForTesting(const QList<LapRecord> &records)
{
    // Rows without a lap number do not count as a change: laps none, 1, 1, 2, none, 2, 3 at 0,
    // 100, up to 600 ms give boundaries at 300 and 600.
    LapColumnCrossings crossings;
    for (const auto &record : records)
        crossings.add(record.elapsedMs, record.lap);
    return crossings.boundaries();
}

// Both sides must already carry their final elapsed times, as the times are copied unchanged; call
// shiftElapsed on the later part before this.
void LapColumnCrossings::append(const LapColumnCrossings &later)
{
    if (!later.m_first)
        return;
    if (!m_first)
        m_first = later.m_first;
    // A part cannot see a change that falls on its own first numbered row. If this one ends on lap
    // 3 and the later one starts with lap 4 at 61000 ms, the crossing {61000, 3, 4} is added here,
    // ahead of the later part's own to keep file order.
    if (m_previous && later.m_first->second != *m_previous)
        m_crossings.append({later.m_first->first, *m_previous, later.m_first->second});
    m_crossings.append(later.m_crossings);
    m_previous = later.m_previous;
}

void LapColumnCrossings::shiftElapsed(qint64 ms)
{
    // The first row moves too, since append takes the time of a crossing between two parts from
    // it.
    if (m_first)
        m_first->first += ms;
    for (Crossing &crossing : m_crossings)
        crossing.elapsedMs += ms;
}

QList<qint64> LapColumnCrossings::boundaries() const
{
    QList<qint64> boundaries;
    boundaries.reserve(m_crossings.size());
    for (const auto &crossing : m_crossings)
        boundaries.append(crossing.elapsedMs);
    return boundaries;
}

std::optional<double> MedianCounter::median() const
{
    if (m_total == 0)
        return std::nullopt;
    // The values at sorted positions (n - 1) / 2 and n / 2.
    const qsizetype low = (m_total - 1) / 2;
    const qsizetype high = m_total / 2;
    std::optional<double> lowValue;
    qsizetype seen = 0;
    // The map runs in ascending order, so `seen` is the number of readings up to this value. With
    // 1 twice, 5 and 9, the positions are 1 and 2: value 1 covers the first, 5 the second, and the
    // median is 3.
    for (const auto &[value, count] : m_counts) {
        seen += count;
        if (!lowValue && seen > low)
            lowValue = value;
        if (seen > high)
            return low == high ? value : (*lowValue + value) / 2.0;
    }
    return lowValue;
}

// Returns normally when the log fits and throws when it does not. The sums are made in double, so
// large row counts cannot overflow an integer product.
void refuseWhenSessionCannotFit(const QString &fileName, qsizetype fileBytes, qsizetype rows, int fieldColumns,
                                int extraChannels)
{
    constexpr double kAllowance = 100e6;
    // While the log is read: its bytes, each row's time and fields in columns, and each extra
    // channel's time and reading. That must fit the file's own budget.
    const double reading = double(fileBytes) + double(rows) * (8.0 + 8.0 * fieldColumns + 16.0 * extraChannels);
    // What the import then holds of each row up to the write: its sample, and the written
    // table's time and field columns beside it.
    const double held = double(rows) * (double(sizeof(ParsedImportSample)) + 24.0 + 8.0 * fieldColumns);
    // The held rows come on top of the file's budget, as a narrow log's outgrow its text many
    // times; but all of it together never past the budget of the largest text an import reads.
    constexpr double kCeiling = 4.0 * double(SessionImportParserRegistry::kMaxTextChars) + kAllowance;
    // The first test holds reading to the file's own budget: 10 MB with 2 million rows of 10
    // fields needs 10 + 2 * 88 = 186 MB against 140 MB and is refused. The second limits reading
    // and held rows together, whatever the file's size.
    if (reading > 4.0 * double(fileBytes) + kAllowance || reading + held > kCeiling)
        throw ImportTooLargeError(fileName, QStringLiteral("log has too many rows to import"));
}

int presentColumns(std::initializer_list<std::optional<int>> columns)
{
    // One column can serve several roles but is stored in the set once: columns 3, none, 3 and 5
    // count as 2.
    QSet<int> present;
    for (const auto &column : columns) {
        if (column)
            present.insert(*column);
    }
    return int(present.size());
}

} // namespace quintrel
