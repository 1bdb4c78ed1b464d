#pragma once

#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/lap_analysis/lap_identity_color.h"
#include "apps/desktop/features/lap_charts/lap_sector_band.h"
#include "apps/desktop/features/lap_analysis/optimal_lap_overlay_source.h"

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/laps/domain/lap_comparison_axis.h"
#include "quintrel_core/features/laps/domain/lap_delta_trace.h"
#include "quintrel_core/features/laps/domain/session_analysis_report.h"
#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"
#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_core/features/session_playback/domain/lap_corner_rotation.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/domain/session_recording_windows.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quintrel {

class DayOptimalVideoExportPreparer;
struct DayOptimalSessionStreams;
struct OptimalReferencePlayback;
class SessionPlaybackDataSource;
class UnitPreferences;

using LapProfilePtr = std::shared_ptr<const LapDeltaReferenceLap>;
using LapAxisPtr = std::shared_ptr<const LapComparisonAxis>;
using LapSeriesListPtr = std::shared_ptr<const std::vector<TelemetryTraceSeries>>;
using LapDeltaTracePtr = std::shared_ptr<const LapDeltaTrace>;
using LapSeriesPtr = std::shared_ptr<const TelemetryTraceSeries>;
using LapRotationsPtr = std::shared_ptr<const std::vector<LapCornerRotation>>;
using LapOutlinePtr = std::shared_ptr<const std::vector<TrackOutlinePoint>>;

// What the video band needs to play a stitched optimal lap from footage.
struct OptimalLapFootage {
    std::shared_ptr<OptimalLapOverlaySource> overlay;
    OptimalLapVideoPlan plan;
    std::vector<std::pair<QString, SessionRecordingSummary>> sessions; // by session key
};

// Everything needed to list a resolved optimal lap.
struct PreparedOptimalLap {
    TelemetryTraceBundle bundle;
    SessionPlaybackDataPtr data;
    std::optional<OptimalLapFootage> footage;
};

// What a lap analysis model is built with besides its session, streams and units.
struct DesktopLapAnalysisOptions {
    DayOptimalVideoExportPreparer *dayOptimalPreparer = nullptr;
    std::function<QCoro::Task<QList<SessionRecordingSummary>>()> loadLibrarySessions;
    // The friend's uid when the session is one a friend shares.
    std::optional<QString> sessionOwnerUid;
    // The shared track catalogue when unset.
    std::function<QCoro::Task<std::vector<TestTrack>>()> loadTrackCatalog;
};

// The state behind one lap analysis page for one session: its streams and units turned into
// playback data, chart series and a lap report; the opened and base laps; laps of other
// sessions joined to the comparison; the drawn laps with their identity colours; and every
// derivation the charts read, memoised under keys that name the laps it came from. Every
// change notifies once: at once, or for an adopted record with other laps once its report is
// in; stale asynchronous work is dropped by generation, never cancelled.
class DesktopLapAnalysisViewModel final : public ChangeNotifier {
public:
    static constexpr int kDrawnLapLimit = 6;
    // Other sessions of the day whose streams are read at the same time.
    static constexpr int kDayStreamLoadLimit = 4;
    // The day analysis runs on a worker in slices this long, the still-current test between them.
    static constexpr std::chrono::milliseconds kDayAnalysisWorkerSlice{50};

    using Options = DesktopLapAnalysisOptions;

    DesktopLapAnalysisViewModel(SessionPlaybackDataSource &playbackDataSource, SessionRecordingSummary session,
                                UnitPreferences &unitPreferences, Options options = {});
    ~DesktopLapAnalysisViewModel() override;

    // Never fails: a failure leaves its code in loadFailureCode().
    QCoro::Task<> load();
    void adoptSession(const SessionRecordingSummary &session);
    void openLap(const SessionLapSummary &lap);
    void dispose() override;

