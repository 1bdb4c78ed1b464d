#pragma once

#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_source_assignments.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// The plan and contributing sessions of a day-optimal lap; composed by the day-optimal timeline.
struct DayOptimalVideoExportRequestData;

// Everything one export needs, live objects included; built by the request builder or rebuilt
// by the hydrator from a stored descriptor. Immutable once built.
struct VideoExportPrepareRequest {
    SessionRecordingSummary session;
    SessionPlaybackDataPtr playbackData;
    Json audioSnapshots = Json::object(); // session key to captured audio document; empty: no mix
    SessionVideoExportTarget target;
    SessionVideoOverlayLabels labels;
    SessionVideoExportJobText text;
    SessionVideoExportSourceAssignments sourceAssignments;
    SessionVideoExportJobMetadata metadata;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    Json layoutPayload = Json::object();
    std::optional<qint64> allTimeBestLapDurationMs;
    std::optional<PreparedDeltaReference> deltaReference;
    std::optional<SessionVideoSectorTimingSnapshot> sectorTimingSnapshot;
    std::vector<CornerSpeedMarker> cornerMarkers; // empty without a map overlay
    bool hasMapOverlay = false;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    std::shared_ptr<const DayOptimalVideoExportRequestData> dayOptimal;
    // The queue holds these sessions' files against cleanup while the export runs: a
    // day-optimal export's contributing sessions (local key, else id).
    QStringList contributingSessionKeys;
};

} // namespace quintrel
