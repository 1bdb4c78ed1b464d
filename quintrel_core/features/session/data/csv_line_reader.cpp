/*
 * Turns CSV bytes, from memory or a file, into calls on a row sink. The line terminators are
 * counted first, because the sink is told how many rows to expect along with the header and
 * because a torn last line is recognised by its position. The bytes then go through
 * CsvLineReader::add in one or more pieces and close() delivers an unfinished last line; both end
 * in emitLine, which hands the sink either cut cells or raw line bytes. Cell values are parsed on
 * request, with a fast path for plain digits and a general parser for everything else. Errors
 * raised while decoding carry a line number, and the file entry point adds the path.
 */
#include "quintrel_core/features/session/data/csv_line_reader.h"

#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QFile>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quintrel {

namespace {

// Indexed by the number of fraction digits. Powers of ten up to 1e22 are exact in a double, which
// the division in parseCsvDecimal relies on.
constexpr std::array<double, 16> kPowersOfTen{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

SampleFileDecodeError::SampleFileDecodeError(const QString &path, qint64 line, const QString &reason)
    : std::runtime_error(((path.isEmpty() ? QStringLiteral("Sample data") : path) + QStringLiteral(" line ")
                          + QString::number(line) + QStringLiteral(": ") + reason)
                             .toStdString()),
      path_(path), line_(line), reason_(reason)
{
}

// Accepts surrounding blanks, one sign and a 0x prefix, so " -0x10 " gives -16. The whole
// remaining text must be consumed, otherwise the result is nullopt.
std::optional<qint64> parseGeneralInteger(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The length test leaves a bare "0x" in base 10, where parsing stops at the x and the text is
    // rejected.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // The magnitude is parsed unsigned because the lowest qint64 has a magnitude one above the
    // highest, which a signed parse after removing the sign could not hold.
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr auto limit = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > limit + 1)
            return std::nullopt;
        // The minimum is returned directly: casting limit + 1 to qint64 and negating it would
        // overflow.
        return magnitude == limit + 1 ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    }
    if (magnitude > limit)
        return std::nullopt;
    return static_cast<qint64>(magnitude);
}

