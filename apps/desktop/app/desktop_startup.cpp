#include "apps/desktop/app/desktop_startup.h"

#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/app/desktop_capabilities.h"
#include "apps/desktop/app/desktop_composition_root.h"
#include "apps/desktop/app/desktop_startup_services.h"
#include "apps/desktop/app/first_paint_watcher.h"
#include "apps/desktop/app/run_marker.h"
#include "apps/desktop/app/session_database_preflight.h"
#include "apps/desktop/app/startup_backend_stage.h"
#include "apps/desktop/app/startup_export_stage.h"
#include "apps/desktop/app/startup_footage_stage.h"
#include "apps/desktop/app/startup_layouts_stage.h"
#include "apps/desktop/app/startup_library_stage.h"
#include "apps/desktop/app/startup_media_stage.h"
#include "apps/desktop/app/startup_message_page.h"
#include "apps/desktop/app/startup_window_stage.h"
#include "apps/desktop/platform/desktop_exit_guard.h"
#include "apps/desktop/platform/single_instance_lock.h"
#include "apps/desktop/platform/support_folder.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"
#include "quintrel_core/platform/app_build_info.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/observability/sentry_observability_backend.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/wait_for_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QLocale>
#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>

#include <optional>
#include <utility>

namespace quintrel {

namespace {

const char *const kPreferencesFileName = "preferences.json";

// Writes this run's marker and says when the run before left its own: that run ended without
// its quit. Every quit through the event loop removes the marker; so does the installer's end.
void beginRunMarker(DesktopStartupServices &s)
{
    s.runMarker = std::make_shared<RunMarker>(s.supportFolder);
    const auto left = s.runMarker->begin(s.clock, QString::fromUtf8(app_build::kVersion),
        QString::fromUtf8(app_build::kBuildId), QCoreApplication::applicationPid());
    if (left) {
        // What the marker could not tell (a torn file) is left out.
        Json fields = Json::object();
        for (const auto &[name, value] : {std::pair {"startedAt", left->startedAt}, std::pair {"version", left->version},
                 std::pair {"buildId", left->buildId}})
            if (!value.isEmpty())
                fields[name] = value;
        if (left->pid > 0)
            fields["pid"] = left->pid;
        AppLog::of("startup").warning(QStringLiteral("The last run ended unexpectedly."), std::move(fields));
    }
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [marker = s.runMarker] { marker->end(); });
}

} // namespace

std::shared_ptr<const AppLocalizations> startupCatalogueFor(AppLanguagePreference preference)
{
    LocalizationService localization;
    QList<AppLocale> system;
    for (const QString &name : QLocale::system().uiLanguages())
        system << AppLocale::fromString(name);
    localization.applyLanguagePreference(preference, system.isEmpty() ? std::nullopt : std::optional(system));
    return localization.of();
}

DesktopStartup::DesktopStartup(DesktopHost &host)
    : m_host(host)
    , m_services(std::make_unique<DesktopStartupServices>())
{
}

DesktopStartup::~DesktopStartup()
{
    m_host.setInstallerQuitRequest({});
    if (SessionAudioRuntime::instance() == m_services->sessionAudio.get())
        SessionAudioRuntime::setInstance(nullptr);
    // The process-wide hooks read the consent and the crash reports these services own.
    PerformanceMonitor::installRecorder(nullptr);
    AppObservability::setBackend(nullptr);
    AppObservability::setReportConsent({});
}

DesktopStartup::PlaybackPiecesForTesting DesktopStartup::playbackPiecesForTesting() const
{
    const DesktopStartupServices &s = *m_services;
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
    finishStoresClosingForQuit();
    stopChildProgramsForQuit();
}

void DesktopStartup::finishStoresClosingForQuit()
{
    // The exit went ahead of a store close that outlasted its bound: with the window's content
    // gone the close finishes here, so the database is let go and what it still answers arrives.
    const DesktopExitGuard *guard = desktopExitGuard();
    const std::optional<SharedFuture<>> closing = guard ? guard->releaseStepRun() : std::nullopt;
    if (!closing || closing->isReady())
        return;
    constexpr qint64 kStoresQuitCloseLimitMs = 10'000;
    try {
        waitForTask(withTimeLimit(*closing, kStoresQuitCloseLimitMs, m_services->timers));
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        AppLog::of("desktop.exit").warning(QStringLiteral("The stores did not close in time for the quit."),
            Json {{"type", error.typeName}});
    }
}

