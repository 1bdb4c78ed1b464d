#pragma once

#include "apps/desktop/features/export/desktop_day_export_view_model.h"
#include "apps/desktop/features/export/desktop_export_session_repository.h"
#include "apps/desktop/features/export/desktop_session_export_view_model.h"
#include "apps/desktop/features/export/desktop_video_export_preflight.h"
#include "apps/desktop/features/export/export_destination_store.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/media_import/data/linked_footage_classifier.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_composition.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/features/video_export/domain/video_export_request_descriptor.h"
#include "quintrel_core/features/video_overlay/domain/effective_video_layout_resolver.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class ChaseFramePrerenderer;
class ChaseFrameStore;
class Clock;
class DayOptimalVideoExportPreparer;
class DefaultVideoExportPreparer;
class DefaultVideoExportRequestHydrator;
class FileSessionVideoCompositionStore;
class FileSessionVideoLinkStore;
class FileVideoExportQueueStore;
class LiveSectorHistoryLoader;
class MapboxChasePrePass;
class PreferencesSettingsRepository;
class PreferencesVideoExportCodecStore;
class RuntimeTrackCatalog;
class SessionPlaybackDataSource;
class SessionAudioExportPreparer;
class SessionAudioExportQueue;
class SessionStorageExportActivityLoader;
class SessionVideoCleanupExportGuard;
class SessionVideoExportService;
class SessionVideoOverlayTimelineBuilder;
class TimerService;
class UnitPreferences;
class VideoExportQueueCoordinator;
class VideoExportRequestBuilder;
class VideoExportSessionRepository;
struct SessionVideoLayoutDocument;

namespace detail {
struct DesktopSessionExportState;
}

// A session's stored composition and the layout its video would use.
struct DesktopVideoExportLayoutSnapshot {
    SessionVideoComposition composition;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
};

// The preflight's answer as the export screens read it, and back.
DesktopExportFootageCheck desktopExportFootageCheckOf(const DesktopVideoExportPreflightResult &result);
DesktopVideoExportPreflightResult desktopVideoExportPreflightResultOf(const DesktopExportFootageCheck &check);

// Why missing clips cannot be read, by clip group (groupId, else local path), on this
// computer's drives; what start-up hands the root as the explanation of unavailable footage.
DesktopVideoExportPreflight::FootageExplainer desktopUnavailableFootageExplainer(
    LinkedFootageClassifier classifier = {});

// The day-optimal explanation dialog for a prepared lap: the plain hint before the lap is
// prepared or when every quickest pass was filmed. Completes when it closes.
QCoro::Task<> showDesktopDayOptimalInfo(QWidget *parent, const AppLocalizations &l10n,
                                        std::optional<DesktopDayOptimalExportSummary> prepared);

// The composition root of video export: built once at start-up, it owns the queue and its
// coordinator, the hydrator and preparer, the chase-map pre-pass, the request builder, the
// preflight, the day-optimal preparer, the destinations and their delivery for the whole run.
// The name the save panel suggests: the export's own file name, "quintrel-", the session id
// and the kind of export ("quintrel-s1-lap-3.mp4").
QString desktopVideoExportSuggestedName(
    const SessionRecordingSummary &session, const SessionVideoExportTarget &target, bool dayOptimal);

class DesktopVideoExport {
public:
    // What start-up has already built; everything given must outlive the root.
    struct Inputs {
        ChaseFramePrerenderer *chasePrerenderer = nullptr; // none: exports go without a chase map
        SessionVideoCleanupExportGuard *cleanupGuard = nullptr;
        PreferencesVideoExportCodecStore *codecStore = nullptr;
        FileSessionVideoCompositionStore *compositionStore = nullptr;
        // Clip group to why its files cannot be read.
        DesktopVideoExportPreflight::FootageExplainer explainUnavailableFootage;
        const VideoOverlayLayouts *overlayLayouts = nullptr;
        const DefaultVideoOverlayLayouts *defaultLayouts = nullptr;
        // The session library's visible sessions.
        DesktopExportSessionRepository::LoadSessions loadSessions;
        FileSessionVideoLinkStore *linkStore = nullptr;
        // The display metadata of a video file (the media probe).
        std::function<QCoro::Task<VideoFileMetadata>(QString path)> probeVideo;
        SessionPlaybackDataSource *playbackDataSource = nullptr; // none: no export
        LiveSectorHistoryLoader *sectorHistory = nullptr; // may be absent
        SessionVideoExportService *exportService = nullptr; // none: no export
        // Freezes the session audio mix of exports that carry sound; none: such exports fail.
        SessionAudioExportPreparer *audioPreparer = nullptr;
        PreferencesSettingsRepository *settings = nullptr;
        QString supportFolder;
        UnitPreferences *units = nullptr;
        const RuntimeTrackCatalog *trackCatalog = nullptr; // the shared catalogue when none
        Clock *clock = nullptr;
        TimerService *timers = nullptr;
        // Where the chase-frame store keeps its frames (the user's cache folder); the support
        // folder when empty. Never the shared temporary folder, where another user could take
        // the name first.
        QString chaseFrameFolder;
    };

    // Nothing without an export service or a playback data source; logs what it found.
    static std::unique_ptr<DesktopVideoExport> resolve(Inputs inputs);

    DesktopVideoExport(const DesktopVideoExport &) = delete;
    DesktopVideoExport &operator=(const DesktopVideoExport &) = delete;
    ~DesktopVideoExport();

