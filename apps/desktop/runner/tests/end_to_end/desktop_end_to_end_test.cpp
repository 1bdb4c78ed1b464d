// Starts the real host program on a virtual display with a support folder of its own, signs in
// through the embedded backend's link approval, and quits through the exit protocol.
#include "apps/desktop/platform/single_instance_lock.h"
#include "apps/desktop/tests/support/sample_day_logs.h"
#include "apps/desktop/tests/support/sample_log_library.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "apps/desktop/runner/tests/end_to_end/stored_sessions.h"
#include "apps/desktop/runner/tests/end_to_end/virtual_display.h"
#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/loopback_http_test_client.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {
namespace {

using quintrel::testing::waitUntil;

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A cloud session of three timed laps of about a minute, the first the best, for sharing runs.
SessionRecordingSummary sharedSessionOfThreeLaps(
    const QString &id, const QString &car, const QString &track, const QDateTime &startedAt)
{
    SessionRecordingSummary session;
    session.id = id;
    session.carName = car;
    session.trackId = "track-1";
    session.trackName = track;
    session.startedAt = startedAt;
    session.stoppedAt = startedAt.addSecs(900);
    for (int n = 1; n <= 3; ++n) {
        SessionLapSummary lap;
        lap.number = n;
        lap.startedAtMs = (n - 1) * 62'000;
        lap.durationMs = 61'000 + n * 250;
        lap.endedAtMs = lap.startedAtMs + lap.durationMs;
        lap.isBest = n == 1;
        session.laps.append(lap);
    }
    return session;
}

// What the playback engine logged, to see where a run stopped.
QString videoLogLines(const QString &support)
{
    QStringList lines;
    for (const QString &line : readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).split('\n')) {
        if (line.contains("video"))
            lines.append(line);
    }
    return lines.join('\n');
}

