#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/data/session_video_overlay_timeline_builder.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/video_export_frame_series.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

struct SessionVideoLayoutDocument;

// What a day-optimal export is composed from.
struct DayOptimalSpecInputs {
    std::optional<qint64> allTimeBestLapDurationMs;
    QString anchorSessionId;
    QList<SessionVideoSegment> anchorClips;
    DayOptimalVideoExportRequestData dayOptimal;
    SessionVideoOverlayLabels labels;
    Json layoutPayload = Json::object();
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
};

// The overlay frames of a composite, timed on the output: each from the session on screen, the
// lap clock running from 0 at the end of the lead-in to the plan's length.
VideoExportFrames dayOptimalOverlayFramesFor(const DayOptimalSpecInputs &inputs, const DayOptimalResolvedCuts &cuts,
                                             const std::vector<TrackNamedCorner> &namedCorners,
                                             const QStringList &overlayChannelIds);

// Composes the `SessionVideoExportSpec` of a day-optimal plan: the cuts across the sessions' footage, the
// frames off the calling thread (inline when the worker fails), route, pre-roll and audio.
class DayOptimalVideoExportSpecBuilder {
public:
    struct Collaborators {
        SessionVideoOverlayTimelineBuilder::Collaborators timeline;
    };

    explicit DayOptimalVideoExportSpecBuilder(Collaborators collaborators = {});

    // Fails with SessionVideoExportFailure when the plan cannot be cut.
    QCoro::Task<SessionVideoExportSpec> buildDayOptimalSpecAsync(DayOptimalSpecInputs inputs) const;

    static SessionVideoExportSpec composeDayOptimalSpec(const DayOptimalSpecInputs &inputs,
                                                        const DayOptimalResolvedCuts &cuts, const VideoExportFrames &frames,
                                                        bool layoutMirror,
                                                        const std::shared_ptr<const std::vector<TestTrack>> &catalog,
                                                        const std::shared_ptr<const SessionVideoTrackTextFormats> &formats);

private:
    Collaborators m_collaborators;
    SessionVideoOverlayTimelineBuilder m_timeline;
};

} // namespace quintrel
