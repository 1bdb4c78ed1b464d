#pragma once

#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_descriptor_data.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_source_assignments.h"
#include "quintrel_core/features/video_export/domain/video_export_descriptor_json.h"
#include "quintrel_core/features/video_export/domain/video_export_prepare_request.h"

#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace quintrel {

// The serialisable description of a queued export, as each queue-file record carries it and the
// history keeps it for a retry. The live parts of a request (session, telemetry, decoded layout,
// delta reference, corner markers) are rebuilt from it by the hydrator.
struct VideoExportRequestDescriptor {
    QString sessionId;
    Json audioSnapshots = Json::object(); // session key to the captured audio document, verbatim
    SessionVideoExportTarget target;
    SessionVideoOverlayLabels labels;
    SessionVideoExportJobText text;
    SessionVideoExportSourceAssignments sourceAssignments;
    SessionVideoExportJobMetadata metadata;
    Json layoutPayload = Json::object(); // the layout document's JSON, exactly as exported
    std::optional<qint64> allTimeBestLapDurationMs;
    std::optional<SessionVideoSectorTimingSnapshot> sectorTimingSnapshot;
    bool hasMapOverlay = false;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    std::optional<DayOptimalExportDescriptorData> dayOptimal;

    Json toJson() const;
    // Missing keys take their defaults; a value of the wrong JSON type throws
    // VideoExportDescriptorError (or the metadata's or the sector snapshot's own error).
    static VideoExportRequestDescriptor fromJson(const Json &json);
    static VideoExportRequestDescriptor of(const VideoExportPrepareRequest &request);
    bool operator==(const VideoExportRequestDescriptor &) const = default;
};

// The nested writers and readers of the descriptor, shared with the history's retry records.
Json sessionVideoExportTargetToJson(const SessionVideoExportTarget &target);
SessionVideoExportTarget sessionVideoExportTargetFromJson(const Json &json);
Json sessionVideoExportSegmentToJson(const SessionVideoExportSegment &segment);
SessionVideoExportSegment sessionVideoExportSegmentFromJson(const Json &json);
Json sessionVideoExportLapRangeToJson(const SessionVideoExportLapRange &range);
// None when incomplete or not a forward range of two laps or more.
std::optional<SessionVideoExportLapRange> sessionVideoExportLapRangeFromJson(const Json &json);
Json sessionVideoOverlayLabelsToJson(const SessionVideoOverlayLabels &labels);
SessionVideoOverlayLabels sessionVideoOverlayLabelsFromJson(const Json &json);
SessionVideoExportJobText sessionVideoExportJobTextFromJson(const Json &json);
Json sessionVideoExportSourceAssignmentsToJson(const SessionVideoExportSourceAssignments &assignments);
SessionVideoExportSourceAssignments sessionVideoExportSourceAssignmentsFromJson(const Json &json);

// Both name the same session, target and lap; the scope keys decide only when both have one.
bool rendersSameTarget(const SessionVideoExportJobMetadata &existing, const SessionVideoExportJobMetadata &requested);

} // namespace quintrel
