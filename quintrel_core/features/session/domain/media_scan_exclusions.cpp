/*
 * Links recorder files whose end and start lie close together and returns the resulting chains as
 * index lists. Files are first split by whether they have a start time. Candidate links among the
 * timed ones are then sorted by gap and accepted greedily while both ends are free, and chains are
 * read off from every file without a predecessor. Files without a start time become chains of one
 * at the end.
 */
#include "quintrel_core/features/session/domain/media_scan_exclusions.h"

#include <QtCore/QHash>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quintrel {

namespace {

constexpr qint64 kChunkChainMaxGapUs = 5'000'000;
// Without timecodes on both sides only chunks long enough to be a split recording chain.
constexpr qint64 kUntimecodedChunkMinMs = 10'000;

struct RecorderChunkLink {
    qsizetype from = 0;
    qint64 gapUs = 0;
    qsizetype to = 0;
};

} // namespace

QList<QList<qsizetype>> chainRecordingChunks(const QList<RecorderChunk> &chunks)
{
    QList<qsizetype> timed;
    QList<qsizetype> untimed;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        (chunks[i].startedAtUs ? timed : untimed).append(i);

    const auto startOf = [&](qsizetype i) { return *chunks[i].startedAtUs; };
    QList<RecorderChunkLink> links;
    for (const qsizetype a : timed) {
        const RecorderChunk &from = chunks[a];
        // The end cannot be computed without a positive duration, so such a chunk can close a
        // chain but has no successor.
        if (!from.durationMs || *from.durationMs <= 0)
            continue;
        // A start of 1'000'000 µs and a duration of 60'000 ms end at 61'000'000 µs; a chunk
        // starting at 63'000'000 can follow, one at 67'000'000 is 6 s away and cannot.
        qint64 endUs = 0;
        // Durations come from file metadata: one that overflows the timeline links nothing.
        if (__builtin_mul_overflow(*from.durationMs, qint64(1000), &endUs)
            || __builtin_add_overflow(endUs, startOf(a), &endUs))
            continue;
        for (const qsizetype b : timed) {
            const RecorderChunk &to = chunks[b];
            // The strict start comparison keeps links free of cycles, and chunks with equal starts
            // stay unlinked.
            if (b == a || to.folder != from.folder || startOf(a) >= startOf(b))
                continue;
            if (!(from.timecoded && to.timecoded) && to.durationMs.value_or(0) <= kUntimecodedChunkMinMs)
                continue;
            qint64 gapUs = 0;
            // The minimum is excluded because its absolute value does not fit in a qint64.
            if (__builtin_sub_overflow(startOf(b), endUs, &gapUs) || gapUs == std::numeric_limits<qint64>::min())
                continue;
            // An overlap counts like a pause of the same length.
            gapUs = std::llabs(gapUs);
            if (gapUs <= kChunkChainMaxGapUs)
                links.append({a, gapUs, b});
        }
    }
    // The tie-breaks down to the indexes make the order total, so the greedy pass below gives the
    // same links on every run.
    std::sort(links.begin(), links.end(), [&](const RecorderChunkLink &x, const RecorderChunkLink &y) {
        if (x.gapUs != y.gapUs)
            return x.gapUs < y.gapUs;
        if (startOf(x.from) != startOf(y.from))
            return startOf(x.from) < startOf(y.from);
        if (startOf(x.to) != startOf(y.to))
            return startOf(x.to) < startOf(y.to);
        return x.from != y.from ? x.from < y.from : x.to < y.to;
    });

    QHash<qsizetype, qsizetype> successor;
    QHash<qsizetype, qsizetype> predecessor;
    for (const RecorderChunkLink &link : links) {
        // The smallest gap claims both ends first; later links to a taken end are dropped.
        if (successor.contains(link.from) || predecessor.contains(link.to))
            continue;
        successor.insert(link.from, link.to);
        predecessor.insert(link.to, link.from);
    }

    QList<QList<qsizetype>> chains;
    for (const qsizetype i : timed) {
        if (predecessor.contains(i))
            continue;
        QList<qsizetype> chain {i};
        // Starts strictly increase along links, so following successors ends.
        for (auto next = successor.constFind(i); next != successor.cend(); next = successor.constFind(*next))
            chain.append(*next);
        chains.append(chain);
    }
    std::stable_sort(chains.begin(), chains.end(), [&](const QList<qsizetype> &x, const QList<qsizetype> &y) {
        if (startOf(x.first()) != startOf(y.first()))
            return startOf(x.first()) < startOf(y.first());
        return chunks[x.first()].folder < chunks[y.first()].folder;
    });
    for (const qsizetype i : untimed)
        chains.append(QList<qsizetype> {i});
    return chains;
}

} // namespace quintrel
