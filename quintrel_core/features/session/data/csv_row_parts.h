#pragma once

#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// The rows of a CSV file held in memory, cut at line ends into parts of about equal size so
// that each part decodes on its own thread.
struct CsvRowParts {
    struct Part {
        const char *begin;
        const char *end;
    };
    QStringList header;
    std::vector<Part> parts;
};

// Parts of at least minimumPartBytes, one per pool thread at most; none for bytes too few to
// be worth splitting.
std::optional<CsvRowParts> splitCsvRows(const QByteArray &bytes, qsizetype minimumPartBytes);

// Decodes every part with its own decoder on the worker pool: decoders[i].reserve(rows), an
// estimate, then decoders[i].add(begin, end, lineNumber) for each line of part i, numbered as
// CsvLineReader numbers them. A decode error of any part is rethrown naming the line of the
// file: the first one in the file. False, the decoders spoilt, when the rows hold a CR line
// end: only CsvLineReader cuts those.
// One part's decode: its lines counted, and a decode error kept for the caller to number.
struct CsvRowPartOutcome {
    qint64 lines = 0;
    std::optional<SampleFileDecodeError> error;
    bool carriageReturn = false;
};

template <typename Decoder>
CsvRowPartOutcome decodeCsvRowPart(Decoder &decoder, const char *p, const char *end)
{
    CsvRowPartOutcome outcome;
    if (std::memchr(p, '\r', static_cast<std::size_t>(end - p))) {
        outcome.carriageReturn = true;
        return outcome;
    }
    const void *firstEnd = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const auto firstLength = (firstEnd ? static_cast<const char *>(firstEnd) : end) - p + 1;
    decoder.reserve((end - p) / firstLength + (end - p) / firstLength / 8 + 16);
    try {
        while (p < end) {
            const void *found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const char *lineEnd = found ? static_cast<const char *>(found) : end;
            decoder.add(p, lineEnd, ++outcome.lines);
            p = lineEnd + 1;
        }
    } catch (const SampleFileDecodeError &error) {
        outcome.error = error;
    }
    return outcome;
}

// False when a part held a CR; else throws the file's first decode error, numbered in the file.
bool checkCsvRowPartOutcomes(const std::vector<CsvRowPartOutcome> &outcomes);

template <typename Decoder>
bool decodeCsvRowParts(const CsvRowParts &rows, std::vector<Decoder> &decoders)
{
    const auto count = static_cast<int>(rows.parts.size());
    std::vector<CsvRowPartOutcome> outcomes(rows.parts.size());
    runParallelParts(count, [&](int i) {
        const auto index = static_cast<std::size_t>(i);
        outcomes[index] = decodeCsvRowPart(decoders[index], rows.parts[index].begin, rows.parts[index].end);
    });
    return checkCsvRowPartOutcomes(outcomes);
}

// A file to read in parts: its header, where its rows start, and its parts, each a range of
// bytes whose lines (those that start in it) one thread reads and decodes at once, while they
// are still in the cache.
struct CsvFileParts {
    QStringList header;
    qint64 rowsBegin = 0;
    qint64 size = 0;
    int count = 0;
};

// The parts of an open file; none where it is read whole instead: too small to part, too large
// to hold, no header line in its first bytes, a CR in the header, or it cannot be read.
std::optional<CsvFileParts> planCsvFileParts(QFile &file);

// One part's bytes read from the file: [begin, end) holds the lines that start in the part, the
// last of them maybe without its LF at the end of the file. False when the file came back
// shorter than when it was planned, or cannot be read.
class CsvFilePartBytes {
public:
    bool read(int fd, const CsvFileParts &parts, int part);
    const char *begin() const { return begin_; }
    const char *end() const { return end_; }

private:
    bool readMore(int fd, qint64 offset, qsizetype upTo, bool &ended);

    std::unique_ptr<char[]> buffer_;
    qsizetype capacity_ = 0;
    qsizetype length_ = 0;
    const char *begin_ = nullptr;
    const char *end_ = nullptr;
};

// Decodes the rows of a file in parts, each with a decoder of its own made from
// makeDecoder(header), as decodeCsvRowParts does; none when the file is read whole instead (see
// planCsvFileParts), the decoder takes no such header, a row holds a CR, or the file changed
// while it was read. A decode error names the file and its line.
template <typename Decoder, typename MakeDecoder>
std::optional<std::vector<Decoder>> decodeCsvFileParts(const QString &path, MakeDecoder makeDecoder)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<CsvFileParts> parts = planCsvFileParts(file);
    if (!parts)
        return std::nullopt;
    const std::optional<Decoder> prototype = makeDecoder(parts->header);
    if (!prototype)
        return std::nullopt;
    const auto count = static_cast<std::size_t>(parts->count);
    std::vector<Decoder> decoders(count, *prototype);
    std::vector<CsvRowPartOutcome> outcomes(count);
    std::vector<char> read(count, 0);
    const int fd = file.handle();
    runParallelParts(parts->count, [&](int i) {
        const auto index = static_cast<std::size_t>(i);
        CsvFilePartBytes bytes;
        if (!bytes.read(fd, *parts, i))
            return;
        read[index] = 1;
        outcomes[index] = decodeCsvRowPart(decoders[index], bytes.begin(), bytes.end());
    });
    if (std::find(read.begin(), read.end(), 0) != read.end())
        return std::nullopt;
    try {
        if (!checkCsvRowPartOutcomes(outcomes))
            return std::nullopt;
    } catch (const SampleFileDecodeError &error) {
        throw error.withPath(path);
    }
    return decoders;
}

// Decodes a file read whole through whole(bytes), a decode error naming the file; a file too
// large to hold goes to streamed() instead.
template <typename Whole, typename Streamed>
auto decodeCsvFileWith(const QString &path, Whole whole, Streamed streamed)
{
    if (QFileInfo(path).size() > kCsvWholeFileBytes)
        return streamed();
    const QByteArray bytes = readCsvFile(path);
    try {
        return whole(bytes);
    } catch (const SampleFileDecodeError &error) {
        throw error.withPath(path);
    }
}

// Parts smaller than this decode faster on one thread.
constexpr qsizetype kCsvMinimumPartBytes = 512 * 1024;

} // namespace quintrel
