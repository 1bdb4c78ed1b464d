#pragma once

#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/video_export_frame_series.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;
class SessionVideoTrackTextFormats;

// Turns one export request into its `SessionVideoExportSpec`: chooses the footage, computes the overlay
// frames off the calling thread and composes clips, joins, audio windows and texts. Holds no
// state between calls.
class SessionVideoOverlayTimelineBuilder {
public:
    using CatalogLoader = std::function<QCoro::Task<std::vector<TestTrack>>()>;

    struct Collaborators {
        // The run's catalogue gives corner names while it holds tracks; else the loader does (the
        // shared catalogue when none is given).
        const RuntimeTrackCatalog *runtimeCatalog; // aggregate initialisation leaves it null
        CatalogLoader catalogLoader;
        // The track text formats of a job's labels; without it the track and intro cards stay empty.
        std::function<std::shared_ptr<const SessionVideoTrackTextFormats>(const SessionVideoOverlayLabels &)>
            trackTextFormats;
        VideoExportFrameWorker frameWorker; // one pool worker when none is given
    };

    explicit SessionVideoOverlayTimelineBuilder(Collaborators collaborators = {});

    // Fails with the SessionVideoExportFailure of the clip choice.
    QCoro::Task<SessionVideoExportSpec> buildAsync(VideoExportFrameInputs inputs, Json layoutPayload,
                                                   std::shared_ptr<const SessionVideoLayoutDocument> layout) const;

    static QString exportFileName(const QString &sessionId, const SessionVideoExportTarget &target,
                                  bool dayOptimal = false);

    // Names the chase-map corner boxes from the session's catalogue track.
    QCoro::Task<std::vector<CornerSpeedMarker>> labelExportCornerMarkers(SessionRecordingSummary summary,
                                                                         std::vector<CornerSpeedMarker> markers) const;

    // The catalogue, or null when the layout shows no current corner or it cannot be loaded.
    QCoro::Task<std::shared_ptr<const std::vector<TestTrack>>> exportCornerCatalog(const SessionVideoLayoutDocument &layout) const;

    static SessionVideoExportSpec composeSpec(const VideoExportFrameInputs &inputs, const PreparedVideoExportTimeline &prepared,
                                              const VideoExportFrames &frames, const Json &layoutPayload);

    // The track-text and corner fields every "overlay timeline built" line ends with.
    static void appendTrackTextLogFields(Json &fields, const std::optional<SessionVideoTrackOverlayText> &trackText,
                                         const SessionVideoLayoutDocument &layout, std::size_t curatedCorners);

private:
    QCoro::Task<std::shared_ptr<const std::vector<TestTrack>>> loadExportCatalog() const;

    Collaborators m_collaborators;
};

} // namespace quintrel