int modeOf(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A support folder whose first run asks no consent question (it would cover the screenshot).
void prepareSupportFolder(const QString &support)
{
    JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
    ASSERT_TRUE(preferences.setString("desktopDiagnostics.errorReports", "declined"));
}

// The language a run's program starts in.
void chooseLanguage(const QString &support, const QString &language)
{
    JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
    ASSERT_TRUE(preferences.setString("settings.languagePreference", language));
}

// The folders of one run made, its runtime folder private, its support folder asking nothing
// at first start, and its language chosen.
void prepareLanguageRun(const QString &language, const QString &support, const QString &runtime, const QStringList &more)
{
    for (const QString &folder : QStringList {support, runtime} + more)
        ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    prepareSupportFolder(support);
    chooseLanguage(support, language);
}

// Starts the program and waits until its shell is shown, as its automation report says; false
// when it ended first or never showed it.
bool startUntilShellShown(QProcess &process, const QString &program, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
    if (!process.waitForStarted(10'000))
        return false;
    const QString report = QDir(environment.value("QUINTREL_AUTOMATION_DIR")).filePath("shell.json");
    waitUntil([&] { return QFile::exists(report) || process.state() == QProcess::NotRunning; }, 60'000);
    return QFile::exists(report) && process.state() == QProcess::Running;
}

// The soft and hard limits of open files of a running process, from its limits table.
std::pair<QString, QString> openFileLimitsOf(qint64 pid)
{
    for (const QString &line : readText(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n')) {
        if (!line.startsWith("Max open files"))
            continue;
        const QStringList fields = line.mid(int(qstrlen("Max open files"))).split(' ', Qt::SkipEmptyParts);
        if (fields.size() >= 2)
            return {fields[0], fields[1]};
    }
    return {};
}

// The program's environment on the display, with its own support, automation and runtime folders.
QProcessEnvironment programEnvironment(
    const testing::VirtualDisplay &display, const QString &support, const QString &automation, const QString &runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.applyTo(environment);
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    // No test hears the sound: players open no audio device, which under the sanitizers can
    // hang starting a session bus.
    environment.insert("QUINTREL_AUDIO_OUTPUT", "null");
    environment.remove("QT_QPA_PLATFORM");
    return environment;
}

// Each run: the program, a display of its own, and its own support, automation and runtime
// folders, the support folder prepared as a first start finds it.
class DesktopEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(display.isUp()) << "no virtual display";
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        prepareSupportFolder(support);
    }

    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("quintrel_desktop");
    QTemporaryDir dir;
    testing::VirtualDisplay display {dir.path()};
    const QString support = dir.filePath("support");
    const QString automation = dir.filePath("automation");
    const QString runtime = dir.filePath("runtime");
};

// The SDK client's tests keep a suite of their own: ctest installs the client for them.
class McpSdkEndToEnd : public DesktopEndToEnd {};

// A program that went already has no process id: kill(0) would end this test's whole group.
// One that does not end when asked is killed, so that no failure leaves it behind.
void stopAfterFailure(QProcess &process)
{
    if (process.processId() > 0)
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(20'000) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10'000);
    }
}

// Ends the program when a test leaves its scope with it still running, as an assertion that
// fails does.
class EndsProgramOnExit {
public:
    explicit EndsProgramOnExit(QProcess &process) : m_process(process) {}
    ~EndsProgramOnExit()
    {
        if (m_process.state() != QProcess::NotRunning)
            stopAfterFailure(m_process);
    }
    EndsProgramOnExit(const EndsProgramOnExit &) = delete;
    EndsProgramOnExit &operator=(const EndsProgramOnExit &) = delete;

private:
    QProcess &m_process;
};

void quit(QProcess &process)
{
    ASSERT_GT(process.processId(), 0) << "the program ended before it was asked to";
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    // A loaded machine can take a while to close the library and the players.
    ASSERT_TRUE(process.waitForFinished(60'000));
    // Under the sanitizers a leak or an error at teardown shows in the exit status, and its
    // report in the program's last output.
    const std::string lastOutput = process.readAll().right(12'000).toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << lastOutput;
    EXPECT_EQ(process.exitCode(), 0) << lastOutput;
}

// Whether the process has its own handler for SIGTERM yet, from its status table.
bool catchesTermination(qint64 pid)
{
    for (const QString &line : readText(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        bool read = false;
        const qulonglong caught = line.mid(7).trimmed().toULongLong(&read, 16);
        return read && (caught & (1ull << (SIGTERM - 1)));
    }
    return false;
}

// A quit the system asks for ends the program whenever it comes: as soon as the program hears
// the signal (before its window shows), while the start-up runs, and once the shell shows with
// the library loading. Each run starts from an empty support folder, as a first start does.
TEST_F(DesktopEndToEnd, AQuitAskedForAtAnyMomentOfStartUpEndsTheProgram)
{
    enum class Moment { signalHeard, startUpLogged, shellShown };
    const struct {
        const char *name;
        Moment moment;
    } cases[] = {
        {"as soon as it hears the signal", Moment::signalHeard},
        {"while the start-up runs", Moment::startUpLogged},
        {"once the shell shows", Moment::shellShown},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QStringLiteral("quit-%1").arg(++run));
        const QString ownSupport = folder + "/support";
        const QString ownAutomation = folder + "/automation";
        const QString ownRuntime = folder + "/runtime";
        for (const QString &made : {ownSupport, ownAutomation, ownRuntime})
            ASSERT_TRUE(QDir().mkpath(made));
        QFile::setPermissions(ownRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess app;
        const EndsProgramOnExit appEnds(app);
        app.setProcessEnvironment(programEnvironment(display, ownSupport, ownAutomation, ownRuntime));
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        const QString log = ownSupport + "/diagnostics/diagnostic_log.ndjson";
        bool reached = false;
        switch (c.moment) {
        case Moment::signalHeard:
            reached = waitUntil([&] { return catchesTermination(app.processId()) || app.state() == QProcess::NotRunning; }, 30'000)
                && app.state() == QProcess::Running;
            break;
        case Moment::startUpLogged:
            reached = waitUntil([&] { return readText(log).contains("Diagnostic log forwarding resolved."); }, 60'000);
            break;
        case Moment::shellShown:
            reached = waitUntil([&] { return QFile::exists(ownAutomation + "/shell.json"); }, 60'000);
            break;
        }
        ASSERT_TRUE(reached) << app.readAll().right(4000).toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
        // A loaded machine can take a while to close what the start-up opened.
        ASSERT_TRUE(app.waitForFinished(60'000)) << "the program runs on after the quit\n"
                                                 << readText(log).right(4000).toStdString();
        const std::string lastOutput = app.readAll().right(12'000).toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << lastOutput;
        EXPECT_EQ(app.exitCode(), 0) << lastOutput;
    }
}

TEST_F(DesktopEndToEnd, SignsInRefusesASecondInstanceRunsAnotherLibraryBesideItAndQuitsCleanly)
{
    // The program's own temporary folder, to see what it leaves behind.
    const QString temporary = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("TMPDIR", temporary);
    // A killed run's data export folder, which this start removes.
    ASSERT_TRUE(QDir(temporary).mkpath("quintrel-data-exports-ended/part"));

    QProcess first;
    const EndsProgramOnExit firstEnds(first);
    ASSERT_TRUE(startUntilShellShown(first, program, environment)) << first.readAll().toStdString();
    const QString reportPath = QDir(automation).filePath("shell.json");

    const Json report = parseJson(readText(reportPath).toUtf8());
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    for (const char *expected : {"desktop-shell", "desktop-sidebar", "desktop-toolbar", "desktop-status-bar",
             "desktop-sidebar-sessions", "desktop-sidebar-layouts", "desktop-sidebar-community",
             "desktop-sidebar-tasks", "desktop-sidebar-settings", "sessions-page"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
    const Json &window = report.at("window");
    EXPECT_EQ(window.at("title").get<std::string>(), "Quintrel");
    EXPECT_EQ(window.at("width").get<int>(), 1440);
    EXPECT_EQ(window.at("height").get<int>(), 900);
    EXPECT_EQ(window.at("minimumWidth").get<int>(), 900);
    EXPECT_EQ(window.at("minimumHeight").get<int>(), 600);
    EXPECT_TRUE(window.at("hasIcon").get<bool>());
    // Start-up says what it chose; over the embedded backend the account's copies are used.
    const QString startLogPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    EXPECT_TRUE(waitUntil([&] { return readText(startLogPath).contains("Quintrel desktop starting."); }, 10'000));
    const QStringList startLog = readText(startLogPath).split('\n');
    for (const char *line : {"Desktop export engine resolved.", "Display units wired.", "Desktop layout library resolved."})
        EXPECT_EQ(startLog.filter(QLatin1String(line)).size(), 1) << line;
    // The start-up says what it chose in the order it chooses.
    qsizetype previous = -1;
    for (const char *line : {"Diagnostic log forwarding resolved.", "Firebase auth ready.", "Desktop bug reporting resolved.",
             "Desktop export engine resolved.", "Desktop telemetry transport resolved.", "Display units wired.",
             "Session import, delete and note editing wired.", "Desktop community resolved.",
             "Desktop layout library resolved.", "Desktop media import defaults resolved.",
             "Comparison-lap sources resolved.", "System notifications resolved.", "Quintrel desktop starting."}) {
        const auto at = std::find_if(startLog.begin(), startLog.end(),
            [&](const QString &entry) { return entry.contains(QLatin1String(line)); });
        ASSERT_NE(at, startLog.end()) << line;
        EXPECT_GT(at - startLog.begin(), previous) << line;
        previous = at - startLog.begin();
    }
    // The crash-report client is the built-in stand-in: both places say so.
    for (const char *line : {"Diagnostic log forwarding resolved.", "Desktop bug reporting resolved."}) {
        EXPECT_TRUE(waitUntil([&] { return readText(startLogPath).contains(QLatin1String(line)); }, 10'000)) << line;
        const QStringList found = readText(startLogPath).split('\n').filter(QLatin1String(line));
        ASSERT_EQ(found.size(), 1) << line;
        EXPECT_TRUE(found[0].contains(QStringLiteral("\"sentry_configured\":false"))) << found[0].toStdString();
    }
    // The killed run's export folder went; this run holds one of its own.
    const auto exportFolders = [&] {
        return QDir(temporary).entryList({"quintrel-data-exports-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(waitUntil([&] { return exportFolders().size() == 1; }, 10'000)) << exportFolders().join(' ').toStdString();
    const QString firstExports = exportFolders().value(0);
    EXPECT_NE(firstExports, "quintrel-data-exports-ended");
    const QStringList defaults = startLog.filter(QStringLiteral("Desktop media import defaults resolved."));
    ASSERT_EQ(defaults.size(), 1);
    EXPECT_TRUE(defaults[0].contains(QStringLiteral("\"syncing\":true"))) << defaults[0].toStdString();
    EXPECT_TRUE(startLog.filter(QStringLiteral("Display units wired.")).value(0).contains(QStringLiteral("\"source\":\"account\"")));
    const QImage shot(QDir(automation).filePath("shell.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1440, 900));
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(shot.width() / 2, shot.height() / 2)) << "a blank window";
    // Many connections and files at once do not run out at the usual soft limit.
    const auto [softLimit, hardLimit] = openFileLimitsOf(first.processId());
    EXPECT_FALSE(softLimit.isEmpty());
    EXPECT_EQ(softLimit, hardLimit);

    // A second start hands over to the first and ends at once, before it needs a display.
    QProcessEnvironment noDisplay = environment;
    for (const char *name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
        noDisplay.remove(name);
    noDisplay.insert("QT_QPA_PLATFORM", "xcb");
    QProcess second;
    const EndsProgramOnExit secondEnds(second);
    second.setProcessEnvironment(noDisplay);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    EXPECT_TRUE(waitUntil([&] { return readText(logPath).contains("Raised the window for a second start."); }, 10'000));

    // A start with another support folder opens that library beside the first.
    const QString otherSupport = dir.filePath("other-support");
    const QString otherAutomation = dir.filePath("other-automation");
    prepareSupportFolder(otherSupport);
    QProcessEnvironment otherEnvironment = environment;
    otherEnvironment.insert("QUINTREL_SUPPORT_DIR", otherSupport);
    otherEnvironment.insert("QUINTREL_AUTOMATION_DIR", otherAutomation);
    QProcess beside;
    const EndsProgramOnExit besideEnds(beside);
    EXPECT_TRUE(startUntilShellShown(beside, program, otherEnvironment)) << beside.readAll().toStdString();
    // Its start sweeps only ended runs' folders: the first's live one stays.
    EXPECT_TRUE(QDir(temporary).exists(firstExports)) << firstExports.toStdString();
    beside.terminate(); // SIGTERM, and nothing once it has ended
    ASSERT_TRUE(beside.waitForFinished(60'000));
    EXPECT_EQ(beside.exitCode(), 0);
    EXPECT_EQ(exportFolders(), QStringList {firstExports});

    // The system ending the session goes through the exit protocol without a question.
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(60'000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QString log = readText(logPath);
    EXPECT_TRUE(log.contains("Session store closed for quit."));
    EXPECT_TRUE(log.contains("Closed stores before exit."));
    // The run's work folder for data exports went with it.
    EXPECT_EQ(QDir(temporary).entryList({"quintrel-data-exports-*"}, QDir::AllEntries | QDir::Hidden), QStringList());

    // What the program made in the support folder is the user's alone.
    for (const char *folder : {"local_cloud", "diagnostics"})
        EXPECT_EQ(modeOf(QDir(support).filePath(folder)), 0700) << folder;
    for (const char *file : {"local_cloud/documents.sqlite", "diagnostics/diagnostic_log.ndjson"})
        EXPECT_EQ(modeOf(QDir(support).filePath(file)), 0600) << file;

    const int lock = ::open(QFile::encodeName(QDir(support).filePath("single_instance.lock")).constData(), O_WRONLY);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock outlived the process";
    ::close(lock);

    // Closed cleanly: the library opens its database on first use; when it did, no write-ahead
    // log is left over and the file checks out.
    const QString database = QDir(support).filePath("sessions.db");
    if (QFile::exists(database)) {
        EXPECT_EQ(modeOf(database), 0600);
        EXPECT_FALSE(QFile::exists(database + "-wal") && QFile(database + "-wal").size() > 0);
        sqlite3 *db = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *check = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
        sqlite3_close(db);
    }
}

// A run killed outright cannot tidy up: the next start says in its log that the last run ended
// unexpectedly, and which run that was. A run that quits leaves nothing to say.
TEST_F(DesktopEndToEnd, AStartAfterAKilledRunSaysTheLastRunEndedUnexpectedlyAndOneAfterAQuitDoesNot)
{
    const QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    const QString marker = QDir(support).filePath("run_in_progress.json");
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    const QString shellReport = QDir(automation).filePath("shell.json");
    const auto logLines = [&](const char *message) { return readText(logPath).split('\n').filter(QLatin1String(message)); };

    QProcess killed;
    const EndsProgramOnExit killedEnds(killed);
    ASSERT_TRUE(startUntilShellShown(killed, program, environment)) << killed.readAll().toStdString();
    EXPECT_TRUE(QFile::exists(marker));
    const qint64 killedPid = killed.processId();
    ASSERT_EQ(::kill(static_cast<pid_t>(killedPid), SIGKILL), 0);
    ASSERT_TRUE(killed.waitForFinished(20'000));
    EXPECT_TRUE(QFile::exists(marker));

    QFile::remove(shellReport);
    QProcess after;
    const EndsProgramOnExit afterEnds(after);
    ASSERT_TRUE(startUntilShellShown(after, program, environment)) << after.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return logLines("The last run ended unexpectedly.").size() == 1; }, 10'000))
        << readText(logPath).right(4000).toStdString();
    const QString said = logLines("The last run ended unexpectedly.").value(0);
    EXPECT_TRUE(said.contains(QStringLiteral("\"pid\":%1").arg(killedPid))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\"startedAt\":\"20"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\"level\":\"warning\""))) << said.toStdString();
    quit(after);
    EXPECT_FALSE(QFile::exists(marker)) << "the quit left its marker";

    QFile::remove(shellReport);
    QProcess again;
    const EndsProgramOnExit againEnds(again);
    ASSERT_TRUE(startUntilShellShown(again, program, environment)) << again.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return logLines("Quintrel desktop starting.").size() == 3; }, 10'000));
    EXPECT_EQ(logLines("The last run ended unexpectedly.").size(), 1) << "a start after a quit says it too";
    quit(again);
}

// A backend configuration that does not start leaves the program in local mode, and its
// start-up log says what that chose as it does over a backend.
TEST_F(DesktopEndToEnd, ABackendThatDoesNotStartLeavesTheStartUpInLocalModeAndSaysSo)
{
    QFile config(QDir(support).filePath("backend.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"mode":"neither"})");
    config.close();
    QProcess process;
    EndsProgramOnExit ends(process);
    process.setProcessEnvironment(programEnvironment(display, support, automation, runtime));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10'000));
    const QString startLogPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    ASSERT_TRUE(waitUntil([&] { return readText(startLogPath).contains("Quintrel desktop starting."); }, 60'000))
        << process.readAll().right(4000).toStdString();
    const QStringList startLog = readText(startLogPath).split('\n');
    EXPECT_TRUE(startLog.filter(QStringLiteral("Firebase auth ready.")).isEmpty());
    const QStringList transport = startLog.filter(QStringLiteral("Desktop telemetry transport resolved."));
    ASSERT_EQ(transport.size(), 1);
    for (const char *field : {"\"transport\":\"sdk\"", "\"sdk_runs_tasks\":false", "\"firebase_ready\":false"})
        EXPECT_TRUE(transport[0].contains(QLatin1String(field))) << transport[0].toStdString();
    EXPECT_TRUE(startLog.filter(QStringLiteral("Display units wired.")).value(0).contains(QStringLiteral("\"source\":\"local\"")));
    quit(process);
}

// A session in the library gets two clips through "Add video files…": the file panel is
// answered by the automation hook, the copy runs as a background task and the clips land in the
// session's managed storage.
TEST_F(DesktopEndToEnd, AddsPickedVideoFilesToASessionAsABackgroundImport)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));

    SessionRecordingSummary session;
    session.id = "e2e-session";
    session.carId = "car-1";
    session.carName = "Track car";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
    session.stoppedAt = session.startedAt.addSecs(1200);
    {
        SystemClock clock;
        QtTimerService timers;
        auto db = SessionDatabase::open(QDir(support).filePath("sessions.db"), clock, timers);
        FileSessionRecordingRepository folders(support);
        SqliteSessionRecordingRepository repository(*db, folders);
        QCoro::waitFor(repository.saveSession(session));
        QCoro::waitFor(db->close());
        auto backend = LocalCloudBackend::start(
            QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        QCoro::waitFor(backend->signInLocalAccountForTesting());
    }
    // Two clips of the session's camera, with a space and a quote in their folder's name.
    const QString clips = dir.filePath("card \"A\"");
    ASSERT_TRUE(QDir().mkpath(clips));
    QStringList picked;
    for (const char *name : {"GX010001.MP4", "GX020001.MP4"}) {
        const QString path = QDir(clips).filePath(name);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                   "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-metadata",
                                   "creation_time=2026-05-01T10:01:00Z", path});
        ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        picked.append(path);
    }
    // Beside them a clip cut off before its index and a note named like a clip: both are refused.
    QStringList offered = picked;
    {
        QFile whole(picked.front());
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(QDir(clips).filePath("GX030001.MP4"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 3));
        QFile note(QDir(clips).filePath("notes.MP4"));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("lap times\n");
        offered << cut.fileName() << note.fileName();
    }
    const QString answer = dir.filePath("picked.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(offered.join('\n').toUtf8());
    }

    // The user opens the session's day and the session, and adds the files to its footage.
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        // The finished import is the tasks page's import row without its cancel button.
        steps.write(R"([{"click":"session-day-inspector-open-s*","timeoutMs":60000},{"click":"session-day-inspector-open-session"},)"
                    R"({"click":"session-footage-add-video-files"},{"click":"desktop-sidebar-tasks"},)"
                    R"({"waitVisible":"background-task-row-import-\\d+-1","pattern":true,"timeoutMs":60000},)"
                    R"({"waitVisible":"background-task-cancel-import-.*","pattern":true,"absent":true,"timeoutMs":60000},)"
                    R"({"report":"video-import"}])");
    }
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_VIDEO_FILES", answer);
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const QString report = QDir(automation).filePath("video-import.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(report) || app.state() == QProcess::NotRunning; }, 60'000))
        << app.readAll().toStdString();
    ASSERT_TRUE(QFile::exists(report)) << app.readAll().toStdString();

    const Json links = parseJson(readText(QDir(support).filePath("sessions/e2e-session/video_links.json")).toUtf8());
    QStringList stored;
    for (const auto &segment : links.at("segments"))
        stored.append(QString::fromStdString(segment.at("localPath").get<std::string>()));
    EXPECT_EQ(stored, (QStringList {"sessions/e2e-session/video/imported/GX010001.MP4",
                          "sessions/e2e-session/video/imported/GX020001.MP4"}));
    for (int i = 0; i < stored.size() && i < picked.size(); ++i)
        EXPECT_EQ(QFile(QDir(support).filePath(stored[i])).size(), QFile(picked[i]).size()) << stored[i].toStdString();
    EXPECT_EQ(QDir(QDir(support).filePath("sessions/e2e-session/video/imported")).entryList({"*.part"}), QStringList());
    // The tasks page shows the finished import.
    const Json shown = parseJson(readText(report).toUtf8());
    QStringList names;
    for (const auto &name : shown.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    EXPECT_TRUE(names.contains("background-tasks-page"));
    EXPECT_FALSE(names.filter(QRegularExpression("^background-task-row-import-\\d+-1$")).isEmpty()) << names.join(' ').toStdString();
    EXPECT_TRUE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains("Imported picked video files."));
    EXPECT_EQ(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).count("Picked file is not a readable video; refused"), 2);
    // The finished task names the refused files, and keeps them across a restart.
    const QString history = QDir(support).filePath("background_task_history.json");
    EXPECT_TRUE(waitUntil([&] {
        const QString text = readText(history);
        return text.contains("unreadableFiles") && text.contains("GX030001.MP4") && text.contains("notes.MP4");
    }, 10'000)) << readText(history).toStdString();
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        QFile::copy(QDir(automation).filePath("video-import.png"), QString::fromLocal8Bit(keep));

    quit(app);
}

// Agent access switched on in an earlier run: the program serves agents at the stored port with
// the token it keeps in its private secrets folder, and nothing else gets in.
TEST_F(DesktopEndToEnd, AgentAccessLeftOnServesAnAgentWithTheStoredToken)
{
    const quint16 port = testing::freeLoopbackPort();
    ASSERT_NE(port, 0);
    {
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setBool("desktopAgentAccess.enabled", true));
        ASSERT_TRUE(preferences.setInt("desktopAgentAccess.port", port));
    }
    QProcessEnvironment environment = programEnvironment(display, support, dir.filePath("automation"), runtime);

    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    // The server starts beside the window; the token is read once it listens.
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(1'000);
    }, 30'000)) << app.readAll().toStdString();
    const QString tokenPath = QDir(support).filePath("secrets/desktopAgentAccess.token");
    const QString token = readText(tokenPath).trimmed();
    EXPECT_EQ(token.size(), 43);
    EXPECT_EQ(modeOf(tokenPath), 0600);
    EXPECT_FALSE(readText(QDir(support).filePath("preferences.json")).contains(token));

    auto post = [&](const QString &bearer, const QByteArray &body) {
        testing::LoopbackHttpTestClient client(port);
        client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nAuthorization: Bearer "
            + bearer.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body);
        return client.next();
    };
    const auto listed = post(token, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_TRUE(listed) << app.readAll().toStdString();
    EXPECT_EQ(listed->status, 200) << listed->body.toStdString();
    EXPECT_EQ(parseJson(listed->body)["result"]["tools"][0]["name"], "list_sessions");
    const auto called
        = post(token, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_sessions","arguments":{}}})");
    ASSERT_TRUE(called);
    EXPECT_EQ(called->status, 200);
    EXPECT_TRUE(parseJson(called->body)["result"].contains("content")) << called->body.toStdString();
    const auto refused = post(QStringLiteral("not-the-token"), R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_FALSE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains(token));

    quit(app);
}

// A user with a library of imported logs switches agent access on in Settings and copies the
// address; the official SDK client reads the library there with the token kept in the support
// folder.
TEST_F(McpSdkEndToEnd, SwitchedOnInSettingsTheCopiedAddressServesTheSdkClient)
{
    const QString sdkDir = qEnvironmentVariable("QUINTREL_MCP_SDK_DIR");
    ASSERT_FALSE(sdkDir.isEmpty()) << "QUINTREL_MCP_SDK_DIR is not set: run this test through ctest";
    const QString node = QStandardPaths::findExecutable("node");
    ASSERT_FALSE(node.isEmpty()) << "node is missing: this test needs Node.js 20 or newer";
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_tianma_lap9_obd_25hz.csv"})), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    // A free port of this run, so the server binds what the test expects to see copied.
    const quint16 port = testing::freeLoopbackPort();
    ASSERT_NE(port, 0);
    {
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setInt("desktopAgentAccess.port", port));
    }
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        steps.write(R"([{"click":"desktop-sidebar-settings"},{"click":"desktop-settings-agent-access-switch"},)"
                    R"({"waitVisible":"desktop-settings-agent-access-copy-prompt"},)"
                    R"({"click":"desktop-settings-agent-access-copy-address"},{"copiedLine":"address.txt"},)"
                    R"({"report":"settings"}])");
    }
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);

    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath); }, 60'000));
    const Json done = parseJson(readText(donePath).toUtf8());
    ASSERT_TRUE(done.at("failed").is_null()) << done.dump();

    const QString address = readText(QDir(automation).filePath("address.txt"));
    EXPECT_EQ(address, QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    const QString token = readText(QDir(support).filePath("secrets/desktopAgentAccess.token")).trimmed();
    ASSERT_EQ(token.size(), 43);
    EXPECT_EQ(JsonFilePreferencesStore(QDir(support).filePath("preferences.json")).getBool("desktopAgentAccess.enabled"), true);

    QProcess client;
    QProcessEnvironment clientEnvironment = QProcessEnvironment::systemEnvironment();
    clientEnvironment.insert("QUINTREL_MCP_SDK_DIR", sdkDir);
    client.setProcessEnvironment(clientEnvironment);
    client.start(node, {QString::fromUtf8(testing::sourceDir()) + "/apps/desktop/tests/data/mcp_sdk_client/client.mjs",
                           address, token, "not-the-token", "list"});
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 120'000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const Json seen = parseJson(client.readAllStandardOutput().trimmed());
    EXPECT_EQ(seen["calls"]["list_sessions"]["total"], 1) << seen["calls"]["list_sessions"];
    EXPECT_GT(seen["calls"]["get_session"]["laps"]["timed_lap_count"].get<int>(), 0) << seen["calls"]["get_session"];
    EXPECT_TRUE(QString::fromStdString(seen["wrongToken"].get<std::string>()).contains("401"));

    // The settings as the user saw them: the agent-access rows of a running server.
    const Json report = parseJson(readText(QDir(automation).filePath("settings.json")).toUtf8());
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    for (const char *expected : {"desktop-page-settings", "desktop-settings-agent-access", "desktop-settings-agent-access-row",
             "desktop-settings-agent-access-switch", "desktop-settings-agent-access-copy-prompt",
             "desktop-settings-agent-access-copy-address", "desktop-settings-agent-access-replace-key"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(names.contains("desktop-settings-agent-access-failure"));
    const QImage shot(QDir(automation).filePath("settings.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1440, 900));
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(shot.width() / 2, shot.height() / 2)) << "a blank window";
    EXPECT_FALSE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains(token));

    quit(app);
}

// Where the seeded layout's camera element stands, as fractions of the frame.
const OverlayBoundsPlacement kTileBounds {0.6, 0.55, 0.35, 0.35};
// The seeded layout's camera element: the one after the built-in default's elements.
int seededTileSlot()
{
    return int(DefaultVideoOverlayLayouts::builtInDefault().widgets.size());
}

// How a seeded camera's clip is saved: mirrored and turned clockwise by quarter turns.
struct SeededClipTransform {
    bool mirrored = false;
    int quarterTurns = 0;
};

// A second camera element, low on the left, for which the session has no third camera.
const OverlayBoundsPlacement kSpareCameraBounds {0.05, 0.6, 0.3, 0.3};

// A stored session with two cameras: the stage shows the first, the layout's camera element
// the second, contained so that its whole picture shows. With spareCamera, the layout has a
// camera element more, which no clip is left for.
void seedSessionWithTwoCameras(const QString &support, const QString &footage, const QStringList &pattern = {},
    SeededClipTransform stage = {}, SeededClipTransform tile = {}, bool spareCamera = false)
{
    {
        SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault();
        layout.id = "with-camera";
        layout.name = "With camera";
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, kTileBounds);
        camera.cameraConfig.fit = CameraOverlayFit::contain;
        layout.widgets.append(camera);
        if (spareCamera)
            layout.widgets.append(SessionVideoLayoutWidget(OverlayWidgetType::camera, kSpareCameraBounds));
        SessionVideoLayoutLibrary library;
        library.presets.append(layout);
        library.landscapeLayoutId = layout.id;
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        PreferencesVideoLayoutStore(preferences).save(library);
    }
    SessionRecordingSummary session;
    session.id = "session-with-footage";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    QList<SessionVideoSegment> segments;
    for (const char *group : {"stage-camera", "tile-camera"}) {
        const QString path = QDir(footage).filePath(QStringLiteral("%1 clip.mp4").arg(group));
        testing::makeTestPatternClip(path, 6.0, pattern);
        SessionVideoSegment segment;
        segment.localPath = path;
        segment.groupId = group;
        segment.sessionStartMs = 0;
        segment.sessionEndMs = 6000;
        segment.durationMs = 6000;
        const SeededClipTransform &transform = QLatin1String(group) == "stage-camera" ? stage : tile;
        segment.mirrorImage = transform.mirrored;
        segment.rotationQuarterTurns = transform.quarterTurns;
        segments.append(segment);
    }
    FileSessionVideoLinkStore links(support);
    testing::runTask(links.saveSegmentsUnchecked(session, segments));
}

// Still colour bars (yellow, cyan, blue at three quarters) across the upper part of the picture:
// the moving test pattern changes every spot over a few seconds, so a pause at another moment
// would show other colours.
const QStringList kStillColourBars {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=6", "-f", "lavfi", "-i",
    "sine=frequency=440:duration=6"};

// The bars as the picture shows them: mirrored left to right, then turned clockwise.
// row: how far down the footage the bars are read.
// colours: what the three bars show instead (a plain picture gives the same colour thrice).
void expectColourBars(const QImage &shot, const Json &geometry, const char *name, bool mirrored = false,
    int quarterTurns = 0, double row = 0.3, const std::optional<std::array<QColor, 3>> &colours = std::nullopt)
{
    ASSERT_TRUE(geometry.contains(name)) << name;
    const Json &box = geometry.at(name);
    const QRect view(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>());
    const QSize footage = quarterTurns % 2 ? QSize(240, 320) : QSize(320, 240);
    const QSize fitted = footage.scaled(view.size(), Qt::KeepAspectRatio);
    const QRect frame(view.topLeft() + QPoint((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2),
        fitted);
    struct Bar {
        double x;
        QColor colour;
    };
    std::array<Bar, 3> bars {Bar {0.214, QColor(191, 191, 0)}, Bar {0.357, QColor(0, 191, 191)}, Bar {0.929, QColor(0, 0, 191)}};
    if (colours) {
        for (size_t i = 0; i < bars.size(); ++i)
            bars[i].colour = (*colours)[i];
    }
    for (const Bar &bar : bars) {
        QPointF spot(mirrored ? 1 - bar.x : bar.x, row);
        for (int turn = 0; turn < quarterTurns; ++turn)
            spot = QPointF(1 - spot.y(), spot.x());
        const QPoint at(frame.left() + int(spot.x() * frame.width()), frame.top() + int(spot.y() * frame.height()));
        const QColor seen = shot.pixelColor(at);
        EXPECT_LT(std::abs(seen.red() - bar.colour.red()) + std::abs(seen.green() - bar.colour.green())
                + std::abs(seen.blue() - bar.colour.blue()),
            120)
            << name << " at " << bar.x << ": " << seen.name().toStdString();
    }
}

// The mirroring and quarter turn saved on a clip reach its picture on the stage and on a camera
// tile.
TEST_F(DesktopEndToEnd, AMirroredClipTurnedAQuarterIsDrawnSoOnTheStageAndOnATile)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    seedSessionWithTwoCameras(support, footage, kStillColourBars, {true, 1}, {true, 3});
    const Json steps = Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
        {{"waitFor", QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString()}},
        {{"wait", 1000}},
        {{"report", "turned-video"}},
    });
    {
        QFile file(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(steps.dump()));
    }
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath) || app.state() == QProcess::NotRunning; }, 120'000));
    const Json done = parseJson(readText(donePath).toUtf8());
    if (done.value("done", 0) != int(steps.size())) {
        ADD_FAILURE() << done.dump();
        stopAfterFailure(app);
        return;
    }
    const Json report = parseJson(readText(QDir(automation).filePath("turned-video.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("turned-video.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_turned.png"));
    // Standing up: the stage takes the turned footage's shape, and the bars run down it.
    const Json &stage = report.at("geometry").at("desktop-session-video-stage");
    EXPECT_NEAR(stage[2].get<double>() / stage[3].get<double>(), 240.0 / 320.0, 0.02);
    // Read low in the footage: turned, that is left of the camera tile.
    expectColourBars(shot, report.at("geometry"), "desktop-session-video-stage", true, 1, 0.6);
    // The tile's clip, mirrored and turned three quarters, stands up in its tile too.
    expectColourBars(shot, report.at("geometry"),
        QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString().c_str(), true, 3);
    quit(app);
}

TEST_F(DesktopEndToEnd, ASessionsVideoPlaysOnTheStageWithItsOtherCameraAsATileAndQuitsWithNoPlayerLeft)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage, from the track");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    seedSessionWithTwoCameras(support, footage, kStillColourBars, {}, {}, true);
    // Open the session's day and the session with its video beside the laps, play 2 s, pause,
    // take the picture, and go back to the day.
    const Json steps = Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
        {{"waitFor", QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString()}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "true"}},
        {{"wait", 2000}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "false"}},
        {{"wait", 500}},
        {{"report", "session-video"}},
        {{"click", "desktop-page-back"}},
        {{"waitFor", "session-workspace-grid"}},
    });
    {
        QFile file(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(steps.dump()));
    }
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);

    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath) || app.state() == QProcess::NotRunning; }, 120'000));
    ASSERT_TRUE(QFile::exists(donePath)) << "the program ended before its steps: exit code " << app.exitCode()
                                         << (app.exitStatus() == QProcess::CrashExit ? " (crashed)" : "") << "\n"
                                         << app.readAll().right(4000).toStdString();
    const Json done = parseJson(readText(donePath).toUtf8());
    if (done.value("done", 0) != int(steps.size())) {
        ADD_FAILURE() << done.dump() << "\n" << videoLogLines(support).toStdString();
        stopAfterFailure(app);
        return;
    }

    const Json report = parseJson(readText(QDir(automation).filePath("session-video.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("session-video.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video.png"));
    expectColourBars(shot, report.at("geometry"), "desktop-session-video-stage");
    const std::string tile = QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString();
    expectColourBars(shot, report.at("geometry"), tile.c_str());
    // The tile stands where the layout's camera element is, over the stage's picture.
    const Json &layers = report.at("geometry").at("session-video-stage-layers");
    const Json &box = report.at("geometry").at(tile);
    EXPECT_NEAR(box[0].get<double>(), layers[0].get<double>() + kTileBounds.x * layers[2].get<double>(), 2.0);
    EXPECT_NEAR(box[1].get<double>(), layers[1].get<double>() + kTileBounds.y * layers[3].get<double>(), 2.0);
    EXPECT_NEAR(box[2].get<double>(), kTileBounds.width * layers[2].get<double>(), 2.0);
    EXPECT_NEAR(box[3].get<double>(), kTileBounds.height * layers[3].get<double>(), 2.0);
    // The camera element left without a clip shows its placeholder, and no tile.
    const int spare = seededTileSlot() + 1;
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    EXPECT_TRUE(names.contains(QStringLiteral("watch-placeholder-%1").arg(spare))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.filter(QStringLiteral("watch-tile-%1-").arg(spare)).isEmpty());

    // The page closes its players (the stage's and the tile's, and any stage it opened while hidden)
    // after it has gone.
    EXPECT_TRUE(waitUntil([&] {
        const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
        const qsizetype opened = log.count("\"Opening session clip.\"");
        return opened >= 2 && log.count("\"Player disposed.\"") >= opened;
    }, 20'000)) << videoLogLines(support).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The players shared the context the application object made, with no late attribute.
    EXPECT_FALSE(app.readAll().contains("must be set before QCoreApplication is created"));
    // Leaving the page closed its players: nothing was left for the exit to detach.
    bool detached = false;
    for (const QString &line : readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).split('\n')) {
        if (!line.contains("Detached video callbacks before exit."))
            continue;
        detached = true;
        EXPECT_TRUE(line.contains("\"handles\":0"))
            << line.toStdString() << "\n" << videoLogLines(support).toStdString();
    }
    EXPECT_TRUE(detached);
    // The log names the clips by tag, never by path.
    EXPECT_FALSE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains("stage-camera clip"));
}

// Steps the program plays once its shell is up (see automation_steps.h).
void writeSteps(const QString &automation, const Json &steps, const QString &name = QStringLiteral("steps.json"))
{
    ASSERT_TRUE(QDir().mkpath(automation));
    QFile file(QDir(automation).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(steps.dump()));
}

QStringList reportedNames(const QString &reportPath)
{
    const Json report = parseJson(readText(reportPath).toUtf8());
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    return names;
}

// What the steps got to, and how the program ended if it did: a crash names its signal.
std::string stepsReport(const QProcess &process, const QString &automation)
{
    std::string report = readText(QDir(automation).filePath("steps-done.json")).toStdString();
    if (process.state() != QProcess::NotRunning)
        return report;
    if (process.exitStatus() == QProcess::CrashExit) {
        // On a crash the exit code holds the signal that ended the program.
        const int signal = process.exitCode();
        report += "\nthe program died on signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    } else {
        report += "\nthe program exited with code " + std::to_string(process.exitCode());
    }
    return report;
}

bool runsSteps(QProcess &process, const QString &automation)
{
    const QString done = QDir(automation).filePath("steps-done.json");
    return waitUntil([&] { return QFile::exists(done) || process.state() == QProcess::NotRunning; }, 120'000)
        && QFile::exists(done) && parseJson(readText(done).toUtf8()).at("failed").is_null();
}

// A session on a layout with the catalogue's own sector lines, with synced footage: its lap
// table shows each timed lap's sector times, although the video layout shows no sector element.
TEST_F(DesktopEndToEnd, ASessionWithSyncedFootageShowsItsSectorTimesInTheLapTable)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    QStringList timedKeys;
    QString bestKey;
    double bestSeconds = 0;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_taupo_race2_lap6_can.csv"})).toStdString(), "");
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        // The import offers the venue's default layout, which shares its start line with the one
        // driven; the driver picks the layout with sector lines.
        SessionRecordingSummary session = sessions.front();
        ASSERT_EQ(session.trackId.toStdString(), "bruce-mclaren-motorsport-park");
        session.layoutId = QStringLiteral("bruce-int");
        session.layoutName = QStringLiteral("Bruce Int.");
        testing::runTask(samples.library().importSink().saveImportedSession(session));
        ASSERT_EQ(testing::runTask(samples.library().loadSessions()).front().layoutId, session.layoutId);
        for (const SessionLapSummary &lap : session.laps) {
            const QString key = QString::number(lap.number) + u'-' + QString::number(lap.startedAtMs);
            if (lap.type == SessionLapType::timed)
                timedKeys << key;
            if (lap.isBest) {
                bestKey = key;
                bestSeconds = lap.durationMs / 1000.0;
            }
        }
        ASSERT_FALSE(timedKeys.isEmpty());
        ASSERT_FALSE(bestKey.isEmpty());
        const QString path = QDir(footage).filePath("onboard.mp4");
        testing::makeTestPatternClip(path, 4.0);
        SessionVideoSegment segment;
        segment.localPath = path;
        segment.groupId = "onboard";
        segment.sessionStartMs = session.laps.front().startedAtMs;
        segment.sessionEndMs = segment.sessionStartMs + 4000;
        segment.durationMs = 4000;
        segment.syncOffsetMs = 0;
        segment.syncSource = "manual";
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
        testing::runTask(samples.library().closeForQuit());
    }
    const std::string bestCell = ("session-lap-sector-0-" + bestKey).toStdString();
    // Seven sector columns beside the video want a wide window: a narrower table leaves them out.
    writeSteps(automation, Json::array({
        {{"resize", Json::array({1900, 1000})}},
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "session-lap-sector-0"}, {"timeoutMs", 60'000}},
        {{"waitFor", bestCell}},
        {{"report", "lap-sectors"}},
    }));
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    if (!runsSteps(app, automation)) {
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    const Json report = parseJson(readText(QDir(automation).filePath("lap-sectors.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("lap-sectors.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_lap_sectors.png"));
    const Json &texts = report.at("texts");
    const Json &geometry = report.at("geometry");
    int sectors = 0;
    while (geometry.contains(QStringLiteral("session-lap-sector-%1").arg(sectors).toStdString()))
        ++sectors;
    // The catalogue cuts this layout into seven sectors.
    EXPECT_EQ(sectors, 7);
    const QRegularExpression time(QStringLiteral("^\\d+\\.\\d\\d$"));
    int shownRows = 0;
    for (const QString &key : timedKeys) {
        if (!geometry.contains(("lap-" + key).toStdString()))
            continue; // scrolled out of the table
        ++shownRows;
        int timedSectors = 0;
        double sumSeconds = 0;
        for (int i = 0; i < sectors; ++i) {
            const std::string cell = QStringLiteral("session-lap-sector-%1-%2").arg(i).arg(key).toStdString();
            ASSERT_TRUE(texts.contains(cell)) << cell;
            const QString said = QString::fromStdString(texts.at(cell).get<std::string>());
            if (time.match(said).hasMatch()) {
                ++timedSectors;
                sumSeconds += said.toDouble();
            } else {
                EXPECT_EQ(said, QStringLiteral("—")) << cell; // a sector the lap did not pass both lines of
            }
        }
        // At 1 Hz the straight line between two fixes cuts past one split line of this lap, so two
        // sectors go untimed; the others add up to less than the lap.
        if (key == bestKey) {
            EXPECT_GE(timedSectors, sectors - 2) << key.toStdString();
            EXPECT_GT(sumSeconds, 0.5 * bestSeconds);
            EXPECT_LT(sumSeconds, bestSeconds);
        }
    }
    EXPECT_GT(shownRows, 0);
    quit(app);
}

// One clip from the session's start to halfway through the lap after a timed lap: the review
// inspector reads the timed lap as filmed whole and the next as filmed in part.
TEST_F(DesktopEndToEnd, TheInspectorReadsALapTheClipCoversAsFullAndOneItsEndCutsAsPart)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    chooseLanguage(support, "en");
    QString wholeKey;
    QString cutKey;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_taupo_race2_lap6_can.csv"})).toStdString(), "");
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        const SessionRecordingSummary &session = sessions.front();
        QList<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
        std::sort(laps.begin(), laps.end(),
            [](const SessionLapSummary &a, const SessionLapSummary &b) { return a.startedAtMs < b.startedAtMs; });
        // A timed lap and the lap after it (here the in lap), long enough that half of it lacks
        // well over the 500 ms a whole lap may.
        qsizetype whole = -1;
        for (qsizetype i = 0; i + 1 < laps.size() && whole < 0; ++i) {
            if (laps[i].type == SessionLapType::timed && laps[i + 1].durationMs >= 2000)
                whole = i;
        }
        ASSERT_GE(whole, 0);
        const SessionLapSummary &filmed = laps[whole];
        const SessionLapSummary &next = laps[whole + 1];
        wholeKey = QString::number(filmed.number) + u'-' + QString::number(filmed.startedAtMs);
        cutKey = QString::number(next.number) + u'-' + QString::number(next.startedAtMs);
        SessionVideoSegment segment;
        segment.localPath = QDir(footage).filePath("onboard.mp4");
        segment.groupId = "onboard";
        // Synced with no offset, so it plays from the session's start.
        segment.sessionStartMs = 0;
        segment.sessionEndMs = next.startedAtMs + next.durationMs / 2;
        segment.durationMs = segment.sessionEndMs - segment.sessionStartMs;
        segment.syncOffsetMs = 0;
        segment.syncSource = "manual";
        testing::makeTestPatternClip(segment.localPath, *segment.durationMs / 1000.0);
        ASSERT_FALSE(HasFatalFailure());
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
        testing::runTask(samples.library().closeForQuit());
    }
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"click", ("lap-" + wholeKey).toStdString()}, {"timeoutMs", 60'000}},
        {{"waitFor", "desktop-session-video-coverage"}, {"property", "value"}, {"equals", "Full lap"}, {"timeoutMs", 60'000}},
        {{"report", "whole-lap"}},
        {{"click", ("lap-" + cutKey).toStdString()}},
        {{"waitFor", "desktop-session-video-coverage"}, {"property", "value"}, {"equals", "Part of the lap"}},
        {{"report", "cut-lap"}},
    }));
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    for (const char *name : {"whole-lap", "cut-lap"})
        QFile::copy(QDir(automation).filePath(QString(name) + ".png"),
            QDir::current().filePath(QStringLiteral("desktop_session_footage_coverage_%1.png").arg(name)));
    if (!ran) {
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    quit(app);
}

// A user opens Layouts, creates a layout, moves an element with the keyboard and saves; after a
// restart the layout is listed with the element where it was put.
TEST_F(DesktopEndToEnd, ALayoutMadeInTheEditorIsThereAfterARestart)
{
    QProcessEnvironment environment = programEnvironment(display, support, QString(), runtime);

    // Save is off while the save runs as well as after it; Done comes back once it is over.
    const QString editing = dir.filePath("editing");
    writeSteps(editing, Json::parse(R"([
        {"click": "desktop-sidebar-layouts"},
        {"click": "desktop-layouts-new"},
        {"type": "Track day", "into": "desktop-layout-name-field"},
        {"click": "desktop-layout-name-confirm"},
        {"waitFor": "desktop-layout-editor-frame"},
        {"click": "desktop-layout-editor-layer-0"},
        {"key": "Shift+Right", "times": 2, "to": "desktop-layout-editor-frame"},
        {"waitFor": "desktop-layout-editor-action-save", "enabled": true},
        {"click": "desktop-layout-editor-action-save"},
        {"waitFor": "desktop-layout-editor-action-save", "enabled": false},
        {"waitFor": "desktop-layout-editor-action-done", "enabled": true},
        {"report": "editor"}
    ])"));
    environment.insert("QUINTREL_AUTOMATION_DIR", editing);
    QProcess first;
    const EndsProgramOnExit firstEnds(first);
    ASSERT_TRUE(startUntilShellShown(first, program, environment)) << first.readAll().toStdString();
    ASSERT_TRUE(runsSteps(first, editing)) << stepsReport(first, editing);
    const QStringList shown = reportedNames(QDir(editing).filePath("editor.json"));
    for (const char *expected : {"desktop-layouts-page", "desktop-layout-editing-detail", "desktop-layout-editor-frame",
             "desktop-layout-editor-inspector", "desktop-layout-editor-toolbar"})
        EXPECT_TRUE(shown.contains(QLatin1String(expected))) << expected;
    const QImage shot(QDir(editing).filePath("editor.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(shot.width() / 2, shot.height() / 2)) << "a blank window";
    quit(first);

    // What was saved: the first element 0.2 of the frame to the right of the default's place.
    const JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
    const auto stored = decodeVideoLayoutLibrary(parseJson(preferences.getString("videoLayouts.library").value_or(QString()).toUtf8()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->presets.size(), 1);
    const SessionVideoLayoutDocument &made = stored->presets[0];
    EXPECT_EQ(made.name, QStringLiteral("Track day"));
    const SessionVideoLayoutDocument &canonical = DefaultVideoOverlayLayouts::builtInDefault();
    const OverlayBoundsPlacement *moved = boundsOf(made.widgets[0].placement);
    ASSERT_NE(moved, nullptr);
    const OverlayBoundsPlacement before = boundsOf(canonical.widgets[0].placement)
        ? *boundsOf(canonical.widgets[0].placement)
        : materializeFormulaPlacement(canonical.widgets[0].type, 1920, 1080);
    EXPECT_NEAR(moved->x, std::min(before.x + 0.2, 1 - before.width), 0.021);

    // The library loads after the page shows: the made layout's row says it has.
    const QString reopened = dir.filePath("reopened");
    writeSteps(reopened, Json::array({
        {{"click", "desktop-sidebar-layouts"}},
        {{"waitVisible", ("desktop-layout-row-" + made.id).toStdString()}},
        {{"report", "layouts"}},
    }));
    environment.insert("QUINTREL_AUTOMATION_DIR", reopened);
    QProcess second;
    const EndsProgramOnExit secondEnds(second);
    ASSERT_TRUE(startUntilShellShown(second, program, environment)) << second.readAll().toStdString();
    ASSERT_TRUE(runsSteps(second, reopened)) << stepsReport(second, reopened);
    const QStringList listed = reportedNames(QDir(reopened).filePath("layouts.json"));
    EXPECT_TRUE(listed.contains(QStringLiteral("desktop-layout-row-") + made.id)) << made.id.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("desktop-layout-thumbnail-") + made.id));
    EXPECT_FALSE(QImage(QDir(reopened).filePath("layouts.png")).isNull());
    quit(second);
}


// Footage linked where it lay is moved with its folder: the video page's "Locate footage" with
// the new folder relinks it, and its copy then brings it into the session's managed storage.
TEST_F(DesktopEndToEnd, LocatesMovedFootageAndCopiesItForOfflineUse)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    for (const QString &folder : {runtime, automation})
        ASSERT_TRUE(QDir().mkpath(folder));
    SessionRecordingSummary session;
    session.id = "moved-footage";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    const QString card = dir.filePath("card é");
    const QString clip = QDir(card).filePath("DCIM/100GOPRO/GX010001.MP4");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).absolutePath()));
    testing::makeTestPatternClip(clip, 3.0);
    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.sourceFolder = "100GOPRO";
    segment.sourceFileName = "GX010001.MP4";
    segment.fileSizeBytes = QFileInfo(clip).size();
    segment.groupId = "g1";
    segment.sessionStartMs = 0;
    segment.sessionEndMs = 3000;
    segment.durationMs = 3000;
    {
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
    }
    const QString moved = dir.filePath("card moved");
    ASSERT_TRUE(QDir().rename(card, moved));
    const QString answer = dir.filePath("folder.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(moved.toUtf8());
    }
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"click", "desktop-linked-video-locate"}, {"timeoutMs", 60'000}},
        {{"waitFor", "desktop-linked-video-copy"}, {"enabled", true}, {"timeoutMs", 60'000}},
        {{"report", "located"}},
        {{"click", "desktop-linked-video-copy"}},
        // Footage wholly in the library needs no linked-footage box.
        {{"waitVisible", "desktop-linked-video-status"}, {"absent", true}, {"timeoutMs", 60'000}},
        {{"report", "footage"}},
    }));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_IMPORT_FOLDER", answer);
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);

    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Reconnected linked session footage.")) << log.toStdString();
    EXPECT_TRUE(log.contains("External footage copied into managed storage."));
    const Json links = parseJson(readText(QDir(support).filePath("sessions/moved-footage/video_links.json")).toUtf8());
    ASSERT_EQ(links.at("segments").size(), 1u);
    const QString stored = QString::fromStdString(links.at("segments")[0].at("localPath").get<std::string>());
    EXPECT_EQ(stored, "sessions/moved-footage/video/100GOPRO/GX010001.MP4");
    EXPECT_EQ(QFileInfo(QDir(support).filePath(stored)).size(), segment.fileSizeBytes);
    EXPECT_TRUE(QFile::exists(QDir(moved).filePath("DCIM/100GOPRO/GX010001.MP4"))); // the source stays
    // While the footage plays, the session page offers no locate or copy of its own.
    const QStringList located = reportedNames(QDir(automation).filePath("located.json"));
    EXPECT_TRUE(located.contains("desktop-session-video-stage"));
    for (const char *own : {"desktop-sessions-footage-actions", "desktop-sessions-locate-footage", "desktop-sessions-make-offline"})
        EXPECT_FALSE(located.contains(QLatin1String(own))) << own;
    const QImage shot(QDir(automation).filePath("located.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_footage_actions.png"));
    quit(app);
}

// Footage that moved below a folder the user granted before is relinked when the video page
// opens and plays from there; once it is gone, the page explains it and offers to locate it.
TEST_F(DesktopEndToEnd, TheVideoPageRelinksMovedFootageAndOffersLocateOnceItIsGone)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    for (const QString &folder : {runtime, automation})
        ASSERT_TRUE(QDir().mkpath(folder));
    SessionRecordingSummary session;
    session.id = "moved-on-page";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    const QString card = dir.filePath("card");
    const QString clip = QDir(card).filePath("DCIM/100GOPRO/GX010001.MP4");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).absolutePath()));
    testing::makeTestPatternClip(clip, 3.0);
    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.sourceFolder = "100GOPRO";
    segment.sourceFileName = "GX010001.MP4";
    segment.fileSizeBytes = QFileInfo(clip).size();
    segment.groupId = "g1";
    segment.sessionStartMs = 0;
    segment.sessionEndMs = 3000;
    segment.durationMs = 3000;
    {
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
    }
    const QString moved = dir.filePath("card moved");
    ASSERT_TRUE(QDir().mkpath(moved));
    ASSERT_TRUE(QDir().rename(QDir(card).filePath("DCIM"), QDir(moved).filePath("DCIM")));
    {
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setStringList("desktop_import_folder_roots", {moved}));
    }
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
        {{"report", "relinked"}},
    }));
    {
        QProcess app;
        ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
            << app.readAll().toStdString();
        ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
        quit(app);
    }
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Relinked footage where it lies now.")) << log.right(4000).toStdString();
    const Json links = parseJson(readText(QDir(support).filePath("sessions/moved-on-page/video_links.json")).toUtf8());
    ASSERT_EQ(links.at("segments").size(), 1u);
    const QString stored = QString::fromStdString(links.at("segments")[0].at("localPath").get<std::string>());
    EXPECT_EQ(QFileInfo(stored).canonicalFilePath(), QFileInfo(QDir(moved).filePath("DCIM/100GOPRO/GX010001.MP4")).canonicalFilePath());

    // The footage goes: the page says it cannot find it and offers the ways back.
    ASSERT_TRUE(QDir(QDir(moved).filePath("DCIM")).removeRecursively());
    QFile::remove(QDir(automation).filePath("steps-done.json"));
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitVisible", "desktop-linked-video-status"}, {"timeoutMs", 60'000}},
        {{"waitVisible", "desktop-linked-video-locate"}},
        {{"wait", 500}},
        {{"report", "gone"}},
    }));
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QStringList shown = reportedNames(QDir(automation).filePath("gone.json"));
    EXPECT_TRUE(shown.contains("desktop-linked-video-retry"));
    const QImage shot(QDir(automation).filePath("gone.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_footage_gone.png"));
    quit(app);
}

// A six-second session whose stage recording is two three-second chapters, each file
// fileSeconds long; a chapter's pattern is ffmpeg's input for it (the moving test pattern when
// none is given).
void seedTwoChapterRecording(const QString &support, const QString &footage, const QString &sessionId, double fileSeconds,
    const QList<QStringList> &chapterPatterns = {})
{
    SessionRecordingSummary session;
    session.id = sessionId;
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    QList<SessionVideoSegment> segments;
    for (int chapter = 1; chapter <= 2; ++chapter) {
        const QString path = QDir(footage).filePath(QStringLiteral("GX0%10001.MP4").arg(chapter));
        testing::makeTestPatternClip(path, fileSeconds, chapterPatterns.value(chapter - 1));
        SessionVideoSegment segment;
        segment.localPath = path;
        segment.groupId = "stage";
        segment.chapterIndex = chapter;
        segment.sessionStartMs = (chapter - 1) * 3000;
        segment.sessionEndMs = chapter * 3000;
        segment.durationMs = 3000;
        segments.append(segment);
    }
    {
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, segments));
    }
}

// A recording in two chapter files plays on the stage as one video: one clock across the cut.
TEST_F(DesktopEndToEnd, TheVideoPagePlaysATwoChapterRecordingAsOneVideo)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("chapters");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    // The first chapter shows still colour bars, the second plain red.
    const QStringList red {"-f", "lavfi", "-i", "color=c=0xC00000:size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=3"};
    const QStringList bars {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=3"};
    seedTwoChapterRecording(support, footage, "two-chapters", 3.0, {bars, red});
    // Play over the cut at 3 s, then pause in the second chapter.
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "composition"}, {"equals", "true"}, {"timeoutMs", 60'000}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
        {{"waitFor", "session-video-play-pause"}, {"enabled", true}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "true"}},
        {{"wait", 4000}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "false"}},
        {{"wait", 500}},
        {{"report", "chapters"}},
    }));
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_FALSE(log.contains("could not play as one video")) << log.right(4000).toStdString();
    EXPECT_FALSE(log.contains("composition length differs from its player")) << log.right(4000).toStdString();
    const Json report = parseJson(readText(QDir(automation).filePath("chapters.json")).toUtf8());
    // After the cut the picture is the second chapter's, where the first showed its bars.
    const QImage shot(QDir(automation).filePath("chapters.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_chapters.png"));
    expectColourBars(shot, report.at("geometry"), "desktop-session-video-stage", false, 0, 0.3,
        std::array<QColor, 3> {QColor(192, 0, 0), QColor(192, 0, 0), QColor(192, 0, 0)});
    ASSERT_TRUE(report.at("texts").contains("session-video-clock"));
    QString clock = QString::fromStdString(report.at("texts").at("session-video-clock").get<std::string>());
    clock.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]"))); // the direction isolates
    // The length is the whole recording's, and the position went past the first chapter's end.
    EXPECT_TRUE(clock.endsWith(QStringLiteral("/ 0:06"))) << clock.toStdString();
    EXPECT_FALSE(clock.startsWith(QStringLiteral("0:00")) || clock.startsWith(QStringLiteral("0:01"))
        || clock.startsWith(QStringLiteral("0:02")))
        << clock.toStdString();
    quit(app);
}

