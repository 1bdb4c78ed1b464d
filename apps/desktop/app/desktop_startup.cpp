#include "apps/desktop/app/desktop_startup.h"
#include "apps/desktop/app/desktop_installer_quit.h"

#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/app/automation_steps.h"
#include "apps/desktop/features/account/presentation/desktop_sign_in_page.h"
#include "apps/desktop/features/media_import/desktop_day_camera.h"
#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"
#include "quintrel_core/platform/start_detached.h"
#include "apps/desktop/features/media_import/desktop_day_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_day_import_dialog.h"
#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "apps/desktop/app/desktop_composition_root.h"
#include "apps/desktop/app/desktop_session_audio.h"
#include "apps/desktop/app/first_paint_watcher.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/mpv_library.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_video_auto_sync_detect.h"
#include "apps/desktop/features/session_video/session_video_offset_save.h"
#include "quintrel_core/features/video_sync/data/preferences_camera_clock_ledger_store.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "apps/desktop/features/session_video/session_audio_activity.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "apps/desktop/app/quintrel_desktop_app.h"
#include "apps/desktop/app/session_database_preflight.h"
#include "apps/desktop/app/startup_message_page.h"
#include "apps/desktop/features/community/desktop_community.h"
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/features/export/desktop_video_export_tasks.h"
#include "apps/desktop/features/export/export_destination_store.h"
#include "apps/desktop/features/chase_map/data/desktop_chase_map.h"
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"
#include "apps/desktop/features/export/desktop_sector_timing.h"
#include "apps/desktop/features/export/desktop_session_data_export.h"
#include "apps/desktop/features/agent_access/agent_access.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/agent_session_tools.h"
#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/media_import/desktop_import_task_source.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_footage_actions.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_video_footage_access.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/desktop_video_file_panel.h"
#include "apps/desktop/features/session_import/desktop_session_import_files.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/desktop_session_library_actions.h"
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"
#include "apps/desktop/features/sessions/stale_video_partial_cleanup.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "apps/desktop/platform/screen_saver_wake_lock_backend.h"
#include "apps/desktop/platform/desktop_exit_guard.h"
#include "apps/desktop/platform/desktop_pending_closes.h"
#include "apps/desktop/platform/file_manager_reveal.h"
#include "apps/desktop/platform/qt_host_reports.h"
#include "apps/desktop/platform/single_instance_lock.h"
#include "apps/desktop/platform/support_folder.h"
#include "apps/desktop/shell/desktop_shell.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/account/data/attested_auth_repository.h"
#include "quintrel_core/features/account/data/cloud_auth_identity_probe.h"
#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/account/data/desktop_callables.h"
#include "quintrel_core/features/account/data/desktop_link_client.h"
#include "quintrel_core/features/account/data/desktop_link_approver.h"
#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"
#include "quintrel_core/features/account/data/preferences_desktop_app_check_token_store.h"
#include "quintrel_core/features/account/data/quintrel_windows_app_check.h"
#include "quintrel_core/features/account/data/unavailable_auth_repository.h"
#include "quintrel_core/features/account/data/windows_sdk_app_check.h"
#include "quintrel_core/features/bug_report/data/attested_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/data/cloud_bug_report_repository.h"
#include "quintrel_core/features/bug_report/data/cloud_identity_bug_report_identity.h"
#include "quintrel_core/features/bug_report/data/rest_bug_report_bundle_storage.h"
#include "quintrel_core/features/bug_report/data/sentry_bug_report_feedback_sink.h"
#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/features/media_import/data/attested_media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/data/document_media_import_defaults_cloud_store.h"
#include "quintrel_core/features/media_import/data/local_media_import_defaults_repository.h"
#include "quintrel_core/features/media_import/data/syncing_media_import_defaults_repository.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/settings/data/cloud_settings_store.h"
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/tracks/data/cloud_custom_track_store.h"
#include "quintrel_core/features/tracks/data/cloud_custom_tracks.h"
#include "quintrel_core/features/tracks/data/desktop_track_catalog_refresh.h"
#include "quintrel_core/features/tracks/data/remote_track_catalog_client.h"
#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/tracks/data/track_catalog_refresher.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/updater/data/appcast_feed_backend.h"
#include "quintrel_core/features/updater/data/desktop_update_track_store.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"
#include "quintrel_core/features/video_overlay/data/asset_built_in_video_overlay_layout_catalog_source.h"
#include "quintrel_core/features/video_overlay/data/asset_default_video_overlay_layout_source.h"
#include "quintrel_core/features/video_overlay/data/document_video_layout_cloud_store.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/remote_default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/data/syncing_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"
#include "quintrel_core/features/video_sync/data/ffmpeg_video_audio_extractor.h"
#include "quintrel_core/features/video_sync/data/gopro_gps_sync_detector.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/platform/app_build_info.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/cloud/http/storage_rest_client.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/host/host_reports.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/configured_crash_report_client.h"
#include "quintrel_core/platform/observability/crash_report_client.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/observability/sentry_diagnostic_forwarder.h"
#include "quintrel_core/platform/observability/sentry_observability_backend.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sync/sync_pass_scheduler.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_setup.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QLocale>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include <optional>
#include <utility>

namespace quintrel {

namespace {

const char *const kPreferencesFileName = "preferences.json";
const char *const kSecretsFolderName = "secrets";


// The catalogue of the language preference, before the root application exists.
std::shared_ptr<const AppLocalizations> catalogueFor(AppLanguagePreference preference)
{
    LocalizationService localization;
    QList<AppLocale> system;
    for (const QString &name : QLocale::system().uiLanguages())
        system << AppLocale::fromString(name);
    localization.applyLanguagePreference(preference, system.isEmpty() ? std::nullopt : std::optional(system));
    return localization.of();
}

// chase_map_tiles/ below the application cache folder, or none: tiles then stay in memory.
std::optional<QString> chaseMapTileDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        AppLog::of("desktop.chase_map")
            .warning(QStringLiteral("No cache directory for chase map tiles; keeping them in memory."),
                Json {{"error", cache.isEmpty() ? "NoCacheLocation" : "FileSystemException"}});
        return std::nullopt;
    }
    return QDir(cache).filePath(QStringLiteral("chase_map_tiles"));
}

// What a storage client sends with each request: the app's attestation and, when someone is
// signed in, their identity token.
std::pair<CloudTokenSource, CloudTokenSource> storageTokensOf(DesktopAppCheck &appCheck, CloudIdentity &identity)
{
    CloudTokenSource attestation = [check = &appCheck] { return check->currentToken(); };
    CloudTokenSource idToken = [user = &identity]() -> QCoro::Task<std::optional<QString>> {
        if (!user->currentUser())
            co_return std::nullopt;
        const CloudIdToken token = co_await user->idToken(false);
        co_return token.raw;
    };
    return {std::move(attestation), std::move(idToken)};
}

// A session's clips, copied and linked. The store comes in as a parameter: a page's copy of the
// service lambda, and its captures, go with the page while the clips are read.
QCoro::Task<DesktopSessionFootage> sessionFootageOf(SessionRecordingSummary session, FileSessionVideoLinkStore *links)
{
    const QList<SessionVideoSegment> segments = co_await links->loadSegments(session);
    DesktopSessionFootage footage;
    for (const SessionVideoSegment &segment : segments) {
        if (links->isManagedVideoPath(session.storageKey(), segment.localPath))
            ++footage.copiedClips;
        else
            ++footage.linkedClips;
    }
    co_return footage;
}

// The session video page's sector strip with all-time bests. The loader comes in as a parameter,
// kept in the coroutine's frame: a capture of the page's service lambda is gone when the page
// closes (its session deleted) while the timing still runs on a worker.
QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> sessionVideoSectorTiming(
    SessionPlaybackDataPtr playback, SessionRecordingSummary summary, LiveSectorHistoryLoader *history)
{
    const QString scope = QStringLiteral("desktop_session_video");
    auto resolving = resolveDesktopSectorTimingSnapshot(scope, std::move(playback), summary);
    DesktopSectorTimingResolution resolution = co_await std::move(resolving);
    auto adding = desktopSectorTimingWithHistory(std::move(resolution), scope, std::move(summary), history);
    co_return co_await std::move(adding);
}

// The session import's file picker, labelled in the language chosen when it opens. The host is a
// parameter: the pages' copies of the picker lambda, and its captures, can go while the
// language is read.
QCoro::Task<std::optional<QList<PickedImportBytes>>> sessionImportFilesPicked(
    DesktopHost *host, PreferencesSettingsRepository *settings)
{
    const AppLanguagePreference language = co_await settings->loadLanguagePreference();
    const auto catalogue = catalogueFor(language);
    co_return co_await pickDesktopSessionImportFiles(&host->window(), catalogue->sessionImportFileFilter());
}

} // namespace

