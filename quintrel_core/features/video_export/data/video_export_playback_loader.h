#pragma once

#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

// The session's linked clips, as the video link store reads them.
using VideoExportSegmentLoader = std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)>;

// Where the vehicle rows are processed in slices on the UI loop instead of in one go, and the
// caller named in their log lines ("desktop_video_preview", "audio_import").
struct VideoPlaybackSlicing {
    const Clock &clock;
    TimerService &timers;
    QString obdLogSurface;
};

// A session's telemetry, clips and units for an export. Extra CAN channels are loaded only when
// asked; a brake estimate that cannot be derived is reported and left out. With slicing (callers
// on the UI loop), the vehicle rows are processed a slice at a time under the caller's log surface.
QCoro::Task<SessionPlaybackDataPtr> loadVideoExportPlaybackData(VideoExportSessionRepository &repository,
                                                                SessionRecordingSummary session, UnitPreferences &units,
                                                                VideoExportSegmentLoader videoSegments,
                                                                bool includeExtraChannels = true,
                                                                std::optional<VideoPlaybackSlicing> slicing = std::nullopt);

} // namespace quintrel
