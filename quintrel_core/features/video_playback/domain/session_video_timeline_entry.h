#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_playback/domain/session_video_file_identity.h"

#include <optional>

namespace quintrel {

// One file of a stage timeline as the video page builds it.
struct SessionVideoTimelineEntry {
    SessionVideoSegment segment;
    SessionVideoFileIdentity file;
    // Set on every entry while the page previews another sync offset.
    std::optional<qint64> offsetOverrideMs;
    // Session start of the first chapter of the entry's clip group.
    qint64 groupStartMs = 0;

    SessionVideoMappingEntryKey key() const { return {segment.groupId, segment.chapterIndex}; }
    // durationMs when known, else the session span (at least 0).
    qint64 lengthMs() const { return segment.durationMs ? *segment.durationMs : segment.sessionDurationMs(); }
    bool operator==(const SessionVideoTimelineEntry &) const = default;
};

// One chapter of a recording; a duration of 0 or less is unknown.
struct SessionVideoRecordingChapter {
    SessionVideoMappingEntryKey key;
    qint64 durationMs = 0;

    bool operator==(const SessionVideoRecordingChapter &) const = default;
};

// One playable clip of a session.
struct SessionVideoClip {
    QString path;
    qint64 chapterIndex = 1;
    QString sourceId;
    std::optional<QString> sourceFileName;
    std::optional<qint64> durationMs;
    QString groupId;
    qint64 sessionStartMs = 0;
    qint64 sessionEndMs = 0;
    std::optional<qint64> syncOffsetMs;
    qint64 timelineStartMs = 0; // session start of the session's first linked file
    qint64 groupStartMs = 0;    // session start of the first file of the clip's group

    bool operator==(const SessionVideoClip &) const = default;
};

} // namespace quintrel