struct DesktopStartup::Services {
    SystemClock clock;
    QtTimerService timers;
    std::shared_ptr<DesktopVideoPlayers> videoPlayers;
    // Closes that pages deleted without their close left running; the teardown awaits them.
    DesktopPendingCloses pendingCloses;
    // One foreground video lease at a time, for every stage of the run.
    FifoVideoMediaResourceArbiter videoArbiter;
    QNetworkAccessManager http;
    // First of all, so that the rest of start-up reports through it.
    std::unique_ptr<CrashReportClient> crashReports = startDesktopCrashReporting(
        QString::fromUtf8(app_build::kCrashReportEndpoint), std::make_unique<NoopCrashReportClient>());
    QString supportFolder;
    std::unique_ptr<JsonFilePreferencesStore> preferences;
    std::unique_ptr<ErrorReportConsent> consent;
    std::unique_ptr<SentryDiagnosticForwarder> forwarder;
    std::unique_ptr<PreferencesSettingsRepository> settings;
    AppLanguagePreference language = AppLanguagePreference::system;
    std::shared_ptr<TrackCatalogCacheStore> catalogCache;
    std::unique_ptr<CloudBackend> backend;
    std::unique_ptr<CloudAuthRepository> cloudAuth;
    UnavailableAuthRepository unavailableAuth;
    AuthRepository *auth = nullptr;
    bool ready = false;
    std::unique_ptr<CloudAuthIdentityProbe> identityProbe;
    Subscription identitySignIn;
    std::unique_ptr<SecretFileStore> secrets;
    std::unique_ptr<PreferencesDesktopAppCheckTokenStore> tokenStore;
    DesktopCallables callables;
    std::unique_ptr<FirestoreStreamRestarter> listenerRestarter;
    std::unique_ptr<WindowsSdkAppCheck> appCheckWatcher;
    std::unique_ptr<AttestedAuthRepository> attestedAuth;
    std::unique_ptr<HttpsCallableFunctions> linkCallables;
    std::unique_ptr<DesktopOwnerSignIn> ownerSignIn;
    std::unique_ptr<DesktopLinkApprover> linkApprover;
    std::unique_ptr<DesktopLinkClient> linkClient;
    std::unique_ptr<DesktopUpdateTrackStore> updateTrackStore;
    std::unique_ptr<DesktopShellLayoutStore> shellLayoutStore;
    std::unique_ptr<AppcastFeedBackend> feedBackend;
    std::unique_ptr<DesktopUpdater> updater;
    std::shared_ptr<DesktopChaseMap> chaseMap;
    // The clip audio the automatic video sync listens to, and the sync resolver over it.
    std::unique_ptr<FfmpegVideoAudioExtractor> audioExtractor;
    std::unique_ptr<ReusingVideoAudioExtractor> clipAudioReuse;
    std::unique_ptr<SlateSyncDetector> slateDetector;
    Mp4GoProGpsExtractor goProGps;
    std::unique_ptr<GoProGpsSyncDetector> goProDetector;
    std::unique_ptr<VideoAutoSyncResolver> syncResolver;
    std::unique_ptr<PreferencesCameraClockLedgerStore> cameraClockLedger;
    std::unique_ptr<ScreenWakeLock> screenWakeLock;
    std::unique_ptr<SessionAudioRuntime> sessionAudio;
    std::unique_ptr<SessionAudioExportPreparer> audioExport;
    std::unique_ptr<StorageRestClient> telemetryStorage;
    std::unique_ptr<CloudSessionRecordingStore> sessionCloud;
    SessionVideoOperationGate videoGate;
    SessionVideoCleanupExportGuard exportGuard;
    std::unique_ptr<DesktopCloudSessionLibrary> library;
    std::shared_ptr<DesktopSessionDataExport> sessionDataExport;
    std::unique_ptr<FfmpegVideoExportService> exportService;
    std::unique_ptr<PreferencesVideoExportCodecStore> codecStore;
    std::unique_ptr<FileSessionVideoCompositionStore> compositions;
    std::unique_ptr<FileSessionVideoLinkStore> videoLinks;
    std::unique_ptr<LinkStoreSessionVideoClipResolver> clipResolver;
    std::unique_ptr<PreferencesVideoLayoutStore> layoutStore;
    std::unique_ptr<LocalVideoLayoutRepository> layouts;
    std::unique_ptr<DocumentVideoLayoutCloudStore> layoutDocuments;
    std::unique_ptr<AttestedVideoLayoutCloudStore> layoutCloud;
    std::unique_ptr<SyncingVideoLayoutRepository> syncingLayouts;
    // One of the two repositories above with the built-in catalogue, as the screens get them.
    std::optional<VideoOverlayLayouts> overlayLayouts;
    Subscription layoutResume;
    std::unique_ptr<DocumentDefaultVideoOverlayLayoutSource> remoteLandscapeDefault;
    std::unique_ptr<DocumentDefaultVideoOverlayLayoutSource> remotePortraitDefault;
    std::unique_ptr<RemoteDefaultVideoOverlayLayoutStartupLoader> remoteDefaults;
    AssetBuiltInVideoOverlayLayoutCatalogSource builtInLayouts;
    DefaultVideoOverlayLayouts defaultLayouts;
    std::unique_ptr<LiveSectorHistoryLoader> sectorHistory;
    std::unique_ptr<DesktopVideoExport> videoExport;
    BroadcastStream<std::monostate> exportEvents;
    Subscription exportEventFeed;
    std::unique_ptr<CloudSettingsStore> settingsStore;
    std::unique_ptr<CloudIdentityBugReportIdentity> bugReportIdentity;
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
    DesktopFileRevealer fileRevealer{[](QString path) { return revealDeliveredExport(path); }};
    std::unique_ptr<DesktopVideoExportTasks> exportTasks;
    std::unique_ptr<DesktopBackgroundTasks> backgroundTasks;
    // The account's copy of the media import defaults, with a ready backend.
    std::unique_ptr<DocumentMediaImportDefaultsCloudStore> importDefaultsDocuments;
    std::unique_ptr<AttestedMediaImportDefaultsCloudStore> importDefaultsCloud;
    std::unique_ptr<MediaImportDefaultsRepository> importDefaults;
    bool importDefaultsSyncing = false;
    std::unique_ptr<QtAppLifecycleSource> lifecycle;
    std::unique_ptr<QtWindowMetricsSource> windowMetrics;
    std::unique_ptr<TrackCatalogRefresher> catalogRefresher;
    std::unique_ptr<DesktopTrackCatalogRefresh> catalogRefresh;
    std::optional<SharedFuture<>> updateCheck;
    // Agent access, after the library it reads.
    std::unique_ptr<SecretFileStore> agentSecrets;
    std::unique_ptr<SecretFileAgentAccessTokenStore> agentTokens;
    std::unique_ptr<AgentSessionReader> agentReader;
    std::unique_ptr<AgentAccess> agentAccess;
};

DesktopStartup::DesktopStartup(DesktopHost &host)
    : m_host(host)
    , m_services(std::make_unique<Services>())
{
}

DesktopStartup::~DesktopStartup()
{
    m_host.setInstallerQuitRequest({});
    if (SessionAudioRuntime::instance() == m_services->sessionAudio.get())
        SessionAudioRuntime::setInstance(nullptr);
}

DesktopStartup::PlaybackPiecesForTesting DesktopStartup::playbackPiecesForTesting() const
{
    const Services &s = *m_services;
    return {s.sectorHistory != nullptr, s.videoExport != nullptr, s.dayTrackOutlines != nullptr,
        s.sessionDataExport != nullptr, s.agentAccess != nullptr};
}

void DesktopStartup::endContent()
{
    m_host.setInstallerQuitRequest({});
    // The exit detached the players from libmpv's events, which their closes below await.
    if (m_services->videoPlayers)
        m_services->videoPlayers->live().attachCallbacks();
    m_host.setContent(nullptr);
    // What the content's teardown posts (its sections go later, their players close on their
    // own) runs while the services still stand.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Pages left without a close close their players through the event loop: it runs until the
    // last of those closes ended, each section's stage and every closing player among them.
    const auto closing = [this] {
        return m_services->pendingCloses.count() > 0
            || (m_services->videoPlayers && m_services->videoPlayers->live().count() > 0);
    };
    while (closing()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    stopVideoExportForQuit();
}

void DesktopStartup::stopVideoExportForQuit()
{
    Services &s = *m_services;
    if (!s.videoExport && !s.exportService)
        return;
    // The saved queue stays for the next run; the renders' children are killed and reaped
    // through the event loop, which runs here until they are gone.
    const auto stopping = [](Services &services) -> QCoro::Task<> {
        if (services.videoExport)
            co_await services.videoExport->coordinator().stopForQuit();
        if (services.exportService)
            co_await services.exportService->stopForQuit();
    };
    constexpr qint64 kExportQuitStopLimitMs = 30'000;
    try {
        QCoro::waitFor(withTimeLimit(stopping(s), kExportQuitStopLimitMs, s.timers));
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        AppLog::of("desktop.export").warning(QStringLiteral("The exports did not stop in time for the quit."),
            Json {{"type", error.typeName}});
    }
}

QCoro::Task<> DesktopStartup::run()
{
    try {
        co_await runSteps();
    } catch (const SupportFolderError &error) {
        AppLog::of("startup").error(QStringLiteral("The support folder cannot be used. Refusing to start."),
            Json {{"storageRoot", error.path()}, {"error", QString::fromUtf8(error.what())}});
        const auto l10n = catalogueFor(m_services->language);
        showStartupFailure(l10n->desktopStartupSupportFolderFailed(QDir::toNativeSeparators(error.path())));
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        AppLog::of("startup").error(QStringLiteral("Start-up failed before the main window."),
            Json {{"type", error.typeName}, {"error", error.text}});
        showStartupFailure(error.text);
    }
}

void DesktopStartup::showMessagePage(QWidget *page)
{
    m_host.setContent(page);
    if (const QString folder = automationReportFolder(); !folder.isEmpty()) {
        DesktopHost *host = &m_host;
        callAfterFirstPaint(*page,
            [folder, host] { writeAutomationReport(folder, host->window(), QStringLiteral("startup-message")); });
    }
}

void DesktopStartup::showStartupFailure(const QString &body)
{
    qWarning("Quintrel cannot start: %s", qPrintable(body));
    const auto l10n = catalogueFor(m_services->language);
    m_host.setExitChannel(nullptr);
    DesktopHost *host = &m_host;
    showMessagePage(new StartupMessagePage(QStringLiteral("desktop-startup-failed"),
        {l10n->desktopStartupFailedTitle(), body, l10n->closeAction()}, [host] { host->endProcess(1); }));
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [] { QCoreApplication::exit(1); });
}