    bool hasTelemetry() const { return m_playbackData && !m_playbackData->gpsSamples().empty(); }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &loadFailureCode() const { return m_loadFailureCode; }
    const SessionPlaybackDataPtr &playbackData() const { return m_playbackData; }
    const TelemetryTraceBundle &traceBundle() const { return m_traceBundle; }
    const std::optional<SessionAnalysisReport> &analysisReportForTesting() const { return m_analysisReport; }
    const std::optional<ComparisonLap> &openedLap() const { return m_openedLap; }
    const std::optional<ComparisonLap> &baseLap() const { return m_baseLap; }
    bool baseLapIsExplicit() const { return m_baseLapIsExplicit; }
    const SessionRecordingSummary &session() const { return *m_session; }
    const std::optional<QString> &sessionOwnerUid() const { return m_options.sessionOwnerUid; }
    // The opened lap, else the base lap when it is one of this session's.
    std::optional<ComparisonLap> subjectLap() const;
    // The display units of the loaded data; km/h, °C and kPa before a load.
    DisplayUnitPreferences displayUnits() const;

    // vehiclePoints, vehicleExtras: the vehicle rows' series made ahead from the data's own rows.
    static TelemetryTraceBundle chartBundleOf(const SessionPlaybackData &data,
                                              std::optional<TelemetryTraceBundle::VehiclePoints> vehiclePoints = std::nullopt,
                                              std::optional<VehicleExtraTraceSeries> vehicleExtras = std::nullopt);
    // The coaching traces of the session's laps, which the sectors and corners are found on.
    static std::shared_ptr<const RecordedCoachingLapTraces> coachingTracesOf(const SessionPlaybackData &data,
                                                                             const QList<SessionLapSummary> &laps);

    // The comparison set.
    std::vector<SessionLapSummary> lapsInSessionOrder() const;
    // This session's laps by start, then the added laps in commit order.
    std::vector<ComparisonLap> comparisonLaps() const;
    const std::vector<ComparisonLap> &addedLaps() const { return m_addedLaps; }
    // The source of the lap's own session. Completes when committed, refused or failed.
    QCoro::Task<> addComparisonLap(ComparisonLap lap, SessionPlaybackDataSource &playbackDataSource);
    void removeComparisonLap(const ComparisonLap &lap);
    bool isAddingLap() const { return !m_recordingsInFlight.isEmpty(); }
    const std::optional<QString> &addFailureCode() const { return m_addFailureCode; }
    static QString recordingKeyPrefix(const ComparisonLap &lap);

    // Drawn laps, colours and the base lap.
    bool isShown(const ComparisonLap &lap) const;
    std::vector<ComparisonLap> drawnLaps() const;
    bool isDrawnFull() const;
    void toggleShownLap(const ComparisonLap &lap);
    std::optional<LapIdentityColor> drawnColorOf(const ComparisonLap &lap) const;
    std::optional<LapIdentityColor> chosenColorOf(const ComparisonLap &lap) const;
    int chosenColorCount() const { return int(m_chosenColors.size()); }
    void chooseLapColor(const ComparisonLap &lap, std::optional<LapIdentityColor> color);
    std::vector<ComparisonLap> baseCandidates() const;
    void selectBaseLap(const ComparisonLap &lap);

    // Stitched optimal laps: this session's, today's and today's Video Optimal. Memoised per kind
    // until the next load or lap change; none when unavailable.
    SharedFuture<std::optional<ComparisonLap>> optimalLap(bool today);
    SharedFuture<std::optional<ComparisonLap>> videoOptimalLapToday();
    std::optional<OptimalLapFootage> optimalFootageFor(const ComparisonLap &lap) const;
    int todaySessionCountForTesting() const { return m_todaySessionCount; }
    // Today's optimal lap was stitched from this session alone: the day has no optimal lap of its
    // own (the day's exports offer none), only this session's under another name.
    bool todayIsThisSessionAlone() const { return m_todaySessionCount < int(DayOptimalLapDay::kMinSessions); }
    // Known before asking (no library or preparer, a track without sector lines), else once resolved.
    std::optional<DayOptimalUnavailableReason> todayOptimalUnavailable() const;

