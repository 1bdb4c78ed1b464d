#pragma once

#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QtGlobal>

#include <algorithm>
#include <vector>

namespace quintrel {

// How a reader cuts a long log's rows into parts read side by side on the worker pool. The
// parts are joined in order, so that the session is the one a single pass would read.
struct ImportRowParts {
    // Less than this much of the log (bytes, or UTF-16 units of a text) reads faster on one thread.
    qsizetype minimumPartSize = 256 * 1024;
    // 0 for one part per pool thread.
    int maximumParts = 0;

    // One part for the whole log.
    static ImportRowParts single() { return {.minimumPartSize = 0, .maximumParts = 1}; }

    // The parts for this much of the log.
    int partsFor(qsizetype size) const
    {
        if (maximumParts == 1)
            return 1;
        if (minimumPartSize <= 0 && maximumParts > 1)
            return maximumParts;
        const int count = parallelPartCount(size, std::max<qsizetype>(1, minimumPartSize));
        return maximumParts > 1 ? std::min(count, maximumParts) : count;
    }
};

// What a part's row buffers take for each byte of the row: the line decoded to UTF-16 and a
// cell of a few characters as its own string in the list of cells.
inline constexpr qsizetype kImportRowBufferBytesPerByte = 16;

// Reads the lines from `firstLine` to `endLine` (exclusive) in parts: each part gets a copy of
// `prototype` and a reader of its own lines, numbered from 0, and read(part, partLines) fills it
// on a worker.
// The parts come back in the order of their lines. An exception of a part is rethrown once all
// have ended (the first one in the file).
template <typename Part, typename Read>
std::vector<Part> readRowParts(ImportLines &lines, qsizetype firstLine, qsizetype endLine, const ImportRowParts &policy,
                               const Part &prototype, Read read)
{
    const qsizetype begin = lines.startOf(firstLine);
    const qsizetype end = lines.startOf(endLine);
    // Each part reads a row at a time into buffers of its own (the decoded line and its cells),
    // about kImportRowBufferBytesPerByte bytes for each byte of the row, and keeps them as large
    // as the widest row it read. Wide rows would make them grow with the pool: together they
    // hold at most the text they read, counted by the widest row, as one of them is enough.
    const qsizetype rowBytes = lines.longestLine(begin, end) + 1;
    const qsizetype partsByBuffers = std::max<qsizetype>(1, (end - begin) / (rowBytes * kImportRowBufferBytesPerByte));
    const int count = int(std::min<qsizetype>(policy.partsFor(end - begin), partsByBuffers));
    const auto runs = lines.cutAtLineStarts(begin, end, count);
    std::vector<Part> parts(runs.size(), prototype);
    runParallelParts(int(runs.size()), [&](int i) {
        ImportLines own = lines.slice(runs[size_t(i)].first, runs[size_t(i)].second);
        read(parts[size_t(i)], own);
    });
    return parts;
}

// The same to the last line.
template <typename Part, typename Read>
std::vector<Part> readRowParts(ImportLines &lines, qsizetype firstLine, const ImportRowParts &policy,
                               const Part &prototype, Read read)
{
    return readRowParts(lines, firstLine, lines.size(), policy, prototype, std::move(read));
}

// Joins the clocks of parts read side by side (each with a `clock`, its `samples` and, where the
// reader keeps them, its `laps` and extra channel `collector`): each part's times are moved as one
// pass over the whole log would have placed them, and a clock that stepped back is named in the
// warnings. False, with nothing moved, where only one pass over the log can place them.
template <typename Part>
bool joinClockSteps(std::vector<Part> &parts, QList<ImportWarning> &warnings)
{
    if (parts.empty())
        return true;
    std::vector<ImportClockSteps *> clocks;
    for (Part &part : parts)
        clocks.push_back(&part.clock);
    const std::optional<std::vector<qint64>> shifts = ImportClockSteps::join(clocks);
    if (!shifts)
        return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const qint64 shift = (*shifts)[i];
        if (shift == 0)
            continue;
        parts[i].samples.shiftElapsed(shift);
        if constexpr (requires { parts[i].laps.shiftElapsed(qint64()); })
            parts[i].laps.shiftElapsed(shift);
        if constexpr (requires { parts[i].collector.shiftTimes(qint64()); })
            parts[i].collector.shiftTimes(shift);
    }
    parts.front().clock.appendWarning(warnings);
    return true;
}

// The same, reading the log again in one part where only one pass can place the times.
template <typename Part, typename ReadRows>
void joinClockStepsOrReadOnce(std::vector<Part> &parts, ReadRows &&readRows, QList<ImportWarning> &warnings)
{
    if (joinClockSteps(parts, warnings))
        return;
    parts = readRows(ImportRowParts::single());
    joinClockSteps(parts, warnings);
}

} // namespace quintrel
