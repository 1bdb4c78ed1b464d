/*
 * Holds the objects of the whole run in one struct and the values passed between the stages of the
 * start-up in another. C++ destroys members in the reverse of their declared order, so a field's
 * place is also its lifetime: it may refer to a field above it, and must not rely on one below it
 * during the teardown. The owning pointers without an initializer start null and are filled later,
 * so a stage has to run after the stages whose objects it uses. Moving a field changes the
 * teardown even where nothing else seems to change.
 */
#pragma once

#include "apps/desktop/app/run_marker.h"
#include "apps/desktop/features/agent_access/agent_access.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/background_tasks/background_task_history.h"
#include "apps/desktop/features/background_tasks/background_task_sources.h"
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/features/chase_map/data/desktop_chase_map.h"
#include "apps/desktop/features/community/desktop_community.h"
#include "apps/desktop/features/export/desktop_session_data_export.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/export/desktop_video_export_tasks.h"
#include "apps/desktop/features/export/export_destination_store.h"
#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/media_import/desktop_day_import.h"
#include "apps/desktop/features/media_import/desktop_footage_services.h"
#include "apps/desktop/features/media_import/desktop_import_task_source.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_video_footage_access.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/desktop_session_library_actions.h"
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"
#include "apps/desktop/features/sessions/stale_video_partial_cleanup.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/platform/desktop_pending_closes.h"
#include "apps/desktop/platform/desktop_reduced_motion.h"
#include "apps/desktop/platform/qt_host_reports.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "quintrel_core/features/account/data/attested_auth_repository.h"
#include "quintrel_core/features/account/data/cloud_auth_identity_probe.h"
#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/account/data/desktop_callables.h"
#include "quintrel_core/features/account/data/desktop_link_approver.h"
#include "quintrel_core/features/account/data/desktop_link_client.h"
#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"
#include "quintrel_core/features/account/data/preferences_desktop_app_check_token_store.h"
#include "quintrel_core/features/account/data/unavailable_auth_repository.h"
#include "quintrel_core/features/account/data/windows_sdk_app_check.h"
#include "quintrel_core/features/bug_report/data/account_bug_report_identity.h"
#include "quintrel_core/features/bug_report/data/attested_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/data/cloud_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/rest_bug_report_bundle_storage.h"
#include "quintrel_core/features/bug_report/data/sentry_bug_report_feedback_sink.h"
#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/camera_import/data/gopro_usb_camera_scanner.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/laps/data/live_sector_history_loader.h"
#include "quintrel_core/features/media_import/data/attested_media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/data/document_media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/domain/media_import_defaults_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/settings/data/cloud_settings_store.h"
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/tracks/data/cloud_custom_track_store.h"
#include "quintrel_core/features/tracks/data/cloud_custom_tracks.h"
#include "quintrel_core/features/tracks/data/desktop_track_catalog_refresh.h"
#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/features/tracks/data/track_catalog_refresher.h"
#include "quintrel_core/features/updater/data/appcast_feed_backend.h"
#include "quintrel_core/features/updater/data/desktop_update_track_store.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/features/video_overlay/data/asset_built_in_video_overlay_layout_catalog_source.h"
#include "quintrel_core/features/video_overlay/data/document_video_layout_cloud_store.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/data/remote_default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/data/syncing_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"
#include "quintrel_core/features/video_sync/data/ffmpeg_video_audio_extractor.h"
#include "quintrel_core/features/video_sync/data/gopro_gps_sync_detector.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/features/video_sync/data/preferences_camera_clock_ledger_store.h"
#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/platform/app_build_info.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"
#include "quintrel_core/platform/cloud/cloud_backend.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/cloud/http/storage_rest_client.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/observability/configured_crash_report_client.h"
#include "quintrel_core/platform/observability/crash_report_client.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/observability/sentry_diagnostic_forwarder.h"
#include "quintrel_core/platform/phone_storage_usage_provider.h"
#include "quintrel_core/platform/screen_wake_lock.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sync/sync_pass_scheduler.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include <QtNetwork/QNetworkAccessManager>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class AppLocalizations;
class CloudIdentity;