    // Derived data, each answer memoised; none where the inputs are missing.
    LapProfilePtr distanceProfileFor(const ComparisonLap &lap) const;
    LapProfilePtr projectedProfileFor(const ComparisonLap &lap) const;
    LapProfilePtr placedProfileFor(const ComparisonLap &lap) const;
    LapAxisPtr distanceAxis() const;
    // Cut to the lap and moved onto the subject lap's start.
    LapSeriesListPtr seriesForLap(const ComparisonLap &lap) const;
    std::vector<TelemetryTraceSeries> plottableChannels() const;
    bool drawnGearCalibrating() const;
    std::optional<qint64> alignedInstantFor(const ComparisonLap &lap, qint64 subjectInstantMs) const;
    LapSeriesPtr deltaSeries() const;
    LapDeltaTracePtr deltaTraceForLap(const ComparisonLap &lap) const;
    LapDeltaTracePtr displayDeltaTraceForLap(const ComparisonLap &lap) const;
    LapSeriesPtr deltaSeriesForLap(const ComparisonLap &lap) const;

    // Derived geometry.
    const std::vector<TrackSectorSplitLine> &sectorLinesForTesting() const { return m_sectorLines; }
    const std::vector<LapSectorBand> &sectorBands() const { return m_sectorBands; }
    const std::shared_ptr<const TrackCornerModel> &cornerModel() const { return m_cornerModel; }
    const std::shared_ptr<const RecordedCoachingLapTraces> &lapTraces() const { return m_lapTraces; }
    const std::vector<TrackNamedCorner> &namedCorners() const { return m_namedCorners; }
    bool sectorsAreEstimated() const;
    std::vector<std::pair<double, double>> sectorMarkerPositions() const;
    std::shared_ptr<const std::vector<qint64>> cornerApexElapsedMsFor(const ComparisonLap &lap) const;
    std::vector<std::optional<QString>> cornerStretchNamesFor(const ComparisonLap &lap) const;
    std::vector<std::optional<QString>> cornerStretchTurnsFor(const ComparisonLap &lap) const;
    std::vector<std::optional<QString>> cornerStretchStraightNamesFor(const ComparisonLap &lap) const;
    std::optional<QString> cursorCornerAt(const ComparisonLap &lap, qint64 lapInstantMs) const;
    LapRotationsPtr cornerRotations() const;
    std::optional<SessionGpsSample> gpsAt(qint64 sessionMs) const;
    std::optional<SessionGpsSample> gpsAtLapFraction(double fraction) const;
    std::optional<SessionGpsSample> gpsAtSameElapsedInto(const ComparisonLap &lap, std::optional<qint64> subjectInstantMs) const;
    std::optional<SessionGpsSample> gpsAtTrackPositionOf(const ComparisonLap &lap, std::optional<qint64> subjectInstantMs) const;
    std::optional<qint64> trackPositionMsFor(const ComparisonLap &lap, qint64 subjectInstantMs) const;
    LapOutlinePtr pathFor(const ComparisonLap &lap) const;
    LapOutlinePtr lapOutline() const;
    // The future of the latest sector resolution, when one ran.
    const std::optional<SharedFuture<>> &sectorsResolution() const { return m_sectorsResolution; }
    // The lap report rebuilt for an adopted summary whose laps changed; the adoption notifies
    // when it ends.
    const std::optional<SharedFuture<>> &reportRebuild() const { return m_reportRebuild; }

private:
    struct RecordingSpan {
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };
    struct CornerStretches {
        std::vector<qint64> boundaries;
        std::vector<std::optional<QString>> labels;
    };