std::optional<double> parseGeneralDouble(std::string_view text)
{
    text = trimmed(text);
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity" || text == "+Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    // std::from_chars accepts a leading minus but no leading plus, so the plus has to go first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    for (char c : text) {
        if (!(isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return std::nullopt; // no hex floats, no "inf" or "nan" spellings
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked before the error code because from_chars also sets end past the number when it is
    // out of range, so "1e400x" is rejected here.
    if (end != text.data() + text.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, like the platform's own parse.
        const bool negative = text.front() == '-';
        const auto e = text.find_first_of("eE");
        const bool bigExponent = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] != '-';
        if (bigExponent)
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

// Fast path for an optional minus and 1 to 18 digits; blanks, a plus, hex or 19 digits go to
// parseGeneralInteger, which starts again from the full text.
std::optional<qint64> parseCsvInteger(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const char *p = text.data();
    const char *end = p + text.size();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    const auto digits = end - p;
    // Eighteen digits reach at most 999999999999999999, well below the qint64 limit, so the loop
    // needs no overflow check.
    if (digits >= 1 && digits <= 18) {
        qint64 value = 0;
        const char *q = p;
        for (; q < end && isDigit(*q); ++q)
            value = value * 10 + (*q - '0');
        if (q == end)
            return negative ? -value : value;
    }
    return parseGeneralInteger(text);
}

// Reads the digits as one integer and divides by a power of ten: "12.50" becomes 1250 / 100 =
// 12.5. Exponents, blanks, a leading point and more than 15 digits are left to parseGeneralDouble.
std::optional<double> parseCsvDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const char *p = text.data();
    const char *end = p + text.size();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    qint64 mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool seenPoint = false;
    bool fast = p < end && isDigit(*p);
    for (const char *q = p; fast && q < end; ++q) {
        const char c = *q;
        if (isDigit(c)) {
            // Fifteen digits stay below 2^53, so the mantissa converts to double without rounding.
            // Leading zeros count towards the limit too.
            if (++digits > 15) {
                fast = false;
                break;
            }
            mantissa = mantissa * 10 + (c - '0');
            if (seenPoint)
                ++fractionDigits;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            fast = false;
        }
    }
    // A trailing point as in "5." takes the general path. The text starts with a digit here, so
    // fractionDigits is at most 14 and stays inside the table.
    if (fast && !(seenPoint && fractionDigits == 0)) {
        // Both operands are exact, so the quotient is the correctly rounded value.
        const double value = static_cast<double>(mantissa) / kPowersOfTen[static_cast<std::size_t>(fractionDigits)];
        return negative ? -value : value;
    }
    return parseGeneralDouble(text);
}

CsvCells::CsvCells() : starts_(64), ends_(64) {}

// Records offsets into the caller's buffer and copies no bytes, so the cells are usable only while
// that buffer is unchanged. Every comma separates, quotes have no special meaning: "a,,b" gives
// three cells, and an empty line gives one empty cell. The arrays keep their size between lines,
// so they grow only for a line with more cells than before.
void CsvCells::split(const char *buffer, qsizetype start, qsizetype end, bool terminated, qint64 lineNumber)
{
    buffer_ = buffer;
    terminated_ = terminated;
    lineNumber_ = lineNumber;
    // Cell starts and ends; commas are found eight bytes at a time.
    qsizetype capacity = static_cast<qsizetype>(starts_.size());
    int n = 0;
    starts_[0] = static_cast<qint32>(start);
    const auto cellBreak = [&](qsizetype comma) {
        ends_[static_cast<std::size_t>(n)] = static_cast<qint32>(comma);
        // Growing as soon as n reaches the capacity keeps slot n valid for the start written below
        // and for the final end after the loops.
        if (++n == capacity) {
            capacity *= 2;
            starts_.resize(static_cast<std::size_t>(capacity));
            ends_.resize(static_cast<std::size_t>(capacity));
        }
        starts_[static_cast<std::size_t>(n)] = static_cast<qint32>(comma + 1);
    };
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    constexpr std::uint64_t kCommas = kOnes * static_cast<unsigned char>(',');
    qsizetype i = start;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, buffer + i, 8);
        // XOR with a word full of commas turns each comma into a zero byte, so the search becomes
        // one for zero bytes.
        const std::uint64_t x = word ^ kCommas;
        // Exact per-byte zero test (no false hits from borrows).
        std::uint64_t hits = ~(((x & ~kHighs) + ~kHighs) | x | ~kHighs);
        while (hits) {
            // Each hit is the top bit of its byte. In "ab,cd,ef" the hits are bits 23 and 47, and
            // dividing by 8 gives offsets 2 and 5. Taking the lowest bit first yields the commas
            // in text order, which holds on little-endian machines.
            const int bit = __builtin_ctzll(hits);
            cellBreak(i + bit / 8);
            hits &= hits - 1;
        }
    }
    // Handles the last seven bytes or fewer, since an eight-byte load there would read past end.
    for (; i < end; ++i) {
        if (buffer[i] == ',')
            cellBreak(i);
    }
    ends_[static_cast<std::size_t>(n)] = static_cast<qint32>(end);
    ++n;
    count_ = n;
}

std::optional<qint64> CsvCells::integer(int index) const { return parseCsvInteger(cell(index)); }
std::optional<double> CsvCells::decimal(int index) const { return parseCsvDecimal(cell(index)); }

std::optional<bool> CsvCells::boolean(int index) const
{
    const auto c = cell(index);
    if (c == "true")
        return true;
    if (c == "false")
        return false;
    return std::nullopt;
}

// The string owns a copy of its characters, so it may outlive the line buffer.
QString CsvCells::text(int index) const
{
    const auto c = cell(index);
    return QString::fromUtf8(c.data(), static_cast<qsizetype>(c.size()));
}

