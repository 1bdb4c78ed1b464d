#include "quintrel_core/features/session/data/csv_row_parts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quintrel {

std::optional<CsvRowParts> splitCsvRows(const QByteArray &bytes, qsizetype minimumPartBytes)
{
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    const int count = parallelPartCount(bytes.size(), minimumPartBytes);
    if (count < 2)
        return std::nullopt;
    const void *headerEnd = std::memchr(begin, '\n', static_cast<std::size_t>(bytes.size()));
    if (!headerEnd || std::memchr(begin, '\r', static_cast<std::size_t>(static_cast<const char *>(headerEnd) - begin)))
        return std::nullopt;
    CsvRowParts rows;
    const char *first = static_cast<const char *>(headerEnd) + 1;
    rows.header = QString::fromUtf8(begin, static_cast<const char *>(headerEnd) - begin).split(QLatin1Char(','));
    const qsizetype step = (end - first) / count + 1;
    for (const char *p = first; p < end;) {
        const char *cut = p + std::min<qsizetype>(step, end - p);
        if (cut < end) {
            const void *lineEnd = std::memchr(cut, '\n', static_cast<std::size_t>(end - cut));
            cut = lineEnd ? static_cast<const char *>(lineEnd) + 1 : end;
        }
        rows.parts.push_back({p, cut});
        p = cut;
    }
    return rows;
}

namespace {

// A part of a file read in parts: small enough that its bytes are still in the core's cache
// when they are decoded, and that a thread slowed by the machine holds up little of the rest.
constexpr qint64 kFilePartBytes = 256 * 1024;
// Bytes read past a part for the line that runs over its end; more follow when it is longer.
constexpr qsizetype kPartOverrun = 4096;
// Bytes read for the header line.
constexpr qsizetype kHeaderBytes = 64 * 1024;

// pread until count bytes or the end of the file; -1 on an error.
qsizetype readAt(int fd, char *data, qsizetype count, qint64 offset)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, data + done, static_cast<std::size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

std::optional<CsvFileParts> planCsvFileParts(QFile &file)
{
    CsvFileParts parts;
    parts.size = file.size();
    if (parts.size > kCsvWholeFileBytes || parallelPartCount(parts.size, kCsvMinimumPartBytes) < 2)
        return std::nullopt;
    const int fd = file.handle();
    if (fd < 0)
        return std::nullopt;
    std::vector<char> head(static_cast<std::size_t>(std::min<qint64>(parts.size, kHeaderBytes)));
    const qsizetype n = readAt(fd, head.data(), static_cast<qsizetype>(head.size()), 0);
    if (n <= 0)
        return std::nullopt;
    const void *headerEnd = std::memchr(head.data(), '\n', static_cast<std::size_t>(n));
    if (!headerEnd)
        return std::nullopt;
    const auto headerLength = static_cast<const char *>(headerEnd) - head.data();
    if (std::memchr(head.data(), '\r', static_cast<std::size_t>(headerLength)))
        return std::nullopt;
    parts.header = QString::fromUtf8(head.data(), headerLength).split(QLatin1Char(','));
    parts.rowsBegin = headerLength + 1;
    const qint64 rows = parts.size - parts.rowsBegin;
    parts.count = static_cast<int>(std::max<qint64>(parallelPartCount(rows, kCsvMinimumPartBytes), rows / kFilePartBytes));
    if (parts.count < 2)
        return std::nullopt;
    return parts;
}

bool CsvFilePartBytes::readMore(int fd, qint64 offset, qsizetype upTo, bool &ended)
{
    if (upTo > capacity_) {
        std::unique_ptr<char[]> grown(new char[static_cast<std::size_t>(upTo)]);
        if (length_ > 0)
            std::memcpy(grown.get(), buffer_.get(), static_cast<std::size_t>(length_));
        buffer_ = std::move(grown);
        capacity_ = upTo;
    }
    const qsizetype n = readAt(fd, buffer_.get() + length_, upTo - length_, offset + length_);
    if (n < 0)
        return false;
    length_ += n;
    ended = length_ < upTo;
    return true;
}

bool CsvFilePartBytes::read(int fd, const CsvFileParts &parts, int part)
{
    // The part's range, from the byte before it: a line starts at its first byte when that one
    // ends a line. The last part reads on to the end, also when the file grew meanwhile.
    const qint64 rows = parts.size - parts.rowsBegin;
    const qint64 from = parts.rowsBegin + rows * part / parts.count - 1;
    const qint64 to = parts.rowsBegin + rows * (part + 1) / parts.count;
    const auto limit = static_cast<qsizetype>(to - from);
    bool ended = false;
    if (!readMore(fd, from, limit + kPartOverrun, ended) || length_ < limit)
        return false;
    // Its lines run on to the LF that ends the one holding its last byte; the last part's to
    // the end of the file.
    const bool last = part + 1 == parts.count;
    while (last && !ended) {
        if (!readMore(fd, from, length_ * 2, ended))
            return false;
    }
    const qsizetype starts = last ? length_ : limit;
    qsizetype searched = starts - 1;
    for (;;) {
        const char *data = buffer_.get();
        if (const void *lineEnd = std::memchr(data + searched, '\n', static_cast<std::size_t>(length_ - searched))) {
            end_ = static_cast<const char *>(lineEnd);
            break;
        }
        if (ended) {
            end_ = data + length_;
            break;
        }
        searched = length_;
        if (!readMore(fd, from, length_ * 2, ended))
            return false;
    }
    const char *data = buffer_.get();
    qsizetype first = 1;
    if (data[0] != '\n') {
        const void *lineEnd = std::memchr(data + 1, '\n', static_cast<std::size_t>(starts - 1));
        first = lineEnd ? static_cast<const char *>(lineEnd) - data + 1 : starts;
    }
    begin_ = first < starts ? std::min(data + first, end_) : end_; // none when no line starts in the part
    return true;
}

bool checkCsvRowPartOutcomes(const std::vector<CsvRowPartOutcome> &outcomes)
{
    if (std::any_of(outcomes.begin(), outcomes.end(), [](const CsvRowPartOutcome &o) { return o.carriageReturn; }))
        return false;
    qint64 before = 1; // the header
    for (const CsvRowPartOutcome &outcome : outcomes) {
        if (outcome.error)
            throw SampleFileDecodeError(outcome.error->path(), before + outcome.error->line(), outcome.error->reason());
        before += outcome.lines;
    }
    return true;
}

} // namespace quintrel