void DesktopStartup::stopChildProgramsForQuit()
{
    // Work still waiting on a child (a clip's automatic sync, a poster frame) ends with the child
    // killed, so that it unwinds while the services stand and no child outlives the program.
    constexpr qint64 kChildQuitLimitMs = 10'000;
    const QDeadlineTimer limit(kChildQuitLimitMs);
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int running = FfmpegProcess::killAllStarted();
        if (running == 0)
            return;
        if (limit.hasExpired()) {
            AppLog::of("startup").warning(
                QStringLiteral("Child programs did not end in time for the quit."), Json {{"running", running}});
            return;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
}

void DesktopStartup::stopVideoExportForQuit()
{
    DesktopStartupServices &s = *m_services;
    if (!s.videoExport && !s.exportService)
        return;
    // The saved queue stays for the next run; the renders' children are killed and reaped
    // through the event loop, which runs here until they are gone.
    const auto stopping = [](DesktopStartupServices &services) -> QCoro::Task<> {
        if (services.videoExport)
            co_await services.videoExport->coordinator().stopForQuit();
        if (services.exportService)
            co_await services.exportService->stopForQuit();
    };
    constexpr qint64 kExportQuitStopLimitMs = 30'000;
    try {
        waitForTask(withTimeLimit(stopping(s), kExportQuitStopLimitMs, s.timers));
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
        const auto l10n = startupCatalogueFor(m_services->language);
        showStartupFailure(l10n->desktopStartupSupportFolderFailed(QDir::toNativeSeparators(error.path())));
    } catch (...) {
        const ErrorInfo error = ErrorInfo::current();
        AppLog::of("startup").error(QStringLiteral("Start-up failed before the main window."),
            Json {{"type", error.typeName}, {"error", error.text}});
        showStartupFailure(error.text);
    }
}

void DesktopStartup::applyThemeOnce()
{
    if (std::exchange(m_themed, true))
        return;
    applyDesktopTheme(*qApp);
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
    // The failure is logged and shown: the run ends as it says, not unexpectedly.
    if (m_services->runMarker)
        m_services->runMarker->end();
    // A failure before the theme was applied still shows a themed page.
    applyThemeOnce();
    const auto l10n = startupCatalogueFor(m_services->language);
    m_host.setExitChannel(nullptr);
    DesktopHost *host = &m_host;
    showMessagePage(new StartupMessagePage(QStringLiteral("desktop-startup-failed"),
        {l10n->desktopStartupFailedTitle(), body, l10n->closeAction()}, [host] { host->endProcess(1); }));
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [] { QCoreApplication::exit(1); });
}

QCoro::Task<> DesktopStartup::runSteps()
{
    DesktopStartupServices &s = *m_services;
    // The event loop's start has the accessibility bridge join the session bus, and the window's
    // thread would wait there for the connection (or, with no bus, for the helper sent to look
    // for one): a worker joins it now, while the window is made.
    (void)QtConcurrent::run([] { QDBusConnection::sessionBus(); });
    // 3. Application logging.
    installAppLogging();
    // 4. The support folder; one that cannot be made or written ends the start-up.
    s.supportFolder = resolveSupportFolder();
    ensureSupportFolder(s.supportFolder);
    const QDir support(s.supportFolder);
    // 5. Preferences.
    s.preferences = std::make_unique<JsonFilePreferencesStore>(support.filePath(QLatin1String(kPreferencesFileName)));
    // 6. The diagnostic log of the run, read on a worker. Nothing is logged meanwhile.
    auto logReading = DiagnosticLog::instance().initialize(support.filePath(QStringLiteral("diagnostics")), s.preferences.get());
    co_await std::move(logReading);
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
        applyThemeOnce();
        const auto l10n = startupCatalogueFor(s.language);
        DesktopHost *host = &m_host;
        showMessagePage(new StartupMessagePage(QStringLiteral("desktop-already-running"),
            {l10n->desktopAlreadyRunningTitle(), l10n->desktopAlreadyRunningBody(), l10n->closeAction()},
            [host] { host->endProcess(0); }));
        co_return;
    }
    // Nothing below may touch a session database that does not open.
    DesktopStartupWiring wiring;
    wiring.databaseFile = support.filePath(QStringLiteral("sessions.db"));
    const QString &databaseFile = wiring.databaseFile;
    if (const auto failure = sessionDatabaseOpenFailure(databaseFile)) {
        AppLog::of("startup").error(QStringLiteral("The session database does not open. Refusing to start."),
            Json {{"database", databaseFile}, {"error", *failure}});
        const auto l10n = startupCatalogueFor(s.language);
        showStartupFailure(l10n->desktopStartupDatabaseFailed(QDir::toNativeSeparators(databaseFile)));
        co_return;
    }
    // From here a run that does not end in order leaves its marker for the next start to tell.
    beginRunMarker(s);

    // 16-25. The backend, the account and what speaks to the backend.
    if (!co_await buildStartupBackend(s, m_host, m_abandoned, wiring))
        co_return; // the quit came first
    // 26-30. Media: the export engine, session audio, the video sync, folders, camera, chase map.
    buildStartupMedia(s, m_host, wiring);

    // 31. The composition root.
    auto observability = std::make_shared<SentryObservabilityBackend>(*s.crashReports, s.clock);
    auto traces = std::make_shared<SentryPerformanceTraceRecorder>(*s.crashReports, consentGranted);
    DesktopCompositionRoot root {kDesktopCapabilities, s.ready ? s.callables.mainClient.get() : nullptr, observability,
        traces, s.updater.get(), &s.chaseMap->prerenderer(), s.exportService.get()};
    root.install();

    // 32-38, 50. The session cloud store, the library and what reads it.
    buildStartupLibrary(s, m_host, wiring);
    // 39-44. Footage: links, clips, the import queue and its sources.
    buildStartupFootage(s, m_host, wiring);
    // 45-47, 59. The overlay layouts and the media import defaults.
    buildStartupLayouts(s, wiring);
    // 49, 52-54. The video export, the comparison laps and the background tasks.
    buildStartupExport(s, wiring);
    // 1. The theme (the UI binding: the host's QApplication; it applies to every window), applied
    // only now, before the first widget: it waits for the font thread's list of the system's
    // fonts, which reads on while the steps above run.
    applyThemeOnce();
    // 56-64. The main window and what runs once it is up.
    showStartupWindow(s, m_host, wiring);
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
            waitForTask(withTimeLimit(running.run, kAbandonedStartupLimitMs, timers));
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