void throwUtcMicrosOutOfRange(qint64 micros, qint64 lineNumber)
{
    throw SampleFileDecodeError(QString(), lineNumber,
                                QStringLiteral("UTC timestamp %1 us is outside the date range").arg(micros));
}

// Both bounds are inclusive; a value in range comes back unchanged, so the call can wrap an
// expression.
qint64 checkedLocalMicros(qint64 micros, qint64 lineNumber)
{
    if (micros < -kMaxDateMicros || micros > kMaxDateMicros)
        throw SampleFileDecodeError(QString(), lineNumber,
                                    QStringLiteral("local timestamp %1 us is outside the date range").arg(micros));
    return micros;
}

qint64 CsvCells::checkedMicros(qint64 micros) const { return checkedUtcMicros(micros, lineNumber_); }

// The qualifier is needed because the member name hides the free function of the same name.
qint64 CsvCells::checkedLocalMicros(qint64 micros) const { return quintrel::checkedLocalMicros(micros, lineNumber_); }

// Counts LF, CR and CR LF as one terminator each, in agreement with how CsvLineReader::add cuts
// lines. previousByte is the last byte of the preceding chunk, or 0 at the start.
qint64 csvTerminatorCount(const char *data, qsizetype size, char previousByte)
{
    if (size <= 0)
        return 0;
    // Every LF and every CR, less the LFs that close a CR LF pair.
    const char *end = data + size;
    qint64 count = 0;
    // Once p reaches end, memchr gets a length of zero and returns null, which ends the loop.
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
         ++p)
        ++count;
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(end - p))));
         ++p) {
        if (p + 1 < end && p[1] == '\n')
            continue; // the pair counts once, through its LF
        ++count;
    }
    // A pair split across chunks was already counted through its CR: "a\r" gives 1, then "\nb"
    // gives 1 - 1 = 0.
    if (data[0] == '\n' && previousByte == '\r')
        --count;
    return count;
}

CsvLineReader::CsvLineReader(CsvRowSink &sink, qint64 expectedLines, bool dropLastLine)
    : sink_(sink), expectedLines_(expectedLines), dropLastLine_(dropLastLine), carry_(256)
{
}

void CsvLineReader::appendToCarry(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    const qsizetype needed = carryLength_ + size;
    // Doubling the needed size keeps a long line that arrives in many pieces from being
    // reallocated for each one.
    if (needed > static_cast<qsizetype>(carry_.size()))
        carry_.resize(static_cast<std::size_t>(needed * 2));
    std::memcpy(carry_.data() + carryLength_, data, static_cast<std::size_t>(size));
    carryLength_ = needed;
}

// Lines complete within one piece are emitted straight from data without a copy. Only a line cut
// by the end of a piece goes through carry_, to be finished by a later call or by close().
void CsvLineReader::add(const char *data, qsizetype size)
{
    qsizetype start = 0;
    // The CR that ended the previous piece already emitted its line, so an LF at the front here is
    // its second half and must not produce an empty line.
    if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        if (size > 0 && data[0] == '\n')
            start = 1;
    }
    const auto lineEnd = [&](qsizetype i) {
        if (carryLength_ > 0) {
            appendToCarry(data + start, i - start);
            emitLine(carry_.data(), 0, carryLength_, true);
            carryLength_ = 0;
        } else {
            emitLine(data, start, i, true);
        }
    };
    const bool hasCarriageReturn = size > start && std::memchr(data + start, '\r', static_cast<std::size_t>(size - start));
    if (!hasCarriageReturn) {
        // LF only: let memchr find the line ends.
        const char *end = data + size;
        // lineEnd reads start by reference, so start must move past the terminator only after the
        // call.
        for (const char *p = data + start;
             (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));) {
            const qsizetype i = p - data;
            lineEnd(i);
            start = i + 1;
            p = data + start;
        }
    } else {
        qsizetype i = start;
        while (i < size) {
            const char c = data[i];
            if (c != '\n' && c != '\r') {
                ++i;
                continue;
            }
            lineEnd(i);
            if (c == '\r') {
                if (i + 1 < size && data[i + 1] == '\n')
                    ++i;
                else if (i + 1 == size)
                    pendingCarriageReturn_ = true;
            }
            start = ++i;
        }
    }
    appendToCarry(data + start, size - start);
}

