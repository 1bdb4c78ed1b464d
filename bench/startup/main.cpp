// Times the real program from its start to the signed-in shell on screen, under Xvfb, with a
// library of 1,000 stored sessions and an account already signed in. Runs five starts and
// prints the median, which one slow start (they swing by a tenth) does not move. Each start is
// followed by one of this program showing a bare QWidget window on the same display, timed from
// its start to its first paint; the last line sets the two medians against each other. Goal:
// first_window_ratio <= 1.5 in every run.
#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <deque>
#include <vector>

using namespace quintrel;

namespace {

constexpr int kStoredSessions = 1000;
// Kept odd so that the median is a measured run: index 5 / 2 = 2 of the sorted times.
constexpr int kRuns = 5;

// Sessions start an hour apart and last 30 minutes, so none overlap, and the index makes each id
// unique.
SessionRecordingSummary storedSession(int index)
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("stored-%1").arg(index);
    s.carId = "car-1";
    s.carName = "Track car";
    s.trackId = "track-1";
    s.trackName = "Circuit";
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(index) * 3'600'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1800);
    for (int lap = 0; lap < 20; ++lap) {
        SessionLapSummary l;
        l.number = lap + 1;
        l.startedAtMs = qint64(lap) * 60'000;
        // Each lap is 1 ms longer than the one before. The fourth (lap = 3) runs from 180,000 to
        // 239,003 ms, 59,003 ms long, and the next starts at 240,000. The twentieth ends at
        // 1,199,019 ms, inside the session's 1,800,000.
        l.endedAtMs = l.startedAtMs + 59'000 + lap;
        l.durationMs = l.endedAtMs - l.startedAtMs;
        l.type = lap == 0 ? SessionLapType::out : SessionLapType::timed;
        s.laps << l;
    }
    return s;
}

// Saves overlap, but at most 32 are pending at once: when the 32nd is queued, the oldest is
// awaited and dropped before another is started. The repository must outlive this task.
QCoro::Task<> fillLibrary(SqliteSessionRecordingRepository &repository)
{
    std::deque<QCoro::Task<>> inFlight;
    for (int i = 0; i < kStoredSessions; ++i) {
        inFlight.push_back(repository.saveSession(storedSession(i)));
        if (inFlight.size() >= 32) {
            co_await std::move(inFlight.front());
            inFlight.pop_front();
        }
    }
    // The loop above leaves the last 31 saves pending. They have to finish before the caller
    // closes the database.
    for (auto &task : inFlight)
        co_await std::move(task);
}

// A file that can't be opened gives the same empty string as an empty file.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Polls every 2 ms by sleeping on the calling thread, without running an event loop. The condition
// is tested before the clock, so one that already holds succeeds even with a timeout of 0.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(2);
    }
    return true;
}

// The reference window: prints the wall time of its first paint and quits.
class BareWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        // A window can be painted more than once. A second number on stdout would make the
        // parent's parse fail.
        if (m_painted)
            return;
        m_painted = true;
        // Wall time, because the parent process subtracts its own wall-clock reading from it.
        std::printf("%lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        // Stdout is a pipe when the parent runs this, so it is block buffered and the line would
        // otherwise wait there.
        std::fflush(stdout);
        // Quits from the event loop, after this paint handler has returned.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool m_painted = false;
};

int showBareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}

