#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/video_export_clip.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

namespace quintrel {

class SessionPlaybackData;
struct SessionVideoLayoutDocument;

// A chosen background: the file to read and, for linked footage, the chosen group's chapters
// from the chosen one on and the whole group (both sorted). Both are empty for the session's
// own video file.
struct VideoExportSource {
    QString path;
    QList<SessionVideoSegment> coveringChapters;
    QList<SessionVideoSegment> recordingChapters;

    const SessionVideoSegment *segment() const
    {
        return coveringChapters.isEmpty() ? nullptr : &coveringChapters.front();
    }
    bool operator==(const VideoExportSource &) const = default;
};

// What the source choice is asked. Required times are on the reference clip axis, telemetry
// and overlap times are session times.
struct VideoExportSourceRequest {
    std::optional<QString> mainCameraKey;
    qint64 referenceMappingMs = 0;
    std::optional<qint64> requiredStartMs;
    std::optional<qint64> requiredEndMs;
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    bool logRefusal = true;
    std::optional<qint64> overlapStartMs;
    std::optional<qint64> overlapEndMs;
    std::optional<QString> preferredSourceId;
    Json refusalLogFields = Json::object();
    bool warnOnRefusal = false;
};

// Calibration values that replace the summary's.
struct VideoExportAlignmentOverrides {
    std::optional<std::optional<QString>> videoAlignmentFootageId;
    std::optional<std::optional<QString>> videoAlignmentId;
    std::optional<qint64> videoTelemetryOffsetMs;
};

// Chooses the footage of an export: the primary clip with its chapter plan, and the sources of
// the camera tiles. Stateless; refusals are logged on "video_export" and raised as
// SessionVideoExportFailure.
class VideoExportClipResolution {
public:
    static constexpr qint64 kWindowPaddingMs = 4000;

    // The group key of a clip: its group id, else its path.
    static QString groupKeyOf(const SessionVideoSegment &clip);
    // sessionStartMs + durationMs when a duration of at least 1 is known, else sessionEndMs.
    static qint64 chapterEndMs(const SessionVideoSegment &clip);
    // The session's length in whole ms: the recorded span or the samples, whichever is longer.
    static qint64 sessionLengthMs(const SessionRecordingSummary &summary, const SessionPlaybackData &playback);

    static SessionVideoAlignment alignmentFor(const std::optional<QString> &backgroundKey,
        const SessionPlaybackData &playback, const SessionRecordingSummary *summary,
        const VideoExportAlignmentOverrides &overrides = {});
    // (anchor start, clip offset) of the chapter's group.
    static std::pair<qint64, qint64> groupMappingFor(
        const SessionVideoAlignment &alignment, const SessionVideoSegment &chapter);

    static VideoExportClip clipFor(const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback,
        const SessionRecordingSummary &summary, const SessionVideoExportTarget &target);
    static VideoExportSource sourceForClip(const SessionVideoAlignment &alignment, const SessionPlaybackData &playback,
        const VideoExportSourceRequest &request);
    static VideoExportSource sourceForClips(const SessionVideoAlignment &alignment,
        const QList<SessionVideoSegment> &clips, const std::optional<QString> &videoFilePath,
        const VideoExportSourceRequest &request);
    // Timed-laps exports: footage reaching part of the window is accepted.
    static VideoExportSource bestEffortSource(bool hasClips, const std::function<VideoExportSource()> &overlapAttempt,
        const Json &logFields, const std::optional<QString> &mainCameraKey,
        const std::function<VideoExportSource()> &fullAttempt);

    static QList<SessionVideoExportSource> cameraSourcesFor(const VideoExportClip &clip,
        const SessionVideoLayoutDocument &layout, const SessionPlaybackData &playback,
        const SessionRecordingSummary *summary);
    static std::optional<SessionVideoSegment> coveringSegmentForSource(const SessionVideoAlignment &alignment,
        const SessionPlaybackData &playback, const QString &sourceId, qint64 coverageEndMs,
        qint64 clipTelemetryStartMs);
    // The chapter's end on the clip axis, pulled back to the start of any later chapter of its
    // group that begins inside it.
    static qint64 reachableCoverageEndMs(const SessionPlaybackData &playback, const SessionVideoSegment &chapter);

    // Whether one clip group covers the session time window without gaps.
    static bool coversTelemetryWindow(qint64 phoneClockLagMs, qint64 windowStartMs, qint64 windowEndMs,
        const QList<SessionVideoSegment> &clips, const std::optional<QString> &videoAlignmentFootageId,
        const std::optional<QString> &videoAlignmentId, qint64 videoTelemetryOffsetMs);
    // The reason clipFor would raise, or none when it succeeds.
    static std::optional<SessionVideoExportFailureReason> failureReasonForTarget(
        const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback,
        const SessionRecordingSummary &summary, const SessionVideoExportTarget &target);
};

} // namespace quintrel