// Call once after the last add. Input that ends in a terminator leaves the carry empty, so no
// extra empty line appears.
void CsvLineReader::close()
{
    if (carryLength_ > 0) {
        emitLine(carry_.data(), 0, carryLength_, false);
        carryLength_ = 0;
    }
}

void CsvLineReader::emitLine(const char *buffer, qsizetype start, qsizetype end, bool terminated)
{
    // The dropped line is found by position, so expectedLines_ has to match the real count: with 3
    // expected, the line arriving when linesEmitted_ is 2 is skipped. If the header is the sole
    // line, it is skipped as well.
    if (dropLastLine_ && linesEmitted_ + 1 == expectedLines_) {
        ++linesEmitted_;
        return;
    }
    ++linesEmitted_;
    if (headerSeen_ && rawRows_) {
        sink_.rowBytes(buffer + start, buffer + end, terminated, linesEmitted_);
        return;
    }
    if (headerSeen_) {
        cells_.split(buffer, start, end, terminated, linesEmitted_);
        sink_.row(cells_);
        return;
    }
    headerSeen_ = true;
    const QString text = QString::fromUtf8(buffer + start, end - start);
    // The row count still includes a last line that will be dropped: "h\n1\n2" announces 2 rows
    // but delivers 1 when dropping is on.
    sink_.header(text.split(QLatin1Char(',')), expectedLines_ - 1);
    // Asked once, after the sink has seen the header, and the answer holds for all following rows.
    rawRows_ = sink_.cutsOwnCells();
}

namespace {

qint64 expectedLineCount(qint64 terminators, qsizetype totalSize, char lastByte)
{
    // An unterminated tail counts as a line: "a\nb" gives 2, "a\n" gives 1 and empty input 0.
    return terminators + ((totalSize > 0 && lastByte != '\r' && lastByte != '\n') ? 1 : 0);
}

} // namespace

void decodeCsvBytesInto(const QByteArray &bytes, CsvRowSink &sink, bool dropTornLastLine)
{
    const qint64 terminators = csvTerminatorCount(bytes.constData(), bytes.size(), 0);
    const char last = bytes.isEmpty() ? 0 : bytes.back();
    const qint64 expected = expectedLineCount(terminators, bytes.size(), last);
    // A last byte of CR also marks the line as torn, as it may be the first half of a CR LF pair.
    CsvLineReader reader(sink, expected, dropTornLastLine && !bytes.isEmpty() && last != '\n');
    reader.add(bytes);
    reader.close();
}

namespace {

void openForReading(QFile &file, const QString &path)
{
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()).toStdString());
}

qint64 readChecked(QFile &file, const QString &path, char *data, qint64 size)
{
    const qint64 n = file.read(data, size);
    if (n < 0)
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return n;
}

