#pragma once

#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstring>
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
