/*
 * Removes already held or duplicate footage and audio from import candidates, and groups a
 * recorder's split files into chains. The linked-chapter and held-audio filters test each
 * candidate piece against what the session has, then return the original pointer, null or a
 * reduced copy with its totals recalculated. Shared-footage filtering compares whole matches with
 * each other instead. Chaining is separate: it gathers possible links between timed chunks,
 * accepts them from the smallest gap up and then walks the accepted links.
 */
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quintrel {

namespace {

constexpr qint64 kChunkChainMaxGapUs = 5'000'000;
// Without timecodes on both sides only chunks long enough to be a split recording chain.
constexpr qint64 kUntimecodedChunkMinMs = 10'000;

// A possible step from one chunk to the next, held as indexes into the chunk list. The gap is the
// absolute distance between the end of the first and the start of the second.
struct RecorderChunkLink {
    qsizetype from = 0;
    qint64 gapUs = 0;
    qsizetype to = 0;
};

constexpr qint64 kSameChapterCaptureSlackMs = 2'000;
constexpr qint64 kSameChapterDurationSlackMs = 2'000;
constexpr qint64 kHeldChunkLengthSlackMs = 1'000;
constexpr qint64 kHeldChunkStartSlackMs = 2'000;
constexpr qint64 kHeldSyncedChunkStartSlackMs = 60'000;

// Times and sizes come from file listings and stored documents: differences are taken wide so
// that no extreme value wraps around.
bool heldMediaWithin(__int128 difference, qint64 limit) { return difference >= -limit && difference <= limit; }

// The name must match exactly. An equal known size then settles it, even across folders; otherwise
// the folder must match too, and capture time, duration and size can each rule the pair out, but
// only when both sides know them.
bool isSameLinkedChapter(const SessionVideoSegment &linked, const VideoImportSegment &candidate)
{
    const ImportMediaFile &file = candidate.file;
    if (linked.sourceFileName != file.name)
        return false;
    // The first test keeps two absent sizes from comparing as equal and settling the match.
    if (linked.fileSizeBytes && linked.fileSizeBytes == file.sizeBytes)
        return true;
    if (linked.sourceFolder != file.folder)
        return false;
    if (linked.captureStartedAt && candidate.captureStartedAt
        && !heldMediaWithin(
            __int128(linked.captureStartedAt->toMSecsSinceEpoch()) - candidate.captureStartedAt->toMSecsSinceEpoch(),
            kSameChapterCaptureSlackMs))
        return false;
    if (linked.durationMs && file.durationMs
        && !heldMediaWithin(__int128(*linked.durationMs) - *file.durationMs, kSameChapterDurationSlackMs))
        return false;
    if (!linked.fileSizeBytes || !file.sizeBytes)
        return true;
    // Within 1 % of the larger size.
    const __int128 a = *linked.fileSizeBytes;
    // Sizes 1000 and 990 pass, since 10 * 100 is not above 1000; 1000 and 989 fail with 1100.
    const __int128 b = *file.sizeBytes;
    return (a > b ? a - b : b - a) * 100 <= std::max(a, b);
}

// Name and length must agree before the start time is looked at. A chunk without a duration or a
// start is never held, so it stays on offer.
bool recordingTrackHoldsChunk(const SessionAudioTrack &track, const AudioImportChunk &chunk, qint64 sessionStartMs)
{
    if (track.label() != chunk.file.name || !chunk.file.durationMs)
        return false;
    // The source length is preferred over the track's own; both are in microseconds and are cut to
    // milliseconds here.
    const qint64 trackLengthMs = track.sourceDurationUs().value_or(track.durationUs()) / 1000;
    if (!heldMediaWithin(__int128(trackLengthMs) - *chunk.file.durationMs, kHeldChunkLengthSlackMs))
        return false;
    if (!chunk.startedAt)
        return false;
    const qint64 chunkStartMs = chunk.startedAt->toMSecsSinceEpoch();
    // A known recording start decides alone; the looser sync test below is not tried after it
    // fails.
    if (track.recordingStartedAtMs())
        return heldMediaWithin(__int128(*track.recordingStartedAtMs()) - chunkStartMs, kHeldChunkStartSlackMs);
    if (track.syncSource()) {
        // The mapping places the recording's start at session start - offset.
        const qint64 offsetMs = track.mapping().offsetUs / 1000;
        // With the session at 1,000,000 ms and an offset of 30,000 ms the recording began at
        // 970,000, so chunk starts from 910,000 to 1,030,000 are accepted.
        return heldMediaWithin(__int128(sessionStartMs) - offsetMs - chunkStartMs, kHeldSyncedChunkStartSlackMs);
    }
    // With neither a recording start nor a sync, equal name and length are not enough to call the
    // chunk held.
    return false;
}

// The share of the session window the chunks overlap; overlapping chunks count twice.
double sessionShareCoveredByChunks(
    const QList<AudioImportChunk> &chunks, const QDateTime &sessionStart, qint64 sessionDurationMs)
{
    // At least 1 ms, so the division at the end never divides by zero.
    const qint64 windowMs = std::max<qint64>(1, sessionDurationMs);
    const __int128 windowStart = sessionStart.toMSecsSinceEpoch();
    const __int128 windowEnd = windowStart + windowMs;
    __int128 coveredMs = 0;
    for (const AudioImportChunk &chunk : chunks) {
        if (!chunk.startedAt || chunk.file.durationMs.value_or(0) < 1)
            continue;
        const __int128 start = chunk.startedAt->toMSecsSinceEpoch();
        const __int128 end = start + *chunk.file.durationMs;
        const __int128 overlap = std::min(end, windowEnd) - std::max(start, windowStart);
        if (overlap > 0)
            coveredMs += overlap;
    }
    // In a 60 s session, chunks covering 0 to 40 s and 30 to 70 s add up to 40 + 30 = 70 s, which
    // the clamp brings back to 1.0.
    return std::clamp(double(coveredMs) / double(windowMs), 0.0, 1.0);
}

} // namespace

VideoImportMatchPtr withoutLinkedChapters(
    const VideoImportMatchPtr &match, const QList<SessionVideoSegment> &linkedSegments)
{
    if (!match || linkedSegments.isEmpty())
        return match;
    QList<VideoImportSegment> kept;
    for (const VideoImportSegment &segment : match->segments) {
        const bool linked = std::any_of(linkedSegments.cbegin(), linkedSegments.cend(),
            [&](const SessionVideoSegment &l) { return isSameLinkedChapter(l, segment); });
        if (!linked)
            kept.append(segment);
    }
    if (kept.isEmpty())
        return nullptr;
    if (kept.size() == match->segments.size())
        return match;
    // The reduction is made on a copy because the given match is shared with its other holders.
    auto reduced = std::make_shared<VideoImportMatch>(*match);
    reduced->segments = kept;
    // Listed sizes are outside input: the sum saturates instead of wrapping.
    __int128 totalBytes = 0;
    for (const VideoImportSegment &segment : kept)
        totalBytes += segment.file.sizeBytes.value_or(0);
    reduced->totalBytes = qint64(
        std::clamp<__int128>(totalBytes, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
    return reduced;
}

AudioImportMatchPtr withoutHeldAudio(const AudioImportMatchPtr &match, const QList<SessionAudioTrack> &tracks,
    qint64 sessionDurationMs, const QDateTime &sessionStart)
{
    if (!match)
        return match;
    QList<const SessionAudioTrack *> recordings;
    for (const SessionAudioTrack &track : tracks) {
        // These pointers refer into the caller's list, which must stay unchanged until the
        // filtering is done.
        if (track.kind() == SessionAudioKind::recording)
            recordings.append(&track);
    }
    if (recordings.isEmpty())
        return match;
    const qint64 sessionStartMs = sessionStart.toMSecsSinceEpoch();
    QList<AudioImportChunk> kept;
    for (const AudioImportChunk &chunk : match->chunks) {
        const bool held = std::any_of(recordings.cbegin(), recordings.cend(),
            [&](const SessionAudioTrack *track) { return recordingTrackHoldsChunk(*track, chunk, sessionStartMs); });
        if (!held)
            kept.append(chunk);
    }
    if (kept.isEmpty())
        return nullptr;
    // An untouched match also keeps the coverage it came with; the share is recalculated only for
    // a reduced one.
    if (kept.size() == match->chunks.size())
        return match;
    auto reduced = std::make_shared<AudioImportMatch>(*match);
    reduced->chunks = kept;
    reduced->remainingCoverage = sessionShareCoveredByChunks(kept, sessionStart, sessionDurationMs);
    return reduced;
}

QList<VideoImportMatchPtr> withoutSharedFootage(const QList<VideoImportMatchPtr> &matches)
{
    QList<VideoImportMatchPtr> kept;
    for (const VideoImportMatchPtr &match : matches) {
        if (!match)
            continue;
        // Only kept matches count. If B shares with A, and C shares only with B, then B is dropped
        // and both A and C stay.
        const bool shares = std::any_of(kept.cbegin(), kept.cend(),
            [&](const VideoImportMatchPtr &earlier) { return earlier->sharesFootageWith(*match); });
        if (!shares)
            kept.append(match);
    }
    // Null entries were skipped too, so a list holding one comes back shorter even when no footage
    // is shared.
    return kept.size() == matches.size() ? matches : kept;
}

QList<QList<qsizetype>> chainRecordingChunks(const QList<RecorderChunk> &chunks)
{
    QList<qsizetype> timed;
    QList<qsizetype> untimed;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        (chunks[i].startedAtUs ? timed : untimed).append(i);

    // Valid only for indexes in the timed list, as it reads the start without checking it.
    const auto startOf = [&](qsizetype i) { return *chunks[i].startedAtUs; };
    QList<RecorderChunkLink> links;
    for (const qsizetype a : timed) {
        const RecorderChunk &from = chunks[a];
        // Without a positive length there is no end to measure from, so such a chunk can follow
        // another but never lead to one.
        if (!from.durationMs || *from.durationMs <= 0)
            continue;
        qint64 endUs = 0;
        // Durations come from file metadata: one that overflows the timeline links nothing.
        if (__builtin_mul_overflow(*from.durationMs, qint64(1000), &endUs)
            || __builtin_add_overflow(endUs, startOf(a), &endUs))
            continue;
        for (const qsizetype b : timed) {
            const RecorderChunk &to = chunks[b];
            // The strictly later start rules out loops and links between chunks that start
            // together.
            if (b == a || to.folder != from.folder || startOf(a) >= startOf(b))
                continue;
            // The length tested is that of the later chunk, and exactly 10,000 ms is not enough.
            if (!(from.timecoded && to.timecoded) && to.durationMs.value_or(0) <= kUntimecodedChunkMinMs)
                continue;
            qint64 gapUs = 0;
            // The minimum value is refused because its absolute value does not fit in 64 bits.
            if (__builtin_sub_overflow(startOf(b), endUs, &gapUs) || gapUs == std::numeric_limits<qint64>::min())
                continue;
            // Overlaps count like pauses: after an end at 60,000,000 us, starts at 58,000,000 and
            // 62,000,000 both have a gap of 2,000,000.
            gapUs = std::llabs(gapUs);
            if (gapUs <= kChunkChainMaxGapUs)
                links.append({a, gapUs, b});
        }
    }
    // Ties fall through to the indexes, and each pair occurs once, so the order is total and equal
    // input gives equal chains.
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
    // Each chunk takes at most one successor and one predecessor, the smallest gap winning. If A
    // ends at 60 s, B starts at 60 s and C at 61 s, A leads to B and the link from A to C is
    // passed over.
    for (const RecorderChunkLink &link : links) {
        if (successor.contains(link.from) || predecessor.contains(link.to))
            continue;
        successor.insert(link.from, link.to);
        predecessor.insert(link.to, link.from);
    }

    QList<QList<qsizetype>> chains;
    for (const qsizetype i : timed) {
        // Chunks with a predecessor are reached from their chain's head; starting at them too
        // would list them twice.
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
