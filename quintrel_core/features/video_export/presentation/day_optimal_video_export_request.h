#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/video_export_prepare_request.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quintrel {

class VideoExportRequestBuilder;

// The request of a day-optimal export: the layout adapted to a composite of sessions, the
// extra channels it shows loaded, and the plan with its sessions as the day-optimal block.
// None when the preparation has no plan. The builder must outlive the call.
QCoro::Task<std::optional<VideoExportPrepareRequest>> buildDayOptimalVideoExportRequest(
    SessionRecordingSummary session, SessionPlaybackDataPtr playbackData,
    std::shared_ptr<const SessionVideoLayoutDocument> layout, SessionVideoOverlayLabels labels,
    DayOptimalVideoExportPreparation preparation, const VideoExportRequestBuilder &builder,
    SessionVideoExportJobText text);

} // namespace quintrel