// Chapter files longer than the recording's chapters say make the one video fail its length
// check: the chapters play one by one, and a drag from the first chapter into the second seeks
// into the second once, when it is let go.
TEST_F(DesktopEndToEnd, ARecordingWhoseVideoFailsPlaysItsChaptersAndADragAcrossTheCutSeeksOnce)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("long-chapters");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    seedTwoChapterRecording(support, footage, "long-chapters", 4.5);
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "composition"}, {"equals", "false"},
            {"timeoutMs", 60'000}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
        {{"waitFor", "session-video-scrubber"}, {"enabled", true}},
        {{"wait", 1000}},
        // From the handle at the first chapter's start to late in the second chapter.
        {{"drag", "session-video-scrubber"}, {"from", {0.005, 0.5}}, {"to", {0.95, 0.5}}},
        {{"wait", 1500}},
        {{"report", "dragged"}},
    }));
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    quit(app);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("composition length differs from its player")) << log.right(4000).toStdString();
    // Inside the first chapter the drag seeks as it goes; into the second only on letting go.
    const QStringList seeks = log.split(QLatin1Char('\n')).filter(QStringLiteral("Session video seeked into a chapter."));
    ASSERT_FALSE(seeks.isEmpty()) << log.right(4000).toStdString();
    EXPECT_EQ(seeks.filter(QStringLiteral("\"chapter\":2")).size(), 1) << seeks.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seeks.back().contains(QStringLiteral("\"chapter\":2"))) << seeks.back().toStdString();
}

