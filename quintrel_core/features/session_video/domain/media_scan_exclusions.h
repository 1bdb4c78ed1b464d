#pragma once

#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Filters that strip what a session already holds from its import candidates. A filter that
// removes nothing hands back the very candidate (or list) it was given; null means nothing is left.

// The match without the chapters already linked to the session; its total size is recounted.
VideoImportMatchPtr withoutLinkedChapters(
    const VideoImportMatchPtr &match, const QList<SessionVideoSegment> &linkedSegments);

// The match without the chunks the session's recording tracks already hold; a reduced match
// gets the share of the session its remaining chunks cover.
AudioImportMatchPtr withoutHeldAudio(const AudioImportMatchPtr &match, const QList<SessionAudioTrack> &tracks,
    qint64 sessionDurationMs, const QDateTime &sessionStart);

// The matches in order, each dropped when it shares a file with one kept before it.
QList<VideoImportMatchPtr> withoutSharedFootage(const QList<VideoImportMatchPtr> &matches);

// One file of a sound recorder as the chunk chaining sees it. `timecoded` is set for files
// that carry a creation time of their own.
struct RecorderChunk {
    std::optional<qint64> durationMs;
    QString folder;
    std::optional<qint64> startedAtUs; // microseconds since the epoch
    bool timecoded = false;
};

// Chains the chunk files a recorder split one recording into: each chunk is followed by the
// chunk of its folder that starts closest (within 5 s) to its end. Chains hold indexes into
// `chunks` in recording order; timed chains come first by start, then one chain per untimed
// chunk. Every chunk is in exactly one chain.
QList<QList<qsizetype>> chainRecordingChunks(const QList<RecorderChunk> &chunks);

} // namespace quintrel
