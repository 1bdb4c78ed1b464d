#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/logging/diagnostic_log_entry.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <optional>
#include <vector>

namespace quintrel::testing {

struct ExportChapterSpan {
    QString path;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

// The chapters of one recording, placed on session time by a sync offset of minus the
// group's first start, so that a group's clip axis is session time.
inline std::vector<SessionVideoSegment> exportRecording(
    const QString &group, const QString &camera, const std::vector<ExportChapterSpan> &chapters)
{
    std::vector<SessionVideoSegment> clips;
    qint64 anchor = chapters.front().startMs;
    for (const auto &c : chapters)
        anchor = std::min(anchor, c.startMs);
    qint64 index = 1;
    for (const auto &c : chapters) {
        SessionVideoSegment clip;
        clip.localPath = c.path;
        clip.groupId = group;
        clip.chapterIndex = index++;
        clip.sessionStartMs = c.startMs;
        clip.sessionEndMs = c.endMs;
        clip.sourceId = camera;
        clip.syncOffsetMs = -anchor;
        clips.push_back(clip);
    }
    return clips;
}

inline std::vector<SessionVideoSegment> joinedClips(
    std::vector<SessionVideoSegment> a, const std::vector<SessionVideoSegment> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline SessionPlaybackDataPtr exportPlayback(
    std::vector<SessionVideoSegment> clips, std::optional<QString> videoFile = std::nullopt)
{
    return SessionPlaybackData::make({.videoSegments = std::move(clips), .videoFilePath = std::move(videoFile)});
}

// A session of the given length recorded in UTC.
inline SessionRecordingSummary exportSummary(qint64 lengthMs, QList<SessionLapSummary> laps = {})
{
    SessionRecordingSummary summary;
    summary.id = QStringLiteral("session-1");
    summary.startedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    summary.stoppedAt = summary.startedAt.addMSecs(lengthMs);
    summary.laps = std::move(laps);
    return summary;
}

inline SessionLapSummary exportTimedLap(int number, qint64 start, qint64 end)
{
    return {.number = number,
        .startedAtMs = start,
        .endedAtMs = end,
        .durationMs = end - start,
        .type = SessionLapType::timed};
}

// The first entry whose message begins with the text.
inline std::optional<DiagnosticLogEntry> findLogEntry(
    const std::vector<DiagnosticLogEntry> &entries, const QString &message)
{
    const auto it
        = std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.message.startsWith(message); });
    return it == entries.end() ? std::nullopt : std::optional<DiagnosticLogEntry>(*it);
}

// A field of a logged entry; null when the entry has no such field.
inline Json logField(const DiagnosticLogEntry &entry, const char *key)
{
    if (!entry.fields || !entry.fields->contains(key))
        return Json();
    return entry.fields->at(key);
}

} // namespace quintrel::testing
