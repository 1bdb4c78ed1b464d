/*
 * Brings up the cloud side of the desktop in one pass: it starts the backend and picks the account
 * repository, builds the identity status, callables, attestation watcher, link sign-in, updater
 * and bug reports on top, and hands the shared pieces on through wiring. The outcome of the first
 * step, kept in s.ready, decides the rest: without it the cloud-bound blocks are skipped, while
 * the update track, shell layout and updater are still set up. Later objects hold raw pointers and
 * references to earlier ones, so the blocks must keep their order.
 */
#include "apps/desktop/app/startup_backend_stage.h"

#include "apps/desktop/app/desktop_installer_quit.h"
#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/platform/desktop_host.h"
#include "quintrel_core/features/account/data/desktop_app_check.h"
#include "quintrel_core/features/account/data/quintrel_windows_app_check.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/features/updater/domain/desktop_update_track.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QDir>

namespace quintrel {

// Both sources keep the address of their argument, so appCheck and identity must outlive whatever
// client holds the pair. The halves share one type: attestation is first and the identity token
// second, and a caller that swaps them still compiles.
std::pair<CloudTokenSource, CloudTokenSource> storageTokensOf(DesktopAppCheck &appCheck, CloudIdentity &identity)
{
    CloudTokenSource attestation = [check = &appCheck] { return check->currentToken(); };
    CloudTokenSource idToken = [user = &identity]() -> QCoro::Task<std::optional<QString>> {
        // The user is looked up at each call, so one source serves across sign-ins and sign-outs;
        // with nobody signed in it answers nullopt without asking for a token.
        if (!user->currentUser())
            co_return std::nullopt;
        const CloudIdToken token = co_await user->idToken(false);
        co_return token.raw;
    };
    return {std::move(attestation), std::move(idToken)};
}

// A coroutine that keeps references: all four arguments must live until its task has finished.
// abandoned is a reference so that a quit raised during a wait is seen after it. A false return
// leaves wiring unfilled and s partly built; a quit during the first wait, for example, leaves
// s.backend set and s.cloudAuth not yet made.
QCoro::Task<bool> buildStartupBackend(
    DesktopStartupServices &s, DesktopHost &host, const bool &abandoned, DesktopStartupWiring &wiring)
{
    const QDir support(s.supportFolder);
    // 16. The cloud backend and the account repository; local mode when either fails.
    InProcessAppCheckChannel &attestationChannel = host.appCheckChannel();
    try {
        const CloudBackendConfig config = readCloudBackendConfig(s.supportFolder);
        // The backend's own requests carry what the host's provider holds, as the bridge pushes it.
        CloudBackendStart started =
            startCloudBackend(s.supportFolder, config, s.clock, s.timers, attestationChannel.tokenSource());
        // A start that reports failure without throwing is turned into an exception, so that it
        // takes the same way into local mode as a throw from any other step of this block.
        if (!started.started())
            throw CloudBackendConfigError(
                started.failure.value_or(QStringLiteral("the backend did not start")).toStdString());
        s.backend = std::move(started.backend);
        // The community's rules and producers run inside the embedded backend.
        if (auto *local = dynamic_cast<LocalCloudBackend *>(s.backend.get()))
            local->installDocumentHooks(communityDocumentHooks());
        co_await installDesktopAppCheck(QuintrelWindowsAppCheck(attestationChannel));
        // Returning from inside the try does not pass through the catch, so a quit is not recorded
        // as a failed start.
        if (abandoned)
            co_return false; // the quit came first
        s.cloudAuth = std::make_unique<CloudAuthRepository>(s.backend->identity(), s.timers);
        AppLog::of("startup").info(QStringLiteral("Firebase auth ready."));
        s.auth = s.cloudAuth.get();
        // Set after the backend and the repository exist; the blocks below dereference s.backend
        // on the strength of this flag alone.
        s.ready = true;
    } catch (...) {
        AppObservability::recordNonFatal(
            ErrorInfo::current(), QString(), QStringLiteral("firebase_init_failed"), QStringLiteral("startup"));
        // The throw may have come after s.backend was filled, from the app check installation for
        // instance. Dropping it keeps local mode uniform: the feed config below tests this pointer
        // and falls back to defaults when it is null.
        s.backend.reset();
        // s.auth points at a repository in local mode too, so the session can be asked for below
        // without a null check.
        s.auth = &s.unavailableAuth;
        s.ready = false;
    }
    CloudIdentity *identity = s.ready ? &s.backend->identity() : nullptr;
    // Kept apart because s.auth is redirected to the attested wrapper further down. currentUid
    // goes on asking this repository, whatever s.auth names later.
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
        // The token store takes the secrets by reference and the callables take the token store,
        // hence this order.
        s.secrets = std::make_unique<SecretFileStore>(support.filePath(QLatin1String(kStartupSecretsFolderName)));
        s.tokenStore = std::make_unique<PreferencesDesktopAppCheckTokenStore>(*s.secrets);
        s.callables = createDesktopCallables(s.backend->config().appId, QUrl(s.backend->config().callableOrigin),
            currentUid, s.http, idToken, *s.tokenStore, s.clock);
        // Listeners that ran without a token ask again once one is back; the embedded backend's
        // listeners run in process and need none.
        std::function<void()> restartListeners;
        // Without a listener network restartListeners stays empty and is handed to the watcher
        // like that.
        if (std::optional<CloudListenerNetwork> network = s.backend->listenerNetwork()) {
            s.listenerRestarter = std::make_unique<FirestoreStreamRestarter>(network->disable, network->enable, s.timers);
            FirestoreStreamRestarter *restarter = s.listenerRestarter.get();
            restartListeners = [restarter] { restarter->requestRestart(); };
        }
        s.appCheckWatcher = std::make_unique<WindowsSdkAppCheck>(*s.callables.appCheck,
            QuintrelWindowsAppCheck(attestationChannel), std::move(restartListeners), s.clock, s.timers);
        // Copied before s.auth becomes the wrapper, whose waits are answered by this very watcher.
        // The watcher so follows the account directly, not through something that waits on it.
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
    // Stays empty in local mode and goes into wiring like that.
    CloudAttestationWait attestationWait;
    if (s.ready) {
        // Only a start with a session waits here; a signed-out one goes straight on, and its first
        // attestation is left to a later call of attestationWait.
        if (initialSession) {
            co_await s.appCheckWatcher->ensureAttested();
            if (abandoned)
                co_return false;
        }
        WindowsSdkAppCheck *watcher = s.appCheckWatcher.get();
        attestationWait = [watcher] { return watcher->ensureAttested(); };
        // Wraps the repository s.auth names now, so the redirect must come after it. Code below,
        // such as the bug report identity, goes through the wrapper, while currentUid and the
        // watcher keep the inner repository.
        s.attestedAuth = std::make_unique<AttestedAuthRepository>(*s.auth, attestationWait, initialSession);
        s.auth = s.attestedAuth.get();
    }
    // 22. Desktop sign-in by link.
    if (s.ready) {
        s.linkCallables = std::make_unique<HttpsCallableFunctions>(QUrl(s.backend->config().callableOrigin),
            std::nullopt, std::nullopt, kCallableDefaultTimeout, s.http, &s.timers);
        s.ownerSignIn = std::make_unique<DesktopOwnerSignIn>(s.backend->ownerLinkProof(), *s.preferences);
        DesktopOwnerSignIn *owner = s.ownerSignIn.get();
        // The proof is asked for through a callback, when the client needs it, rather than taken
        // once at start.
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
    // A copy, and the default config when there is no backend, so the updater can be resolved in
    // local mode as well.
    const CloudBackendConfig feedConfig = s.backend ? s.backend->config() : CloudBackendConfig {};
    s.updater = DesktopUpdater::forHost(
        *s.feedBackend,
        [marker = s.runMarker] {
            DesktopInstallerQuitSteps steps = DesktopInstallerQuitSteps::system();
            // The installer's end is an end in order: the next start says nothing of it.
            steps.end = [marker, end = std::move(steps.end)] {
                // The marker goes before the wrapped step runs, because nothing after that step
                // can be counted on once it ends the process.
                marker->end();
                end();
            };
            return quitDesktopForInstaller(std::move(steps));
        },
        track, feedConfig.updateFeedBase);
    // The package's installer asks before it replaces the files; the feed checker tells the updater.
    if (s.updater) {
        AppcastFeedBackend *feed = s.feedBackend.get();
        host.setInstallerQuitRequest([feed] { feed->reportInstallerDue(); });
    }

    // 25. Bug reports go to the backend's intake; none without a backend or a usable storage host.
    if (s.ready) {
        const CloudBackendConfig &config = s.backend->config();
        // The order follows storageTokensOf: attestation, then identity token. identity is not
        // null here, since s.ready holds.
        auto [attestationToken, idToken] = storageTokensOf(*s.callables.appCheck, *identity);
        // Only a config error is absorbed, leaving the run without bug reports; any other
        // exception leaves through the task to whoever awaits it.
        try {
            s.bugReportStorage = std::make_unique<RestBugReportBundleStorage>(std::move(attestationToken),
                config.storageBucket, s.http, std::move(idToken), config.storageHost, s.timers);
        } catch (const CloudBackendConfigError &) {
            s.bugReportStorage.reset();
        }
        if (s.bugReportStorage) {
            // Through the account, so an anonymous sign-in waits behind a link sign-in and is reported there.
            s.bugReportIdentity = std::make_unique<AccountBugReportIdentity>(*s.auth);
            // Each of these objects refers to the ones before it: the repository to identity,
            // client and storage, and the attested one to the repository.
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

    // Reached in local mode too, with a null identity and an empty attestationWait, while
    // currentUid still works.
    wiring.identity = identity;
    wiring.currentUid = currentUid;
    wiring.attestationWait = attestationWait;
    wiring.feedConfig = feedConfig;
    co_return true;
}

} // namespace quintrel
