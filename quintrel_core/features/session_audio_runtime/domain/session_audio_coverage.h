#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace quintrel {

struct SessionAudioCoverageRange {
    qint64 startMs = 0; // relative to the start of the video
    qint64 endMs = 0;
    bool operator==(const SessionAudioCoverageRange &) const = default;
    QString toString() const;
};

// How the session's audio covers one clip group's video.
struct SessionAudioCoverage {
    qint64 videoMs = 0;
    QList<SessionAudioCoverageRange> silent; // stretches over 1 s with no included track
    // Recordings that miss more than 1 s at either end; nullopt when they miss the video.
    QMap<QString, std::optional<SessionAudioCoverageRange>> partialRecordings;

    bool coversWholeVideo(const QString &trackId) const { return !partialRecordings.contains(trackId); }
};

struct EmbeddedSessionAudioPlacement {
    qint64 durationUs = 0;
    qint64 offsetUs = 0;
    qint64 sourceDurationUs = 0;
    bool operator==(const EmbeddedSessionAudioPlacement &) const = default;
};

// Where a chapter's sound lies on the session audio timeline; all chapters of a group follow
// the alignment of its first chapter, and a chapter's sound stops where the next one begins.
EmbeddedSessionAudioPlacement embeddedSessionAudioPlacement(const SessionVideoSegment &chapter,
                                                            const QList<SessionVideoSegment> &segments,
                                                            const SessionVideoAlignment &alignment,
                                                            qint64 sourceLengthUs);

// A clip-sound track re-placed on its chapter; any other track, or one without a chapter,
// comes back unchanged.
SessionAudioTrack mapEmbeddedSessionAudio(const SessionAudioTrack &track, const std::optional<QString> &boundPath,
                                          const QList<SessionVideoSegment> &segments,
                                          const SessionVideoAlignment &alignment);

using SessionAudioTrackTest = std::function<bool(const SessionAudioTrack &)>;
using SessionAudioBoundPath = std::function<std::optional<QString>(const SessionAudioTrack &)>;

std::optional<SessionAudioCoverage> sessionAudioCoverage(const SessionVideoAlignment &alignment, bool gapsWanted,
                                                         const SessionAudioTrackTest &included,
                                                         const SessionAudioBoundPath &boundPath,
                                                         const std::optional<SessionVideoSegment> &referenceChapter,
                                                         const QList<SessionVideoSegment> &segments,
                                                         const QList<SessionAudioTrack> &tracks);

struct SessionMediaPaths {
    QStringList audio;
    QStringList video;
    bool operator==(const SessionMediaPaths &) const = default;
};
// Video paths first, then the audio paths of isSupportedSessionAudioFilePath; the rest is dropped.
SessionMediaPaths partitionSessionMediaPaths(const QStringList &paths);

} // namespace quintrel
