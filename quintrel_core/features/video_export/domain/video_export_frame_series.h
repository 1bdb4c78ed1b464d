#pragma once

#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/video_export_clip.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class SessionVideoTrackTextFormats;

// Overlay frames of an export are computed every 33 ms of footage (the smooth refresh).
inline constexpr qint64 kVideoExportFrameStepMs = 33;

using VideoExportFrames = QList<SessionVideoOverlayFrame>;

// Everything one export's overlay frames are computed from. Shared read-only, so the frame
// worker can take it as it is.
struct VideoExportFrameInputs {
    std::optional<qint64> allTimeBestLapDurationMs;
    std::optional<PreparedDeltaReference> deltaReference;
    SessionVideoOverlayLabels labels;
    SessionPlaybackDataPtr playback;
    std::optional<SessionVideoSectorTimingSnapshot> sectorTimingSnapshot;
    SessionRecordingSummaryPtr summary;
    SessionVideoExportTarget target;
};

// The inputs of one export timeline, built once per export on the calling thread.
struct PreparedVideoExportTimeline {
    VideoExportClip clip;
    QList<SessionVideoExportSource> cameraSources;
    std::shared_ptr<SessionVideoOverlayFrameSource> frameSource;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    std::optional<SessionVideoTrackOverlayText> trackText;
};

// Heart-rate and pedal history before the first frame, so the traces do not start empty.
struct VideoExportPreRoll {
    QList<SessionVideoHeartRatePreRollPoint> heartRate;
    QList<SessionVideoInputPreRollPoint> input;
    bool operator==(const VideoExportPreRoll &) const = default;
};

// One window of spliced output made from one telemetry span.
struct VideoExportSplicedWindow {
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    qint64 outputStartMs = 0;
};

// Runs the frame computation off the calling thread; the default is one pool worker.
using VideoExportFrameWorker = std::function<QCoro::Task<VideoExportFrames>(std::function<VideoExportFrames()>)>;

class VideoExportFrameSeries {
public:
    // Chooses the clip (a failure ends the export here), the camera tiles, builds the frame
    // source and resolves the track texts. The named corners are the export's
    // (empty when the layout shows no corner); the catalogue names the layout in the track text.
    static PreparedVideoExportTimeline prepareTimeline(const VideoExportFrameInputs &inputs,
        std::vector<TrackNamedCorner> namedCorners, std::shared_ptr<const std::vector<TestTrack>> cornerCatalog,
        std::shared_ptr<const SessionVideoLayoutDocument> layout,
        std::shared_ptr<const SessionVideoTrackTextFormats> trackTextFormats);

    // The frames on one worker from copies of the inputs; inline on the calling thread when the
    // worker fails (recorded as a non-fatal failure).
    static QCoro::Task<VideoExportFrames> framesOffWorker(
        VideoExportFrameInputs inputs, PreparedVideoExportTimeline prepared, VideoExportFrameWorker worker = {});

    static VideoExportFrames overlayFramesForInputs(const VideoExportFrameInputs &inputs, const VideoExportClip &clip,
        std::vector<TrackNamedCorner> namedCorners, QStringList overlayChannelIds);
    static VideoExportFrames overlayFramesFor(const VideoExportClip &clip, SessionVideoOverlayFrameSource &source);
    static VideoExportFrames stitchedOverlayFramesFor(
        const VideoExportClip &clip, SessionVideoOverlayFrameSource &source);
    // One frame every 33 ms per window, the rhythm restarting at every join; one closing frame
    // after the last window only. emitOutputTime reports output ms instead of session time.
    static VideoExportFrames splicedOverlayFrameLoop(
        const std::function<SessionVideoOverlayFrameSource &(qsizetype)> &sourceFor,
        const std::function<qint64(qint64)> &lapElapsedAt, bool emitOutputTime,
        const QList<VideoExportSplicedWindow> &windows);
    // Frames inside the intro title's window carry the time since the export's first frame.
    static VideoExportFrames framesWithExportElapsed(
        const VideoExportFrames &frames, qint64 clipStartMs, const SessionVideoLayoutDocument &layout);
    static VideoExportPreRoll preRollFor(qint64 firstFrameTelemetryMs, SessionVideoOverlayFrameSource &source,
        const std::function<qint64(qint64)> &toVideoMs);

    static std::unique_ptr<SessionVideoOverlayFrameSource> frameSourceFor(const VideoExportFrameInputs &inputs,
        std::vector<TrackNamedCorner> namedCorners, QStringList overlayChannelIds);
};

} // namespace quintrel
