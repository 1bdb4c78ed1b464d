/*
 * Turns a folder's audio files into timed chunks, joins them into chains and measures how each
 * chain lies against one session. Chains that overlap keep their overlapping chunks; others are
 * kept with a low fixed value, or dropped when too far away. The kept candidates are sorted, and
 * then each chunk that no candidate holds is offered alone behind them, nearest first. Chunks and
 * timing entries run in parallel, since the chaining step answers with positions.
 */
#include "quintrel_core/features/folder_media/domain/folder_audio_matcher.h"

#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"
#include "quintrel_core/features/folder_media/domain/folder_session_span.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"

#include <QtCore/QSet>

#include <algorithm>
#include <optional>

namespace quintrel {

namespace {

// Fixed values for chains that do not overlap the session: a near miss stands above an untimed
// chain, and an untimed chain above a timed one farther off.
constexpr double kUntimedAudioConfidence = 0.1;
constexpr double kNearMissAudioConfidence = 0.2;
constexpr double kOutsideAudioConfidence = 0.08;

// Without a header time the modification time is taken as the end of the recording. A file
// modified at 10:30 with a length of 600,000 ms starts at 10:20. If the length is missing or not
// positive, the chunk stays untimed.
AudioImportChunk audioChunkOf(const ImportMediaFile &file)
{
    AudioImportChunk chunk {file, std::nullopt};
    if (file.createdAt)
        chunk.startedAt = file.createdAt->toUTC();
    else if (file.modifiedAt && file.durationMs && *file.durationMs > 0)
        chunk.startedAt = file.modifiedAt->toUTC().addMSecs(-*file.durationMs);
    return chunk;
}

// The chunk must have a start time, because it is read even when an end is known.
QDateTime audioChunkLastMoment(const AudioImportChunk &chunk) { return chunk.endedAt().value_or(*chunk.startedAt); }

// How far a leftover chunk lies from the session; none for an untimed one.
std::optional<qint64> audioChunkDistanceTo(const AudioImportChunk &chunk, const FolderSessionSpan &span)
{
    if (!chunk.startedAt)
        return std::nullopt;
    const QDateTime last = audioChunkLastMoment(chunk);
    if (last < span.start)
        return last.msecsTo(span.start);
    if (*chunk.startedAt > span.end)
        return span.end.msecsTo(*chunk.startedAt);
    // The chunk touches or overlaps the session.
    return 0;
}

} // namespace

QList<AudioImportMatchPtr> FolderAudioMatcher::rankMatches(
    const QList<ImportMediaFile> &files, const SessionRecordingSummary &session) const
{
    const FolderSessionSpan span(session);
    QList<AudioImportChunk> chunks;
    for (const ImportMediaFile &file : files) {
        if (isSupportedSessionAudioFilePath(file.name))
            chunks.append(audioChunkOf(file));
    }

    // Must stay in step with chunks, one entry for each at the same position, because the
    // positions returned by the chaining are used to index chunks.
    QList<RecorderChunk> timing;
    for (const AudioImportChunk &chunk : chunks) {
        RecorderChunk entry {chunk.file.durationMs, chunk.file.folder, std::nullopt, chunk.file.createdAt.has_value()};
        qint64 startUs = 0;
        // A header clock far outside the calendar stays unchained rather than overflow.
        if (chunk.startedAt && !__builtin_mul_overflow(chunk.startedAt->toMSecsSinceEpoch(), qint64(1000), &startUs))
            entry.startedAtUs = startUs;
        timing.append(entry);
    }

    // Gives a chain its match, or none when it lies beyond the allowed range. The chain must hold
    // at least one chunk.
    const auto matchChain = [&](const QList<AudioImportChunk> &chain) -> std::optional<AudioImportMatch> {
        const AudioImportChunk &first = chain.first();
        if (!first.startedAt) {
            const auto &modified = first.file.modifiedAt;
            // A modification time inside the session makes both distances zero or negative, so it
            // passes. With the default range of 50,400,000 ms a chain modified 15 h after the end
            // is dropped, while one without a modification time is kept.
            if (modified
                && (modified->msecsTo(span.start) > m_settings.rangeMs || span.end.msecsTo(*modified) > m_settings.rangeMs))
                return std::nullopt;
            return AudioImportMatch {chain, 0, kUntimedAudioConfidence, std::nullopt};
        }
        AudioImportMatch overlapping;
        for (const AudioImportChunk &chunk : chain) {
            const auto end = chunk.endedAt();
            if (!end || !chunk.startedAt)
                continue;
            // For a session from 10:00 to 11:00 and a chunk from 09:50 to 10:20 this counts 10:00
            // to 10:20, or 1,200,000 ms. A chunk that misses the session gives zero or less.
            const qint64 overlap = std::max(*chunk.startedAt, span.start).msecsTo(std::min(*end, span.end));
            if (overlap > 0) {
                overlapping.chunks.append(chunk);
                overlapping.overlapMs += overlap;
            }
        }
        if (!overlapping.chunks.isEmpty()) {
            // The span is at least 1 ms long, so the division is defined. The clamp covers chunks
            // that overlap one another and add up to more than the session. In the example above
            // the coverage is one third.
            overlapping.coverage = std::clamp(double(overlapping.overlapMs) / double(span.sessionMs), 0.0, 1.0);
            return overlapping;
        }
        const QDateTime lastEnd = audioChunkLastMoment(chain.last());
        qint64 gapMs = 0;
        bool near = false;
        // A chain without overlap is represented by one chunk, the one facing the session: its
        // last when the chain ended before the start, otherwise its first.
        AudioImportChunk held = chain.last();
        if (lastEnd <= span.start) {
            gapMs = lastEnd.msecsTo(span.start);
            near = gapMs <= m_settings.leadBeforeSessionMs;
        } else {
            gapMs = span.end.msecsTo(*first.startedAt);
            near = gapMs <= m_settings.lagAfterSessionMs;
            held = first;
        }
        if (gapMs > m_settings.rangeMs)
            return std::nullopt;
        return AudioImportMatch {{held}, 0, near ? kNearMissAudioConfidence : kOutsideAudioConfidence, std::nullopt};
    };

    QList<AudioImportMatch> candidates;
    for (const QList<qsizetype> &positions : chainRecordingChunks(timing)) {
        QList<AudioImportChunk> chain;
        for (const qsizetype position : positions)
            chain.append(chunks[position]);
        if (auto candidate = matchChain(chain))
            candidates.append(std::move(*candidate));
    }
    // The stable sort keeps the chaining order for candidates equal in both values.
    std::stable_sort(candidates.begin(), candidates.end(), [](const AudioImportMatch &a, const AudioImportMatch &b) {
        if (a.coverage != b.coverage)
            return a.coverage > b.coverage;
        return a.overlapMs > b.overlapMs;
    });

    // Chunks that were cut from a chain for not overlapping are absent here, so they come back
    // below as single choices.
    QSet<QString> held;
    for (const AudioImportMatch &candidate : candidates) {
        for (const AudioImportChunk &chunk : candidate.chunks)
            held.insert(chunk.file.fileKey());
    }
    QList<AudioImportChunk> leftovers;
    for (const AudioImportChunk &chunk : chunks) {
        if (!held.contains(chunk.file.fileKey()))
            leftovers.append(chunk);
    }
    // Timed chunks come before untimed ones, then the nearer first. Equal distances and pairs of
    // untimed chunks fall back to the name.
    std::stable_sort(leftovers.begin(), leftovers.end(), [&](const AudioImportChunk &a, const AudioImportChunk &b) {
        const auto da = audioChunkDistanceTo(a, span);
        const auto db = audioChunkDistanceTo(b, span);
        if (da.has_value() != db.has_value())
            return da.has_value();
        if (da && *da != *db)
            return *da < *db;
        return a.file.name < b.file.name;
    });

    // Leftovers are appended after the sorted candidates and so cannot rank above one.
    QList<AudioImportMatchPtr> result;
    for (AudioImportMatch &candidate : candidates)
        result.append(std::make_shared<const AudioImportMatch>(std::move(candidate)));
    for (const AudioImportChunk &chunk : leftovers)
        result.append(std::make_shared<const AudioImportMatch>(AudioImportMatch {{chunk}, 0, 0, std::nullopt}));
    return result;
}

} // namespace quintrel
