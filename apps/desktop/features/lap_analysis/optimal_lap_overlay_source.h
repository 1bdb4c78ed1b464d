#pragma once

#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/session_playback/presentation/overlay_route_geometry.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"

#include <QtCore/QHash>

#include <memory>
#include <optional>

namespace quintrel {

struct SessionVideoLayoutDocument;

// Draws a stitched optimal lap's overlay piece by piece from the session each piece was cut
// from, and finds the stitched lap's clock for an instant of any of those sessions. Frame
// sources are made once per session and dropped when the labels or the sector snapshot given
// are other objects than last time.
class OptimalLapOverlaySource {
public:
    static std::shared_ptr<OptimalLapOverlaySource> session(SessionPlaybackDataPtr playback, OptimalLapVideoPlan plan,
                                                            SessionRecordingSummary summary);
    static std::shared_ptr<OptimalLapOverlaySource> day(QString anchorKey, DayOptimalLapAnalysis analysis, OptimalLapVideoPlan plan,
                                                        DayOptimalExportSessions sessions);

    const OptimalLapVideoPlan &plan() const { return m_plan; }
    const QString &anchorKey() const { return m_anchorKey; }
    const DayOptimalExportSessions &sessions() const { return m_sessions; }
    bool isDayLap() const { return m_dayAnalysis.has_value(); }

    SessionVideoOverlayFrameSource *frameSourceFor(const std::optional<QString> &sessionKey,
                                                   const std::shared_ptr<const SessionVideoOverlayLabels> &labels,
                                                   const QStringList &overlayChannelIds,
                                                   const std::shared_ptr<const SessionVideoSectorTimingSnapshot> &sectorSnapshot);
    std::shared_ptr<const SessionVideoLayoutDocument> layoutFor(const std::shared_ptr<const SessionVideoLayoutDocument> &layout) const;
    // Inside a section of the session: its place in the stitched lap; elsewhere the nearest
    // edge of that session's sections, the earlier on a tie; 0 for a session with none.
    qint64 lapElapsedMsFor(const std::optional<QString> &sessionKey, qint64 sessionMs) const;

private:
    OptimalLapOverlaySource(OptimalLapVideoPlan plan, QString anchorKey, DayOptimalExportSessions sessions,
                            std::optional<DayOptimalLapAnalysis> dayAnalysis);
    const std::optional<DayOptimalSharedGeometryFrame> &sharedGeometry();
    const std::optional<PreparedDeltaReference> &dayDeltaReference();

    OptimalLapVideoPlan m_plan;
    QString m_anchorKey;
    DayOptimalExportSessions m_sessions;
    std::optional<DayOptimalLapAnalysis> m_dayAnalysis;
    QHash<QString, std::shared_ptr<SessionVideoOverlayFrameSource>> m_frameSources;
    std::shared_ptr<const SessionVideoOverlayLabels> m_lastLabels;
    std::shared_ptr<const SessionVideoSectorTimingSnapshot> m_lastSnapshot;
    bool m_madeGeometry = false;
    std::optional<DayOptimalSharedGeometryFrame> m_sharedGeometry;
    bool m_madeDeltaReference = false;
    std::optional<PreparedDeltaReference> m_dayDeltaReference;
};

} // namespace quintrel
