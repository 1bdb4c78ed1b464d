#include "apps/desktop/app/startup_library_stage.h"

#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/app/startup_backend_stage.h"
#include "apps/desktop/features/agent_access/agent_session_tools.h"
#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/features/session_import/desktop_session_import_files.h"
#include "apps/desktop/features/sessions/syncing_session_library_engine.h"
#include "apps/desktop/platform/desktop_exit_guard.h"
#include "apps/desktop/platform/desktop_host.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/community/data/community_repositories.h"
#include "quintrel_core/features/session/domain/imported_session_sink.h"
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"
#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>

namespace quintrel {

namespace {

// The session import's file picker, labelled in the language chosen when it opens. The host is a
// parameter: the pages' copies of the picker lambda, and its captures, can go while the
// language is read.
QCoro::Task<std::optional<QList<PickedImportBytes>>> sessionImportFilesPicked(
    DesktopHost *host, PreferencesSettingsRepository *settings)
{
    const AppLanguagePreference language = co_await settings->loadLanguagePreference();
    const auto catalogue = startupCatalogueFor(language);
    co_return co_await pickDesktopSessionImportFiles(&host->window(), catalogue->sessionImportFileFilter());
}

} // namespace

void buildStartupLibrary(DesktopStartupServices &s, DesktopHost &host, DesktopStartupWiring &wiring)
{
    const QDir support(s.supportFolder);
    // 32-33. The session cloud store; its telemetry objects go over the storage REST client
    // when the storage host is usable, else through the backend's own object storage.
    if (s.ready) {
        const CloudBackendConfig &config = s.backend->config();
        auto [attestationToken, idToken] = storageTokensOf(*s.callables.appCheck, *wiring.identity);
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
        *s.auth, s.sessionCloud.get(), wiring.attestationWait, s.exportGuard, s.videoGate, s.clock, s.timers);
    s.library = std::make_unique<DesktopCloudSessionLibrary>(
        *s.auth, engines, wiring.databaseFile, *s.preferences, s.supportFolder, s.clock, s.timers);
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
        s.unitPreferences = std::make_unique<CloudUnitPreferences>(*s.settingsStore, signedInUid, wiring.attestationWait);
        // The account's custom tracks, for the import to match after the catalogue's.
        s.customTrackStore = std::make_unique<CloudCustomTrackStore>(s.backend->documents());
        s.customTracks = std::make_unique<CloudCustomTracks>(*s.customTrackStore, signedInUid, wiring.attestationWait);
    }
    AppLog::of("desktop.settings")
        .info(QStringLiteral("Display units wired."), Json {{"source", s.unitPreferences ? "account" : "local"}});
    // 37. The log import and the library's deletion and note editing. The file panel's filter
    // label follows the language chosen when it opens.
    {
        PreferencesSettingsRepository *settings = s.settings.get();
        SessionImportController::FilePicker picker = [host = &host, settings] { return sessionImportFilesPicked(host, settings); };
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
            CommunityRepositories::create(*s.auth, s.backend->documents(), *s.sessionCloud, s.clock), units, wiring.attestationWait,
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
            s.agentSecrets = std::make_unique<SecretFileStore>(support.filePath(QLatin1String(kStartupSecretsFolderName)));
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
}

} // namespace quintrel
