#pragma once

#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/session_video_stitched_cut.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct SessionVideoLayoutDocument;

// The stretch of output one plan segment fills; the first begins earlier by the lead-in and the
// last ends later by the trail-out.
struct DayOptimalOutputWindow {
    QString sessionKey;
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    qint64 outputStartMs = 0;

    bool operator==(const DayOptimalOutputWindow &) const = default;
};

struct DayOptimalResolvedCuts {
    QList<SessionVideoStitchedCut> cuts; // in output order
    QStringList cutSessionKeys;          // one per cut
    QList<DayOptimalOutputWindow> outputWindows;
    QList<SessionVideoExportJoinTransition> joins;
    qint64 leadInMs = 0;
    qint64 trailOutMs = 0;
    qint64 clipEndMs = 0;

    bool operator==(const DayOptimalResolvedCuts &) const = default;
};

// The cuts of a day-optimal plan across its sessions' footage, with 4 s of lead-in and
// trail-out where the footage and the sessions allow. Fails with SessionVideoExportFailure
// (lapVideoUnavailable for a session that is not given or footage with a gap).
DayOptimalResolvedCuts resolveDayOptimalCuts(const SessionVideoLayoutDocument *layout, const OptimalLapVideoPlan &plan,
                                             const DayOptimalExportSessions &sessions, bool layoutMirror = false);

struct DayOptimalStitchedCuts {
    QStringList cutSessionKeys;
    QList<SessionVideoStitchedCut> cuts;
};
DayOptimalStitchedCuts dayOptimalStitchedCutsFor(const SessionVideoLayoutDocument *layout,
                                                 const OptimalLapVideoPlan &plan,
                                                 const DayOptimalExportSessions &sessions);

// Why the plan cannot be cut, or none; errors other than an export failure propagate.
std::optional<SessionVideoExportFailureReason> dayOptimalFailureReasonFor(const OptimalLapVideoPlan &plan,
                                                                          const DayOptimalExportSessions &sessions);

// Today's best lap as the composite's delta reference: none without its key or number, when
// neither the given session nor a contributor holds it, for a lap of no length, or when its GPS
// profile has fewer than 2 points.
std::optional<PreparedDeltaReference>
dayOptimalDeltaReferenceFor(std::optional<int> dayBestLapNumber, const std::optional<QString> &dayBestSessionKey,
                            const DayOptimalExportSessions &sessions,
                            const std::optional<DayOptimalExportSession> &dayBestSession = std::nullopt);

// The session whose summary has the id, else the first one; null for no sessions.
const DayOptimalExportSession *dayOptimalAnchor(const DayOptimalExportSessions &sessions, const QString &anchorSessionId);

struct DayOptimalFrameSourceExtras {
    std::optional<qint64> allTimeBestLapDurationMs;
    std::optional<qint64> dayBestLapDurationMs;
    std::optional<PreparedDeltaReference> deltaReference;
    std::optional<std::vector<TrackNamedCorner>> namedCorners;
    QStringList overlayChannelIds;
    std::optional<DayOptimalSharedGeometryFrame> sharedGeometry;
};

// One session's part of the composite: its plan segments as an optimal-lap target, timed as
// one lap of the plan's length; without a delta reference the optimal delta is suppressed.
std::unique_ptr<SessionVideoOverlayFrameSource> dayOptimalFrameSourceFor(const DayOptimalExportSession &session,
                                                                        const SessionVideoOverlayLabels &labels,
                                                                        const OptimalLapVideoPlan &plan,
                                                                        const QString &sessionKey,
                                                                        const DayOptimalFrameSourceExtras &extras = {});

} // namespace quintrel
