#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_descriptor_data.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class Clock;
class RuntimeTrackCatalog;
class SessionStreamSource;
class TimerService;

struct DayOptimalSessionStreams {
    CoastProfile coast;
    GpsSampleTablePtr gps;
    ObdSampleTablePtr obd; // processed vehicle samples
};

// Finds the day's sessions that belong with an anchor, computes the day-optimal lap over them
// in short slices on the event loop, and turns it into a filmed plan with its sessions loaded.
// Holds nothing between calls: analyses are cached in the cache the caller passes.
class DayOptimalVideoExportPreparer {
public:
    static constexpr std::chrono::milliseconds kAnalysisSliceBudget{6};

    using StreamLoader = std::function<QCoro::Task<DayOptimalSessionStreams>(SessionRecordingSummary)>;
    using SplitLineLoader =
        std::function<QCoro::Task<std::vector<TrackSectorSplitLine>>(std::vector<DayOptimalSessionInput>)>;
    using SessionLoader = std::function<QCoro::Task<DayOptimalExportSession>(SessionRecordingSummary)>;

    // What the preparer reads of the export session repository and the link store.
    struct Sources {
        std::function<QCoro::Task<QList<SessionRecordingSummary>>()> loadSessions; // repository order
        StreamLoader loadSessionStreams;
        std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)> loadClips;
        // A fresh extra-channel loader for each successful preparation.
        std::function<std::shared_ptr<DayOptimalExtraChannelLoader>()> newExtraChannelLoader;
        // The remembered phone clock lag of a session id.
        std::function<qint64(const QString &sessionId)> phoneClockLagMs;
    };

    struct ResolvedPlan {
        std::optional<DayOptimalVideoPlanResult> planned;
        std::vector<std::pair<QString, SessionRecordingSummary>> summariesByKey; // in key order
    };

    // A session's streams read from the source: the GPS samples load while the vehicle samples are
    // read and processed in slices; the coast profile is the summary's. The source, clock and timers
    // must outlive the loader.
    static StreamLoader sessionStreamsFrom(SessionStreamSource &source, const Clock &clock, TimerService &timers);

    // Catalogue, clock and timers must outlive the preparer.
    DayOptimalVideoExportPreparer(Sources sources, const RuntimeTrackCatalog &catalog, const Clock &clock,
                                  TimerService &timers);

    QCoro::Task<QList<SessionRecordingSummary>> loadCandidates(SessionRecordingSummary anchor) const;
    // The anchor's day among these sessions, as every screen that offers a day's optimal lap reads it.
    DayOptimalLapDay dayOf(const SessionRecordingSummary &anchor, const QList<SessionRecordingSummary> &sessions) const
    {
        return dayOptimalLapDayOf(anchor, sessions, m_catalog);
    }
    QCoro::Task<DayOptimalSessionStreams> loadSessionStreams(SessionRecordingSummary session) const;

    // None when cancelled; failures of the stream loads propagate.
    QCoro::Task<std::optional<DayOptimalLapAnalysis>>
    analyze(SessionRecordingSummary anchor, DayOptimalSessionStreams anchorStreams, DayOptimalLapCache &cache,
            QList<SessionRecordingSummary> candidates, QString fingerprint, std::function<bool()> isCancelled,
            SplitLineLoader loadSplitLines, StreamLoader loadStreams = {}) const;

    QCoro::Task<ResolvedPlan> resolvePlan(DayOptimalLapAnalysis analysis, SessionRecordingSummary anchor,
                                          QList<SessionRecordingSummary> knownCandidates) const;

    QCoro::Task<DayOptimalVideoExportPreparation> prepare(DayOptimalLapAnalysis analysis, SessionRecordingSummary anchor,
                                                          SessionPlaybackDataPtr anchorPlayback,
                                                          QList<SessionRecordingSummary> knownCandidates,
                                                          SessionLoader loadSession) const;

private:
    Sources m_sources;
    const RuntimeTrackCatalog &m_catalog;
    const Clock &m_clock;
    TimerService &m_timers;
};

// The session with the playback data an export loads, with or without its extra channels.
// Failures propagate.
QCoro::Task<DayOptimalExportSession> loadDayOptimalExportSession(bool includeExtraChannels,
                                                                 VideoExportSessionRepository &repository,
                                                                 SessionRecordingSummary summary, UnitPreferences &units,
                                                                 VideoExportSegmentLoader videoSegments);

// Rebuilds the day-optimal block of a queued export. None, with a warning, when a contributing
// session no longer exists; a load failure of a contributor propagates, one of the day-best
// session only leaves it out.
using DayOptimalSessionLoad = std::function<QCoro::Task<DayOptimalExportSession>(SessionRecordingSummary, bool includeExtraChannels)>;
QCoro::Task<std::optional<DayOptimalVideoExportRequestData>>
hydrateDayOptimal(SessionPlaybackDataPtr anchorPlayback, SessionRecordingSummary anchor,
                  DayOptimalExportDescriptorData descriptor, bool includeExtraChannels,
                  QList<SessionRecordingSummary> sessions, DayOptimalSessionLoad loadSession);

} // namespace quintrel
