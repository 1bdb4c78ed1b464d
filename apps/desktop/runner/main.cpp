// The host program: one instance per support folder, the main window and its exit protocol,
// and the host ends of the application's channels.
#include "apps/desktop/app/first_paint_watcher.h"
#include "apps/desktop/platform/desktop_host.h"
#include "apps/desktop/platform/support_folder.h"
#include "apps/desktop/runner/host/font_set_up.h"
#include "apps/desktop/runner/host/gnome_session_manager_client.h"
#include "apps/desktop/runner/host/host_window.h"
#include "apps/desktop/runner/host/linux_desktop_host.h"
#include "apps/desktop/runner/host/open_file_limit.h"
#include "apps/desktop/runner/host/single_instance_server.h"
#include "apps/desktop/runner/host/system_shutdown_notices.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/heap_retention.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/openssl_thread_state.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/platform/wait_for_task.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtGui/QSessionManager>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <csignal>
#include <cstring>
#include <future>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

using namespace quintrel;

namespace {

int g_signalPipe[2] = {-1, -1};

void forwardTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

// SIGTERM (and Ctrl+C) arrive as the system ending the session: the window closes through
// the exit protocol without a question.
void installTerminationHandling(HostWindow &window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[1], &byte, 1);
        window.exitProtocol().onSystemWillPowerOff();
        window.close();
    });
    struct sigaction action { };
    action.sa_handler = forwardTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Closing the display connection unloads the graphics driver, whose start-up allocations are
// held by its own globals: once it is gone the leak checker reports them. Nothing loaded now
// is unloaded before the check.
void keepLoadedLibrariesToTheEnd()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string> *>(found)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // Opened outside the iteration, which holds the loader's lock.
    for (const std::string &name : names)
        ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    leaveOpenSslThreadStateToTheThreads();
    retainFreedHeapForReuse();
    raiseOpenFileLimit();
    QApplication::setApplicationName(QStringLiteral("Quintrel"));
    QApplication::setDesktopFileName(QStringLiteral("quintrel"));
    // A second start only hands over to the first, before any window, display connection or
    // graphics driver starts.
    const QString supportFolder = resolveSupportFolder();
    const QString socketName = SingleInstanceServer::socketNameFor(supportFolder);
    // The package's installer asks a running instance to end before it replaces the files; with
    // none running there is nothing to end.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quit-for-update") == 0) {
            SingleInstanceServer::askRunningInstance(socketName, SingleInstanceServer::kQuitForUpdateRequest);
            return 0;
        }
    }
    if (SingleInstanceServer::askRunningInstanceToRaise(socketName))
        return 0;

    FontSetUp fonts;
    QApplication app(argc, argv);
    fonts.applicationReady();
    // The thread registers with the application's font database, so it ends before the application.
    const auto fontsFinished = qScopeGuard([&fonts] { fonts.finish(); });
    // The window's icon is decoded on a worker while this thread makes the window and starts the
    // services.
    std::future<QList<QImage>> iconImages = std::async(std::launch::async, [] {
        QList<QImage> images;
        for (const char *size : {"256", "48"}) {
            // Read as the PNG files they are: a reader left to find the format first loads and
            // asks every image plugin of the system.
            QImageReader reader(QStringLiteral(":/quintrel/quintrel-%1.png").arg(QLatin1String(size)), "png");
            reader.setAutoDetectImageFormat(false);
            images << reader.read();
        }
        return images;
    });

    SystemClock clock;
    QtTimerService timers;
    HostWindow window(timers);
    window.setApplicationIconSource([&iconImages] {
        QIcon icon;
        for (const QImage &image : iconImages.get())
            icon.addPixmap(QPixmap::fromImage(image));
        return icon;
    });
    SingleInstanceServer instances(timers, [&window] {
        AppLog::of("desktop.host").info(QStringLiteral("Raised the window for a second start."));
        window.raiseToFront();
    });
    LinuxDesktopHost *installerQuitHost = nullptr;
    instances.onQuitForUpdate([&installerQuitHost] {
        AppLog::of("desktop.host").info(QStringLiteral("An installer asked the app to end for the update."));
        if (installerQuitHost)
            installerQuitHost->installerAsksToQuit();
    });
    if (!instances.listen(socketName) && instances.handedOver())
        return 0;
    installTerminationHandling(window);
    SystemShutdownNotices shutdownNotices(window.exitProtocol());
    // The buses are joined once the first frame and its own callbacks are done: each connection
    // waits on its daemon (or, with no session bus, on a helper started to look for one).
    std::optional<GnomeSessionManagerClient> sessionManager;
    callAfterFirstPaint(window, [&] {
        QTimer::singleShot(0, &window, [&] {
            shutdownNotices.listenToLogind();
            // The session manager on the bus also says when a logout is called off; the window
            // system's notice, used without one, never does.
            sessionManager.emplace(QDBusConnection::sessionBus(), QStringLiteral("quintrel"));
            if (!shutdownNotices.listenToSessionManager(*sessionManager)) {
                QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                    [&window](QSessionManager &) { window.exitProtocol().onSystemWillPowerOff(); });
            }
        });
    });

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    LinuxDesktopHost host(arguments, supportFolder, window, clock);
    installerQuitHost = &host;
    startQuintrelDesktop(host);
    const int code = app.exec();
    // The log's last lines (the exit's) reach the file before the process ends.
    try {
        waitForTask(DiagnosticLog::instance().flushWrites());
    } catch (...) {
        // A log that cannot be written does not hold up the exit.
    }
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the process ends through its teardown, so that its leaks are checked:
    // the application's services before the host, the window and the application object they use.
    keepLoadedLibrariesToTheEnd();
    // A start-up step that never answered the quit still waits on the services: they stay, and
    // the process ends here as the release build's does.
    if (!stopQuintrelDesktop()) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
#else
    // Workers and the database thread may still be winding down; the process ends here.
    std::fflush(nullptr);
    ::_exit(code);
#endif
}