// What the start-up builds and keeps for the rest of the process, in the order it builds it
// (members go in reverse at the end).
struct DesktopStartupServices {
    // A value member, made with the struct itself and destroyed last, so the objects below may
    // refer to it until their own end. The struct can be neither copied nor moved, because the
    // QNetworkAccessManager further down is a QObject; the addresses of value members such as this
    // one therefore stay the same for its whole life.
    SystemClock clock;
    QtTimerService timers;
    // Shared ownership: dropping this field ends the players only if nobody else still holds the
    // pointer. Code that needs them gone at a known moment cannot count on this struct's
    // destructor alone.
    std::shared_ptr<DesktopVideoPlayers> videoPlayers;
    // Closes that pages deleted without their close left running; the teardown awaits them.
    DesktopPendingCloses pendingCloses;
    // One foreground video lease at a time, for every stage of the run.
    FifoVideoMediaResourceArbiter videoArbiter;
    // A QObject belongs to the thread that made it, so requests have to be started on the thread
    // that makes this struct. Its place above the backend, the callables and the storage client
    // lets it outlast them during the teardown.
    QNetworkAccessManager http;
    // First of all, so that the rest of start-up reports through it.
    std::unique_ptr<CrashReportClient> crashReports = startDesktopCrashReporting(
        QString::fromUtf8(app_build::kCrashReportEndpoint), std::make_unique<NoopCrashReportClient>());
    // Empty until a stage sets it, so whatever builds a path from it has to come after that stage.
    QString supportFolder;
    // The quit's handler holds it too: the application object outlives the start-up.
    std::shared_ptr<RunMarker> runMarker;
    // Stands above the settings, the token store, the camera clock ledger and the layout, codec
    // and shell stores, so the preferences object is destroyed after them.
    std::unique_ptr<JsonFilePreferencesStore> preferences;
    std::unique_ptr<ErrorReportConsent> consent;
    std::unique_ptr<SentryDiagnosticForwarder> forwarder;
    std::unique_ptr<PreferencesSettingsRepository> settings;
    // The value that holds until a stage assigns another, so a run that never reads a stored
    // choice keeps system.
    AppLanguagePreference language = AppLanguagePreference::system;
    std::shared_ptr<TrackCatalogCacheStore> catalogCache;
    // The cloud objects further down, from the account repository to the session recording store,
    // come after this field, so the backend still exists while they are destroyed. It starts null
    // and has to be tested, or known to be filled, before use.
    std::unique_ptr<CloudBackend> backend;
    std::unique_ptr<CloudAuthRepository> cloudAuth;
    // Held by value, so it exists as soon as the struct does and does not wait for a stage to make
    // it.
    UnavailableAuthRepository unavailableAuth;
    // A borrowed pointer, null until it is set; this field does not delete what it points to. It
    // does not follow by itself when another repository is made later, so it has to be assigned
    // again to switch.
    AuthRepository *auth = nullptr;
    // False until it is set, so a start-up that stops before that point reads as not ready.
    bool ready = false;
    std::unique_ptr<CloudAuthIdentityProbe> identityProbe;
    // Declared below the probe and therefore destroyed before it, so the subscription cannot
    // outlast it.
    Subscription identitySignIn;
    std::unique_ptr<SecretFileStore> secrets;
    std::unique_ptr<PreferencesDesktopAppCheckTokenStore> tokenStore;
    DesktopCallables callables;
    std::unique_ptr<FirestoreStreamRestarter> listenerRestarter;
    std::unique_ptr<WindowsSdkAppCheck> appCheckWatcher;
    // Comes after cloudAuth, the secrets and the token store, so it is destroyed while those still
    // exist.
    std::unique_ptr<AttestedAuthRepository> attestedAuth;
    std::unique_ptr<HttpsCallableFunctions> linkCallables;
    std::unique_ptr<DesktopOwnerSignIn> ownerSignIn;
    std::unique_ptr<DesktopLinkApprover> linkApprover;
    std::unique_ptr<DesktopLinkClient> linkClient;
    std::unique_ptr<DesktopUpdateTrackStore> updateTrackStore;
    std::unique_ptr<DesktopShellLayoutStore> shellLayoutStore;
    std::unique_ptr<DesktopReducedMotion> reducedMotion;
    std::unique_ptr<AppcastFeedBackend> feedBackend;
    // Goes before the feed backend and the update track store above it, so neither is missing
    // while the updater is destroyed.
    std::unique_ptr<DesktopUpdater> updater;
    std::shared_ptr<DesktopChaseMap> chaseMap;
    // The clip audio the automatic video sync listens to, and the sync resolver over it.
    std::unique_ptr<FfmpegVideoAudioExtractor> audioExtractor;
    // Destroyed before the extractor above it. The chain goes on downwards in the same way,
    // through the detectors to syncResolver, so in the teardown the resolver goes first and the
    // plain extractor last.
    std::unique_ptr<ReusingVideoAudioExtractor> clipAudioReuse;
    std::unique_ptr<SlateSyncDetector> slateDetector;
    // A value between pointers: it is ready as soon as the struct exists and, standing above
    // goProDetector, outlasts it.
    Mp4GoProGpsExtractor goProGps;
    std::unique_ptr<GoProGpsSyncDetector> goProDetector;
    std::unique_ptr<VideoAutoSyncResolver> syncResolver;
    std::unique_ptr<PreferencesCameraClockLedgerStore> cameraClockLedger;
    std::unique_ptr<ScreenWakeLock> screenWakeLock;
    std::unique_ptr<SessionAudioRuntime> sessionAudio;
    // Below sessionAudio, and so gone before the audio runtime is destroyed.
    std::unique_ptr<SessionAudioExportPreparer> audioExport;
    std::unique_ptr<StorageRestClient> telemetryStorage;
    std::unique_ptr<CloudSessionRecordingStore> sessionCloud;
    // The gate and the guard below it are one object each for the whole run. Code that has to work
    // with the same gate must be given a reference to this one, since a gate made elsewhere is a
    // separate object.
    SessionVideoOperationGate videoGate;
    SessionVideoCleanupExportGuard exportGuard;
    std::unique_ptr<DesktopCloudSessionLibrary> library;
    std::shared_ptr<DesktopSessionDataExport> sessionDataExport;
    std::unique_ptr<FfmpegVideoExportService> exportService;
    std::unique_ptr<PreferencesVideoExportCodecStore> codecStore;
    std::unique_ptr<FileSessionVideoCompositionStore> compositions;
    std::unique_ptr<FileSessionVideoLinkStore> videoLinks;
    // Below the link store, and so destroyed while that store still exists.
    std::unique_ptr<LinkStoreSessionVideoClipResolver> clipResolver;
    std::unique_ptr<PreferencesVideoLayoutStore> layoutStore;
    std::unique_ptr<LocalVideoLayoutRepository> layouts;
    std::unique_ptr<DocumentVideoLayoutCloudStore> layoutDocuments;
    std::unique_ptr<AttestedVideoLayoutCloudStore> layoutCloud;
    // Destroyed before the local repository, the cloud documents and the attested store above it.
    std::unique_ptr<SyncingVideoLayoutRepository> syncingLayouts;
    // One of the two repositories above with the built-in catalogue, as the screens get them.
    std::optional<VideoOverlayLayouts> overlayLayouts;
    // Placed under the repositories and overlayLayouts, so the subscription goes first and cannot
    // outlast them.
    Subscription layoutResume;
    std::unique_ptr<DocumentDefaultVideoOverlayLayoutSource> remoteLandscapeDefault;
    std::unique_ptr<DocumentDefaultVideoOverlayLayoutSource> remotePortraitDefault;
    // Destroyed before the landscape and portrait sources above it.
    std::unique_ptr<RemoteDefaultVideoOverlayLayoutStartupLoader> remoteDefaults;
    AssetBuiltInVideoOverlayLayoutCatalogSource builtInLayouts;
    DefaultVideoOverlayLayouts defaultLayouts;
    std::unique_ptr<LiveSectorHistoryLoader> sectorHistory;
    std::unique_ptr<DesktopVideoExport> videoExport;
    // The events carry std::monostate, a type with a single value, so a listener learns that
    // something happened and has to look up what. The subscription below comes after both this
    // stream and videoExport, and so is destroyed before either.
    BroadcastStream<std::monostate> exportEvents;
    Subscription exportEventFeed;
    std::unique_ptr<CloudSettingsStore> settingsStore;
    std::unique_ptr<AccountBugReportIdentity> bugReportIdentity;
    std::unique_ptr<RestBugReportBundleStorage> bugReportStorage;
    std::unique_ptr<CloudBugReportRepository> cloudBugReports;
    std::unique_ptr<AttestedBugReportRepository> bugReports;
    std::unique_ptr<SentryBugReportFeedbackSink> bugReportSink;
    std::unique_ptr<BugReportPackageBuilder> bugReportBuilder;
    std::unique_ptr<CloudUnitPreferences> unitPreferences;
    std::unique_ptr<CloudCustomTrackStore> customTrackStore;
    std::unique_ptr<CloudCustomTracks> customTracks;
    DesktopSessionLibraryActions libraryActions;
    std::unique_ptr<PlaybackSessionDayTrackOutlineLoader> dayTrackOutlines;
    std::unique_ptr<DesktopCommunity> community;
    std::unique_ptr<StaleVideoPartialCleanup> partialCleanup;
    std::unique_ptr<BackgroundTaskHistoryStore> taskHistory;
    std::unique_ptr<DesktopFolderVolumeStorage> folderVolumes;
    std::unique_ptr<ChannelPhoneStorageUsageProvider> importStorageUsage;
    std::unique_ptr<DesktopSessionImport> sessionImport;
    std::unique_ptr<DesktopFootageServices> footage;
    // The session video page's side of the queue: relinks, locating and the footage notices.
    std::unique_ptr<DesktopSessionVideoFootageAccess> sessionVideoFootage;
    std::unique_ptr<GoProCameraScanner> goProScanner;
    std::unique_ptr<GoProMediaImportService> goProImport;
    std::unique_ptr<DesktopDayImport> dayImport;
    std::unique_ptr<DesktopImportTaskSource> importTasks;
    // Set from the start, unlike the pointers around it. The lambda captures nothing, so a copy of
    // it is not tied to this struct, and its place above exportTasks lets it outlast them.
    DesktopFileRevealer fileRevealer{[](QString path) { return revealDeliveredExport(path); }};
    std::unique_ptr<DesktopVideoExportTasks> exportTasks;
    std::unique_ptr<DesktopBackgroundTasks> backgroundTasks;
    // The account's copy of the media import defaults, with a ready backend.
    std::unique_ptr<DocumentMediaImportDefaultsCloudStore> importDefaultsDocuments;
    std::unique_ptr<AttestedMediaImportDefaultsCloudStore> importDefaultsCloud;
    // Below its two cloud stores, and so destroyed before them.
    std::unique_ptr<MediaImportDefaultsRepository> importDefaults;
    // False unless a stage sets it; a non-null importDefaults does not by itself say that syncing
    // is on.
    bool importDefaultsSyncing = false;
    std::unique_ptr<QtAppLifecycleSource> lifecycle;
    std::unique_ptr<QtWindowMetricsSource> windowMetrics;
    std::unique_ptr<TrackCatalogRefresher> catalogRefresher;
    std::unique_ptr<DesktopTrackCatalogRefresh> catalogRefresh;
    // An empty optional means that no check has been stored, which is different from a stored
    // future that has not finished yet.
    std::optional<SharedFuture<>> updateCheck;
    // Agent access, after the library it reads.
    std::unique_ptr<SecretFileStore> agentSecrets;
    std::unique_ptr<SecretFileAgentAccessTokenStore> agentTokens;
    std::unique_ptr<AgentSessionReader> agentReader;
    std::unique_ptr<AgentAccess> agentAccess;
};

