#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/data/live_sector_history_loader.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;

// The library's sessions and their GPS samples as the all-time sector history reads them. A
// list the library cannot confirm complete is refused, so no record is claimed from part of it.
class DesktopSectorHistorySessions final : public SectorHistoryRepository {
public:
    using LoadSessions = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;
    using ConfirmComplete = std::function<QCoro::Task<bool>()>;
    // The stream source must outlive this.
    DesktopSectorHistorySessions(
        LoadSessions loadSessions, ConfirmComplete confirmComplete, SessionStreamSource &streams);

    // Throws SectorHistoryError when the list is not confirmed complete.
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override;
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;

private:
    LoadSessions m_loadSessions;
    ConfirmComplete m_confirmComplete;
    SessionStreamSource &m_streams;
};

// A session's sector timing as the video screens and exports read it.
struct DesktopSectorTimingResolution {
    bool failed = false;
    // The lines the snapshot's sectors were timed by; earlier sessions are re-timed by them.
    std::vector<TrackSectorSplitLine> historyLines;
    std::optional<SessionOptimalLapAnalysis> optimalLap; // only when asked for
    std::optional<SessionVideoSectorTimingSnapshot> snapshot;
    // The session's sector split lines (the catalogue's own, else estimated).
    std::vector<TrackSectorSplitLine> splitLines;

    bool operator==(const DesktopSectorTimingResolution &) const = default;
};

// Above this many GPS and vehicle samples together the timing runs on a worker.
inline constexpr int kDesktopSectorTimingInlineSamples = 6'000;

// Times the session's sectors against its catalogue layout. Without GPS samples: not failed,
// nothing found. Never throws: a failure is recorded as a non-fatal under the logger scope and
// answers failed with nothing found. The catalogue is the shared one when none is given.
QCoro::Task<DesktopSectorTimingResolution> resolveDesktopSectorTimingSnapshot(QString scope,
    SessionPlaybackDataPtr playback, SessionRecordingSummary session, bool includeOptimalLap = false,
    const RuntimeTrackCatalog *catalog = nullptr);

// The snapshot with all-time references from earlier comparable sessions (same car, track and
// layout) when the history lines fit its sectors and the history is complete; otherwise, or on
// a failure, the snapshot unchanged. Never throws.
QCoro::Task<SessionVideoSectorTimingSnapshot> withDesktopSectorHistory(LiveSectorHistoryLoader &loader,
    std::vector<TrackSectorSplitLine> historyLines, QString scope, SessionRecordingSummary session,
    SessionVideoSectorTimingSnapshot snapshot);

// The timing's snapshot as the video page and exports show it: with the all-time references
// when a history loader is given and earlier sessions give them; none when nothing was timed.
QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> desktopSectorTimingWithHistory(
    DesktopSectorTimingResolution timing, QString scope, SessionRecordingSummary session, LiveSectorHistoryLoader *history);

} // namespace quintrel