QCoro::Task<> DesktopStartup::runSteps()
{
    Services &s = *m_services;
    // 1. The UI binding: the host's QApplication; the theme applies to every window.
    applyDesktopTheme(*qApp);
    // 3. Application logging.
    installAppLogging();
    // 4. The support folder; one that cannot be made or written ends the start-up.
    s.supportFolder = resolveSupportFolder();
    ensureSupportFolder(s.supportFolder);
    const QDir support(s.supportFolder);
    // 5. Preferences.
    s.preferences = std::make_unique<JsonFilePreferencesStore>(support.filePath(QLatin1String(kPreferencesFileName)));
    // 6. The diagnostic log of the run.
    co_await DiagnosticLog::instance().initialize(support.filePath(QStringLiteral("diagnostics")), s.preferences.get());
    if (m_abandoned)
        co_return; // the quit came first
    // An unreadable preferences file starts from defaults (the consent question comes back); it
    // is kept beside as "<name>.corrupt" and the reason goes into the log.
    if (const QString unread = s.preferences->loadError(); !unread.isEmpty())
        AppLog::of("startup").warning(QStringLiteral("Preferences could not be read; starting with defaults."),
            {{"reason", unread.toStdString()}});
    // 7-10. Consent, forwarding to the (absent) crash reporter, the file-panel guard.
    s.consent = ErrorReportConsent::load(*s.preferences);
    ErrorReportConsent *consent = s.consent.get();
    auto consentGranted = [consent] { return consent->isGranted(); };
    AppObservability::setReportConsent(consentGranted);
    s.forwarder = std::make_unique<SentryDiagnosticForwarder>(consentGranted, *s.crashReports);
    s.forwarder->install();
    NativeFilePanelHangGuard::instance();
    AppLog::of("diagnostics")
        .info(QStringLiteral("Diagnostic log forwarding resolved."),
            Json {{"sentry_configured", s.crashReports->isConfigured()}, {"error_reports", nameOf(s.consent->answer())}});
    // 11. The language of this run.
    s.settings = std::make_unique<PreferencesSettingsRepository>(*s.preferences);
    s.language = co_await s.settings->loadLanguagePreference();
    if (m_abandoned)
        co_return; // the quit came first
    // 12. The hosted catalogue's cache, shared by every catalogue load.
    s.catalogCache = std::make_shared<TrackCatalogCacheStore>(
        support.filePath(QLatin1String(TrackCatalogCacheStore::kFolderName)));
    TrackCatalogLoader::shared().registerCacheStore(s.catalogCache);
    // 13. Video playback before any player exists; the exit guard detaches every live player's
    // callbacks and answers the host's exit channel and the application's quit requests from now on.
    s.videoPlayers = installDesktopVideoPlayback(s.timers);
    const auto detachLiveVideoPlayerCallbacks = [players = s.videoPlayers] { return players->live().detachCallbacks(); };
    DesktopExitGuard &guard = installDesktopExitGuard(
        detachLiveVideoPlayerCallbacks, s.timers, s.clock, [] { QCoreApplication::exit(0); });
    m_host.setExitChannel(&guard.channel());
    // 14.
    logDesktopHostHardware();

    // 15. One process per support folder.
    if (!SingleInstanceLock::tryAcquire(s.supportFolder)) {
        AppLog::of("startup").warning(
            QStringLiteral("Another Quintrel instance holds the data directory. Refusing to start."),
            Json {{"storageRoot", s.supportFolder}});
        const auto l10n = catalogueFor(s.language);
        DesktopHost *host = &m_host;
        showMessagePage(new StartupMessagePage(QStringLiteral("desktop-already-running"),
            {l10n->desktopAlreadyRunningTitle(), l10n->desktopAlreadyRunningBody(), l10n->closeAction()},
            [host] { host->endProcess(0); }));
        co_return;
    }
    // Nothing below may touch a session database that does not open.
    const QString databaseFile = support.filePath(QStringLiteral("sessions.db"));
    if (const auto failure = sessionDatabaseOpenFailure(databaseFile)) {
        AppLog::of("startup").error(QStringLiteral("The session database does not open. Refusing to start."),
            Json {{"database", databaseFile}, {"error", *failure}});
        const auto l10n = catalogueFor(s.language);
        showStartupFailure(l10n->desktopStartupDatabaseFailed(QDir::toNativeSeparators(databaseFile)));
        co_return;
    }

    // 16. The cloud backend and the account repository; local mode when either fails.
    InProcessAppCheckChannel &attestationChannel = m_host.appCheckChannel();
    try {
        const CloudBackendConfig config = readCloudBackendConfig(s.supportFolder);
        // The backend's own requests carry what the host's provider holds, as the bridge pushes it.
        CloudBackendStart started =
            startCloudBackend(s.supportFolder, config, s.clock, s.timers, attestationChannel.tokenSource());
        if (!started.started())
            throw CloudBackendConfigError(
                started.failure.value_or(QStringLiteral("the backend did not start")).toStdString());
        s.backend = std::move(started.backend);
        // The community's rules and producers run inside the embedded backend.
        if (auto *local = dynamic_cast<LocalCloudBackend *>(s.backend.get()))
            local->installDocumentHooks(communityDocumentHooks());
        co_await installDesktopAppCheck(QuintrelWindowsAppCheck(attestationChannel));
        if (m_abandoned)
            co_return; // the quit came first
        s.cloudAuth = std::make_unique<CloudAuthRepository>(s.backend->identity(), s.timers);
        AppLog::of("startup").info(QStringLiteral("Firebase auth ready."));
        s.auth = s.cloudAuth.get();
        s.ready = true;
    } catch (...) {
        AppObservability::recordNonFatal(
            ErrorInfo::current(), QString(), QStringLiteral("firebase_init_failed"), QStringLiteral("startup"));
        s.backend.reset();
        s.auth = &s.unavailableAuth;
        s.ready = false;
    }
    CloudIdentity *identity = s.ready ? &s.backend->identity() : nullptr;
    AuthRepository *accountBeforeAttestation = s.auth;
    auto currentUid = [accountBeforeAttestation]() -> std::optional<QString> {
        const AuthState state = accountBeforeAttestation->currentSession();
        return state ? std::optional<QString>(state->uid) : std::nullopt;
    };
    // 17. Identity status for reports.
    if (s.ready) {
        s.identityProbe = std::make_unique<CloudAuthIdentityProbe>(*identity);
        CloudAuthIdentityProbe *probe = s.identityProbe.get();
        AppObservability::setAuthIdentityRefresher([probe] { return probe->refresh(); });
        s.identitySignIn = s.auth->authStateChanges().listen(
            {[](const AuthState &) { AppObservability::resetAuthIdentityStatus(); }});
    }
    // 18-19. Callables, the attestation token source and its watcher.
    if (s.ready) {
        auto idToken = [identity]() -> QCoro::Task<std::optional<QString>> {
            if (!identity->currentUser())
                co_return std::nullopt;
            const CloudIdToken token = co_await identity->idToken(false);
            co_return token.raw;
        };
        s.secrets = std::make_unique<SecretFileStore>(support.filePath(QLatin1String(kSecretsFolderName)));
        s.tokenStore = std::make_unique<PreferencesDesktopAppCheckTokenStore>(*s.secrets);
        s.callables = createDesktopCallables(s.backend->config().appId, QUrl(s.backend->config().callableOrigin),
            currentUid, s.http, idToken, *s.tokenStore, s.clock);
        // Listeners that ran without a token ask again once one is back; the embedded backend's
        // listeners run in process and need none.
        std::function<void()> restartListeners;
        if (std::optional<CloudListenerNetwork> network = s.backend->listenerNetwork()) {
            s.listenerRestarter = std::make_unique<FirestoreStreamRestarter>(network->disable, network->enable, s.timers);
            FirestoreStreamRestarter *restarter = s.listenerRestarter.get();
            restartListeners = [restarter] { restarter->requestRestart(); };
        }
        s.appCheckWatcher = std::make_unique<WindowsSdkAppCheck>(*s.callables.appCheck,
            QuintrelWindowsAppCheck(attestationChannel), std::move(restartListeners), s.clock, s.timers);
        AuthRepository *account = s.auth;
        s.appCheckWatcher->watch([account](std::function<void(const std::optional<QString> &)> listener) {
            return account->authStateChanges().listen({[listener](const AuthState &state) {
                listener(state ? std::optional<QString>(state->uid) : std::nullopt);
            }});
        });
        WindowsSdkAppCheck *watcher = s.appCheckWatcher.get();
        AppObservability::setAppCheckStatusRefresher([watcher] { return watcher->publishStatus(); });
        AppObservability::setAppCheckRecoveryHandler([watcher] { watcher->handleRecovery(); });
    }
    // 20-21. A signed-in user's first cloud request already carries a token.
    const AuthState initialSession = s.auth->currentSession();
    CloudAttestationWait attestationWait;
    if (s.ready) {
        if (initialSession) {
            co_await s.appCheckWatcher->ensureAttested();
            if (m_abandoned)
                co_return;
        }
        WindowsSdkAppCheck *watcher = s.appCheckWatcher.get();
        attestationWait = [watcher] { return watcher->ensureAttested(); };
        s.attestedAuth = std::make_unique<AttestedAuthRepository>(*s.auth, attestationWait, initialSession);
        s.auth = s.attestedAuth.get();
    }
    // 22. Desktop sign-in by link.
    if (s.ready) {
        s.linkCallables = std::make_unique<HttpsCallableFunctions>(QUrl(s.backend->config().callableOrigin),
            std::nullopt, std::nullopt, kCallableDefaultTimeout, s.http, &s.timers);
        s.ownerSignIn = std::make_unique<DesktopOwnerSignIn>(s.backend->ownerLinkProof(), *s.preferences);
        DesktopOwnerSignIn *owner = s.ownerSignIn.get();
        s.linkClient = std::make_unique<DesktopLinkClient>(
            *s.linkCallables, s.backend->config().appId, true, s.clock, [owner] { return owner->proof(); });
        if (s.backend->ownerLinkProof())
            s.linkApprover = std::make_unique<DesktopLinkApprover>(*s.callables.mainClient);
    }
    // 23-24. Update track, shell layout, updater.
    s.updateTrackStore = std::make_unique<DesktopUpdateTrackStore>(*s.preferences);
    s.shellLayoutStore = std::make_unique<DesktopShellLayoutStore>(*s.preferences);
    const DesktopUpdateTrack track = s.updateTrackStore->read();
    s.feedBackend = std::make_unique<AppcastFeedBackend>(s.timers);
    const CloudBackendConfig feedConfig = s.backend ? s.backend->config() : CloudBackendConfig {};
    s.updater = DesktopUpdater::forHost(
        *s.feedBackend,
        [] { return quitDesktopForInstaller(DesktopInstallerQuitSteps::system()); },
        track, feedConfig.updateFeedBase);
    // The package's installer asks before it replaces the files; the feed checker tells the updater.
    if (s.updater) {
        AppcastFeedBackend *feed = s.feedBackend.get();
        m_host.setInstallerQuitRequest([feed] { feed->reportInstallerDue(); });
    }

    // 25. Bug reports go to the backend's intake; none without a backend or a usable storage host.
    if (s.ready) {
        const CloudBackendConfig &config = s.backend->config();
        auto [attestationToken, idToken] = storageTokensOf(*s.callables.appCheck, *identity);
        try {
            s.bugReportStorage = std::make_unique<RestBugReportBundleStorage>(std::move(attestationToken),
                config.storageBucket, s.http, std::move(idToken), config.storageHost, s.timers);
        } catch (const CloudBackendConfigError &) {
            s.bugReportStorage.reset();
        }
        if (s.bugReportStorage) {
            s.bugReportIdentity = std::make_unique<CloudIdentityBugReportIdentity>(*identity);
            s.cloudBugReports = std::make_unique<CloudBugReportRepository>(
                *s.bugReportIdentity, *s.callables.mainClient, *s.bugReportStorage, s.clock, s.timers);
            s.bugReports = std::make_unique<AttestedBugReportRepository>(*s.cloudBugReports, attestationWait);
            s.bugReportSink = std::make_unique<SentryBugReportFeedbackSink>(*s.crashReports);
            s.bugReportBuilder = std::make_unique<BugReportPackageBuilder>(DiagnosticLog::instance(),
                [] { return desktopBugReportAppInfo(); }, BugReportRuntimeInfo::ofSystem(), QStringList {s.supportFolder});
        }
    }

    AppLog::of("bug_report")
        .info(QStringLiteral("Desktop bug reporting resolved."),
            Json {{"upload_configured", s.bugReports != nullptr}, {"firebase_ready", s.ready}, {"attested_sdk", true},
                {"bundle_transport", s.bugReportStorage ? "rest" : "sdk"}, {"sentry_configured", s.crashReports->isConfigured()}});

    // 26-27. ffmpeg, and with it the export engine over the exports folder, the clip audio
    // extractor and session audio.
    const std::optional<QString> ffmpeg = locateFfmpegExecutable(QCoreApplication::applicationDirPath());
    if (ffmpeg) {
        s.exportService = std::make_unique<FfmpegVideoExportService>(support.filePath(QStringLiteral("exports")), *ffmpeg,
            FfmpegVideoExportService::Collaborators {
                .clock = s.clock, .timers = s.timers, .reveal = revealInFileManager});
        s.audioExtractor
            = std::make_unique<FfmpegVideoAudioExtractor>(*ffmpeg, FfmpegVideoAudioExtractor::runProcess(s.timers));
    }
    AppLog::of("desktop.video_export")
        .info(QStringLiteral("Desktop export engine resolved."),
            Json {{"engine", s.exportService ? "bundled_ffmpeg" : "none"}});
    s.sessionAudio = createDesktopSessionAudio(s.audioExtractor ? ffmpeg : std::nullopt, currentUid, s.supportFolder, s.timers);
    SessionAudioRuntime::setInstance(s.sessionAudio.get());
    s.audioExport = createDesktopSessionAudioExport(s.sessionAudio.get(), ffmpeg, s.timers, s.clock);
    // 27. Clip sounds of session audio play on audio-role players.
    if (s.sessionAudio)
        s.sessionAudio->setClipSoundPlayerFactory(desktopClipSoundPlayerFactory(s.videoPlayers));
    // 28. The automatic video sync: slates heard through the reused clip audio, and GoPro GPS.
    if (s.audioExtractor) {
        s.clipAudioReuse = std::make_unique<ReusingVideoAudioExtractor>(
            *s.audioExtractor, ReusingVideoAudioExtractor::kBudgetSeconds);
        s.slateDetector = std::make_unique<SlateSyncDetector>(*s.clipAudioReuse, s.clock);
    }
    s.goProDetector = std::make_unique<GoProGpsSyncDetector>(s.goProGps);
    s.syncResolver = std::make_unique<VideoAutoSyncResolver>(s.slateDetector.get(), *s.goProDetector, s.clock);
    AppLog::of("desktop.video_sync")
        .info(QStringLiteral("Desktop automatic video sync resolved."),
            Json {{"audioExtraction", s.audioExtractor ? "bundled_ffmpeg" : "unavailable"},
                {"clipAudioReuse", s.clipAudioReuse != nullptr}});
    // 40. The folder volume storage: granted folders, picked through the native folder panel.
    s.folderVolumes = std::make_unique<DesktopFolderVolumeStorage>(
        *s.preferences, s.timers,
        desktopImportFolderPicker(
            [window = &m_host.window()](QString title, QString startFolder) -> QCoro::Task<std::optional<QString>> {
                const DesktopFilePanels panels = DesktopFilePanels::system(window, std::move(startFolder));
                co_return co_await panels.chooseFolder(std::move(title));
            }),
        headerClockResolvingMp4Probe());
    // 40. The camera scanner: a configured camera address replaces discovery; screens under test
    // never reach for a camera.
    s.goProScanner = createDesktopGoProScanner(qEnvironmentVariable("QUINTREL_GOPRO_BASE_URL"));
    // 44. Session audio reads linked files only while they are readable regular files.
    if (SessionAudioRuntime *audio = s.sessionAudio.get()) {
        DesktopFolderVolumeStorage *volumes = s.folderVolumes.get();
        audio->setLinkedFileResolver([volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); });
    }

    // 30. The chase map; its tiles are kept on disk below the cache folder when there is one.
    s.chaseMap = DesktopChaseMap::create(chaseMapTileDirectory(), qEnvironmentVariable("QUINTREL_CHASE_MAP_TOKEN"),
        s.clock, s.timers);

    // 31. The composition root.
    auto observability = std::make_shared<SentryObservabilityBackend>(*s.crashReports, s.clock);
    auto traces = std::make_shared<SentryPerformanceTraceRecorder>(*s.crashReports, consentGranted);
    DesktopCompositionRoot root {kDesktopCapabilities, s.ready ? s.callables.mainClient.get() : nullptr, observability,
        traces, s.updater.get(), &s.chaseMap->prerenderer(), s.exportService.get()};
    root.install();

    // 32-33. The session cloud store; its telemetry objects go over the storage REST client
    // when the storage host is usable, else through the backend's own object storage.
    if (s.ready) {
        const CloudBackendConfig &config = s.backend->config();
        auto [attestationToken, idToken] = storageTokensOf(*s.callables.appCheck, *identity);
        try {
            s.telemetryStorage = std::make_unique<StorageRestClient>(std::move(attestationToken), config.storageBucket,
                s.http, std::move(idToken), QStringLiteral("session_cloud_store"), std::chrono::seconds(300),
                QStringLiteral("telemetry"), config.storageHost, s.timers);
        } catch (const CloudBackendConfigError &) {
            s.telemetryStorage.reset();
        }
        std::optional<CloudSessionRecordingStore::DownloadToFileTransport> download;
        std::optional<CloudSessionRecordingStore::UploadTransport> upload;
        if (StorageRestClient *rest = s.telemetryStorage.get()) {
            download = [rest](QString destination, QString path) -> QCoro::Task<> {
                auto downloading = rest->downloadToFile(std::move(destination), std::move(path));
                co_await std::move(downloading);
            };
            upload = [rest](QByteArray bytes, QString contentType, QMap<QString, QString> metadata,
                         QString path) -> QCoro::Task<> {
                auto uploading = rest->upload(std::move(bytes), std::move(contentType), std::move(metadata), std::move(path));
                co_await std::move(uploading);
            };
        }
        s.sessionCloud = std::make_unique<CloudSessionRecordingStore>(
            s.backend->documents(), s.backend->storage(), s.clock, std::move(download), std::move(upload));
    }
    // Local mode says so too: no REST client, no backend.
    AppLog::of("session_cloud_store")
        .info(QStringLiteral("Desktop telemetry transport resolved."),
            Json {{"transport", s.telemetryStorage ? "rest" : "sdk"}, {"sdk_runs_tasks", false}, {"firebase_ready", s.ready}});

    // 34-35. The session library; it opens its database on first use.
    SessionLibraryEngineFactory engines = syncingSessionLibraryEngineFactory(
        *s.auth, s.sessionCloud.get(), attestationWait, s.exportGuard, s.videoGate, s.clock, s.timers);
    s.library = std::make_unique<DesktopCloudSessionLibrary>(
        *s.auth, engines, databaseFile, *s.preferences, s.supportFolder, s.clock, s.timers);
    DesktopCloudSessionLibrary *library = s.library.get();
    // Without a backend there is no playback source to read sessions through: no data export.
    if (s.ready)
        s.sessionDataExport = DesktopSessionDataExport::resolve(*library, &library->playbackDataSource(), s.supportFolder);
    // The host ends the process without tearing the services down: the exports' work folder
    // in the temporary folder goes when the stores close.
    desktopExitRelease([library, dataExport = s.sessionDataExport] {
        if (dataExport)
            dataExport->removeOutputFolder();
        return library->closeForQuit();
    });
    // The garage of the signed-in account, for the cars offered on import.
    if (s.ready) {
        s.settingsStore = std::make_unique<CloudSettingsStore>(s.backend->documents());
        AuthRepository *signedIn = s.auth;
        const std::function<std::optional<QString>()> signedInUid = [signedIn]() -> std::optional<QString> {
            const AuthState state = signedIn->currentSession();
            return state ? std::optional<QString>(state->uid) : std::nullopt;
        };
        s.unitPreferences = std::make_unique<CloudUnitPreferences>(*s.settingsStore, signedInUid, attestationWait);
        // The account's custom tracks, for the import to match after the catalogue's.
        s.customTrackStore = std::make_unique<CloudCustomTrackStore>(s.backend->documents());
        s.customTracks = std::make_unique<CloudCustomTracks>(*s.customTrackStore, signedInUid, attestationWait);
    }
    AppLog::of("desktop.settings")
        .info(QStringLiteral("Display units wired."), Json {{"source", s.unitPreferences ? "account" : "local"}});
    // 37. The log import and the library's deletion and note editing. The file panel's filter
    // label follows the language chosen when it opens.
    {
        DesktopHost *host = &m_host;
        PreferencesSettingsRepository *settings = s.settings.get();
        SessionImportController::FilePicker picker = [host, settings] { return sessionImportFilesPicked(host, settings); };
        if (s.ready) {
            CloudUnitPreferences *garage = s.unitPreferences.get();
            CloudCustomTracks *custom = s.customTracks.get();
            // The library outlives every screen; the sink is borrowed, not owned.
            std::shared_ptr<ImportedSessionSink> sink(&library->importSink(), [](ImportedSessionSink *) {});
            auto controller = std::make_shared<SessionImportController>([garage] { return garage->loadGarageCars(); },
                SessionImportController::catalogueThenCustomTracks(
                    [] { return TrackCatalogLoader::shared().loadTracks(); }, [custom] { return custom->loadTracks(); }),
                std::move(sink), picker, s.clock);
            s.libraryActions = DesktopSessionLibraryActions::over(*library, std::move(controller), std::move(picker));
        } else {
            s.libraryActions = DesktopSessionLibraryActions::localOnly(std::move(picker));
        }
        AppLog::of("desktop.session_import")
            .info(QStringLiteral("Session import, delete and note editing wired."),
                Json {{"enabled", s.ready}, {"reason", s.ready ? "ok" : "no_firebase"}});
    }

    // 38. The community, only over a ready backend.
    if (s.ready && s.sessionCloud) {
        CloudUnitPreferences *units = s.unitPreferences.get();
        s.community = std::make_unique<DesktopCommunity>(
            CommunityRepositories::create(*s.auth, s.backend->documents(), *s.sessionCloud, s.clock), units, attestationWait,
            [units] { units->invalidate(); });
    }
    AppLog::of("desktop.community")
        .info(QStringLiteral("Desktop community resolved."),
            Json {{"configured", s.community != nullptr}, {"firebase_ready", s.ready}, {"attested_sdk", true}});
    // 50. Agent access over the library's sessions; started without waiting when switched on.
    // Only over a ready backend: switched on in an earlier run, it must not answer agents from
    // a process whose backend failed.
    if (s.ready) {
        if (!s.secrets)
            s.agentSecrets = std::make_unique<SecretFileStore>(support.filePath(QLatin1String(kSecretsFolderName)));
        s.agentTokens = std::make_unique<SecretFileAgentAccessTokenStore>(s.secrets ? *s.secrets : *s.agentSecrets);
        AuthRepository *account = s.auth;
        AgentSessionReader::Library agentLibrary;
        agentLibrary.currentAccount = [account]() -> std::optional<QString> {
            const AuthState state = account->currentSession();
            return state ? std::optional<QString>(state->uid) : std::nullopt;
        };
        agentLibrary.loadSessions = [library] { return library->loadSessions(); };
        agentLibrary.loadSessionByKey = [library](QString key) { return library->loadSessionByStorageKey(std::move(key)); };
        agentLibrary.streams = &library->playbackDataSource();
        agentLibrary.changes = &library->changes();
        s.agentReader = std::make_unique<AgentSessionReader>(std::move(agentLibrary), s.clock);
        AgentSessionReader *reader = s.agentReader.get();
        const Clock *clock = &s.clock;
        TimerService *timers = &s.timers;
        s.agentAccess = AgentAccess::load(*s.preferences, *s.agentTokens, [reader, clock, timers](const QString &token) {
            return std::make_unique<McpHttpServer>(token, agentSessionTools(*reader), *clock, timers);
        });
        SharedFuture<>::fromTask(s.agentAccess->resume());
    }

    // 53. Video export: none without ffmpeg or the library's playback source.
    s.codecStore = std::make_unique<PreferencesVideoExportCodecStore>(*s.preferences);
    s.compositions = std::make_unique<FileSessionVideoCompositionStore>(s.supportFolder);
    auto metadataProbe = std::make_shared<const Mp4VideoMetadataProbe>(
        std::make_shared<const Mp4DisplayFrameProbe>(headerClockResolvingMp4Probe()));
    s.videoLinks = std::make_unique<FileSessionVideoLinkStore>(s.exportGuard, metadataProbe, s.videoGate, s.supportFolder);
    // 42. The clip resolver: linked footage checked through the volume storage's readers.
    {
        FileSessionVideoLinkStore *links = s.videoLinks.get();
        DesktopFolderVolumeStorage *volumes = s.folderVolumes.get();
        s.clipResolver = std::make_unique<LinkStoreSessionVideoClipResolver>(*links,
            [links](const QString &key, const QString &path) { return links->isManagedVideoPath(key, path); },
            [volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); },
            [volumes](QList<LinkedFootageQuery> missing, QStringList exclude) {
                return volumes->relocateLinkedFiles(std::move(missing), std::move(exclude));
            },
            [volumes](QStringList paths) { return volumes->classifyUnavailableLinkedFiles(std::move(paths)); },
            s.supportFolder);
    }
    // 43. The import queue for the whole run with the long-lived folder service and a builder of
    // fresh ones for folder scans; picked files are copied into the session folders.
    // The host answers for the storage that holds the support folder.
    s.importStorageUsage = std::make_unique<ChannelPhoneStorageUsageProvider>(m_host.runtimeChannel());
    auto folderServices = desktopFolderServiceBuilder(*s.folderVolumes, *s.videoLinks, *s.importStorageUsage);
    s.sessionImport = std::make_unique<DesktopSessionImport>(DesktopSessionImport::Collaborators {s.videoLinks.get(),
        s.folderVolumes.get(), s.importStorageUsage.get(), metadataProbe, &s.clock, folderServices, folderServices(),
        s.folderVolumes.get()});
    // 41. Poster frames (with ffmpeg), and the footage relinks, locating and offline copies of the queue.
    s.footage = createDesktopFootageServices(ffmpeg, s.timers, s.clock, s.supportFolder, *s.videoLinks, *s.folderVolumes,
        *s.importStorageUsage, *s.sessionImport, *s.clipResolver);
    s.goProImport = std::make_unique<GoProMediaImportService>(GoProMediaImportService::Collaborators {
        s.goProScanner.get(), s.videoLinks.get(), s.importStorageUsage.get(), &s.timers, &s.clock, {}});
    s.sessionImport->setCamera(s.goProImport.get());
    // A recording matched from a folder without a clock is placed against the session's telemetry,
    // read when it is imported (the export service that reads it comes up later in this start).
    auto audioActivity = [services = &s](SessionRecordingSummary session) -> QCoro::Task<std::vector<SessionActivitySignal>> {
        DesktopVideoExport *exports = services->videoExport.get();
        FileSessionVideoLinkStore *links = services->videoLinks.get();
        UnitPreferences *units = services->unitPreferences ? static_cast<UnitPreferences *>(services->unitPreferences.get())
                                                           : services->settings.get();
        if (!exports || !links || !units)
            co_return std::vector<SessionActivitySignal> {};
        auto loading = loadVideoExportPlaybackData(exports->exportSessions(), std::move(session), *units,
            [links](SessionRecordingSummary s) { return links->loadSegments(std::move(s)); }, false);
        const SessionPlaybackDataPtr data = co_await std::move(loading);
        co_return data ? sessionAudioActivitySignals(*data) : std::vector<SessionActivitySignal> {};
    };
    {
        DesktopFolderVolumeStorage *volumes = s.folderVolumes.get();
        s.dayImport = std::make_unique<DesktopDayImport>(DesktopDayImport::Collaborators {s.sessionImport.get(),
            s.goProImport.get(), s.videoLinks.get(), s.footage->footage.get(), s.footage->recovery.get(),
            [volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); },
            desktopFolderAudioImporter(audioActivity)});
    }
    attachDesktopSessionFootageImport(*s.footage, *s.sessionImport, *s.folderVolumes, s.goProImport.get(),
        [day = s.dayImport.get()] { return day->dayScanFolder(); }, audioActivity);
    s.layoutStore = std::make_unique<PreferencesVideoLayoutStore>(*s.preferences);
    // 45. The shipped default layouts take the place of the built-in one for this run.
    s.defaultLayouts.applyResolvedDefaultFor(
        VideoOverlayLayoutOrientation::landscape, AssetDefaultVideoOverlayLayoutSource::landscape().load());
    s.defaultLayouts.applyResolvedDefaultFor(
        VideoOverlayLayoutOrientation::portrait, AssetDefaultVideoOverlayLayoutSource::portrait().load());
    // 46. The layout library: kept in step with the account's cloud copy when the backend is ready.
    if (s.ready) {
        s.layoutDocuments = std::make_unique<DocumentVideoLayoutCloudStore>(s.backend->documents());
        s.layoutCloud = std::make_unique<AttestedVideoLayoutCloudStore>(*s.layoutDocuments, attestationWait);
        s.syncingLayouts = std::make_unique<SyncingVideoLayoutRepository>(
            *s.auth, *s.layoutCloud, *s.layoutStore, *s.preferences, s.clock, s.timers);
        s.overlayLayouts.emplace(VideoOverlayLayouts {*s.syncingLayouts, s.builtInLayouts});
    } else {
        s.layouts = std::make_unique<LocalVideoLayoutRepository>(*s.layoutStore);
        s.overlayLayouts.emplace(VideoOverlayLayouts {*s.layouts, s.builtInLayouts});
    }
    AppLog::of("video_layouts")
        .info(QStringLiteral("Desktop layout library resolved."),
            Json {{"syncing", s.syncingLayouts != nullptr}, {"firebase_ready", s.ready}, {"attested_sdk", true}});
    // 47. The media import defaults: kept in step with the account when the backend is ready.
    if (s.ready) {
        s.importDefaultsDocuments = std::make_unique<DocumentMediaImportDefaultsCloudStore>(s.backend->documents());
        s.importDefaultsCloud
            = std::make_unique<AttestedMediaImportDefaultsCloudStore>(*s.importDefaultsDocuments, attestationWait);
        s.importDefaults = std::make_unique<SyncingMediaImportDefaultsRepository>(
            *s.auth, *s.importDefaultsCloud, *s.preferences, s.clock, s.timers);
        s.importDefaultsSyncing = true;
    } else {
        s.importDefaults = std::make_unique<LocalMediaImportDefaultsRepository>(*s.preferences, s.clock);
    }
    if (SessionAudioRuntime *audio = s.sessionAudio.get()) {
        MediaImportDefaultsRepository *defaults = s.importDefaults.get();
        audio->setImportDefaultsSource([defaults] { return defaults->current(); });
    }
    AppLog::of("media_import_defaults_sync")
        .info(QStringLiteral("Desktop media import defaults resolved."), Json {{"syncing", s.importDefaultsSyncing}});
    // 59. The backend's default layouts, once the first signed-in, attested session exists.
    if (s.ready) {
        s.remoteLandscapeDefault = std::make_unique<DocumentDefaultVideoOverlayLayoutSource>(s.backend->documents());
        s.remotePortraitDefault = std::make_unique<DocumentDefaultVideoOverlayLayoutSource>(s.backend->documents(),
            QString::fromLatin1(DocumentDefaultVideoOverlayLayoutSource::kPortraitDocument));
        s.remoteDefaults = std::make_unique<RemoteDefaultVideoOverlayLayoutStartupLoader>(
            RemoteDefaultVideoOverlayLayoutStartupLoader::firstSignedInAttestedIdentity(*s.auth, attestationWait),
            *s.remoteLandscapeDefault, *s.remotePortraitDefault, s.defaultLayouts);
        SharedFuture<>::fromTask(s.remoteDefaults->load());
    }
    // 49 and 53. The sector history and the video export read sessions through the library's
    // playback source, which local mode has none of.
    if (s.ready) {
        DesktopVideoExport::Inputs exportInputs;
        exportInputs.chasePrerenderer = &s.chaseMap->prerenderer();
        exportInputs.cleanupGuard = &s.exportGuard;
        exportInputs.codecStore = s.codecStore.get();
        exportInputs.compositionStore = s.compositions.get();
        LinkStoreSessionVideoClipResolver *resolver = s.clipResolver.get();
        exportInputs.explainUnavailableFootage = [resolver](QList<SessionVideoSegment> clips) {
            return resolver->explainUnavailableFootage(std::move(clips));
        };
        exportInputs.overlayLayouts = &*s.overlayLayouts;
        exportInputs.defaultLayouts = &s.defaultLayouts;
        exportInputs.loadSessions = [library] { return library->loadSessions(); };
        exportInputs.linkStore = s.videoLinks.get();
        exportInputs.probeVideo = [metadataProbe](QString path) { return metadataProbe->probe(std::move(path)); };
        exportInputs.playbackDataSource = &library->playbackDataSource();
        // The all-time sector references of exports come from the library's earlier sessions.
        s.sectorHistory = std::make_unique<LiveSectorHistoryLoader>(
            std::make_shared<DesktopSectorHistorySessions>(
                [library] { return library->loadSessions(); }, [library] { return library->confirmComplete(); },
                library->playbackDataSource()),
            RuntimeTrackCatalog::shared(),
            [](QList<SessionRecordingSummary> sessions) { return accountVisibleSessions(std::move(sessions)); });
        exportInputs.sectorHistory = s.sectorHistory.get();
        exportInputs.exportService = s.exportService.get();
        exportInputs.audioPreparer = s.audioExport.get();
        exportInputs.settings = s.settings.get();
        exportInputs.supportFolder = s.supportFolder;
        exportInputs.chaseFrameFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        exportInputs.units = s.unitPreferences ? static_cast<UnitPreferences *>(s.unitPreferences.get()) : s.settings.get();
        exportInputs.clock = &s.clock;
        exportInputs.timers = &s.timers;
        s.videoExport = DesktopVideoExport::resolve(std::move(exportInputs));
    }
    if (DesktopVideoExport *exports = s.videoExport.get()) {
        if (SessionAudioRuntime *audio = s.sessionAudio.get())
            audio->protectExports(exports->audioExportQueue());
        // Deletions wait for exports: every change of the display jobs is an event for them.
        BroadcastStream<std::monostate> *events = &s.exportEvents;
        s.exportEventFeed = exports->coordinator().watchDisplayJobs(
            [events](const SessionVideoExportJobList &) { events->publish(std::monostate {}); });
        library->attachVideoExportActivity(
            {events, [exports] { return exports->exportActivity().load(); }});
    }

    // 52. Where comparison laps come from: the library, and friends' shared sessions when the
    // community's shares and profiles can be read.
    std::optional<AddComparisonLapSources> comparisonSources;
    if (s.ready) {
        AddComparisonLapSources &sources = comparisonSources.emplace();
        sources.loadSessions = [library] { return library->loadSessions(); };
        sources.playbackDataSource = &library->playbackDataSource();
        sources.catalog = &RuntimeTrackCatalog::shared();
        if (s.community) {
            sources.dataShares = s.community->repositories().dataShareRepository.get();
            sources.profiles = s.community->repositories().profileRepository.get();
        }
    }
    AppLog::of("desktop.lap_analysis")
        .info(QStringLiteral("Comparison-lap sources resolved."),
            Json {{"own_library", comparisonSources.has_value()},
                {"friends", comparisonSources && comparisonSources->dataShares && comparisonSources->profiles}});

    // 54. The background task model over the import queue and, when there is one, the export queue.
    s.taskHistory = std::make_unique<BackgroundTaskHistoryStore>(s.supportFolder);
    if (DesktopVideoExport *exports = s.videoExport.get()) {
        FfmpegVideoExportService *service = s.exportService.get();
        s.exportTasks = std::make_unique<DesktopVideoExportTasks>(*exports,
            [service](std::optional<QString> fileName) { return service->openSavedExport(std::move(fileName)); });
    }
    s.importTasks = std::make_unique<DesktopImportTaskSource>(*s.sessionImport);
    s.backgroundTasks = std::make_unique<DesktopBackgroundTasks>(
        *s.importTasks, *s.taskHistory, s.exportTasks.get(), s.clock, s.fileRevealer);
    SharedFuture<>::fromTask(s.backgroundTasks->start());
    // Finished work is shown in the window only; the system's notification centre is not used.
    AppLog::of("background_tasks.notify").info(QStringLiteral("System notifications resolved."), Json {{"enabled", false}});

    // 56-58.
    AppLog::of("startup").info(QStringLiteral("Quintrel desktop starting."), Json {{"storageRoot", s.supportFolder}});
    s.partialCleanup = std::make_unique<StaleVideoPartialCleanup>(s.supportFolder, s.clock, s.timers);
    s.partialCleanup->scheduleAfterStartup();
    // The built-in catalogue is parsed on this thread, and the date symbols are loaded so the first
    // overlay drawn does not load them: both wait for the first frame, and for what that frame's
    // own callbacks do.
    callAfterFirstPaint(m_host.window(), [] {
        QTimer::singleShot(0, qApp, [] {
            ensureVideoOverlayDateSymbolsLoaded();
            SharedFuture<>::fromTask(populateRuntimeTrackCatalog());
        });
    });

    // 62. The main window.
    s.lifecycle = std::make_unique<QtAppLifecycleSource>();
    s.windowMetrics = std::make_unique<QtWindowMetricsSource>(m_host.window());
    QuintrelDesktopAppServices app;
    app.capabilities = kDesktopCapabilities;
    app.sessionLibrary = library;
    app.sessionDataExport = s.sessionDataExport;
    app.videoExport = s.videoExport.get();
    if (FileSessionVideoLinkStore *links = s.videoLinks.get()) {
        app.loadVideoSegments = [links](SessionRecordingSummary session) { return links->loadSegments(std::move(session)); };
        app.deleteSessionVideo = [links](SessionRecordingSummary session) { return links->deleteVideo(std::move(session)); };
        app.clipResolver = s.clipResolver.get();
        app.sessionVideo = {s.videoPlayers.get(), &s.videoArbiter, &s.timers, &s.clock, nullptr};
        app.sessionVideo.pendingCloses = &s.pendingCloses;
        // The camera clocks the member was already told about, kept with the preferences.
        s.cameraClockLedger = std::make_unique<PreferencesCameraClockLedgerStore>(*s.preferences);
        app.sessionVideo.cameraClockLedger = s.cameraClockLedger.get();
        // The sync details keep the screen on through a long run, where the desktop lets them.
        const ScreenWakeLock::Log wakeLog = [](WakeLockLogLevel level, const QString &message) {
            AppLogger &log = AppLog::of("screen_wake_lock");
            level == WakeLockLogLevel::Warning ? log.warning(message) : log.info(message);
        };
        s.screenWakeLock = std::make_unique<ScreenWakeLock>(
            desktopScreenWakeLockBackend(QDBusConnection::sessionBus(), wakeLog), wakeLog);
        app.sessionVideo.wakeLock = s.screenWakeLock.get();
        // The page's offline copy of a clip: a job of the import queue.
        if (DesktopSessionFootageService *copies = s.footage ? s.footage->footage.get() : nullptr) {
            app.sessionVideo.copyOffline = [copies](const SessionRecordingSummary &session, QSet<QString> groups,
                                               std::function<QCoro::Task<>()> beforeCopy) {
                return sessionVideoCopyRequestOf(copies->makeAvailableOffline(session, std::move(groups), std::move(beforeCopy)));
            };
        }
        if (s.footage && s.sessionImport) {
            s.sessionVideoFootage = std::make_unique<DesktopSessionVideoFootageAccess>(
                *s.sessionImport, *s.footage, s.folderVolumes.get());
            app.sessionVideo.footage = s.sessionVideoFootage.get();
        }
        app.readSessionFootage = [links](SessionRecordingSummary session) {
            return sessionFootageOf(std::move(session), links);
        };
    }
    app.libraryActions = s.libraryActions;
    app.accountRepository = s.auth;
    app.linkClient = s.linkClient.get();
    app.ownerSignIn = s.ownerSignIn.get();
    app.linkApprover = s.linkApprover.get();
    if (s.appCheckWatcher) {
        WindowsSdkAppCheck *watcher = s.appCheckWatcher.get();
        app.linkTokenAdopter
            = [watcher](DesktopLinkAttestation attestation) { return watcher->adoptLinkToken(std::move(attestation)); };
    }
    app.updater = s.updater.get();
    app.updateTrackStore = s.updateTrackStore.get();
    app.shellLayoutStore = s.shellLayoutStore.get();
    DesktopBackgroundTasks *tasks = s.backgroundTasks.get();
    app.backgroundTasks = tasks;
    app.importDefaults = s.importDefaults.get();
    app.importDefaultsSyncing = s.importDefaultsSyncing;
    app.agentAccess = s.agentAccess.get();
    app.community = s.community.get();
    // 51. The lap analysis model of a library session, over the restoring playback source.
    if (s.ready) {
        UnitPreferences *units = s.unitPreferences ? static_cast<UnitPreferences *>(s.unitPreferences.get()) : s.settings.get();
        // The session video view model: telemetry, layouts and clips of one session.
        if (DesktopVideoExport *exports = s.videoExport.get(); exports && app.sessionVideo.players) {
            FileSessionVideoLinkStore *links = s.videoLinks.get();
            FileSessionVideoCompositionStore *compositions = s.compositions.get();
            app.sessionVideo.catalog = &RuntimeTrackCatalog::shared();
            // The route map's and lap map's imagery: one satellite cache while any map shows it,
            // held in memory only.
            SystemClock *clock = &s.clock;
            TimerService *timers = &s.timers;
            auto openTiles = std::make_shared<std::weak_ptr<ChaseMapTileCache>>();
            app.sessionVideo.trackMapTiles = [clock, timers, openTiles] {
                if (auto tiles = openTiles->lock())
                    return tiles;
                auto tiles = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), *clock, *timers);
                *openTiles = tiles;
                return tiles;
            };
            const VideoAudioExtractor *extractor = s.audioExtractor.get();
            VideoAutoSyncResolver *resolver = s.syncResolver.get();
            // Automatic sync runs the resolver over the clip's files; a reference offset found or
            // set by hand becomes the session's own calibration where the session holds it.
            const DesktopVideoAutoSyncDetect detect = desktopVideoAutoSyncDetect(*resolver);
            const SessionVideoOffsetSave saveOffset = sessionVideoOffsetSave(*links,
                [library](SessionRecordingSummary summary, SessionVideoMutationToken token) {
                    return library->saveVideoSyncOffset(std::move(summary), std::move(token));
                },
                [library](SessionRecordingSummary summary) { return library->loadSessionCopy(std::move(summary)); });
            VideoLayoutLibraryRepository *layoutLibrary = &s.overlayLayouts->repository;
            LiveSectorHistoryLoader *sectorHistory = s.sectorHistory.get();
            const VideoPlaybackSlicing slicing {s.clock, s.timers};
            app.sessionVideo.createViewModel = [links, compositions, exports, units, extractor, resolver, detect, saveOffset,
                                                   layoutLibrary, sectorHistory, slicing](
                                                   const SessionRecordingSummary &session, const SessionVideoOverlayLabels &labels) {
                DesktopSessionVideoViewModelServices services;
                services.links = links;
                services.compositions = compositions;
                const QString key = session.storageKey();
                services.isManagedVideoPath = [links, key](const QString &path) { return links->isManagedVideoPath(key, path); };
                services.deleteFile = [](const QString &path) {
                    if (QFileInfo(path).isFile())
                        QFile::remove(path);
                };
                // The page opens on the UI loop: its vehicle rows are processed a slice at a time.
                services.loadPlayback = [links, exports, units, slicing](SessionRecordingSummary summary) {
                    return loadVideoExportPlaybackData(exports->exportSessions(), std::move(summary), *units,
                        [links](SessionRecordingSummary s) { return links->loadSegments(std::move(s)); }, false, slicing);
                };
                services.loadLayoutChoices = [exports, session] { return exports->layoutChoicesFor(session); };
                services.resolveLayout = [exports](SessionRecordingSummary summary,
                                             SessionVideoComposition composition) -> QCoro::Task<SessionVideoLayoutPtr> {
                    auto resolving = exports->layoutSnapshotFor(std::move(summary), std::move(composition));
                    const DesktopVideoExportLayoutSnapshot snapshot = co_await std::move(resolving);
                    co_return snapshot.layout;
                };
                if (layoutLibrary) {
                    services.watchLayouts = [layoutLibrary](std::function<void()> changed) {
                        return layoutLibrary->watchLibrary().subscribe(
                            [changed = std::move(changed)](const SessionVideoLayoutLibrary &) { changed(); });
                    };
                }
                // The page's sector strip shows all-time bests from the library's earlier sessions.
                services.resolveSectorTiming = [sectorHistory](SessionPlaybackDataPtr playback, SessionRecordingSummary summary) {
                    return sessionVideoSectorTiming(std::move(playback), std::move(summary), sectorHistory);
                };
                services.labels = labels;
                services.audioExtractor = extractor;
                services.syncResolver = resolver;
                services.detectAutoSync = detect;
                services.saveSessionVideoOffset = saveOffset;
                services.loadFrameDurationUs = [](QString path) -> QCoro::Task<std::optional<qint64>> {
                    const Mp4DisplayFrameProbe probe;
                    co_return co_await probe.probeVideoFrameDurationUs(std::move(path));
                };
                return std::make_unique<DesktopSessionVideoViewModel>(std::move(services), session);
            };
        }
        DayOptimalVideoExportPreparer *dayOptimal = s.videoExport ? &s.videoExport->dayOptimalPreparer() : nullptr;
        app.createLapAnalysisViewModel = [library, units, dayOptimal](const SessionRecordingSummary &session) {
            DesktopLapAnalysisViewModel::Options options;
            options.dayOptimalPreparer = dayOptimal;
            options.loadLibrarySessions = [library] { return library->loadSessions(); };
            return std::make_unique<DesktopLapAnalysisViewModel>(library->playbackDataSource(), session, *units, std::move(options));
        };
        if (comparisonSources)
            app.addComparisonLapSources = *comparisonSources;
    }
    // 60. The outline of a day's venue, over the library's restoring playback source.
    if (s.ready) {
        s.dayTrackOutlines = std::make_unique<PlaybackSessionDayTrackOutlineLoader>(
            library->playbackDataSource(), [] { return TrackCatalogLoader::shared().loadTracks(); });
        app.dayTrackOutlineLoader = s.dayTrackOutlines.get();
    }
    DesktopSessionImport *imports = s.sessionImport.get();
    app.sessionFootageActions = [footage = s.footage.get()](QWidget *parent, LocalizationService *localization,
                                    std::function<std::optional<SessionRecordingSummary>()> selected) {
        return createSessionFootageActions(parent, localization, *footage, std::move(selected));
    };
    app.addVideoFiles = [imports](QWidget *parent, QString title, QString filter, SessionRecordingSummary session) {
        SharedFuture<bool>::fromTask(addDesktopVideoFiles(
            *imports, DesktopVideoFilePanel::system(parent), std::move(title), std::move(filter), std::move(session)));
    };
    app.addFootage = [footage = s.footage.get(), timers = &s.timers, pick = app.addVideoFiles](
                         QWidget *parent, LocalizationService &l10n, SessionRecordingSummary session) {
        auto pickFiles = [pick, &l10n](QWidget *at, SessionRecordingSummary picked) {
            pick(at, l10n.l10n().desktopSessionsAddVideoFiles(), l10n.l10n().desktopVideoFileFilter(), std::move(picked));
        };
        startDetached(addDesktopSessionFootage(parent, *footage->sessionImport, l10n, *timers, std::move(session), pickFiles));
    };
    DesktopDayImport *dayImport = s.dayImport.get();
    app.importDayFootage = [dayImport, sources = s.footage->sessionImport.get(), timers = &s.timers](QWidget *parent,
                               LocalizationService &l10n, QList<SessionRecordingSummary> sessions,
                               DesktopImportedVideoAutoSync *autoSync) {
        DesktopDayImportPrompts prompts;
        // The source question watches for the camera; the picker's posters come from the day's folder.
        prompts.sources = sources;
        prompts.timers = timers;
        prompts.posterFrames
            = [sources](VideoImportMatchPtr match) { return sources->posterFrameFor(std::nullopt, std::move(match)); };
        // The busy notice goes to the window's message bar.
        prompts.showNotice = [screen = QPointer<QWidget>(parent)](const QString &text) {
            for (QWidget *widget = screen.data(); widget; widget = widget->parentWidget()) {
                if (auto *root = qobject_cast<QuintrelDesktopApp *>(widget))
                    return root->showMessage(text);
            }
        };
        startDetached(importDesktopDayVideos(autoSync, parent, *dayImport, l10n, std::move(sessions), std::move(prompts)));
    };
    app.dayImport = dayImport;
    app.sessionImport = imports;
    app.sessionScans = s.footage->sessionImport.get();
    app.sessionCopies = s.footage->footage.get();
    app.runningWork = [tasks] { return desktopQuitWorkOf(*tasks); };
    app.initialLanguage = s.language;
    PreferencesSettingsRepository *settings = s.settings.get();
    app.languagePersister = [settings](AppLanguagePreference preference) -> QCoro::Task<> {
        const auto saved = co_await settings->saveLanguagePreference(preference);
        if (!saved)
            throw std::logic_error("The platform preference store refused the write.");
    };
    app.consent = s.consent.get();
    app.lifecycle = s.lifecycle.get();
    app.windowMetrics = s.windowMetrics.get();
    app.linkWebHost = s.backend ? s.backend->config().linkWebHost : QString();
    app.linkApprovedByBackendOwner = s.backend && desktopLinkApprovedByBackendOwner(s.backend->config());
    app.bugReport = {s.bugReportSink.get(), s.bugReportBuilder.get(), s.bugReports.get(), &s.clock, &s.timers};
    app.timers = &s.timers;
    app.clock = &s.clock;
    // The layouts destination works on the same library the export reads.
    app.overlayLayouts = &*s.overlayLayouts;
    app.defaultLayouts = &s.defaultLayouts;
    if (SyncingVideoLayoutRepository *syncing = s.syncingLayouts.get()) {
        app.presetsKeptOnlyHere = [syncing] { return syncing->presetsKeptOnlyOnThisComputer(); };
        s.layoutResume = s.lifecycle->onStateChanged([syncing](const QString &state) {
            if (state == u"resumed")
                syncing->notifyAppResumed();
        });
    }
    {
        const QString folder = automationReportFolder();
        DesktopHost *host = &m_host;
        TimerService *timers = &s.timers;
        auto stepsStarted = std::make_shared<bool>(false);
        app.onShellShown = [folder, host, timers, stepsStarted](DesktopShell &) {
            // The video library loads once the shell is painted, off the UI thread.
            MpvLibrary::preload();
            if (folder.isEmpty())
                return;
            writeAutomationReport(folder, host->window(), QStringLiteral("shell"));
            if (!std::exchange(*stepsStarted, true))
                SharedFuture<>::fromTask(runAutomationSteps(folder, &host->window(), *timers));
        };
        app.onSignInShown = [folder, host, timers] {
            if (!folder.isEmpty())
                SharedFuture<>::fromTask(runAutomationSteps(folder, &host->window(), *timers, QStringLiteral("sign-in-steps.json")));
        };
    }
    // Built in its place in the window: moving a finished widget tree under another parent has
    // every widget of it take its style again.
    auto *scope = new DesktopChaseMapScope(s.chaseMap, nullptr, &m_host.window());
    scope->layout()->addWidget(new QuintrelDesktopApp(std::move(app), scope));
    m_host.setContent(scope);

    // 63. The hosted track catalogue, now and on every resume.
    if (const auto endpoint = IoRemoteTrackCatalogClient::endpointFor(feedConfig.catalogEndpoint)) {
        auto client = std::make_shared<IoRemoteTrackCatalogClient>(*endpoint, s.timers);
        s.catalogRefresher = std::make_unique<TrackCatalogRefresher>(s.catalogCache, client, *s.preferences, s.clock);
        s.catalogRefresh = std::make_unique<DesktopTrackCatalogRefresh>(*s.catalogRefresher, s.timers);
        s.catalogRefresh->start(s.lifecycle.get());
    }
    // 64.
    if (s.updater)
        s.updateCheck = SharedFuture<>::fromTask(s.updater->startAndCheckForUpdates());
}