// The session's video page in a language: plays, pauses with the space bar, shows the sync and
// manage tabs, and the stage shows the clip's picture.
void playVideoPageIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString footage = dir.filePath("footage " + language);
    prepareLanguageRun(language, support, runtime, {automation, footage});
    if (::testing::Test::HasFatalFailure())
        return;
    seedSessionWithTwoCameras(support, footage);
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", 60'000}},
        {{"waitFor", "session-video-play-pause"}, {"enabled", true}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "true"}},
        {{"wait", 1500}},
        {{"key", "Space"}, {"to", "desktop-session-video-stage"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "false"}},
        {{"waitFor", "session-video-tab-sync"}, {"enabled", true}},
        {{"click", "session-video-tab-sync"}},
        {{"waitVisible", "session-video-sync-workspace"}},
        // Automatic sync is offered and runs; its outcome shows in the window's snack bar.
        {{"waitFor", "sync-auto"}, {"enabled", true}},
        {{"click", "sync-auto"}},
        {{"waitVisible", "session-video-sync-details"}},
        {{"waitFor", "sync-detect-auto"}, {"enabled", true}, {"timeoutMs", 60'000}},
        {{"click", "sync-detect-auto"}},
        {{"waitVisible", "desktop-snack-bar"}, {"timeoutMs", 60'000}},
        {{"report", "video-snack"}},
        {{"waitFor", "sync-detect-auto"}, {"enabled", true}, {"timeoutMs", 60'000}},
        {{"click", "sync-details-close"}},
        // A frame later and back again from the keyboard.
        {{"key", "."}, {"to", "session-video-alignment-ribbon"}},
        {{"key", ","}, {"to", "session-video-alignment-ribbon"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}},
        {{"click", "session-video-tab-manage"}},
        {{"waitVisible", "session-video-manage-clip-tile-camera"}},
        {{"wait", 500}},
        {{"report", "video-page"}},
    }));
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    // The sync outcome's message floats clear of the page's mode bar.
    {
        const Json snackReport = parseJson(readText(QDir(automation).filePath("video-snack.json")).toUtf8());
        QImage(QDir(automation).filePath("video-snack.png")).save(QDir::current().filePath("desktop_session_video_snack_" + language + ".png"));
        const Json &boxes = snackReport.at("geometry");
        const auto box = [&boxes](const char *key) {
            const Json &b = boxes.at(key);
            return QRect(b[0].get<int>(), b[1].get<int>(), b[2].get<int>(), b[3].get<int>());
        };
        ASSERT_TRUE(boxes.contains("desktop-snack-bar") && boxes.contains("session-video-tab-view"));
        for (const char *mode : {"session-video-tab-view", "session-video-tab-sync", "session-video-tab-manage"}) {
            if (boxes.contains(mode)) {
                EXPECT_FALSE(box("desktop-snack-bar").intersects(box(mode))) << mode;
            }
        }
    }
    const Json report = parseJson(readText(QDir(automation).filePath("video-page.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("video-page.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_page_" + language + ".png"));
    // The stage shows the clip's picture, not black: most of a grid over it is bright. (The
    // pattern's moving band may cross any one spot at the moment of the pause.)
    ASSERT_TRUE(report.at("geometry").contains("desktop-session-video-stage"));
    const Json &stageBox = report.at("geometry").at("desktop-session-video-stage");
    const QRect stageRect(stageBox[0].get<int>(), stageBox[1].get<int>(), stageBox[2].get<int>(), stageBox[3].get<int>());
    const QSize fitted = QSize(320, 240).scaled(stageRect.size(), Qt::KeepAspectRatio);
    const QRect frame(stageRect.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
    int bright = 0;
    int samples = 0;
    for (int i = 1; i < 10; ++i) {
        for (int j = 1; j < 10; ++j) {
            const QColor seen = shot.pixelColor(frame.left() + frame.width() * i / 10, frame.top() + frame.height() * j / 10);
            bright += seen.red() + seen.green() + seen.blue() > 200 ? 1 : 0;
            ++samples;
        }
    }
    EXPECT_GT(bright, samples * 6 / 10) << bright << " of " << samples;
    EXPECT_TRUE(log.contains("Space toggled playback"));
    EXPECT_TRUE(log.contains("Sync nudged from the keyboard."));
    const Json &geometry = report.at("geometry");
    // The video sits in the session's page: its back button heads the page, the modes its foot.
    ASSERT_TRUE(geometry.contains("desktop-page-back") && geometry.contains("desktop-workbench-title")
        && geometry.contains("session-video-tab-view"));
    const int back = geometry.at("desktop-page-back")[0].get<int>();
    const int title = geometry.at("desktop-workbench-title")[0].get<int>();
    if (language == "ar")
        EXPECT_GT(back, title) << "right to left: back at the right";
    else
        EXPECT_LT(back, title);
    EXPECT_GT(geometry.at("session-video-tab-view")[1].get<int>(), stageBox[1].get<int>());
    quit(app);
}

TEST_F(DesktopEndToEnd, TheSessionVideoPagePlaysPausesWithTheSpaceBarAndShowsItsSyncAndManageTabs)
{
    playVideoPageIn("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheSessionVideoPageRunsRightToLeftInArabic)
{
    playVideoPageIn("ar", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheSessionVideoPageKeepsItsModesInGerman)
{
    playVideoPageIn("de", display, program, QDir(dir.path()));
}

// The steps that open the first session's first lap from the lap table of the sessions page.
Json openFirstLapSteps()
{
    return Json::parse(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 60000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 60000},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 60000}
    ])");
}

Json joinedSteps(Json first, const Json &then)
{
    for (const auto &step : then)
        first.push_back(step);
    return first;
}

// What one run of the lap page showed: each report by name, its picture and the program's log.
struct LapAnalysisRun {
    std::map<QString, Json> reports;
    std::map<QString, QImage> shots;
    QString log;

    const Json &report(const QString &name) const
    {
        static const Json none = Json::object();
        const auto found = reports.find(name);
        return found == reports.end() ? none : found->second;
    }
    bool shows(const QString &report, const QString &name) const
    {
        const Json &names = this->report(report).value("objectNames", Json::array());
        return std::any_of(names.begin(), names.end(), [&](const Json &n) { return QString::fromStdString(n.get<std::string>()) == name; });
    }
    bool showsPrefix(const QString &report, const QString &prefix) const
    {
        const Json &names = this->report(report).value("objectNames", Json::array());
        return std::any_of(names.begin(), names.end(),
                           [&](const Json &n) { return QString::fromStdString(n.get<std::string>()).startsWith(prefix); });
    }
    QString text(const QString &report, const QString &name) const
    {
        const Json &texts = this->report(report).value("texts", Json::object());
        const auto found = texts.find(name.toStdString());
        return found == texts.end() ? QString() : QString::fromStdString(found->get<std::string>());
    }
    // The widget's place in the window's picture.
    QRect geometry(const QString &report, const QString &name) const
    {
        const Json &geometry = this->report(report).value("geometry", Json::object());
        const auto found = geometry.find(name.toStdString());
        if (found == geometry.end() || found->size() != 4)
            return {};
        return QRect((*found)[0].get<int>(), (*found)[1].get<int>(), (*found)[2].get<int>(), (*found)[3].get<int>());
    }
};

// Imports the logs into the support folder, runs the steps and gathers the named reports; the
// pictures of a failed run are kept beside the test's others.
void runLapAnalysis(const QString &support, const QString &automation, QProcessEnvironment environment, const QString &program,
                    const Json &steps, const QStringList &reports, LapAnalysisRun &run)
{
    writeSteps(automation, steps);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    run.log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        for (const QString &name : QDir(automation).entryList({"*.png"}))
            QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_lap_analysis_" + name));
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    for (const QString &name : reports) {
        run.reports[name] = parseJson(readText(QDir(automation).filePath(name + ".json")).toUtf8());
        run.shots[name] = QImage(QDir(automation).filePath(name + ".png"));
    }
    quit(app);
}

// Pixels of the area within a small distance of the colour.
int pixelsNear(const QImage &image, QRect area, QColor color)
{
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 36)
                ++count;
        }
    return count;
}

// Pixels of the area tinted red (time lost) or green (time gained) as the delta row fills them.
int tintedPixels(const QImage &image, QRect area, bool lost)
{
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (lost ? c.red() > c.green() + 30 && c.red() > c.blue() + 30 : c.green() > c.red() + 25 && c.green() > c.blue() + 15)
                ++count;
        }
    return count;
}

// The colours the workbench gives its drawn laps, in the order it hands them out.
const std::vector<QColor> &lapIdentityColours()
{
    static const std::vector<QColor> colours{QColor(0xA3, 0xE6, 0x35), QColor(0xF5, 0xB0, 0x41), QColor(0xB3, 0x88, 0xFF),
                                             QColor(0xF4, 0x72, 0xB6), QColor(0x60, 0xA5, 0xFA), QColor(0x2D, 0xD4, 0xBF)};
    return colours;
}

// The identity colours that cover at least that many pixels of the area (a short line, or a
// legend's swatch where the traces lie on top of each other).
int lapColoursIn(const QImage &image, QRect area, int pixels = 40)
{
    int found = 0;
    for (const QColor &colour : lapIdentityColours())
        found += pixelsNear(image, area, colour) >= pixels ? 1 : 0;
    return found;
}

// A lap of the kart sample opens on the page; a second lap is drawn from the lap list; the space
// bar plays it (the position moves on), a drag across the speed chart moves the cursor with it,
// Ctrl+wheel zooms in, and the speed chart shows both laps in their colours.
void playScrubAndZoomIn(const char *language, const QString &support, const QString &automation, const QProcessEnvironment &environment,
                        const QString &program)
{
    if (language)
        chooseLanguage(support, QString::fromLatin1(language));
    QString drawKey;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"aim/aim_mychron_kart_sskc_20hz.csv"})), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        // A timed lap of middling pace: neither the first lap nor the base the page picks.
        std::vector<SessionLapSummary> timed;
        for (const auto &lap : sessions.front().laps)
            if (lap.type == SessionLapType::timed && lap.number > 2)
                timed.push_back(lap);
        ASSERT_GE(timed.size(), 3u);
        std::sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.durationMs < b.durationMs; });
        const SessionLapSummary &middling = timed[timed.size() / 2];
        drawKey = QString::number(middling.number) + u'-' + QString::number(middling.startedAtMs);
        testing::runTask(samples.library().closeForQuit());
    }
    Json more = Json::parse(R"([
        {"report": "opened"},
        {"key": "Space", "to": "lap-analysis-chart-stack"},
        {"wait": 1500},
        {"key": "Space", "to": "lap-analysis-chart-stack"},
        {"report": "played"},
        {"drag": "lap-analysis-chart-speed", "from": [0.2, 0.5], "to": [0.7, 0.5]},
        {"report": "dragged"},
        {"wheel": "lap-analysis-chart-speed", "at": [0.5, 0.5], "delta": 480, "modifiers": "Ctrl"},
        {"waitVisible": "lap-analysis-zoom-reset"},
        {"report": "zoomed"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 30000},
        {"report": "backToSession"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "session-day-inspector-open-s*", "timeoutMs": 30000},
        {"report": "backToDay"}
    ])");
    more.insert(more.begin(), Json{{"click", ("lap-list-" + drawKey).toStdString()}});
    LapAnalysisRun run;
    runLapAnalysis(support, automation, environment, program, joinedSteps(openFirstLapSteps(), more),
                   {"opened", "played", "dragged", "zoomed", "backToSession", "backToDay"}, run);
    if (::testing::Test::HasFailure())
        return;
    const QString position = QStringLiteral("lap-analysis-position");
    const QString opened = run.text("opened", position);
    const QString played = run.text("played", position);
    const QString dragged = run.text("dragged", position);
    EXPECT_FALSE(opened.isEmpty());
    EXPECT_NE(played, opened) << "the space bar did not play";
    EXPECT_NE(dragged, played) << "the drag did not move the cursor";
    EXPECT_TRUE(run.log.contains("Space toggled playback"));
    EXPECT_TRUE(run.shows("zoomed", "lap-analysis-zoom-reset"));
    // The title bar's back arrow leaves the lap for its session, then the session for its day.
    EXPECT_TRUE(run.shows("backToSession", "desktop-session-lap-rows"));
    EXPECT_FALSE(run.shows("backToSession", "lap-analysis-page"));
    EXPECT_TRUE(run.showsPrefix("backToDay", "session-day-inspector-open-"));
    EXPECT_FALSE(run.shows("backToDay", "desktop-session-lap-rows"));
    const QImage &shot = run.shots["zoomed"];
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath(language ? QStringLiteral("desktop_lap_analysis_%1.png").arg(language)
                                                : QStringLiteral("desktop_lap_analysis.png")));
    const QRect speed = run.geometry("zoomed", "lap-analysis-chart-speed");
    ASSERT_FALSE(speed.isEmpty());
    EXPECT_GE(lapColoursIn(shot, speed), 2) << "the speed chart does not show both laps in their colours";
    if (language) {
        // Right to left: the inspector column is on the left of the charts.
        const QRect inspector = run.geometry("zoomed", "lap-analysis-inspector");
        ASSERT_FALSE(inspector.isEmpty());
        EXPECT_LT(inspector.center().x(), speed.center().x());
    }
}

TEST_F(DesktopEndToEnd, ALapPlaysOnTheSpaceBarScrubsByDragAndZoomsWithThreeLapsInTheirColours)
{
    playScrubAndZoomIn(nullptr, support, automation, programEnvironment(display, support, QString(), runtime), program);
}

TEST_F(DesktopEndToEnd, TheLapPageRunsRightToLeftInArabic)
{
    playScrubAndZoomIn("ar", support, automation, programEnvironment(display, support, QString(), runtime), program);
}