// Reads to the end, also when the file grew after its size was taken.
// Large files are read in ranges on several threads, which also spreads the cost of faulting
// in the fresh buffer; false when a range came back short (the file changed meanwhile).
bool readRangesInParallel(QFile &file, char *data, qint64 size)
{
    constexpr qint64 kMinimumRangeBytes = 1024 * 1024;
    const int count = parallelPartCount(size, kMinimumRangeBytes);
    if (count < 2)
        return false;
    const int fd = file.handle();
    if (fd < 0)
        return false;
    // One char per part, not vector<bool>, whose packed bits would make threads writing
    // neighbouring flags race.
    std::vector<char> complete(static_cast<std::size_t>(count), 0);
    // Rounding up makes the ranges cover the whole size: 10 bytes in 4 parts give a step of 3 and
    // ranges 0-3, 3-6, 6-9 and 9-10. A range starting at or past the end is empty and counts as
    // complete.
    const qint64 step = size / count + 1;
    runParallelParts(count, [&](int i) {
        qint64 at = i * step;
        const qint64 end = std::min(size, at + step);
        while (at < end) {
            // pread takes its own offset and leaves the shared file position alone, so the threads
            // do not disturb each other.
            const ssize_t n = ::pread(fd, data + at, static_cast<std::size_t>(end - at), at);
            // An interrupted call is retried; end of file or another error leaves this part's flag
            // at 0.
            if (n <= 0 && !(n < 0 && errno == EINTR))
                return;
            at += n > 0 ? n : 0;
        }
        complete[static_cast<std::size_t>(i)] = 1;
    });
    return std::all_of(complete.begin(), complete.end(), [](char c) { return c != 0; });
}

QByteArray readToEnd(QFile &file, const QString &path)
{
    const qint64 size = std::max<qint64>(file.size(), 0);
    // The spare byte lets the read that detects the end of an unchanged file happen without
    // enlarging the buffer.
    QByteArray bytes(size + 1, Qt::Uninitialized);
    qsizetype length = 0;
    // The parallel reads did not move the file position, hence the seek. If either step fails,
    // everything is read again from the start over the same buffer.
    if (readRangesInParallel(file, bytes.data(), size) && file.seek(size))
        length = static_cast<qsizetype>(size); // then read on for anything appended since
    else if (!file.seek(0))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
    for (;;) {
        // A read of zero bytes would return 0 and look like the end of the file, so there must be
        // room before each read.
        if (length == bytes.size())
            bytes.resize(bytes.size() + kCsvFileChunkBytes);
        const qint64 n = readChecked(file, path, bytes.data() + length, bytes.size() - length);
        if (n == 0)
            break;
        length += static_cast<qsizetype>(n);
    }
    bytes.truncate(length);
    return bytes;
}

// Two chunked passes (counting, then reading) keep memory flat for very large files.
void decodeCsvFileInChunks(QFile &file, const QString &path, CsvRowSink &sink, bool dropTornLastLine)
{
    QByteArray chunk(kCsvFileChunkBytes, Qt::Uninitialized);
    qint64 terminators = 0;
    qint64 total = 0;
    char last = 0;
    for (qint64 n; (n = readChecked(file, path, chunk.data(), chunk.size())) > 0;) {
        // last still holds the final byte of the previous chunk here, which is how a split CR LF
        // is counted once; it is updated only afterwards.
        terminators += csvTerminatorCount(chunk.constData(), n, last);
        last = chunk[n - 1];
        total += n;
    }
    const qint64 expected = expectedLineCount(terminators, total, last);
    CsvLineReader reader(sink, expected, dropTornLastLine && total > 0 && last != '\n');
    if (!file.seek(0))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
    for (qint64 n; (n = readChecked(file, path, chunk.data(), chunk.size())) > 0;)
        reader.add(chunk.constData(), n);
    reader.close();
}

} // namespace

QByteArray readCsvFile(const QString &path)
{
    QFile file(path);
    openForReading(file, path);
    return readToEnd(file, path);
}

// Files larger than wholeFileBytes are streamed in chunks and read twice; those up to and
// including that size are loaded whole.
void decodeCsvFileInto(const QString &path, CsvRowSink &sink, bool dropTornLastLine, qint64 wholeFileBytes)
{
    QFile file(path);
    openForReading(file, path);
    try {
        if (file.size() > wholeFileBytes)
            decodeCsvFileInChunks(file, path, sink, dropTornLastLine);
        else
            decodeCsvBytesInto(readToEnd(file, path), sink, dropTornLastLine);
    } catch (const SampleFileDecodeError &error) {
        // Decode errors thrown below have an empty path, so it is added here. Open and read
        // failures are plain runtime_errors that already name the file and pass through.
        throw error.withPath(path);
    }
}

} // namespace quintrel
