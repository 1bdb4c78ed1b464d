#include "quintrel_core/features/video_export/presentation/day_optimal_video_export_request.h"

#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"

namespace quintrel {

QCoro::Task<std::optional<VideoExportPrepareRequest>> buildDayOptimalVideoExportRequest(SessionRecordingSummary,
    SessionPlaybackDataPtr, std::shared_ptr<const SessionVideoLayoutDocument>, SessionVideoOverlayLabels,
    DayOptimalVideoExportPreparation, const VideoExportRequestBuilder &, SessionVideoExportJobText)
{
    co_return std::nullopt;
}

} // namespace quintrel
