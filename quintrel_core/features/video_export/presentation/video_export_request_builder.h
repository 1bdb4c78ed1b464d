#pragma once

#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_video/domain/session_video_composition.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_source_assignments.h"
#include "quintrel_core/features/video_export/domain/video_export_prepare_request.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct DayOptimalVideoExportRequestData;
class DefaultVideoOverlayLayouts;

// One camera element as exported: the clip its slot resolved to (or, for a slot the composition
// leaves open, the assignment's source for its index), placed and framed as that clip is;
// switched off without a clip.
SessionVideoLayoutWidget cameraWidgetForVideoExport(const SessionVideoLayoutWidget &widget, int index,
    const QMap<int, QString> &slotClips, const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &clips, double frameAspect, const SessionVideoExportSourceAssignments &assignments);

// The optional parts of a request: a day-optimal block and the scope-key prefix it comes with.
struct VideoExportRequestOptions {
    std::shared_ptr<const DayOptimalVideoExportRequestData> dayOptimal; // none: a one-session export
    QString sourceAssignmentKeyPrefix;
};

// Turns what an export dialog settled into the prepare request the queue takes: the layout
// actually rendered, its payload, the audio snapshots, the metadata and the scope key.
// Stateless apart from whether this host can render chase-map frames.
class VideoExportRequestBuilder {
public:
    using CornerMarkerProvider = std::function<std::vector<CornerSpeedMarker>()>;

    // defaults: the start-up's resolved default layouts, for the export log's default flag; the
    // built-in default stands in without them.
    explicit VideoExportRequestBuilder(bool canRenderChaseFrames, const DefaultVideoOverlayLayouts *defaults = nullptr);

    bool canRenderChaseFrames() const { return m_canRenderChaseFrames; }

    // The watermark and intro choice applied, undrawable elements hidden, camera elements bound
    // to clips and the background framed as its clip is. Never fails on missing data.
    SessionVideoLayoutDocument resolveExportLayout(const SessionVideoComposition &composition,
        const SessionVideoLayoutDocument &layout, const SessionPlaybackData &playback,
        std::optional<bool> introTitleChoice) const;

    // The layout is one resolveExportLayout gave. The marker provider runs at most once, only
    // for a visible chase map. Throws what cut resolution (other than an export failure),
    // audio capture or layout encoding throws.
    VideoExportPrepareRequest buildRequest(const CornerMarkerProvider &cornerMarkers,
        std::shared_ptr<const SessionVideoLayoutDocument> layout, const SessionVideoOverlayLabels &labels,
        SessionPlaybackDataPtr playbackData, std::optional<SessionVideoSectorTimingSnapshot> sectorTimingSnapshot,
        const SessionRecordingSummary &session, const SessionVideoExportTarget &target,
        const SessionVideoExportJobText &text, const VideoExportRequestOptions &options = {}) const;

    // The scope key is the head, the target's markers and the (empty) assignment key.
    SessionVideoExportJobMetadata buildMetadata(const SessionRecordingSummary &session, const QString &scopeKeyHead,
        bool hasVisibleIntroTitle, const SessionVideoExportTarget &target) const;

    Json encodeLayoutPayload(const SessionVideoLayoutDocument &layout) const;

    static bool hasChaseMapWidget(const SessionVideoLayoutDocument &layout);
    static bool hasSectorStatusWidget(const SessionVideoLayoutDocument &layout);

private:
    bool m_canRenderChaseFrames = false;
    const DefaultVideoOverlayLayouts *m_defaults = nullptr;
};

} // namespace quintrel