    ComparisonLap thisSessionLap(const SessionLapSummary &lap) const;
    void rebuildSessionLaps();
    void setSession(SessionRecordingSummary session);
    void forgetLapDerivations();
    struct StitchedOptimalLap;
    struct DayCandidateStreams;
    void forgetOptimalLaps();
    void seedDefaultOptimals();
    QCoro::Task<> seedOptimal(ComparisonLapOrigin origin);
    bool seedsOptimal(ComparisonLapOrigin origin) const;
    QCoro::Task<std::optional<ComparisonLap>> resolveOptimalLap(bool today);
    QCoro::Task<std::optional<ComparisonLap>> videoOptimalAfter(quint64 generation, SharedFuture<std::optional<ComparisonLap>> today);
    struct DayOptimalInputs;
    static SessionAnalysisReport analysisReportOf(const SessionPlaybackData &data, const SessionRecordingSummary &session);
    QCoro::Task<> rebuildAnalysisReport();
    QCoro::Task<StitchedOptimalLap> stitchThisSessionOptimal(SessionPlaybackDataPtr data);
    QCoro::Task<StitchedOptimalLap> stitchTodayOptimal(SessionPlaybackDataPtr data, std::function<bool()> stillCurrent);
    QCoro::Task<std::vector<std::optional<DayCandidateStreams>>> loadDayCandidates(QList<SessionRecordingSummary> others,
                                                                                   std::function<bool()> stillCurrent);
    // Today's other sessions and their streams, or null once stillCurrent fails.
    struct DayRead;
    QCoro::Task<std::shared_ptr<const DayRead>> readDay(SessionRecordingSummary shown, std::function<bool()> stillCurrent);
    void startDayReadAhead(quint64 generation, const SessionRecordingSummaryPtr &session);
    void dropDayReadAhead(); // its streams are freed on a worker
    // shownTraces: the shown session's coaching traces built from data for its laps, or null.
    static DayOptimalInputs dayOptimalInputsOf(const SessionPlaybackDataPtr &data, const SessionRecordingSummary &shown,
                                               const QList<SessionRecordingSummary> &others,
                                               const std::vector<std::optional<DayCandidateStreams>> &loaded,
                                               std::shared_ptr<const RecordedCoachingLapTraces> shownTraces);
    QCoro::Task<std::optional<DayOptimalLapAnalysis>> analyseDay(QString fingerprint, std::vector<TrackSectorSplitLine> splitLines,
                                                                 std::vector<DayOptimalSessionInput> inputs, std::function<bool()> stillCurrent);
    QCoro::Task<std::optional<OptimalLapFootage>> prepareDayFootage(QList<SessionRecordingSummary> included, DayOptimalLapAnalysis analysis,
                                                                    std::function<bool()> stillCurrent,
                                                                    QHash<QString, SessionPlaybackDataPtr> playbackByKey,
                                                                    SessionPlaybackDataPtr data);
    void installPreparedOptimal(const ComparisonLap &lap, const PreparedOptimalLap &prepared);
    void addPreparedOptimalLap(const ComparisonLap &lap, bool shown = true);
    // What one sector resolution makes of a session's streams.
    struct SectorGeometry {
        std::vector<TrackSectorSplitLine> lines;
        std::vector<LapSectorBand> bands;
        std::shared_ptr<const TrackCornerModel> model;
        std::shared_ptr<const RecordedCoachingLapTraces> traces;
    };
    // The catalogue's curated split lines for the session and its track's corner reference.
    struct SectorInputs {
        std::vector<TrackSectorSplitLine> curated;
        std::optional<TrackCornerReference> reference;
    };
    static SectorInputs sectorInputsOf(const std::optional<std::vector<TestTrack>> &catalogue, const SessionRecordingSummary &session);
    // Long for a long session, so it runs on a worker; it waits on nothing, so the task has
    // finished when the call returns there.
    static QCoro::Task<SectorGeometry> sectorGeometryOf(SessionPlaybackDataPtr data, SessionRecordingSummary session,
                                                        SectorInputs inputs, std::optional<SessionLapSummary> subject,
                                                        std::shared_ptr<const RecordedCoachingLapTraces> traces);
    // The track catalogue as a resolution reads it: none where it cannot be loaded.
    using CatalogueRead = SharedFuture<std::optional<std::vector<TestTrack>>>;
    static CatalogueRead readCatalogue(std::function<QCoro::Task<std::vector<TestTrack>>()> load);
    // A catalogue read already started is awaited, else the catalogue is loaded.
    QCoro::Task<> resolveSectors(SessionPlaybackDataPtr data, std::optional<CatalogueRead> catalogueRead);
    void startSectorResolution(std::optional<CatalogueRead> catalogueRead = std::nullopt);
    // Starts a resolution: what an earlier one published is cleared, and it no longer applies.
    quint64 beginSectorResolution();
    void adoptTrackNames(const std::optional<std::vector<TestTrack>> &catalogue, const SessionRecordingSummary &session);
    QCoro::Task<> publishSectors(quint64 generation, SessionRecordingSummaryPtr session, QCoro::Task<SectorGeometry> resolving);