// Footage added from the session's page while a lap of it is open: the picker's answer waits
// until the test releases it, once the lap shows a second lap, a zoom and a stopped clock. The
// import then reaches the same lap page, which keeps them and shows the new footage.
TEST_F(DesktopEndToEnd, FootageImportedWhileALapIsOpenReachesThatLapPageWhichKeepsItsLapsZoomAndClock)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    QString drawKey;
    SessionRecordingSummary session;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"aim/aim_mychron_kart_sskc_20hz.csv"})), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        session = sessions.front();
        std::vector<SessionLapSummary> timed;
        for (const auto &lap : session.laps)
            if (lap.type == SessionLapType::timed && lap.number > 2)
                timed.push_back(lap);
        ASSERT_GE(timed.size(), 3u);
        std::sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.durationMs < b.durationMs; });
        const SessionLapSummary &middling = timed[timed.size() / 2];
        drawKey = QString::number(middling.number) + u'-' + QString::number(middling.startedAtMs);
        testing::runTask(samples.library().closeForQuit());
    }
    // One small clip from the session's start to its end, so that every lap has footage.
    const QString clip = dir.filePath("card/GX010001.MP4");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("card")));
    const qint64 seconds = std::max<qint64>(10, session.startedAt.secsTo(session.stoppedAt) + 5);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                               QStringLiteral("testsrc=size=160x120:rate=5:duration=%1").arg(seconds), "-pix_fmt", "yuv420p",
                               "-c:v", "mpeg4", "-metadata",
                               "creation_time=" + session.startedAt.toUTC().toString(Qt::ISODateWithMs), clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(120'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QString answer = dir.filePath("picked.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(clip.toUtf8());
    }
    const QString releases = dir.filePath("releases");
    ASSERT_TRUE(QDir().mkpath(releases));
    const QString release = QDir(releases).filePath("picked");

    Json steps = Json::parse(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 60000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 60000},
        {"click": "session-footage-add-video-files"},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 60000},
        {"click": "LAP"},
        {"drag": "lap-analysis-chart-speed", "from": [0.2, 0.5], "to": [0.6, 0.5]},
        {"wheel": "lap-analysis-chart-speed", "at": [0.5, 0.5], "delta": 480, "modifiers": "Ctrl"},
        {"waitVisible": "lap-analysis-zoom-reset"},
        {"waitVisible": "lap-video-no-footage", "timeoutMs": 60000},
        {"wait": 1000},
        {"report": "before"},
        {"waitVisible": "lap-video-slot-.*", "pattern": true, "timeoutMs": 90000},
        {"waitVisible": "lap-video-no-footage", "absent": true, "timeoutMs": 30000},
        {"wait": 2000},
        {"report": "after"}
    ])");
    steps[7]["click"] = ("lap-list-" + drawKey).toStdString();
    writeSteps(automation, steps);
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_VIDEO_FILES", answer);
    environment.insert("QUINTREL_AUTOMATION_VIDEO_FILES_RELEASE", release);
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const QString before = QDir(automation).filePath("before.json");
    const QString done = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(before) || QFile::exists(done) || app.state() == QProcess::NotRunning; }, 180'000))
        << app.readAll().toStdString();
    ASSERT_TRUE(QFile::exists(before)) << readText(done).toStdString();
    {
        QFile go(release);
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    }
    const bool ran = runsSteps(app, automation);
    for (const char *name : {"before", "after"}) {
        const QString kept = QDir::current().filePath(QStringLiteral("desktop_lap_footage_import_%1.png").arg(QString::fromLatin1(name)));
        QFile::remove(kept);
        QFile::copy(QDir(automation).filePath(QString::fromLatin1(name) + ".png"), kept);
    }
    if (!ran) {
        ADD_FAILURE() << readText(done).toStdString();
        stopAfterFailure(app);
        return;
    }
    LapAnalysisRun run;
    for (const char *name : {"before", "after"}) {
        run.reports[name] = parseJson(readText(QDir(automation).filePath(QString::fromLatin1(name) + ".json")).toUtf8());
        run.shots[name] = QImage(QDir(automation).filePath(QString::fromLatin1(name) + ".png"));
    }
    run.log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    quit(app);

    EXPECT_TRUE(run.log.contains("Imported picked video files.")) << run.log.toStdString();
    EXPECT_TRUE(run.shows("before", "lap-video-no-footage"));
    // The same lap, the zoom and the clock where they were, and the footage shown in the band.
    EXPECT_TRUE(run.shows("after", "lap-analysis-page"));
    EXPECT_TRUE(run.shows("after", "lap-analysis-zoom-reset"));
    const QString zoom = QStringLiteral("lap-analysis-zoom-reset");
    EXPECT_FALSE(run.text("before", zoom).isEmpty());
    EXPECT_EQ(run.text("after", zoom), run.text("before", zoom)) << "the zoom moved";
    EXPECT_FALSE(run.shows("after", "lap-video-no-footage"));
    // Both drawn laps, the opened and the added one, get a tile of the new footage.
    const Json &names = run.report("after").value("objectNames", Json::array());
    const auto tiles = std::count_if(names.begin(), names.end(),
        [](const Json &n) { return QString::fromStdString(n.get<std::string>()).startsWith("lap-video-slot-"); });
    EXPECT_GE(tiles, 2);
    // The added lap is still drawn: it has its own tile of the new footage.
    const QString addedTile = QStringLiteral("lap-video-slot-") + QString(drawKey).replace(u'-', u':');
    EXPECT_TRUE(run.shows("after", addedTile)) << addedTile.toStdString();
    const QString position = QStringLiteral("lap-analysis-position");
    EXPECT_FALSE(run.text("before", position).isEmpty());
    EXPECT_FALSE(run.text("before", position).startsWith(QChar(0x2066) + QStringLiteral("0:00.00"))) << "the drag did not move the clock";
    EXPECT_EQ(run.text("after", position), run.text("before", position));
    const QImage &shot = run.shots["before"];
    ASSERT_FALSE(shot.isNull());
    const QRect speed = run.geometry("before", "lap-analysis-chart-speed");
    ASSERT_FALSE(speed.isEmpty());
    EXPECT_GE(lapColoursIn(shot, speed), 2) << "the speed chart does not show both laps";
}

// A session of one timed lap, cut from the kart sample: the day has no optimal lap, and the
// add-lap dialog's row says so and why, without offering to work it out.
TEST_F(DesktopEndToEnd, TheAddLapDialogSaysWhyTodayHasNoOptimalLap)
{
    {
        QFile source(QString::fromUtf8(testing::samplesDir()) + "/logs/aim/aim_mychron_kart_sskc_20hz.csv");
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QStringList out;
        bool rows = false;
        for (const QString &line : QString::fromUtf8(source.readAll()).split(u'\n')) {
            const QString first = line.section(u',', 0, 0);
            bool isTime = false;
            const double seconds = first.toDouble(&isTime);
            if (first == "Beacon Markers")
                out.append("Beacon Markers,77.2,149.128,160");
            else if (first == "Segment Times")
                out.append("Segment Times,1:17.200,1:11.928,0:10.872");
            else if (!(rows && isTime && seconds > 160))
                out.append(line);
            rows = rows || (first == "Time" && line.contains("GPS Latitude"));
        }
        const QString path = dir.filePath("one_lap.csv");
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(out.join(u'\n').toUtf8());
        cut.close();
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({path})), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    const Json more = Json::parse(R"([
        {"wait": 5000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"waitFor": "add-lap-optimal-today", "enabled": false, "timeoutMs": 60000},
        {"report": "today"}
    ])");
    LapAnalysisRun run;
    runLapAnalysis(support, automation, programEnvironment(display, support, QString(), runtime), program,
                   joinedSteps(openFirstLapSteps(), more), {"today"}, run);
    if (::testing::Test::HasFailure())
        return;
    const QString subtitle = run.text("today", "add-lap-optimal-today-subtitle");
    const QStringList lines = subtitle.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << subtitle.toStdString();
    EXPECT_EQ(lines[0], "No optimal lap for today");
    EXPECT_TRUE(lines[1] == "Today has fewer than two complete laps." || lines[1] == "This track has no sector lines.") << subtitle.toStdString();
    EXPECT_FALSE(run.log.contains("Working out today's optimal lap on request."));
    for (const Json &clipped : run.report("today").value("clipped", Json::array()))
        EXPECT_FALSE(QString::fromStdString(clipped.value("objectName", std::string())).startsWith("add-lap-")) << clipped.dump();
    run.shots["today"].save(QDir::current().filePath("desktop_lap_analysis_today_unavailable.png"));
}

// A day of three sessions at one venue, made from the kart sample: a lap of one session is
// compared with today's optimal lap added through the dialog and drawn, the time-by-segment row is recut
// by corners and back by sectors, and the cursor is moved along the rotation row until the
// rotation dial opens on the map; the picture shows the delta row, the bars and the map's cars.
void compareWithTodaysOptimalLap(const char *language, const QString &support, const QString &automation, const QString &logs,
                                 const QProcessEnvironment &environment, const QString &program)
{
    if (language)
        chooseLanguage(support, QString::fromLatin1(language));
    {
        ASSERT_TRUE(QDir().mkpath(logs));
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
        ASSERT_EQ(day.size(), 3);
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day)), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 3);
        testing::runTask(samples.library().closeForQuit());
    }
    Json more = Json::parse(R"([
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"waitFor": "add-lap-optimal-this-session", "enabled": false, "timeoutMs": 60000},
        {"click": "add-lap-optimal-today"},
        {"waitVisible": "lap-list-optimal-today/*", "timeoutMs": 60000},
        {"click": "add-comparison-lap-close"},
        {"click": "lap-list-optimal-today/*"},
        {"wait": 300},
        {"click": "lap-analysis-segments-corners"},
        {"wait": 300},
        {"report": "corners"},
        {"click": "lap-analysis-segments-sectors"},
        {"wait": 300}
    ])");
    QStringList reports{"corners"};
    // The dial follows the cursor through a corner: a few places along the lap find one.
    QStringList places;
    for (int i = 1; i <= 9; ++i) {
        more.push_back(Json{{"click", "lap-analysis-rotation-bars"}, {"at", Json::array({i / 10.0, 0.6})}});
        const QString name = QStringLiteral("at-%1").arg(i);
        more.push_back(Json{{"report", name.toStdString()}});
        places.append(name);
    }
    reports += places;
    LapAnalysisRun run;
    runLapAnalysis(support, automation, environment, program, joinedSteps(openFirstLapSteps(), more), reports, run);
    if (::testing::Test::HasFailure())
        return;
    EXPECT_TRUE(run.log.contains("Optimal lap resolved.")) << "no optimal lap";
    EXPECT_TRUE(run.log.contains("Working out today's optimal lap on request."));
    EXPECT_TRUE(run.log.contains("\"origin\":\"optimalLapToday\"")) << "today's optimal lap was not added";
    EXPECT_TRUE(run.log.contains("Comparison-lap sources resolved."));
    // The embedded backend's community reads shares and profiles: friends' laps are offered.
    EXPECT_TRUE(run.log.contains("\"own_library\":true")) << "no comparison laps from the library";
    EXPECT_TRUE(run.log.contains("\"friends\":true")) << "friends' laps are not offered";
    EXPECT_TRUE(run.log.contains("\"by\":\"corners\"")) << "not recut by corners";
    EXPECT_TRUE(run.log.contains("\"by\":\"sectors\"")) << "not recut back by sectors";
    EXPECT_FALSE(run.log.contains("Some of today's sessions could not be read"));
    EXPECT_TRUE(run.shows("corners", "lap-analysis-segment-groups")) << "the corner cut shows no grouped bars";
    const auto withDial = std::find_if(places.begin(), places.end(), [&](const QString &name) { return run.shows(name, "desktop-lap-rotation-dial"); });
    ASSERT_NE(withDial, places.end()) << "the rotation dial never opened";
    const QString shown = *withDial;
    for (const char *expected : {"lap-analysis-page", "lap-analysis-delta-chart", "lap-analysis-segment-groups", "lap-analysis-rotation-bars",
                                 "lap-analysis-map", "lap-analysis-segment-toggle"})
        EXPECT_TRUE(run.shows(shown, expected)) << expected;
    EXPECT_TRUE(run.showsPrefix(shown, "lap-list-optimal-today/"));
    const QImage &shot = run.shots[shown];
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath(language ? QStringLiteral("desktop_lap_analysis_day_%1.png").arg(language)
                                                : QStringLiteral("desktop_lap_analysis_day.png")));
    // Two laps drawn (the lap and today's optimal lap): both in the charts, and the map's cars
    // (the subject's car and path drawn over the others where they meet). The segment bars stand
    // above the fold at any window height; the speed row may lie below it.
    const QRect segments = run.geometry(shown, "lap-analysis-chart-time-by-segment");
    EXPECT_GE(lapColoursIn(shot, segments, 12), 2) << "the charts do not show both laps";
    const QRect map = run.geometry(shown, "lap-analysis-map");
    ASSERT_FALSE(map.isEmpty());
    EXPECT_GE(lapColoursIn(shot, map), 1) << "the map shows no lap";
    EXPECT_TRUE(run.shows(shown, "lap-analysis-cursor-corner"));
    const QRect delta = run.geometry(shown, "lap-analysis-delta-chart");
    EXPECT_GT(tintedPixels(shot, delta, true), 200) << "the delta row fills no lost time";
    EXPECT_GT(tintedPixels(shot, delta, false), 200) << "the delta row fills no gained time";
    if (language) {
        const QRect inspector = run.geometry(shown, "lap-analysis-inspector");
        ASSERT_FALSE(inspector.isEmpty());
        EXPECT_LT(inspector.center().x(), delta.center().x());
    }
}

TEST_F(DesktopEndToEnd, ALapIsComparedWithTodaysOptimalLapOnTheDeltaBarsDialAndMap)
{
    compareWithTodaysOptimalLap(nullptr, support, automation, dir.filePath("day logs"), programEnvironment(display, support, QString(), runtime),
                                program);
}

TEST_F(DesktopEndToEnd, TheLapAnalysisRowsAndDialReadRightToLeftInArabic)
{
    compareWithTodaysOptimalLap("ar", support, automation, dir.filePath("day logs"), programEnvironment(display, support, QString(), runtime),
                                program);
}

