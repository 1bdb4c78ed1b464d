#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/session_video/domain/video_media_format.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/session_video_stitched_cut.h"
#include "quintrel_core/features/video_export/domain/video_export_clip.h"
#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class SessionPlaybackData;

// One telemetry window a splice must cover (session time); the lap number is for logs.
struct SplicedRange {
    qint64 startMs = 0;
    qint64 endMs = 0;
    std::optional<int> lapNumber;
    bool operator==(const SplicedRange &) const = default;
};

// One chapter file on a spliced context's logical axis; no end is open-ended.
struct SplicedChapter {
    QString path;
    qint64 startMs = 0;
    std::optional<qint64> endMs;
    bool operator==(const SplicedChapter &) const = default;
};

// The clip group chosen for one splice range. Logical ms are footage positions of the group,
// zero at the start of its chosen chapter.
struct SplicedSourceContext {
    QString sourcePath;
    QString groupKey;
    std::optional<QString> cameraSourceId;
    std::optional<VideoMediaFormat> format;
    SessionVideoExportPicture picture;
    qint64 clipOffsetMs = 0;
    qint64 chosenSegmentStartMs = 0;
    qint64 anchorStartMs = 0;
    QString placement;
    QList<SplicedChapter> chapters; // run-up chapters, then the chosen one and every later one
    std::optional<qint64> coverageEndMs;

    qint64 logicalMsFor(qint64 telemetryMs) const
    {
        return telemetryMs + clipOffsetMs + anchorStartMs - chosenSegmentStartMs;
    }
    qint64 coverageStartMs() const { return chapters.isEmpty() ? 0 : chapters.front().startMs; }
    qint64 footageBeforeMs(qint64 telemetryMs) const { return logicalMsFor(telemetryMs) - coverageStartMs(); }
    // The lead-in, shortened so that the output does not open on a sliver (under 250 ms) of
    // the chapter before the window's own.
    qint64 runUpWithoutSliverMs(qint64 telemetryMs, qint64 leadInMs) const;

    bool operator==(const SplicedSourceContext &) const = default;
};

// Lap-range and optimal-lap exports: footage joined across clip groups and chapter files.
// Stateless; refusals are logged on "video_export" and raised as lapVideoUnavailable.
class VideoExportStitching {
public:
    static constexpr qint64 kSliverMs = 250;

    // The one file-system read: whether an earlier chapter can supply a lead-in.
    static std::function<bool(const QString &path)> debugRunUpChapterExists;

    static VideoExportClip stitchedClipFor(const std::optional<QString> &mainCameraKey,
        const SessionPlaybackData &playback, const SessionRecordingSummary &summary,
        const SessionVideoExportTarget &target);
    // Empty unless the target has segments.
    static QList<SessionVideoStitchedCut> stitchedCutsForTarget(const std::optional<QString> &mainCameraKey,
        const SessionPlaybackData &playback, const SessionRecordingSummary &summary,
        const SessionVideoExportTarget &target);

    static QList<SplicedSourceContext> resolveSplicedSourceContexts(const SessionVideoAlignment &alignment,
        const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback,
        const QList<SplicedRange> &ranges, const Json &logFields, bool warnOnRefusal);
    static SplicedSourceContext splicedSourceContextFor(const SessionVideoAlignment &alignment,
        const std::optional<QString> &mainCameraKey, const SessionPlaybackData &playback, const Json &refusalLogFields,
        qint64 startMs, qint64 endMs, bool warnOnRefusal,
        const std::optional<QString> &preferredSourceId = std::nullopt);
    // Refuses contexts that cannot be joined into one encode.
    static void refuseUnjoinableSplice(const QList<SplicedSourceContext> &contexts, const QString &label);

    static qint64 splicedLeadInMs(qint64 firstWindowStartMs, qint64 footageBeforeMs, qint64 requestedLeadInMs);
    static qint64 splicedTrailOutMs(std::optional<qint64> coverageEndMs, qint64 logicalEndMs, qint64 telemetryEndMs,
        qint64 requestedTrailOutMs, qint64 sessionDurationMs);
    // Appends the cuts of one logical window and returns the output cursor after it.
    static qint64 walkSplicedRangeAcrossChapters(const QList<SplicedChapter> &chapters,
        const SessionVideoExportPicture &picture, QList<SessionVideoStitchedCut> &cuts, std::optional<int> lapNumber,
        qint64 logicalEndMs, qint64 logicalStartMs, qint64 outputStartMs, const QString &groupKey,
        qint64 telemetryEndMs, qint64 telemetryStartMs, const Json &refusalLogFields = Json::object());
    static VideoExportClip buildStitchedClip(const QList<SplicedSourceContext> &contexts, qint64 windowLengthSumMs,
        qint64 leadInMs, const QList<SessionVideoExportSegment> &extendedSegments);

    static QList<SplicedChapter> chaptersForSource(
        qint64 originMs, const QList<SessionVideoSegment> &runUpChapters, const VideoExportSource &source);
    static QList<SessionVideoSegment> runUpChaptersFor(const VideoExportSource &source);
};

} // namespace quintrel