    QString recordingKeyOf(const ComparisonLap &lap) const;
    QCoro::Task<> loadRecording(ComparisonLap lap, QString key, SessionPlaybackDataSource &source, RecordingSpan span);
    void commitAddedLap(const ComparisonLap &lap, const QString &recordingKey, bool shown = true);

    void settleColorsIfNeeded() const;
    void settleColors(const std::vector<QString> &drawnKeys) const;
    LapIdentityColor freeColorFor(const ComparisonLap &lap, const std::set<LapIdentityColor> &taken) const;
    bool canBeBase(const ComparisonLap &lap) const;
    std::optional<ComparisonLap> defaultBaseFor(const std::optional<ComparisonLap> &lap) const;
    Json lapFields(const ComparisonLap &lap) const;

    SessionPlaybackDataPtr playbackFor(const ComparisonLap &lap) const;
    const TelemetryTraceBundle &bundleFor(const ComparisonLap &lap) const;
    std::optional<QString> pairKey() const;
    LapDeltaTracePtr subjectDeltaTrace() const;
    LapSeriesPtr flatZeroSeries(const ComparisonLap &base, const ComparisonLap &subject) const;
    std::vector<CornerSpeedMarker> speedMarkersFor(const ComparisonLap &lap) const;
    GpsSampleList lapSamples(const ComparisonLap &lap) const;
    // A lap's fixes flattened onto a local plane (metres east and north of its first fix, NaN
    // without a fix), so the nearest-fix search is a scan of squared distances.
    struct LapSamplePlane {
        double latitude0 = 0;
        double longitude0 = 0;
        double metresPerDegreeLongitude = 0;
        std::vector<double> east;
        std::vector<double> north;
    };
    std::shared_ptr<const LapSamplePlane> lapSamplePlane(const ComparisonLap &lap, const GpsSampleList &samples) const;
    std::optional<int> nearestIndexByPosition(const ComparisonLap &lap, const GpsSampleList &samples, qint64 subjectInstantMs,
                                              double latitude, double longitude) const;

    SessionPlaybackDataSource &m_source;
    SessionRecordingSummaryPtr m_session;
    UnitPreferences &m_units;
    Options m_options;
    std::vector<ComparisonLap> m_sessionLaps;

    quint64 m_loadGeneration = 0;
    bool m_disposed = false;
    bool m_isLoading = false;
    std::optional<QString> m_loadFailureCode;
    SessionPlaybackDataPtr m_playbackData;
    TelemetryTraceBundle m_traceBundle;
    std::optional<SessionAnalysisReport> m_analysisReport;
    std::optional<SharedFuture<>> m_sectorsResolution;
    std::optional<SharedFuture<>> m_reportRebuild;
    quint64 m_reportGeneration = 0;

    std::optional<ComparisonLap> m_openedLap;
    std::optional<ComparisonLap> m_baseLap;
    bool m_baseLapIsExplicit = false;

    std::vector<ComparisonLap> m_addedLaps;
    // Insertion order matters for the recording key lookup.
    std::vector<std::pair<QString, SessionPlaybackDataPtr>> m_recordings;
    QHash<QString, TelemetryTraceBundle> m_recordingBundles;
    QSet<QString> m_recordingsInFlight;
    QHash<QString, SharedFuture<>> m_recordingLoads;
    std::vector<std::pair<QString, RecordingSpan>> m_recordingSpans;
    QHash<QString, QString> m_lapRecordingKeys;
    std::optional<QString> m_addFailureCode;