// The library, a day, a session and a lap of a track day of three sessions, and the settings, at one window
// width in one language: every shown label and button holds its whole text. The reports and
// their pictures are kept beside the test's others.
void walkPagesAtWidth(const QString &language, int width, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    const QString tag = QStringLiteral("%1-%2").arg(language).arg(width);
    const QString support = dir.filePath("support-" + tag);
    const QString automation = dir.filePath("automation-" + tag);
    const QString runtime = dir.filePath("runtime-" + tag);
    const QString logs = dir.filePath("logs-" + tag);
    prepareLanguageRun(language, support, runtime, {automation, logs});
    if (::testing::Test::HasFatalFailure())
        return;
    {
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
        ASSERT_EQ(day.size(), 3);
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day)), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    // A narrow day lists its sessions; a wide one is a workspace whose inspector opens them.
    const char *openSession = width >= 1200 ? "session-day-inspector-open-session" : "session-day-list-disclosure-*";
    writeSteps(automation, Json::array({
        {{"resize", Json::array({width, width >= 1200 ? 860 : 700})}},
        {{"waitVisible", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"report", "library"}},
        {{"click", "session-day-inspector-open-s*"}},
        {{"waitVisible", "session-day-sessions-heading"}, {"timeoutMs", 30'000}},
        {{"report", "day"}},
        {{"click", openSession}},
        {{"waitVisible", "desktop-session-lap-rows"}, {"timeoutMs", 60'000}},
        {{"report", "session"}},
        {{"key", "Down"}, {"to", "desktop-session-lap-rows"}},
        {{"key", "Return"}, {"to", "desktop-session-lap-rows"}},
        {{"waitVisible", "lap-analysis-delta-chart"}, {"timeoutMs", 60'000}},
        {{"report", "lap"}},
        {{"click", "desktop-sidebar-settings"}},
        {{"waitVisible", "desktop-settings-language-row"}},
        {{"report", "settings"}},
    }));
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    for (const QString &name : QDir(automation).entryList({"*.png"}))
        QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_fit_" + tag + "_" + name));
    if (!ran) {
        ADD_FAILURE() << tag.toStdString() << ": " << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    for (const char *page : {"library", "day", "session", "lap", "settings"}) {
        const Json report = parseJson(readText(QDir(automation).filePath(QString(page) + ".json")).toUtf8());
        ASSERT_TRUE(report.contains("clipped")) << page;
        EXPECT_EQ(report.at("window").at("width").get<int>(), width) << page;
        for (const Json &clipped : report.at("clipped"))
            ADD_FAILURE() << tag.toStdString() << " " << page << ": " << clipped.dump();
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, EveryLabelOfTheLibraryDaySessionLapAndSettingsPagesFitsInGerman)
{
    for (const int width : {1280, 900})
        walkPagesAtWidth("de", width, display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, EveryLabelOfTheLibraryDaySessionLapAndSettingsPagesFitsInArabic)
{
    for (const int width : {1280, 900})
        walkPagesAtWidth("ar", width, display, program, QDir(dir.path()));
}

// Text half as large again (a font dpi of 144, which Qt would otherwise turn into a device pixel
// ratio): the add-media dialog, opened from a day's "Import Videos" and from a session's page,
// holds every text whole, the camera's long not-found advice too.
void openAddMediaAtTextScale(const QString &language, const testing::VirtualDisplay &display, const QString &program,
    const QDir &dir)
{
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    prepareLanguageRun(language, support, runtime, {automation});
    if (::testing::Test::HasFatalFailure())
        return;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_taupo_race2_lap6_can.csv"})).toStdString(), "");
        testing::runTask(samples.library().closeForQuit());
    }
    // No camera answers on this machine: the camera row ends on its not-found advice.
    const Json cameraAnswered = {{"waitFor", "desktop-add-media-gopro"}, {"property", "presence"}, {"equals", "absent"}};
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", 60'000}},
        {{"click", "session-day-import-videos"}, {"timeoutMs", 30'000}},
        cameraAnswered,
        {{"report", "day"}, {"window", "desktop-add-media-dialog"}},
        {{"click", "desktop-add-media-cancel"}},
        {{"waitVisible", "desktop-add-media-dialog"}, {"absent", true}},
        {{"click", "session-day-inspector-open-session"}},
        {{"click", "desktop-session-add-media"}, {"timeoutMs", 60'000}},
        cameraAnswered,
        {{"report", "session"}, {"window", "desktop-add-media-dialog"}},
        {{"click", "desktop-add-media-cancel"}},
    }));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QT_FONT_DPI", "144");
    environment.insert("QT_ENABLE_HIGHDPI_SCALING", "0");
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    for (const char *name : {"day", "session"})
        QFile::copy(QDir(automation).filePath(QString(name) + ".png"),
            QDir::current().filePath(QStringLiteral("desktop_add_media_large_text_%1_%2.png").arg(language, name)));
    if (!ran) {
        ADD_FAILURE() << language.toStdString() << ": " << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    for (const char *opened : {"day", "session"}) {
        SCOPED_TRACE(opened);
        const Json report = parseJson(readText(QDir(automation).filePath(QString(opened) + ".json")).toUtf8());
        ASSERT_TRUE(report.contains("clipped"));
        for (const Json &clipped : report.at("clipped"))
            ADD_FAILURE() << language.toStdString() << ": " << clipped.dump();
        // The camera row stands whole above the buttons, not cut off by the scrolling options.
        const Json &geometry = report.at("geometry");
        ASSERT_TRUE(geometry.contains("desktop-add-media-gopro"));
        ASSERT_TRUE(geometry.contains("desktop-add-media-cancel"));
        const Json &camera = geometry.at("desktop-add-media-gopro");
        EXPECT_LE(camera[1].get<int>() + camera[3].get<int>(), geometry.at("desktop-add-media-cancel")[1].get<int>());
        // The day reads whole folders or the camera: no picked files.
        EXPECT_EQ(geometry.contains("desktop-add-media-files"), std::string(opened) == "session");
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, TheAddMediaDialogHoldsEveryTextWholeAtLargeTextInEnglish)
{
    openAddMediaAtTextScale("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheAddMediaDialogHoldsEveryTextWholeAtLargeTextInGerman)
{
    openAddMediaAtTextScale("de", display, program, QDir(dir.path()));
}


// Drawn, not blank: a grid of samples meets more than the background and one colour. Two
// single pixels may both fall on the background of a full page.
bool drawnNotBlank(const QImage &shot)
{
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 40)
        for (int x = 0; x < shot.width(); x += 40)
            colours.insert(shot.pixel(x, y));
    return colours.size() > 3;
}

int storedSessionCount(const QString &support)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(QDir(support).filePath("sessions.db")).constData(), &db, SQLITE_OPEN_READONLY,
            nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sessions", -1, &query, nullptr) == SQLITE_OK
            && sqlite3_step(query) == SQLITE_ROW)
            count = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
}

// A narrow day of three sessions, one of which is opened and deleted: the day's page that
// takes the change shows every label whole, before and after, in one language.
void deleteFromTheNarrowDay(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString logs = dir.filePath("logs-" + language);
    prepareLanguageRun(language, support, runtime, {automation, logs});
    if (::testing::Test::HasFatalFailure())
        return;
    {
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
        ASSERT_EQ(day.size(), 3);
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day)), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    writeSteps(automation, Json::parse(R"([
        {"resize": [900, 700]},
        {"waitVisible": "session-day-inspector-open-s*", "timeoutMs": 60000},
        {"click": "session-day-inspector-open-s*"},
        {"waitVisible": "session-day-page", "timeoutMs": 30000},
        {"report": "dayBefore"},
        {"click": "session-day-list-disclosure-*"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 60000},
        {"click": "desktop-workspace-action-session-delete"},
        {"waitVisible": "desktop-session-delete-confirm", "timeoutMs": 30000},
        {"click": "desktop-session-delete-confirm"},
        {"waitVisible": "desktop-session-lap-rows", "absent": true, "timeoutMs": 30000},
        {"waitVisible": "session-day-page", "timeoutMs": 30000},
        {"report": "dayAfter"}
    ])"));
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    for (const QString &name : QDir(automation).entryList({"*.png"})) {
        const QString kept = QDir::current().filePath("desktop_narrow_day_" + language + "_" + name);
        QFile::remove(kept);
        QFile::copy(QDir(automation).filePath(name), kept);
    }
    if (!ran) {
        ADD_FAILURE() << language.toStdString() << ": " << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    EXPECT_EQ(storedSessionCount(support), 2);
    for (const char *page : {"dayBefore", "dayAfter"}) {
        const Json report = parseJson(readText(QDir(automation).filePath(QString(page) + ".json")).toUtf8());
        ASSERT_TRUE(report.contains("clipped")) << page;
        for (const Json &clipped : report.at("clipped"))
            ADD_FAILURE() << language.toStdString() << " " << page << ": " << clipped.dump();
    }
    quit(app);
}


TEST_F(DesktopEndToEnd, TheNarrowDayTakesADeletedSessionWithEveryLabelWholeInGermanAndArabic)
{
    for (const char *language : {"de", "ar"})
        deleteFromTheNarrowDay(QString::fromLatin1(language), display, program, QDir(dir.path()));
}

// A user imports a log through the sessions page, opens its day and the session, writes a note,
// and deletes the session: the library is empty again, in the page and in the database.
TEST_F(DesktopEndToEnd, ALogImportedThroughTheSessionsPageIsOpenedAnnotatedAndDeleted)
{
    const QString answer = dir.filePath("logs.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8(testing::samplesDir()).toUtf8() + "/logs/racechrono/rc_v3_tianma_lap9_obd_25hz.csv");
    }
    writeSteps(automation, Json::parse(R"([
        {"click": "sessions-import", "timeoutMs": 60000},
        {"click": "desktop-session-import-choose-files"},
        {"waitFor": "desktop-session-import-confirm", "enabled": true, "timeoutMs": 60000},
        {"click": "desktop-session-import-confirm"},
        {"click": "desktop-session-import-done", "timeoutMs": 60000},
        {"waitFor": "session-day-grid"},
        {"report": "library"},
        {"click": "session-day-inspector-open-s*"},
        {"waitFor": "session-day-workspace-stack"},
        {"report": "day"},
        {"click": "session-day-inspector-open-session"},
        {"click": "desktop-session-notes-edit"},
        {"type": "Soft tyres, wet line", "into": "desktop-session-notes-field"},
        {"click": "desktop-session-notes-save"},
        {"waitFor": "desktop-session-notes", "property": "text", "equals": "Soft tyres, wet line"},
        {"report": "session"},
        {"click": "session-video-tab-manage"},
        {"waitVisible": "session-video-manage-panel"},
        {"report": "manage"},
        {"click": "session-video-tab-view"},
        {"waitVisible": "desktop-session-review-scroll"},
        {"click": "desktop-workspace-action-session-delete"},
        {"click": "desktop-session-delete-confirm"},
        {"waitFor": "sessions-library-empty"},
        {"report": "deleted"}
    ])"));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_LOG_FILES", answer);

    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Session import, delete and note editing wired.")) << log.toStdString();

    EXPECT_TRUE(reportedNames(QDir(automation).filePath("library.json")).contains("session-day-inspector-open-side"));
    EXPECT_TRUE(reportedNames(QDir(automation).filePath("day.json")).contains("session-workspace-grid"));
    const QStringList detail = reportedNames(QDir(automation).filePath("session.json"));
    for (const char *expected : {"session-detail-page", "session-lap-grid", "desktop-session-notes", "desktop-session-mode"})
        EXPECT_TRUE(detail.contains(QLatin1String(expected))) << expected;
    // The manage mode keeps the session's page: its video section alone, the manage inspector beside.
    const QStringList manage = reportedNames(QDir(automation).filePath("manage.json"));
    for (const char *expected : {"session-detail-page", "desktop-session-mode-pane", "session-video-manage-panel",
             "desktop-session-video-inspector"})
        EXPECT_TRUE(manage.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(manage.contains("session-lap-grid"));
    // The detail page as the user saw it: drawn, not blank, the note beside the lap table.
    const QImage shot(QDir(automation).filePath("session.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(drawnNotBlank(shot)) << "a blank window";
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        for (const char *name : {"library", "day", "session"})
            QFile::copy(QDir(automation).filePath(QStringLiteral("%1.png").arg(name)),
                QString::fromLocal8Bit(keep) + QStringLiteral("-%1.png").arg(name));
    EXPECT_FALSE(reportedNames(QDir(automation).filePath("deleted.json")).contains("session-day-grid"));
    quit(app);
    EXPECT_EQ(storedSessionCount(support), 0)
        << readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).toStdString();
}

// The left edge of a reported widget, or -1 when it was not shown.
int reportedLeft(const QString &reportPath, const char *name)
{
    const Json geometry = parseJson(readText(reportPath).toUtf8()).at("geometry");
    return geometry.contains(name) ? geometry.at(name)[0].get<int>() : -1;
}

// In Arabic the sessions page and the day strip run right to left: the inspector stands left of
// the table, and on the strip the previous button is at the right end.
TEST_F(DesktopEndToEnd, TheSessionsPageAndTheDayTimelineRunRightToLeftInArabic)
{
    {
        testing::SampleLogLibrary samples(support);
        // Two sessions of one day, so the session page shows the day's strip.
        const QString failed = testing::runTask(samples.import(
            {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "racechrono/rc_v3_tianma_lap9_obd_25hz.csv"}, true));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        testing::runTask(samples.library().closeForQuit());
    }
    chooseLanguage(support, QStringLiteral("ar"));
    writeSteps(automation, Json::parse(R"([
        {"waitFor": "session-day-grid", "timeoutMs": 60000},
        {"report": "library-ar"},
        {"click": "session-day-inspector-open-s*"},
        {"click": "session-day-inspector-open-session"},
        {"waitFor": "session-day-timeline"},
        {"report": "session-ar"}
    ])"));
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);

    const QString library = QDir(automation).filePath("library-ar.json");
    const int table = reportedLeft(library, "session-day-grid");
    const int inspector = reportedLeft(library, "session-day-inspector-open-side");
    ASSERT_GE(table, 0);
    ASSERT_GE(inspector, 0);
    EXPECT_LT(inspector, table);
    const QString session = QDir(automation).filePath("session-ar.json");
    const int previous = reportedLeft(session, "session-day-timeline-previous");
    const int next = reportedLeft(session, "session-day-timeline-next");
    ASSERT_GE(next, 0);
    EXPECT_GT(previous, next);
    EXPECT_GE(reportedLeft(session, "session-day-picker"), 0);
    const QImage shot(QDir(automation).filePath("session-ar.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(drawnNotBlank(shot)) << "a blank window";
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        for (const char *name : {"library-ar", "session-ar"})
            QFile::copy(QDir(automation).filePath(QStringLiteral("%1.png").arg(name)),
                QString::fromLocal8Bit(keep) + QStringLiteral("-%1.png").arg(name));
    quit(app);
}

// A day of two imported sessions in a language: the workspace's table opens a session from a
// row's Open button, and the day's picture is kept for a look at its headers.
void openADayWorkspaceIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    for (const QString &folder : {support, runtime, automation})
        ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    prepareSupportFolder(support);
    {
        testing::SampleLogLibrary samples(support);
        const QString failed = testing::runTask(samples.import(
            {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "racechrono/rc_v3_tianma_lap9_obd_25hz.csv"}, true));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        testing::runTask(samples.library().closeForQuit());
    }
    chooseLanguage(support, language);
    writeSteps(automation, Json::parse(R"([
        {"waitFor": "session-day-grid", "timeoutMs": 60000},
        {"report": "library"},
        {"click": "session-day-inspector-open-s*"},
        {"waitFor": "session-workspace-grid"},
        {"waitVisible": "session-workspace-sort-weather"},
        {"report": "day"},
        {"click": "session-workspace-disclosure-*"},
        {"waitFor": "session-day-timeline"},
        {"waitVisible": "session-day-timeline-position"},
        {"waitVisible": "lap-\\d+-\\d+", "pattern": true},
        {"click": "lap-1-*"},
        {"waitFor": "lap-1-*", "property": "selected", "equals": "true"},
        {"report": "session"}
    ])"));
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QString day = QDir(automation).filePath("day.json");
    // The headers stand apart in their reading order.
    const int laps = reportedLeft(day, "session-workspace-sort-laps");
    const int weather = reportedLeft(day, "session-workspace-sort-weather");
    ASSERT_GE(laps, 0);
    ASSERT_GE(weather, 0);
    if (language == "ar")
        EXPECT_GT(laps, weather);
    else
        EXPECT_LT(laps, weather);
    EXPECT_GE(reportedLeft(day, "session-day-import-videos"), 0);
    // The session's day strip says where it stands, and its laps are rows of their own.
    const QString session = QDir(automation).filePath("session.json");
    EXPECT_GE(reportedLeft(session, "session-day-timeline-position"), 0);
    const QImage shot(QDir(automation).filePath("day.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(drawnNotBlank(shot)) << "a blank window";
    shot.save(QDir::current().filePath("desktop_day_workspace_" + language + ".png"));
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
    {
        QFile::copy(QDir(automation).filePath("day.png"), QString::fromLocal8Bit(keep) + "-day-" + language + ".png");
        QFile::copy(QDir(automation).filePath("library.png"), QString::fromLocal8Bit(keep) + "-library-" + language + ".png");
        QFile::copy(QDir(automation).filePath("session.png"), QString::fromLocal8Bit(keep) + "-session-" + language + ".png");
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, TheDayWorkspaceOpensASessionFromItsRowInGerman)
{
    openADayWorkspaceIn("de", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheDayWorkspaceRunsRightToLeftInArabic)
{
    openADayWorkspaceIn("ar", display, program, QDir(dir.path()));
}

// Files of the support folder outside the backend's own folder and the logs.
QStringList libraryFiles(const QString &support)
{
    QStringList files;
    QDirIterator it(support, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(support).relativeFilePath(it.next());
        if (!path.startsWith("local_cloud/") && !path.startsWith("diagnostics/") && !path.startsWith("secrets/"))
            files.append(path);
    }
    return files;
}

// The program signs its owner in by the proof in its own support folder; another process on the
// computer that starts a link on that backend and redeems it hears only "pending", and cannot
// approve its own code.
TEST_F(DesktopEndToEnd, AnotherProcessThatStartsAndRedeemsALinkGetsNoToken)
{
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    EXPECT_EQ(modeOf(QDir(support).filePath("local_cloud/owner.secret")), 0600);
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    quint16 port = 0;
    for (const QString &line : readText(logPath).split('\n', Qt::SkipEmptyParts)) {
        const auto record = tryParseJson(line.toUtf8());
        if (record && jsonString(*record, "message") == QStringLiteral("Local backend started."))
            port = quint16(QUrl(jsonString(record->value("fields", Json::object()), "origin").value_or(QString())).port());
    }
    ASSERT_GT(port, 0) << "the backend's address is not in the log";

    auto call = [port](const QByteArray &name, const Json &data) {
        quintrel::testing::LoopbackHttpTestClient client(port);
        const QByteArray body = toJsonBytes(Json {{"data", data}});
        client.send("POST /" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return client.next().value_or(quintrel::testing::LoopbackHttpTestResponse {});
    };
    const auto started = call("startDesktopLink", Json {{"appId", "quintrel-desktop-local"}, {"needsSdkAppCheck", true}});
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const Json link = parseJson(started.body).at("result");
    for (int poll = 0; poll < 3; ++poll) {
        const auto polled = call("redeemDesktopLink", Json {{"userCode", link.at("userCode")}, {"secret", link.at("secret")}});
        ASSERT_EQ(polled.status, 200);
        const Json answer = parseJson(polled.body).at("result");
        EXPECT_EQ(answer, Json({{"status", "pending"}}));
        EXPECT_FALSE(answer.contains("token"));
    }
    EXPECT_EQ(call("approveDesktopLink", Json {{"userCode", link.at("userCode")}}).status, 401);
    const QString log = readText(logPath);
    EXPECT_FALSE(log.contains(QString::fromStdString(link.at("userCode").get<std::string>())));
    EXPECT_FALSE(log.contains(QString::fromStdString(link.at("secret").get<std::string>())));
    quit(app);
}

// "Sign out" leaves the owner on the sign-in page, with a code that nothing approves by itself,
// until "Sign in on this computer" is pressed there.
TEST_F(DesktopEndToEnd, SignedOutTheOwnerSignsInAgainOnlyFromTheSignInPage)
{
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        steps.write(R"([{"click":"desktop-sidebar-account"},{"trigger":"signOut"},{"waitVisible":"desktop-sign-in-owner"},)"
                    R"({"waitVisible":"desktop-sign-in-code"},{"report":"signed-out"},{"click":"desktop-sign-in-owner"},)"
                    R"({"waitVisible":"desktop-sidebar-account"},{"report":"signed-in-again"}])");
    }
    QProcess app;
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)))
        << app.readAll().toStdString();
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath); }, 120'000)) << app.readAll().toStdString();
    const Json done = parseJson(readText(donePath).toUtf8());
    ASSERT_TRUE(done.at("failed").is_null()) << done.dump();
    auto shownNames = [&](const char *report) {
        const Json shown = parseJson(readText(QDir(automation).filePath(QString(report) + ".json")).toUtf8());
        QStringList names;
        for (const auto &name : shown.at("objectNames"))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };
    const QStringList signedOut = shownNames("signed-out");
    EXPECT_TRUE(signedOut.contains("desktop-sign-in-page"));
    EXPECT_FALSE(signedOut.contains("desktop-sidebar-account"));
    EXPECT_TRUE(shownNames("signed-in-again").contains("desktop-sidebar-account"));
    quit(app);
    EXPECT_FALSE(readText(QDir(support).filePath("preferences.json")).contains("\"desktop.auth.ownerSignedOut\": true"));
}

// Member B, written on A's embedded backend before A starts: a profile, a friend request, a grant
// and an uploaded session. A sets up a profile, accepts, and opens B's session read-only.
// Seeds bob as a member with the handle "bobby", a friendship with alice in the given status
// and bob's data share with alice.
void seedFriendWhoShares(CloudDocuments &documents, const QString &alice, const QString &bob, const char *displayName,
    const char *friendshipStatus)
{
    QStringList members {alice, bob};
    members.sort();
    const std::pair<QString, Json> seeds[] = {
        {"profiles/" + bob, Json {{"schemaVersion", 1}, {"uid", toStd(bob)}, {"displayName", displayName}, {"handle", "bobby"},
                                 {"handleDisplay", "Bobby"}, {"leaderboardOptIn", true}, {"activityFeedOptIn", true}}},
        {"handles/bobby", Json {{"uid", toStd(bob)}}},
        {"friendships/" + members[0] + "__" + members[1],
            Json {{"schemaVersion", 1}, {"members", {toStd(members[0]), toStd(members[1])}}, {"requestedBy", toStd(bob)},
                {"status", friendshipStatus}}},
        {"dataShares/" + bob + "__" + alice,
            Json {{"schemaVersion", 1}, {"ownerUid", toStd(bob)}, {"viewerUid", toStd(alice)}, {"active", true}}},
    };
    for (const auto &[path, data] : seeds)
        QCoro::waitFor(documents.set(DocumentRef::at(path), data));
}

TEST_F(DesktopEndToEnd, AFriendsRequestAndSharedSessionReachTheCommunityPage)
{
    const QString bob = "bob-e2e";
    {
        SystemClock clock;
        auto backend = LocalCloudBackend::start(QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        const QString alice = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
        CloudDocuments &documents = backend->backendDocuments();
        seedFriendWhoShares(documents, alice, bob, "Bob <b>B</b>", "pending");
        const SessionRecordingSummary session = sharedSessionOfThreeLaps(
            "e2e-shared", "Bob's car", "Friend Ring", QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc()));
        CloudSessionRecordingStore store(documents, backend->storage(), clock);
        QCoro::waitFor(store.saveSession(false, session, QDateTime::currentDateTimeUtc(), bob));
    }
    const QStringList before = libraryFiles(support);
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        steps.write(R"([{"click":"desktop-sidebar-community"},{"waitVisible":"community-profile-setup"},{"report":"community-setup"},)"
                    R"({"type":"Alice","into":"community-profile-display-name"},{"type":"alice_r","into":"community-profile-username"},)"
                    R"({"waitFor":"community-profile-save","enabled":true},{"click":"community-profile-save"},)"
                    R"({"waitVisible":"community-sections"},{"click":"community-index-people"},)"
                    R"({"waitVisible":"friend-request-bob-e2e"},{"report":"community-request"},)"
                    R"({"click":"community-accept-bob-e2e"},{"waitVisible":"friend-bob-e2e"},)"
                    R"({"click":"community-people-surface-shared"},{"waitVisible":"shared-friend-bob-e2e"},)"
                    R"({"click":"shared-friend-bob-e2e"},{"waitVisible":"shared-session-e2e-shared"},)"
                    R"({"click":"shared-session-e2e-shared"},{"waitVisible":"session-detail-page"},)"
                    R"({"report":"community-shared-session"}])");
    }
    QProcess app;
    const EndsProgramOnExit appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime))) << app.readAll().toStdString();
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath); }, 120'000)) << app.readAll().toStdString();
    const Json done = parseJson(readText(donePath).toUtf8());
    ASSERT_TRUE(done.at("failed").is_null()) << done.dump();

    auto shownNames = [&](const char *report) {
        const Json shown = parseJson(readText(QDir(automation).filePath(QString(report) + ".json")).toUtf8());
        QStringList names;
        for (const auto &name : shown.at("objectNames"))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };
    EXPECT_TRUE(shownNames("community-setup").contains("community-profile-sign-out"));
    EXPECT_TRUE(shownNames("community-request").contains("community-accept-bob-e2e"));
    const QStringList session = shownNames("community-shared-session");
    // The library's session page, read-only: its lap table and no export command.
    for (const char *expected : {"community-shared-session", "session-detail-page", "session-lap-table", "desktop-session-lap-rows"})
        EXPECT_TRUE(session.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(session.contains("desktop-session-data-export-action"));
    EXPECT_FALSE(session.contains("desktop-session-export-action"));
    for (const char *shot : {"community-setup", "community-request", "community-shared-session"}) {
        const QImage image(QDir(automation).filePath(QString(shot) + ".png"));
        ASSERT_FALSE(image.isNull()) << shot;
        EXPECT_NE(image.pixel(20, 20), image.pixel(image.width() / 2, image.height() / 2)) << shot;
    }
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        QFile::copy(QDir(automation).filePath("community-shared-session.png"), QString::fromLocal8Bit(keep));
    quit(app);

    // The friend's session was read in memory only: nothing of it reached the library's files.
    const QStringList after = libraryFiles(support);
    for (const QString &file : after) {
        EXPECT_FALSE(file.contains("e2e-shared")) << file.toStdString();
    }
    for (const QString &file : after) {
        if (!before.contains(file)) {
            EXPECT_FALSE(file.startsWith("sessions/")) << file.toStdString();
        }
    }
}


// The kart sample imported into the support folder, with one clip made over its whole span
// (`makeClip` writes it) linked as its "front" camera; `adjust` sets the segment's own setup.
void seedKartSessionWithFootage(const QString &support, const QString &clip,
    const std::function<void(const QString &, qint64)> &makeClip,
    const std::function<void(SessionVideoSegment &)> &adjust = {})
{
    testing::SampleLogLibrary samples(support);
    ASSERT_EQ(testing::runTask(samples.import({"aim/aim_mychron_kart_sskc_20hz.csv"})), QString());
    const auto sessions = testing::runTask(samples.library().loadSessions());
    ASSERT_EQ(sessions.size(), 1);
    const SessionRecordingSummary &session = sessions.front();
    const qint64 spanMs = session.startedAt.msecsTo(session.stoppedAt);
    ASSERT_GT(spanMs, 0);
    makeClip(clip, spanMs);
    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.groupId = "front";
    segment.sessionStartMs = 0;
    segment.sessionEndMs = spanMs;
    segment.durationMs = spanMs;
    if (adjust)
        adjust(segment);
    FileSessionVideoLinkStore links(support);
    testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
    testing::runTask(samples.library().closeForQuit());
}

// An imported session with ffmpeg-made footage linked over its whole span: the lap opens with
// today's optimal lap compared in the video band, plays with the space bar, the optimal lap
// becomes the heard one, its tile is dragged to the other's place, and both tiles show frames.
void playLapVideoBandIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString footage = dir.filePath("band footage " + language);
    prepareLanguageRun(language, support, runtime, {automation, footage});
    if (::testing::Test::HasFatalFailure())
        return;
    seedKartSessionWithFootage(support, QDir(footage).filePath("whole session.mp4"),
        [](const QString &path, qint64 spanMs) { testing::makeTestPatternClip(path, double(spanMs) / 1000.0); });
    if (::testing::Test::HasFatalFailure())
        return;
    writeSteps(automation, Json::parse(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 60000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 60000},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 60000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"waitFor": "add-lap-optimal-this-session", "enabled": false},
        {"click": "add-lap-optimal-today", "timeoutMs": 60000},
        {"waitVisible": "lap-video-sound", "where": {"property": "audible", "equals": "false"}, "timeoutMs": 90000},
        {"click": "add-comparison-lap-close"},
        {"waitVisible": "lap-video-frame", "timeoutMs": 30000},
        {"key": "Space", "to": "lap-analysis-delta-chart"},
        {"wait": 2000},
        {"key": "Space", "to": "lap-analysis-delta-chart"},
        {"click": "lap-video-sound", "where": {"property": "audible", "equals": "false"}},
        {"wait": 500},
        {"drag": "*", "where": {"property": "heard", "equals": "true"},
         "onto": "*", "ontoWhere": {"property": "heard", "equals": "false"}},
        {"waitPictures": "lap-video-frame", "count": 2, "timeoutMs": 30000},
        {"report": "lap-video-band"}
    ])"));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    QProcess app;
    const EndsProgramOnExit ends(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment)) << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        for (const QString &name : QDir(automation).entryList({"*.png"}))
            QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_lap_video_band_" + language + "_" + name));
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    const Json report = parseJson(readText(QDir(automation).filePath("lap-video-band.json")).toUtf8());
    const QStringList shown = reportedNames(QDir(automation).filePath("lap-video-band.json"));
    EXPECT_TRUE(shown.contains(QStringLiteral("lap-video-band")));
    EXPECT_TRUE(log.contains("Resolved lap-comparison footage.")) << "the band found no footage";
    EXPECT_TRUE(log.contains("Space toggled playback"));
    EXPECT_TRUE(log.contains("Lap analysis sound moved to another lap.")) << "the heard lap did not change";
    EXPECT_TRUE(log.contains("Lap analysis video tile moved.")) << "the drag moved no tile";
    const QImage shot(QDir(automation).filePath("lap-video-band.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_lap_video_band_" + language + ".png"));

    // Both tiles show the clip's picture: most of a grid over each tile's lower half is bright.
    const QSet<QString> parts {"lap-video-band", "lap-video-picture", "lap-video-label", "lap-video-speed",
        "lap-video-unaligned", "lap-video-lap-time", "lap-video-sound", "lap-video-frame", "lap-video-overlay",
        "lap-video-loading", "lap-video-load-error", "lap-video-no-footage", "lap-video-retry", "lap-video-held",
        "lap-video-no-lap-footage", "lap-video-add-footage", "lap-video-add-session-footage", "lap-video-hover-pause",
        "lap-video-paused-play", "lap-video-dimmed", "lap-video-beside-single"};
    QList<QRect> tiles;
    for (const auto &[key, box] : report.at("geometry").items()) {
        const QString name = QString::fromStdString(key);
        if (name.startsWith("lap-video-") && !name.startsWith("lap-video-slot-") && !parts.contains(name))
            tiles.append(QRect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()));
    }
    ASSERT_EQ(tiles.size(), 2) << report.at("geometry").dump();
    for (const QRect &tile : tiles) {
        int bright = 0;
        int samples = 0;
        for (int i = 1; i < 8; ++i) {
            for (int j = 1; j < 5; ++j) {
                const QColor seen = shot.pixelColor(tile.left() + tile.width() * i / 8, tile.center().y() + tile.height() * j / 10);
                bright += seen.red() + seen.green() + seen.blue() > 200 ? 1 : 0;
                ++samples;
            }
        }
        EXPECT_GT(bright, samples / 2) << bright << " of " << samples << " at " << tile.x() << "," << tile.y();
    }
    quit(app);
}