// Milliseconds from starting this program as a bare window to its first paint, or -1.
qint64 bareWindowFirstPaintMs(const QProcessEnvironment &environment)
{
    QProcess bare;
    bare.setProcessEnvironment(environment);
    // Read before the launch, so process creation and library loading count towards the result.
    const qint64 startedAtMs = QDateTime::currentMSecsSinceEpoch();
    // Starts this same executable again; the flag sends it into the branch at the top of main.
    bare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-window")});
    if (!bare.waitForFinished(60'000)) {
        bare.kill();
        bare.waitForFinished(5000);
        return -1;
    }
    bool ok = false;
    // Empty output or anything but a single number leaves ok false and gives -1. A paint at
    // 1,000,120 after a start at 1,000,000 gives 120.
    const qint64 paintedAtMs = QString::fromLatin1(bare.readAllStandardOutput()).trimmed().toLongLong(&ok);
    return ok ? paintedAtMs - startedAtMs : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QCoreApplication below, since showBareWindow creates a QApplication and
    // a process may hold only one application object.
    if (argc > 1 && QByteArray(argv[1]) == "--bare-window")
        return showBareWindow(argc, argv);
    QCoreApplication app(argc, argv);
    logbridge::setVerbosityForTesting(LogLevel::warning);
    // Found relative to this executable, in the sibling bin folder, so it doesn't depend on the
    // working directory.
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("../bin/quintrel_desktop");
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "build quintrel_desktop first: %s\n", qPrintable(program));
        return 1;
    }
    QTemporaryDir dir;
    // With an argument "--keep" the folder stays for a look at the screenshots.
    const bool keep = argc > 1 && QByteArray(argv[1]) == "--keep";
    // Set early, so that a kept folder also survives the failure returns below.
    dir.setAutoRemove(!keep);
    const QString support = dir.filePath("support");
    QDir().mkpath(support);
    SystemClock clock;
    QtTimerService timers;
    {
        // The scope ends the database before the program opens the same file. The close is awaited
        // inside it, while the repository and the folders still exist.
        auto db = SessionDatabase::open(QDir(support).filePath("sessions.db"), clock, timers);
        FileSessionRecordingRepository folders(support);
        SqliteSessionRecordingRepository repository(*db, folders);
        QCoro::waitFor(fillLibrary(repository));
        QCoro::waitFor(db->close());
    }
    {
        // Account and preferences go into the same support folder that every run receives, so each
        // start finds the user signed in and the same stored choice.
        auto backend = LocalCloudBackend::start(
            QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        QCoro::waitFor(backend->signInLocalAccountForTesting());
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        preferences.setString("desktopDiagnostics.errorReports", "declined");
    }

    // The display for every run.
    const QString displayFile = dir.filePath("display.txt");
    QProcess xvfb;
    // Its own process group, so the server and the command end with it.
    xvfb.setChildProcessModifier([] { ::setsid(); });
    // The shell gets displayFile as $0. It writes to a .part file and renames it, so the poll
    // below can't see half the text. The sleep keeps the server alive, which limits all five runs
    // together to 600 seconds.
    xvfb.start("xvfb-run",
        {"-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "sh", "-c",
            "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$0.part\" && mv \"$0.part\" \"$0\" "
            "&& exec sleep 600",
            displayFile});
    // Asks the whole group to end and kills it after 5 seconds. Every return after the display
    // process is launched has to call this first.
    auto stopDisplay = [&xvfb] {
        if (xvfb.state() == QProcess::NotRunning)
            return;
        ::kill(-static_cast<pid_t>(xvfb.processId()), SIGTERM);
        if (!xvfb.waitForFinished(5000))
            ::kill(-static_cast<pid_t>(xvfb.processId()), SIGKILL);
    };
    if (!xvfb.waitForStarted(10'000) || !waitFor([&] { return QFile::exists(displayFile); }, 20'000)) {
        std::fprintf(stderr, "xvfb-run gave no display\n");
        stopDisplay();
        return 1;
    }
    // First line the display, second the authority file; value() gives an empty string for one
    // that is absent.
    const QStringList display = readText(displayFile).split('\n', Qt::SkipEmptyParts);

    std::vector<qint64> firstWindowMs;
    std::vector<qint64> bareWindowMs;
    for (int run = 0; run < kRuns; ++run) {
        // A new folder for each run, so a report left by an earlier run can't pass for this one's.
        // The support folder is shared on purpose.
        const QString automation = dir.filePath(QStringLiteral("automation-%1").arg(run));
        const QString runtime = dir.filePath(QStringLiteral("runtime-%1").arg(run));
        QDir().mkpath(runtime);
        // The XDG rules require the runtime folder to be accessible to its owner alone.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display.value(0));
        environment.insert("XAUTHORITY", display.value(1));
        environment.insert("QUINTREL_SUPPORT_DIR", support);
        environment.insert("QUINTREL_AUTOMATION_DIR", automation);
        environment.insert("XDG_RUNTIME_DIR", runtime);
        // An inherited platform such as offscreen would bypass the Xvfb display.
        environment.remove("QT_QPA_PLATFORM");
        QProcess desktop;
        desktop.setProcessEnvironment(environment);
        desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString report = QDir(automation).filePath("shell.json");
        const qint64 startedAtMs = QDateTime::currentMSecsSinceEpoch();
        desktop.start(program, {});
        // The wait also accepts a process that isn't running, so the report is checked once more:
        // only the file counts as shown.
        const bool shown
            = waitFor([&] { return QFile::exists(report) || desktop.state() == QProcess::NotRunning; }, 60'000)
            && QFile::exists(report);
        ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
        // Waits for the exit so that this start doesn't compete with the bare window or share the
        // support folder with the next run.
        desktop.waitForFinished(10'000);
        if (!shown) {
            std::fprintf(stderr, "run %d: the signed-in shell was not shown\n", run);
            stopDisplay();
            return 1;
        }
        const Json shell = parseJson(readText(report).toUtf8());
        // Both readings are epoch milliseconds, one taken by the program and one here, so their
        // difference spans the two processes.
        firstWindowMs.push_back(shell.at("shownAtUtcMs").get<qint64>() - startedAtMs);
        const qint64 bare = bareWindowFirstPaintMs(environment);
        // Zero is refused along with -1, because the median of these values is a divisor below.
        if (bare <= 0) {
            std::fprintf(stderr, "run %d: the bare window was not painted\n", run);
            stopDisplay();
            return 1;
        }
        bareWindowMs.push_back(bare);
    }
    stopDisplay();

    std::sort(firstWindowMs.begin(), firstWindowMs.end());
    std::printf("through=quintrel_desktop stored_sessions=%d runs=%d fastest_ms=%lld slowest_ms=%lld\n",
        kStoredSessions, kRuns, static_cast<long long>(firstWindowMs.front()),
        static_cast<long long>(firstWindowMs.back()));
    std::sort(bareWindowMs.begin(), bareWindowMs.end());
    // Sorted times of 400, 410, 420, 450 and 900 ms give 420; with a bare median of 300 the ratio
    // is 1.40.
    const qint64 firstWindow = firstWindowMs[firstWindowMs.size() / 2];
    const qint64 bareWindow = bareWindowMs[bareWindowMs.size() / 2];
    std::printf("first_window_ms=%lld bare_window_ms=%lld first_window_ratio=%.2f\n", static_cast<long long>(firstWindow),
                static_cast<long long>(bareWindow), double(firstWindow) / double(bareWindow));
    if (keep)
        std::printf("kept=%s\n", qPrintable(dir.path()));
    return 0;
}