    QHash<QString, bool> m_shownLaps;
    QHash<QString, LapIdentityColor> m_chosenColors;
    // Settled lazily by the colour queries.
    mutable std::vector<std::pair<QString, LapIdentityColor>> m_autoColors;
    mutable QHash<QString, LapIdentityColor> m_parkedColors;
    mutable std::optional<std::vector<QString>> m_settledDrawnKeys;

    std::map<bool, SharedFuture<std::optional<ComparisonLap>>> m_optimalLapRequests;
    quint64 m_optimalGeneration = 0;
    QHash<QString, PreparedOptimalLap> m_preparedOptimalLaps;
    QHash<QString, OptimalLapFootage> m_optimalFootage;
    std::optional<ComparisonLap> m_todayVideoOptimalLap;
    std::set<ComparisonLapOrigin> m_dismissedOptimalOrigins;
    int m_todaySessionCount = 0;
    std::optional<DayOptimalUnavailableReason> m_todayUnavailable; // of the last day analysis
    // Today's other sessions, read while a load derives the shown one's data; taken by that
    // load's resolution of today's lap.
    struct DayReadAhead {
        quint64 generation = 0;
        SessionRecordingSummaryPtr session;
        SharedFuture<std::shared_ptr<const DayRead>> read;
    };
    std::optional<DayReadAhead> m_dayReadAhead;

    std::vector<TrackSectorSplitLine> m_sectorLines;
    std::vector<LapSectorBand> m_sectorBands;
    std::shared_ptr<const TrackCornerModel> m_cornerModel;
    std::shared_ptr<const RecordedCoachingLapTraces> m_lapTraces;
    // Made by a load beside the chart series, for the sector resolution of the same data and laps.
    struct PreparedCoachingTraces {
        SessionPlaybackDataPtr data;
        QList<SessionLapSummary> laps;
        std::shared_ptr<const RecordedCoachingLapTraces> traces;
    };
    std::optional<PreparedCoachingTraces> m_preparedCoachingTraces;
    std::vector<TrackNamedCorner> m_namedCorners;
    std::vector<TrackNamedStraight> m_namedStraights;
    quint64 m_sectorGeneration = 0;

    // Absent answers are stored too: a key found is never computed again.
    mutable QHash<QString, LapProfilePtr> m_profileCache;
    mutable QHash<QString, LapProfilePtr> m_projectedProfileCache;
    mutable QHash<QString, LapAxisPtr> m_axisCache;
    mutable QHash<QString, LapSeriesListPtr> m_seriesCache;
    mutable QHash<QString, LapDeltaTracePtr> m_pairDeltaTraceCache;
    mutable QHash<QString, LapSeriesPtr> m_pairDeltaSeriesCache;
    mutable QHash<QString, LapDeltaTracePtr> m_lapDeltaTraceCache;
    mutable QHash<QString, LapDeltaTracePtr> m_displayDeltaTraceCache;
    mutable QHash<QString, LapSeriesPtr> m_lapDeltaSeriesCache;
    mutable QHash<QString, LapOutlinePtr> m_outlineCache;
    mutable QHash<QString, GpsSampleList> m_lapSampleCache;
    mutable QHash<QString, std::shared_ptr<const LapSamplePlane>> m_lapPlaneCache;
    mutable QHash<QString, LapOutlinePtr> m_pathCache;
    mutable QHash<QString, std::shared_ptr<const std::vector<qint64>>> m_apexCache;
    mutable QHash<QString, std::vector<CornerSpeedMarker>> m_speedMarkerCache;
    mutable QHash<QString, CornerStretches> m_cornerStretchCache;
    mutable QHash<QString, std::vector<std::optional<QString>>> m_straightNameCache;
    mutable QHash<QString, LapRotationsPtr> m_rotationCache;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