    // Re-queues a persisted export; none when it cannot be rebuilt or the queue refuses it.
    // Failures to record the destination reach the caller.
    QCoro::Task<std::optional<QString>> retry(
        VideoExportRequestDescriptor descriptor, std::optional<QString> destinationPath);
    // Never fails: a capability read that fails answers false.
    QCoro::Task<bool> fastExportAvailable();
    // The effective landscape layout first, then the built-in layouts and presets on offer,
    // one per layout id.
    QCoro::Task<QList<std::shared_ptr<const SessionVideoLayoutDocument>>> layoutChoices();
    // The same for the orientation of a session's footage (its stored clips and composition).
    QCoro::Task<QList<std::shared_ptr<const SessionVideoLayoutDocument>>> layoutChoicesFor(SessionRecordingSummary session);
    // For an export started away from the session's video page; a composition given (the one a
    // page holds, perhaps not saved yet) is used in place of the stored one.
    QCoro::Task<DesktopVideoExportLayoutSnapshot> layoutSnapshotFor(
        SessionRecordingSummary session, std::optional<SessionVideoComposition> held = std::nullopt);
    // The loader storage maintenance and session deletion consult; made on first use.
    SessionStorageExportActivityLoader &exportActivity();

    // The queue as session audio's export holds read it.
    std::shared_ptr<SessionAudioExportQueue> audioExportQueue();

    // The bindings the export screens are built over.
    DesktopSessionExportServices sessionExportServices();
    DesktopDayExportServices dayExportServices();
    DesktopVideoExportDialogServices dialogServices();

    // Members read by the view models, the background-task model and the settings page.
    VideoExportQueueCoordinator &coordinator() { return *m_coordinator; }
    SessionVideoExportService &exportService() { return m_exportService; }
    VideoExportRequestBuilder &requestBuilderForTesting() { return *m_requestBuilder; }
    DesktopVideoExportPreflight &preflight() { return *m_preflight; }
    VideoExportSessionRepository &exportSessions() { return *m_exportSessions; }
    FileSessionVideoLinkStore &linkStore() { return m_linkStore; }
    UnitPreferences &unitPreferences() { return m_units; }
    PreferencesSettingsRepository &settings() { return m_settings; }
    PreferencesVideoExportCodecStore &codecStore() { return m_codecStore; }
    DesktopExportDestinationStore &destinationStore() { return *m_destinationStore; }
    DesktopExportDestinationDelivery &delivery() { return *m_delivery; }
    DayOptimalVideoExportPreparer &dayOptimalPreparer() { return *m_dayOptimalPreparer; }
    LiveSectorHistoryLoader *sectorHistory() { return m_sectorHistory; }

private:
    struct Parts;
    DesktopVideoExport(Inputs &inputs, std::unique_ptr<Parts> parts);
    using ExportState = std::shared_ptr<detail::DesktopSessionExportState>;
    QCoro::Task<DesktopExportHandOver> prepareHandOver(SessionRecordingSummary session, SessionVideoExportTarget target,
        bool dayOptimal, std::shared_ptr<const SessionVideoLayoutDocument> layout, ExportState state);
    QCoro::Task<DesktopSessionOptimalLaps> resolveOptimalLaps(SessionRecordingSummary session, ExportState state);
    QCoro::Task<DayOptimalVideoExportPreparation> dayOptimalPreparation(
        SessionRecordingSummary session, ExportState state);
    QCoro::Task<DayOptimalVideoExportPreparation> prepareDayOptimal(SessionRecordingSummary session, ExportState state);
    QCoro::Task<DesktopExportFootageCheck> checkDayOptimal(SessionRecordingSummary session, ExportState state);

    SessionVideoExportService &m_exportService;
    FileSessionVideoLinkStore &m_linkStore;
    UnitPreferences &m_units;
    PreferencesSettingsRepository &m_settings;
    PreferencesVideoExportCodecStore &m_codecStore;
    FileSessionVideoCompositionStore &m_compositionStore;
    VideoLayoutLibraryRepository &m_layoutRepository;
    LiveSectorHistoryLoader *m_sectorHistory = nullptr;
    TimerService &m_timers;
    std::unique_ptr<Parts> m_parts;
    VideoExportSegmentLoader m_loadClips;
    std::unique_ptr<DesktopExportSessionRepository> m_sessionRepository;
    std::unique_ptr<VideoExportSessionRepository> m_exportSessions;
    std::unique_ptr<FileVideoExportQueueStore> m_queueStore;
    std::unique_ptr<DefaultVideoExportRequestHydrator> m_hydrator;
    std::unique_ptr<VideoExportQueueCoordinator> m_coordinator;
    std::shared_ptr<VideoExportRequestBuilder> m_requestBuilder;
    std::unique_ptr<DesktopVideoExportPreflight> m_preflight;
    std::unique_ptr<DayOptimalVideoExportPreparer> m_dayOptimalPreparer;
    std::unique_ptr<DesktopExportDestinationStore> m_destinationStore;
    InMemoryDayOptimalLapCache m_lapCache;
    EffectiveVideoLayoutResolver m_layoutResolver;
    std::unique_ptr<DesktopExportDestinationDelivery> m_delivery;
    std::unique_ptr<SessionStorageExportActivityLoader> m_exportActivity;
};

} // namespace quintrel
