#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"

namespace quintrel {

VideoExportRequestBuilder::VideoExportRequestBuilder(bool canRenderChaseFrames)
    : m_canRenderChaseFrames(canRenderChaseFrames)
{
}

SessionVideoLayoutDocument VideoExportRequestBuilder::resolveExportLayout(const SessionVideoComposition &,
    const SessionVideoLayoutDocument &layout, const SessionPlaybackData &, std::optional<bool>) const
{
    return layout;
}

VideoExportPrepareRequest VideoExportRequestBuilder::buildRequest(const CornerMarkerProvider &,
    std::shared_ptr<const SessionVideoLayoutDocument> layout, const SessionVideoOverlayLabels &labels,
    SessionPlaybackDataPtr playbackData, std::optional<SessionVideoSectorTimingSnapshot>,
    const SessionRecordingSummary &session, const SessionVideoExportTarget &target,
    const SessionVideoExportJobText &text, const VideoExportRequestOptions &options) const
{
    VideoExportPrepareRequest request;
    request.session = session;
    request.playbackData = std::move(playbackData);
    request.target = target;
    request.labels = labels;
    request.text = text;
    request.layout = std::move(layout);
    request.dayOptimal = options.dayOptimal;
    return request;
}

SessionVideoExportJobMetadata VideoExportRequestBuilder::buildMetadata(const SessionRecordingSummary &session,
    const QString &scopeKeyHead, bool, const SessionVideoExportTarget &target) const
{
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = session.id;
    metadata.targetType = target.type;
    metadata.sourceAssignmentKey = scopeKeyHead;
    return metadata;
}

Json VideoExportRequestBuilder::encodeLayoutPayload(const SessionVideoLayoutDocument &) const
{
    return Json::object();
}

bool VideoExportRequestBuilder::hasChaseMapWidget(const SessionVideoLayoutDocument &)
{
    return false;
}

bool VideoExportRequestBuilder::hasSectorStatusWidget(const SessionVideoLayoutDocument &)
{
    return false;
}

} // namespace quintrel
