#pragma once

#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

// The session's linked clips, as the video link store reads them.
using VideoExportSegmentLoader = std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)>;

// A session's telemetry, clips and units for an export. Extra CAN channels are loaded only when
// asked; a brake estimate that cannot be derived is reported and left out.
QCoro::Task<SessionPlaybackDataPtr> loadVideoExportPlaybackData(VideoExportSessionRepository &repository,
                                                                SessionRecordingSummary session, UnitPreferences &units,
                                                                VideoExportSegmentLoader videoSegments,
                                                                bool includeExtraChannels = true);

} // namespace quintrel