// What a stage of the start-up hands to the later ones; it lives while the start-up runs.
struct DesktopStartupWiring {
    // This struct ends with the start-up, so what must last longer has to be copied or moved out
    // of it. A lambda kept by a long-lived object must not capture a reference to one of these
    // fields.
    QString databaseFile;
    // Empty until set, and calling an empty std::function throws std::bad_function_call, so the
    // stage that sets it must run before those that ask.
    std::function<bool()> consentGranted;
    // Borrowed and null until set; a user of it has to know that the identity's owner is still
    // alive.
    CloudIdentity *identity = nullptr;
    // The answer belongs to the moment of the call, so a caller that needs one account across a
    // wait has to keep the returned value. An empty optional is an answer of its own and not the
    // same as an empty string.
    std::function<std::optional<QString>()> currentUid;
    CloudAttestationWait attestationWait;
    CloudBackendConfig feedConfig;
    // An empty optional keeps "none stored" apart from an empty string, so test the optional and
    // not the text.
    std::optional<QString> ffmpeg;
    // Shared so that holders can keep the probe after this struct is gone, and const so that they
    // cannot change it for one another through this pointer.
    std::shared_ptr<const Mp4VideoMetadataProbe> metadataProbe;
    std::optional<AddComparisonLapSources> comparisonSources;
};

// The folder below the support folder that keeps the run's secrets.
inline constexpr const char *kStartupSecretsFolderName = "secrets";

// The catalogue of the language preference, before the root application exists.
std::shared_ptr<const AppLocalizations> startupCatalogueFor(AppLanguagePreference preference);

} // namespace quintrel
