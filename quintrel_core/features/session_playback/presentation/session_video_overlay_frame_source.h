#pragma once

#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/overlay_route_geometry.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class GpsFixPlaybackTimeline;
class RecordedLapDeltaEngine;
class RuntimeTrackCatalog;
class TimerService;

// The curated corners of the session's catalogue track; empty when it is not in the list.
std::vector<TrackNamedCorner> sessionVideoNamedCorners(const SessionRecordingSummary &summary,
                                                       const std::vector<TestTrack> &tracks);
// ("T3", name) for a named turn; otherwise (corner label, turn or name).
QString sessionVideoCornerMetric(const TrackNamedCorner &corner, const SessionVideoOverlayLabels &labels);

// Where corner names come from: an immutable catalogue snapshot (export workers), or the live
// catalogue of the UI thread, re-read when its revision changes.
struct OverlayTrackCatalogSource {
    std::shared_ptr<const std::vector<TestTrack>> snapshot;
    const RuntimeTrackCatalog *live = nullptr;
};

struct SessionVideoOverlayFrameSourceOptions {
    std::optional<qint64> allTimeBestLapDurationMs;
    std::optional<PreparedDeltaReference> compositeDeltaReference;
    std::optional<qint64> compositeLapDurationMs;
    std::optional<DayOptimalSharedGeometryFrame> dayOptimalSharedGeometry;
    std::optional<PreparedDeltaReference> deltaReference;
    std::optional<std::vector<TrackNamedCorner>> namedCorners;
    std::optional<qint64> optimalSessionBestLapDurationMsOverride;
    QStringList overlayChannelIds;
    std::optional<SessionVideoSectorTimingSnapshot> sectorTimingSnapshot;
    bool suppressOptimalDelta = false;
    OverlayTrackCatalogSource trackCatalog;
    // Lets the corner marker load yield to the event loop before it starts.
    TimerService *timers = nullptr;
};

struct SessionVideoOverlayFrameRequest {
    std::optional<QStringList> channelIds;
    std::optional<qint64> emittedTelemetryMs;
    std::optional<qint64> lapElapsedMsOverride;
    std::optional<qint64> videoMs;
};

// Turns one session's playback data into overlay frames. All per-session work is done once,
// on first use; a frame costs a few binary searches. Used by one thread at a time; built
// from immutable inputs, so an export worker can own one.
class SessionVideoOverlayFrameSource {
public:
    using Options = SessionVideoOverlayFrameSourceOptions;

    using FrameRequest = SessionVideoOverlayFrameRequest;

    SessionVideoOverlayFrameSource(SessionVideoOverlayLabels labels, SessionPlaybackDataPtr playback,
                                   SessionRecordingSummaryPtr summary, SessionVideoExportTarget target, Options options = {});
    ~SessionVideoOverlayFrameSource();
    SessionVideoOverlayFrameSource(const SessionVideoOverlayFrameSource &) = delete;
    SessionVideoOverlayFrameSource &operator=(const SessionVideoOverlayFrameSource &) = delete;

    SessionVideoOverlayFrame frameAt(qint64 sessionMs, const FrameRequest &request = {});
    // Does the per-session work of the first frame and of the traces now, so that a worker can
    // take it before the source is shared; what reads the live catalogue is left for first use.
    void prepare();

    const SessionPlaybackDataPtr &playback() const { return m_playback; }

    const std::vector<SessionVideoRoutePoint> &route();
    const std::vector<SessionVideoOutlinePoint> &outline();
    const std::vector<SessionVideoHeartRateTracePoint> &heartRateTrace();
    const std::vector<SessionVideoInputTracePoint> &inputTrace();
    std::optional<double> maxDisplaySpeed();
    double maxDisplayRevs() const { return double(m_summary->carMaxRpm); }
    const std::vector<TrackNamedCorner> &curatedCorners();
    QStringList unrecordedOverlayChannelIds(const QStringList &channelIds) const;
    const QStringList &overlayChannelIds() const { return m_options.overlayChannelIds; }
    // Throttle and brake percent at a session time (brake falls back to the estimate).
    SessionVideoInputTracePoint inputsAt(qint64 t) const;
    // Cached while the same document object is passed and the catalogue is unchanged.
    const std::optional<SessionVideoTrackOverlayText> &
    trackOverlayTextFor(const std::shared_ptr<const SessionVideoLayoutDocument> &document,
                        const std::shared_ptr<const SessionVideoTrackTextFormats> &formats);
    // Detected once, on a worker; a failure gives an empty list (logged).
    QCoro::Task<std::vector<CornerSpeedMarker>> loadChaseMapCornerMarkers();
    const std::shared_ptr<const std::vector<CornerSpeedMarker>> &cornerMarkers() const { return m_cornerMarkers; }
    const std::vector<CornerSpeedMarker> &labelChaseMapCornerMarkers(const std::shared_ptr<const std::vector<CornerSpeedMarker>> &markers);

private:
    struct SectorPlan;
    struct SectorProgressAt;
    struct OptimalSectorCard;
    struct SectorCardKey;
    struct LapState;
    using SectorState = std::pair<SessionVideoSectorComparisons, SessionVideoSectorProgress>;