// Ten seconds of still bars copied over a whole session: a clip whose picture stands still.
void makeStillBarsClip(const QString &path, qint64 spanMs)
{
    const QString piece = path + ".bars.mp4";
    testing::makeTestPatternClip(piece, 10.0, {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=10",
                                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=10"});
    if (::testing::Test::HasFatalFailure())
        return;
    testing::runFfmpeg({"-hide_banner", "-loglevel", "error", "-y", "-stream_loop", QString::number(spanMs / 10'000 + 1),
        "-i", piece, "-t", QString::number(double(spanMs) / 1000.0), "-c", "copy", path});
    QFile::remove(piece);
}

// A friend's session on the embedded backend, as the friend's own sync leaves it: a log imported
// into a library of the friend's, its telemetry uploaded stream by stream and its summary saved.
SessionRecordingSummary uploadFriendsSession(const QString &friendLibrary, const QString &log, CloudSessionRecordingStore &store,
    const QString &friendUid)
{
    testing::SampleLogLibrary samples(friendLibrary);
    EXPECT_EQ(testing::runTask(samples.import({log})), QString());
    const auto sessions = testing::runTask(samples.library().loadSessions());
    testing::runTask(samples.library().closeForQuit());
    EXPECT_EQ(sessions.size(), 1);
    if (sessions.isEmpty())
        return {};
    SessionRecordingSummary session = sessions.front();
    FileSessionTelemetryPayloadStore payloads(friendLibrary);
    QList<SessionTelemetryStreamSummary> uploaded;
    for (const SessionTelemetryStreamSummary &stream : session.normalizedTelemetryStreams()) {
        const auto upload = testing::runTask(payloads.prepareTelemetryUpload(session, stream));
        EXPECT_TRUE(upload.has_value()) << stream.streamId.toStdString();
        if (upload)
            uploaded.append(testing::runTask(store.saveTelemetryStream(session.id, *upload, QDateTime::currentDateTimeUtc(), friendUid)));
    }
    session.telemetryStreams = uploaded;
    testing::runTask(store.saveSession(false, session, QDateTime::currentDateTimeUtc(), friendUid));
    return session;
}

// The box of a name inside a rectangle, among all the boxes a report gives for that name.
QRect boxWithin(const Json &report, const char *name, const QRect &within)
{
    for (const auto &box : report.at("geometries").value(name, Json::array())) {
        const QRect rect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>());
        if (within.contains(rect.center()))
            return rect;
    }
    return {};
}

// Pixels of an area that differ between two pictures of the same screen.
int changedPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            changed += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 90 ? 1 : 0;
        }
    }
    return changed;
}

// A day of two sessions, the one's still bars saved mirrored and the other's turned a quarter, and
// a friend who shares a session of the same track from the same backend. A lap of the one session
// is compared with a lap of the other and a lap of the friend's session, both added through the
// dialog. Each tile draws its own session's framing from the first picture it draws (overlays are
// off until then); the other session's tile plays that session's footage under that session's own
// overlay (the overlay's pixels go when overlays are switched off). The friend's lap is listed,
// without a tile. The title bar's back arrow
// then leads to the session page, and again to the day.
// In every language, no label of the workbench is cut.
void compareWithAnotherSessionAndAFriendIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString footage = dir.filePath("day footage " + language);
    const QString logs = dir.filePath("day logs " + language);
    prepareLanguageRun(language, support, runtime, {automation, footage, logs});
    if (::testing::Test::HasFatalFailure())
        return;
    // The first pictures are read without overlays over the bars.
    ASSERT_TRUE(JsonFilePreferencesStore(QDir(support).filePath("preferences.json")).setBool("desktop.lapAnalysis.videoOverlays", false));
    const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
    ASSERT_EQ(day.size(), 3);
    const QString bob = "bob-e2e";
    QString friendsSessionId;
    // Each own session's framing: mirrored, quarter turns.
    QHash<QString, std::pair<bool, int>> framings;
    {
        SystemClock clock;
        auto backend = LocalCloudBackend::start(QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        const QString alice = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
        CloudDocuments &documents = backend->backendDocuments();
        seedFriendWhoShares(documents, alice, bob, "Bob", "accepted");
        // The friend's objects, written as the friend.
        const auto friendsStorage = localCloudObjectStorage(
            std::shared_ptr<LocalCloudObjectStore>(&backend->objectStore(), [](LocalCloudObjectStore *) {}),
            [bob] { return CloudCaller::user(bob); });
        CloudSessionRecordingStore store(documents, *friendsStorage, clock);
        friendsSessionId = uploadFriendsSession(dir.filePath("bob's library " + language), day[2], store, bob).id;
        ASSERT_FALSE(friendsSessionId.isEmpty());
    }
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day.mid(0, 2))), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 2);
        FileSessionVideoLinkStore links(support);
        for (const SessionRecordingSummary &session : sessions) {
            const bool mirrored = framings.isEmpty();
            framings.insert(session.id, {mirrored, mirrored ? 0 : 1});
            const qint64 spanMs = session.startedAt.msecsTo(session.stoppedAt);
            ASSERT_GT(spanMs, 0);
            const QString path = QDir(footage).filePath(session.id + ".mp4");
            makeStillBarsClip(path, spanMs);
            if (::testing::Test::HasFatalFailure())
                return;
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = "front";
            segment.sessionStartMs = 0;
            segment.sessionEndMs = spanMs;
            segment.durationMs = spanMs;
            segment.mirrorImage = framings.value(session.id).first;
            segment.rotationQuarterTurns = framings.value(session.id).second;
            testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
        }
        testing::runTask(samples.library().closeForQuit());
    }
    writeSteps(automation, Json::parse(QStringLiteral(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 60000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 60000},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitPictures": "lap-video-frame", "count": 1, "timeoutMs": 60000},
        {"report": "first-picture"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 60000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"click": "add-lap-session-*", "timeoutMs": 60000},
        {"click": "add-lap-lap-*", "timeoutMs": 30000},
        {"click": "add-comparison-lap-close"},
        {"waitPictures": "lap-video-frame", "count": 2, "timeoutMs": 60000},
        {"report": "first-pictures"},
        {"waitVisible": "lap-video-sound", "where": {"property": "audible", "equals": "false"}, "timeoutMs": 60000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"click": "add-lap-friend-%1", "timeoutMs": 60000},
        {"click": "add-lap-session-%1-%2"},
        {"click": "add-lap-lap-%1/*", "timeoutMs": 30000},
        {"waitVisible": "lap-list-%1/*", "timeoutMs": 60000},
        {"click": "add-comparison-lap-close"},
        {"waitPictures": "lap-video-frame", "count": 2, "timeoutMs": 60000},
        {"click": "lap-analysis-show-overlays"},
        {"waitVisible": "lap-video-overlay"},
        {"wheel": "lap-analysis-delta-chart", "at": [0.5, 0.5], "delta": 480, "modifiers": "Ctrl"},
        {"waitVisible": "lap-analysis-zoom-reset"},
        {"wait": 3000},
        {"report": "with-overlays"},
        {"click": "lap-analysis-show-overlays"},
        {"waitVisible": "lap-video-overlay", "absent": true},
        {"wait": 1000},
        {"report": "without-overlays"},
        {"click": "lap-analysis-show-overlays"},
        {"resize": [1600, 1080]},
        {"waitVisible": "lap-video-overlay"},
        {"wait": 1000},
        {"report": "friends-row"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 30000},
        {"report": "back-to-session"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "session-day-inspector-open-s*", "timeoutMs": 30000},
        {"report": "back-to-day"}
    ])").arg(bob, friendsSessionId).toStdString()));
    QProcess app;
    const EndsProgramOnExit ends(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime))) << app.readAll().toStdString();
    const bool ran = runsSteps(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        for (const QString &name : QDir(automation).entryList({"*.png"}))
            QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_lap_compared_" + language + "_" + name));
        ADD_FAILURE() << stepsReport(app, automation) << "\n" << log.right(20000).toStdString();
        stopAfterFailure(app);
        return;
    }
    EXPECT_TRUE(log.contains("Loading the video setup of a compared session.")) << "the other session's setup was not loaded";
    EXPECT_TRUE(log.contains("\"origin\":\"friendSession\"")) << "the friend's lap was not added";
    const Json with = parseJson(readText(QDir(automation).filePath("with-overlays.json")).toUtf8());
    const Json without = parseJson(readText(QDir(automation).filePath("without-overlays.json")).toUtf8());
    const QStringList shown = reportedNames(QDir(automation).filePath("with-overlays.json"));
    // Both own laps play footage, each under an overlay; the friend's lap is listed, with no tile.
    EXPECT_EQ(shown.count(QStringLiteral("lap-video-frame")), 2);
    EXPECT_EQ(shown.count(QStringLiteral("lap-video-overlay")), 2);
    const QString friendsRow = QStringLiteral("lap-list-%1/%2/").arg(bob, friendsSessionId);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString &name) { return name.startsWith(friendsRow); }))
        << shown.join(' ').toStdString();
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [&](const QString &name) { return name.startsWith("lap-video-" + bob); }));
    const QImage withShot(QDir(automation).filePath("with-overlays.png"));
    const QImage withoutShot(QDir(automation).filePath("without-overlays.png"));
    ASSERT_FALSE(withShot.isNull());
    ASSERT_FALSE(withoutShot.isNull());
    withShot.save(QDir::current().filePath("desktop_lap_compared_" + language + ".png"));
    withoutShot.save(QDir::current().filePath("desktop_lap_compared_" + language + "_without_overlays.png"));
    // Zoomed, with the friend's lap on the list: no label cut, the zoom chip's neither.
    const Json friends = parseJson(readText(QDir(automation).filePath("friends-row.json")).toUtf8());
    for (const Json *report : {&with, &friends})
        for (const Json &clipped : report->at("clipped"))
            ADD_FAILURE() << language.toStdString() << ": " << clipped.dump();
    EXPECT_TRUE(shown.contains("lap-analysis-zoom-reset"));
    QImage(QDir(automation).filePath("friends-row.png")).save(QDir::current().filePath("desktop_lap_compared_" + language + "_friends_row.png"));
    // The friend's lap names the friend before its session's date (each isolated in its own direction).
    bool named = false;
    for (const auto &[key, text] : friends.at("texts").items()) {
        QString source = QString::fromStdString(text.get<std::string>());
        source.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
        named = named || (QString::fromStdString(key).startsWith("lap-analysis-source-" + bob + "/") && source.startsWith("Bob · "));
    }
    EXPECT_TRUE(named) << friends.at("texts").dump();
    // The tiles: this session's lap ("lap-video-<lap>-<start>") and the other session's ("lap-video-own/...").
    std::optional<QRect> ownTile;
    std::optional<QRect> otherTile;
    QString otherSessionId;
    const QRegularExpression thisSessionsTile(QStringLiteral("^lap-video-\\d+-\\d+$"));
    for (const auto &[key, box] : without.at("geometry").items()) {
        const QString name = QString::fromStdString(key);
        const QRect rect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>());
        if (name.startsWith("lap-video-own/")) {
            otherTile = rect;
            otherSessionId = name.section('/', 1, 1);
        } else if (thisSessionsTile.match(name).hasMatch()) {
            ownTile = rect;
        }
    }
    ASSERT_TRUE(ownTile && otherTile) << without.at("geometry").dump();
    ASSERT_TRUE(framings.contains(otherSessionId)) << otherSessionId.toStdString();
    const std::pair<bool, int> otherFraming = framings.value(otherSessionId);
    framings.remove(otherSessionId);
    ASSERT_EQ(framings.size(), 1);
    const std::pair<bool, int> ownFraming = framings.begin().value();
    const auto expectFraming = [&](const QImage &shot, const QRect &frame, const std::pair<bool, int> &framing, const char *whose,
                                   const char *when) {
        ASSERT_FALSE(frame.isEmpty()) << whose << " " << when;
        const double shape = framing.second % 2 ? 240.0 / 320.0 : 320.0 / 240.0;
        EXPECT_NEAR(double(frame.width()) / frame.height(), shape, 0.03) << whose << " " << when;
        SCOPED_TRACE(std::string(whose) + " " + when);
        expectColourBars(shot, Json {{"frame", {frame.x(), frame.y(), frame.width(), frame.height()}}}, "frame", framing.first,
            framing.second);
    };
    // From the first pictures they drew: this session's tile alone, then with the other session's
    // (its lap added and the dialog closed before its footage is ready).
    const Json firstPicture = parseJson(readText(QDir(automation).filePath("first-picture.json")).toUtf8());
    const Json firstPictures = parseJson(readText(QDir(automation).filePath("first-pictures.json")).toUtf8());
    const QImage firstPictureShot(QDir(automation).filePath("first-picture.png"));
    const QImage firstPicturesShot(QDir(automation).filePath("first-pictures.png"));
    firstPicturesShot.save(QDir::current().filePath("desktop_lap_compared_" + language + "_first_pictures.png"));
    const QList<QRect> firstFrames = [&] {
        QList<QRect> frames;
        for (const auto &box : firstPictures.at("geometries").value("lap-video-frame", Json::array()))
            frames.append(QRect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()));
        std::sort(frames.begin(), frames.end(), [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
        return frames;
    }();
    ASSERT_EQ(firstFrames.size(), 2) << firstPictures.at("geometries").dump();
    const QRect onlyFrame = boxWithin(firstPicture, "lap-video-frame", QRect(0, 0, 1 << 20, 1 << 20));
    expectFraming(firstPictureShot, onlyFrame, ownFraming, "this session's", "first picture");
    // Left to right as the band lays them out: this session's lap first (right to left in Arabic).
    const bool rightToLeft = language == "ar";
    expectFraming(firstPicturesShot, rightToLeft ? firstFrames[1] : firstFrames[0], ownFraming, "this session's", "first pictures");
    expectFraming(firstPicturesShot, rightToLeft ? firstFrames[0] : firstFrames[1], otherFraming, "the other session's", "first pictures");
    for (const auto &[tile, framing, whose] : {std::tuple {*otherTile, otherFraming, "the other session's"},
             std::tuple {*ownTile, ownFraming, "this session's"}}) {
        const QRect frame = boxWithin(without, "lap-video-frame", tile);
        expectFraming(withoutShot, frame, framing, whose, "later");
        // Its own overlay drawn over it: what changes when overlays are switched off.
        const int overlay = changedPixels(withShot, withoutShot, frame);
        EXPECT_GT(overlay, frame.width() * frame.height() / 100) << whose << " tile shows no overlay: " << overlay << " pixels changed";
    }
    // The title bar's back arrow: the session page, then the day.
    EXPECT_TRUE(reportedNames(QDir(automation).filePath("back-to-session.json")).contains("desktop-session-lap-rows"));
    EXPECT_FALSE(reportedNames(QDir(automation).filePath("back-to-session.json")).contains("lap-analysis-page"));
    const QStringList dayNames = reportedNames(QDir(automation).filePath("back-to-day.json"));
    EXPECT_TRUE(std::any_of(dayNames.begin(), dayNames.end(), [](const QString &name) { return name.startsWith("session-day-inspector-open-"); }));
    EXPECT_FALSE(dayNames.contains("desktop-session-lap-rows"));
    quit(app);
}