namespace {

// The run startQuintrelDesktop started and the host it fills, until stopQuintrelDesktop.
struct RunningDesktop {
    DesktopHost *host = nullptr;
    std::unique_ptr<DesktopStartup> startup;
    SharedFuture<> run;
};

// How long a quit waits for an unfinished start-up to reach its next step.
constexpr qint64 kAbandonedStartupLimitMs = 15'000;

RunningDesktop &runningDesktop()
{
    static RunningDesktop running;
    return running;
}

} // namespace

void startQuintrelDesktop(DesktopHost &host)
{
    RunningDesktop &running = runningDesktop();
    if (running.startup)
        return;
    running.host = &host;
    running.startup = std::make_unique<DesktopStartup>(host);
    running.run = SharedFuture<>::fromTask(running.startup->run());
}

bool stopQuintrelDesktop()
{
    RunningDesktop &running = runningDesktop();
    if (!running.startup)
        return true;
    if (!running.run.isReady()) {
        // A quit before the start-up ran to its end: the start-up ends at its next step, which
        // answers through the event loop.
        running.startup->abandon();
        QtTimerService timers;
        try {
            QCoro::waitFor(withTimeLimit(running.run, kAbandonedStartupLimitMs, timers));
        } catch (const TimeoutError &) {
            AppLog::of("startup").warning(QStringLiteral("The start-up did not stop for the quit."),
                Json {{"waitedMs", kAbandonedStartupLimitMs}});
            return false;
        }
    }
    // The window's content reads the services as it goes, so it goes first; the host,
    // its window and the application object outlive both.
    running.startup->endContent();
    running.startup.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    running.host = nullptr;
    return true;
}

} // namespace quintrel
