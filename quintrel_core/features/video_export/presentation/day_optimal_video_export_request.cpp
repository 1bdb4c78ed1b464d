/*
 * Assembles the export request for a day-optimal lap from a finished preparation. The layout is
 * adapted first, because the overlay channels to load depend on it; the plan, sessions and
 * best-lap details then go into one shared block that travels in the builder's options.
 */
#include "quintrel_core/features/video_export/presentation/day_optimal_video_export_request.h"

#include "quintrel_core/features/video_export/domain/day_optimal_export_layout.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <utility>

namespace quintrel {

QCoro::Task<std::optional<VideoExportPrepareRequest>> buildDayOptimalVideoExportRequest(SessionRecordingSummary session,
    SessionPlaybackDataPtr playbackData, std::shared_ptr<const SessionVideoLayoutDocument> layout,
    SessionVideoOverlayLabels labels, DayOptimalVideoExportPreparation preparation,
    const VideoExportRequestBuilder &builder, SessionVideoExportJobText text)
{
    // A preparation that reports an issue is refused even if it also carries a plan.
    if (!preparation.plan || preparation.issue)
        co_return std::nullopt;

    std::shared_ptr<const SessionVideoLayoutDocument> adapted = dayOptimalLayoutFor(layout);
    // This compares pointers, so a new layout object counts as adapted, whatever its contents.
    if (adapted != layout) {
        AppLog::of("video_export").info(
            QStringLiteral("Single-session widgets (chase map / sector card) hidden from day-optimal export: a "
                           "cross-session composite cannot feed them."));
    }
    // The preparation is moved away here; from now on only withChannels may be read.
    DayOptimalVideoExportPreparation withChannels
        = co_await withOverlayChannelsFor(std::move(preparation), adapted);

    const OptimalLapVideoPlan plan = *withChannels.plan;
    auto dayOptimal = std::make_shared<DayOptimalVideoExportRequestData>();
    dayOptimal->plan = plan;
    dayOptimal->sessions = withChannels.sessions;
    // The analysis is optional: without it the best-lap fields keep their defaults, and the
    // duration stays unset too when the best lap has none.
    if (withChannels.analysis) {
        const DayOptimalLapAnalysis &analysis = *withChannels.analysis;
        dayOptimal->dayBestLapSessionKey = analysis.referenceSessionKey;
        dayOptimal->dayBestLapNumber = analysis.optimal.bestLapNumber;
        if (analysis.optimal.bestLapDuration)
            dayOptimal->dayBestLapDurationMs = analysis.optimal.bestLapDuration->count();
    }
    dayOptimal->dayBestSession = withChannels.dayBestSession;

    VideoExportRequestOptions options;
    options.dayOptimal = std::move(dayOptimal);
    options.sourceAssignmentKeyPrefix = QStringLiteral("day-optimal|");
    // The builder expects a marker source, so it gets one that yields an empty list.
    const VideoExportRequestBuilder::CornerMarkerProvider noMarkers = [] { return std::vector<CornerSpeedMarker>{}; };
    VideoExportPrepareRequest request = builder.buildRequest(noMarkers, adapted, labels, std::move(playbackData),
        std::nullopt, session, plan.exportTarget(), text, options);
    co_return request;
}

} // namespace quintrel