TEST_F(DesktopEndToEnd, ALapIsComparedWithAnotherOwnSessionsFilmedLapAndAFriendsLapThenTheBackArrowLeadsToTheSessionAndTheDay)
{
    compareWithAnotherSessionAndAFriendIn("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapComparedWithAFriendsLapReadsWholeInGerman)
{
    compareWithAnotherSessionAndAFriendIn("de", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapComparedWithAFriendsLapRunsRightToLeftInArabic)
{
    compareWithAnotherSessionAndAFriendIn("ar", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapVideoBandPlaysTheComparedLapsSideBySide)
{
    playLapVideoBandIn("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapVideoBandRunsRightToLeftInArabic)
{
    playLapVideoBandIn("ar", display, program, QDir(dir.path()));
}

// One raw HTTP/1.1 request to a loopback port, and its answer.
quintrel::testing::LoopbackHttpTestResponse loopbackRequest(quint16 port, const QByteArray &method, const QByteArray &target,
    const QByteArray &contentType, const QByteArray &body, const QByteArray &bearer = {})
{
    quintrel::testing::LoopbackHttpTestClient client(port);
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!bearer.isEmpty())
        head += "Authorization: Bearer " + bearer + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    client.send(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return client.next().value_or(quintrel::testing::LoopbackHttpTestResponse {});
}

// Three installs on one computer and one embedded backend: A runs it; B and C copy the
// configuration it writes for members, show their codes, and A approves each in Settings. Each
// signs in as a member of its own. A and B become friends by username and A shares with B, who
// opens A's session read-only and a lap of it; C, no friend, finds nothing shared, and its own
// token, used in raw requests, reads nothing of A's.
TEST_F(DesktopEndToEnd, TwoOtherInstallsJoinTheOwnersBackendAndOnlyTheFriendReadsWhatTheOwnerShares)
{
    QString owner;
    {
        SystemClock clock;
        auto backend = LocalCloudBackend::start(QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        owner = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
        QCoro::waitFor(backend->backendDocuments().set(
            DocumentRef::at("users/" + owner + "/settings/app"), Json {{"schemaVersion", 1}, {"note", "the owner's"}}));
        const SessionRecordingSummary session = sharedSessionOfThreeLaps(
            "e2e-owners", "A's car", "Owner Ring", QDateTime(QDate(2026, 5, 3), QTime(10, 0), QTimeZone::utc()));
        CloudSessionRecordingStore store(backend->backendDocuments(), backend->storage(), clock);
        QCoro::waitFor(store.saveSession(false, session, QDateTime::currentDateTimeUtc(), owner));
    }
    ASSERT_TRUE(QDir().mkpath(automation));
    writeSteps(automation, Json::parse(R"([
        {"click": "desktop-sidebar-settings"},
        {"waitVisible": "desktop-link-approval-code"},
        {"typeFile": "b-code.txt", "into": "desktop-link-approval-code", "timeoutMs": 120000},
        {"click": "desktop-link-approval-approve"},
        {"waitVisible": "desktop-link-approval-status"},
        {"report": "approved-b"},
        {"key": "Ctrl+A", "to": "desktop-link-approval-code"},
        {"typeFile": "c-code.txt", "into": "desktop-link-approval-code", "timeoutMs": 120000},
        {"click": "desktop-link-approval-approve"},
        {"wait": 500},
        {"report": "approved-c"},
        {"click": "desktop-sidebar-community"}, {"waitVisible": "community-profile-setup"},
        {"type": "Alice", "into": "community-profile-display-name"}, {"type": "alice_a", "into": "community-profile-username"},
        {"waitFor": "community-profile-save", "enabled": true}, {"click": "community-profile-save"},
        {"waitVisible": "community-sections"}, {"click": "community-index-people"},
        {"click": "community-add-friend", "posted": true},
        {"typeFile": "b-handle.txt", "into": "community-add-friend-field", "timeoutMs": 120000},
        {"key": "Return", "to": "community-add-friend-field"},
        {"waitVisible": "friend-[A-Za-z0-9]+", "pattern": true, "timeoutMs": 120000},
        {"click": "friend-[A-Za-z0-9]+", "pattern": true},
        {"waitFor": "community-share-data", "enabled": true},
        {"waitFor": "community-share-data", "property": "checked", "equals": true, "timeoutMs": 60000},
        {"report": "shared"}
    ])"));
    QProcess a;
    const EndsProgramOnExit aEnds(a);
    ASSERT_TRUE(startUntilShellShown(a, program, programEnvironment(display, support, automation, runtime))) << a.readAll().toStdString();

    // What another install copies to name this backend.
    const QString memberConfigPath = QDir(support).filePath(QStringLiteral("local_cloud/") + LocalCloudBackend::kMemberConfigFileName);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(memberConfigPath); }, 10'000));
    const Json memberConfig = parseJson(readText(memberConfigPath).toUtf8());
    const quint16 port = quint16(QUrl(QString::fromStdString(memberConfig.at("documentsEndpoint").get<std::string>())).port());
    ASSERT_GT(port, 0);

    struct Member {
        QString name;
        QString support;
        QString automation;
        QProcess process;
    };
    std::vector<std::unique_ptr<Member>> members;
    for (const char *name : {"b", "c"}) {
        auto member = std::make_unique<Member>();
        member->name = QString::fromLatin1(name);
        member->support = dir.filePath("support-" + member->name);
        member->automation = dir.filePath("automation-" + member->name);
        prepareSupportFolder(member->support);
        ASSERT_TRUE(QDir().mkpath(member->automation));
        ASSERT_TRUE(QFile::copy(memberConfigPath, QDir(member->support).filePath("backend.json")));
        writeSteps(member->automation, Json::parse(R"([{"waitVisible": "desktop-sign-in-code", "timeoutMs": 60000}, {"report": "sign-in"}])"),
            "sign-in-steps.json");
        // B befriends the owner, and on its next start opens the shared session and a lap of it; C, no
        // friend, finds nothing shared.
        const QString profile = QStringLiteral(R"({"click": "desktop-sidebar-community"}, {"waitVisible": "community-profile-setup"},
            {"type": "%1", "into": "community-profile-display-name"}, {"type": "%2", "into": "community-profile-username"},
            {"waitFor": "community-profile-save", "enabled": true}, {"click": "community-profile-save"},
            {"waitVisible": "community-sections"}, {"report": "profile"}, {"click": "community-index-people"})")
                                    .arg(member->name == "b" ? "Bob" : "Carl", member->name == "b" ? "bob_b" : "carl_c");
        const QString rest = member->name == "b"
            ? QStringLiteral(R"({"waitVisible": "friend-request-[A-Za-z0-9]+", "pattern": true, "timeoutMs": 120000},
                {"click": "community-accept-[A-Za-z0-9]+", "pattern": true},
                {"waitVisible": "friend-[A-Za-z0-9]+", "pattern": true}, {"report": "friends"})")
            : QStringLiteral(R"({"click": "community-people-surface-shared"}, {"wait": 6000}, {"report": "shared"})");
        writeSteps(member->automation, Json::parse(("[" + profile + ", " + rest + "]").toStdString()));
        QProcessEnvironment environment = programEnvironment(display, member->support, member->automation, runtime);
        member->process.setProcessEnvironment(environment);
        member->process.setProcessChannelMode(QProcess::MergedChannels);
        member->process.start(program, {});
        ASSERT_TRUE(member->process.waitForStarted(10'000));
        members.push_back(std::move(member));
    }
    std::vector<std::unique_ptr<EndsProgramOnExit>> memberEnds;
    for (auto &member : members)
        memberEnds.push_back(std::make_unique<EndsProgramOnExit>(member->process));

    // Each shows a code and waits for the owner; the owner's Settings approve them one by one.
    for (auto &member : members) {
        const QString report = QDir(member->automation).filePath("sign-in.json");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(report); }, 90'000))
            << member->name.toStdString() << " showed no code; its steps: "
            << readText(QDir(member->automation).filePath("sign-in-steps-done.json")).toStdString() << "\n"
            << member->process.readAll().toStdString() << "\n"
            << readText(QDir(member->support).filePath("diagnostics/diagnostic_log.ndjson")).right(6000).toStdString();
        const Json shown = parseJson(readText(report).toUtf8());
        const QString code = QString::fromStdString(shown.at("texts").value("desktop-sign-in-code", std::string()));
        ASSERT_FALSE(code.isEmpty()) << shown.dump();
        EXPECT_TRUE(shown.at("texts").contains("desktop-sign-in-instructions"));
        EXPECT_FALSE(QFile::exists(QDir(member->automation).filePath("shell.json"))) << "signed in before the owner approved";
        writeFileAtomically(QDir(automation).filePath(member->name + "-code.txt"), code.toUtf8());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(member->automation).filePath("shell.json")); }, 90'000))
            << member->name.toStdString() << " was not signed in after the owner's approval; the owner's steps: "
            << readText(QDir(automation).filePath("steps-done.json")).toStdString() << "\n"
            << readText(QDir(member->support).filePath("diagnostics/diagnostic_log.ndjson")).right(6000).toStdString();
    }
    const QString doneAPath = QDir(automation).filePath("steps-done.json");

    // Each member is an account of its own, kept in its own support folder's secret file.
    std::map<QString, std::pair<QString, QString>> signedIn; // name: uid, refresh token
    for (auto &member : members) {
        const QString secret = QDir(member->support).filePath("secrets/hosted_identity");
        EXPECT_EQ(modeOf(secret), 0600);
        const Json kept = parseJson(readText(secret).toUtf8());
        signedIn[member->name] = {QString::fromStdString(kept.at("user").at("uid").get<std::string>()),
            QString::fromStdString(kept.at("refreshToken").get<std::string>())};
    }
    EXPECT_NE(signedIn["b"].first, signedIn["c"].first);
    EXPECT_NE(signedIn["b"].first, owner);
    EXPECT_NE(signedIn["c"].first, owner);

    // Once B has its username, the owner asks B by it; B accepts, and the owner shares with B.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(members[0]->automation).filePath("profile.json")); }, 90'000))
        << readText(QDir(members[0]->automation).filePath("steps-done.json")).toStdString();
    writeFileAtomically(QDir(automation).filePath("b-handle.txt"), "bob_b");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(automation).filePath("shared.json")); }, 180'000))
        << readText(doneAPath).toStdString();
    // B's page read who shares with it when People first showed, before the owner shared, and
    // does not ask again while it lives: B starts again, and its new page finds the owner.
    {
        Member &b = *members[0];
        const QString firstRun = QDir(b.automation).filePath("steps-done.json");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(firstRun); }, 120'000)) << b.process.readAll().toStdString();
        ASSERT_TRUE(parseJson(readText(firstRun).toUtf8()).at("failed").is_null()) << readText(firstRun).toStdString();
        quit(b.process);
        b.automation = dir.filePath("automation-b-again");
        ASSERT_TRUE(QDir().mkpath(b.automation));
        writeSteps(b.automation, Json::parse(QStringLiteral(R"([
            {"click": "desktop-sidebar-community"}, {"waitVisible": "community-sections"}, {"click": "community-index-people"},
            {"click": "community-people-surface-shared"},
            {"waitVisible": "shared-friend-%1", "timeoutMs": 60000}, {"click": "shared-friend-%1"},
            {"waitVisible": "shared-session-e2e-owners", "timeoutMs": 60000}, {"click": "shared-session-e2e-owners"},
            {"waitVisible": "session-detail-page"}, {"report": "session"},
            {"click": "desktop-session-lap-rows", "at": [0.5, 0.08]},
            {"waitVisible": "desktop-session-analyze-lap"}, {"click": "desktop-session-analyze-lap"},
            {"waitVisible": "lap-analysis-page"}, {"report": "lap"}
        ])").arg(owner).toStdString()));
        b.process.setProcessEnvironment(programEnvironment(display, b.support, b.automation, runtime));
        b.process.start(program, {});
        ASSERT_TRUE(b.process.waitForStarted(10'000));
    }
    for (auto &member : members) {
        const QString done = QDir(member->automation).filePath("steps-done.json");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(done); }, 240'000)) << member->name.toStdString();
        EXPECT_TRUE(parseJson(readText(done).toUtf8()).at("failed").is_null()) << member->name.toStdString() << ": " << readText(done).toStdString()
            << "\nowner: " << readText(doneAPath).toStdString() << "\n" << [&] {
                   QStringList lines;
                   for (const QString &line : readText(QDir(member->support).filePath("diagnostics/diagnostic_log.ndjson")).split('\n'))
                       if (line.contains("community") || line.contains("shar") || line.contains("error"))
                           lines << line.left(400);
                   return lines.join('\n').right(5000).toStdString();
               }();
    }
    EXPECT_TRUE(parseJson(readText(doneAPath).toUtf8()).at("failed").is_null()) << readText(doneAPath).toStdString();
    const auto namesIn = [](const QString &report) {
        QStringList names;
        for (const auto &name : tryParseJson(readText(report).toUtf8()).value_or(Json::object()).value("objectNames", Json::array()))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };
    // B reads the owner's session read-only, on the session page and in the lap workbench.
    const QStringList session = namesIn(QDir(members[0]->automation).filePath("session.json"));
    for (const char *expected : {"community-shared-session", "session-detail-page", "desktop-session-lap-rows"})
        EXPECT_TRUE(session.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(session.contains("desktop-session-export-action"));
    EXPECT_FALSE(session.contains("desktop-session-data-export-action"));
    EXPECT_TRUE(namesIn(QDir(members[0]->automation).filePath("lap.json")).contains("lap-analysis-page"));
    // C sees nothing of the owner's.
    const QStringList cShared = namesIn(QDir(members[1]->automation).filePath("shared.json"));
    EXPECT_FALSE(cShared.contains("shared-friend-" + owner)) << cShared.join(' ').toStdString();

    // C's own token, in raw requests: its own documents open, none of the owner's.
    const auto refreshed = loopbackRequest(port, "POST", "/v1/token?key=local", "application/x-www-form-urlencoded",
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(signedIn["c"].second));
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    const QByteArray cToken = QByteArray::fromStdString(parseJson(refreshed.body).at("id_token").get<std::string>());
    const QByteArray root = "/v1/projects/quintrel-local/databases/(default)/documents";
    EXPECT_EQ(loopbackRequest(port, "GET", root + "/users/" + owner.toUtf8() + "/settings/app", {}, {}, cToken).status, 403);
    const int ownRead = loopbackRequest(port, "GET", root + "/users/" + signedIn["c"].first.toUtf8() + "/settings/app", {}, {}, cToken).status;
    EXPECT_TRUE(ownRead == 200 || ownRead == 404) << ownRead;
    const QByteArray ownersSessions = toJsonBytes(Json {{"structuredQuery", {{"from", Json::array({Json {{"collectionId", "sessions"}}})}}}});
    EXPECT_EQ(loopbackRequest(port, "POST", root + "/users/" + owner.toUtf8() + ":runQuery", "application/json", ownersSessions, cToken).status, 403);
    const QByteArray write = toJsonBytes(Json {{"writes", Json::array({Json {{"update",
        {{"name", "projects/quintrel-local/databases/(default)/documents/users/" + owner.toStdString() + "/settings/app"},
            {"fields", {{"note", {{"stringValue", "C's"}}}}}}}}})}});
    EXPECT_EQ(loopbackRequest(port, "POST", root + ":commit", "application/json", write, cToken).status, 403);
    EXPECT_EQ(loopbackRequest(port, "GET", root + "/dataShares/" + owner.toUtf8() + "__" + signedIn["b"].first.toUtf8(), {}, {}, cToken).status, 403);
    EXPECT_EQ(loopbackRequest(port, "GET", "/v0/b/local/o/" + QUrl::toPercentEncoding("users/" + owner + "/sessions/s/gps.csv.gz") + "?alt=media",
                  {}, {}, cToken).status,
        403);
    // Without a token nothing opens; and a process that starts and redeems a link on its own gets none.
    EXPECT_EQ(loopbackRequest(port, "GET", root + "/users/" + owner.toUtf8() + "/settings/app", {}, {}).status, 401);
    const auto started = loopbackRequest(port, "POST", "/startDesktopLink", "application/json",
        toJsonBytes(Json {{"data", {{"appId", memberConfig.at("appId")}}}}));
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const Json link = parseJson(started.body).at("result");
    const auto polled = loopbackRequest(port, "POST", "/redeemDesktopLink", "application/json",
        toJsonBytes(Json {{"data", {{"userCode", link.at("userCode")}, {"secret", link.at("secret")}}}}));
    EXPECT_EQ(parseJson(polled.body).at("result"), Json({{"status", "pending"}}));

    for (auto &member : members)
        quit(member->process);
    quit(a);
}

} // namespace
} // namespace quintrel