    // Lap, delta and sector state.
    LapState &lapState();
    std::optional<SessionLapSummary> lapForFrame(qint64 t);
    QString lapValueLabel(const SessionLapSummary &lap) const;
    QString lapTimeLabel(const std::optional<SessionLapSummary> &lap, qint64 t, bool clampToLap) const;
    QString deltaLabelForLap(const std::optional<SessionLapSummary> &lap);
    std::optional<double> optimalDeltaSecondsAt(const std::optional<SessionLapSummary> &lap, qint64 lapElapsedMs, qint64 t);
    std::optional<SessionLapSummary> bestCompletedLapAt(qint64 t);
    QString sessionBestLapMetric(const std::optional<SessionLapSummary> &lap) const;
    const QList<SessionVideoLapLogEntry> &lapLogEntriesAt(qint64 t, const std::optional<SessionLapSummary> &best);
    SectorProgressAt sectorProgressAt(const std::optional<SessionLapSummary> &lap, qint64 t);
    SectorState sectorComparisonsAt(const std::optional<SessionLapSummary> &lap, qint64 t);
    SectorState optimalSectorStateAt(qint64 lapElapsedMs);
    SessionVideoSectorComparison buildSectorComparison(bool summary, const std::vector<std::optional<qint64>> *durations,
                                                       std::optional<int> k, const SectorMicrosList &benchmarks,
                                                       QList<SessionVideoSectorStatus> statuses) const;

    std::optional<SessionHeartRateSample> heartRateAt(qint64 vehicleMs);
    std::optional<QString> cornerAt(qint64 t);
    const std::vector<TrackOutlinePoint> &outlineGeometry();
    const OverlayGeoBounds &bounds();
    qint64 catalogRevision() const;
    const std::vector<TestTrack> *catalogTracks() const;
    std::chrono::milliseconds resolvedHeartRateHoldWindow();
    void fillChannelMetrics(SessionVideoOverlayFrame &frame, const QStringList &ids, const std::optional<SessionGpsSample> &gps,
                            qint64 vehicleMs) const;

    SessionVideoOverlayLabels m_labels;
    SessionPlaybackDataPtr m_playback;
    SessionRecordingSummaryPtr m_summary;
    SessionVideoExportTarget m_target;
    Options m_options;
    std::vector<SessionLapSummary> m_laps;
    std::shared_ptr<const GpsFixPlaybackTimeline> m_positionedTimeline;
    bool m_hasRpm = false;
    bool m_hasGear = false;
    bool m_hasHeartRate = false;
    bool m_hasDriverDemand = false;

    std::optional<std::chrono::milliseconds> m_heartRateHoldWindow;
    QCoro::Task<std::vector<CornerSpeedMarker>> detectChaseMapCornerMarkers();

    std::optional<std::vector<TrackOutlinePoint>> m_outlineGeometry;
    std::optional<OverlayGeoBounds> m_bounds;
    std::optional<std::vector<SessionVideoRoutePoint>> m_route;
    std::optional<std::vector<SessionVideoOutlinePoint>> m_outline;
    std::optional<std::vector<SessionVideoHeartRateTracePoint>> m_heartRateTrace;
    std::optional<std::vector<SessionVideoInputTracePoint>> m_inputTrace;
    std::optional<std::optional<double>> m_maxDisplaySpeed;
    std::unique_ptr<LapState> m_lapState;

    std::optional<qint64> m_curatedCornersRevision;
    std::vector<TrackNamedCorner> m_curatedCorners;
    std::shared_ptr<const SessionVideoLayoutDocument> m_trackTextDocument;
    std::optional<qint64> m_trackTextRevision;
    std::optional<SessionVideoTrackOverlayText> m_trackText;
    std::shared_ptr<const std::vector<CornerSpeedMarker>> m_labelledInput;
    std::optional<qint64> m_labelledRevision;
    std::vector<CornerSpeedMarker> m_labelledMarkers;
    std::shared_ptr<const std::vector<CornerSpeedMarker>> m_cornerMarkers;
    std::optional<SharedFuture<std::vector<CornerSpeedMarker>>> m_pendingMarkers;
};

} // namespace quintrel
