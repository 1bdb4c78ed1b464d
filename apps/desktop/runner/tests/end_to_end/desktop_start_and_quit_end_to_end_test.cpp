// The program starts, refuses a second instance, runs another library beside it, says when the
// last run ended unexpectedly and quits through the exit protocol whenever it is asked to.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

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
        const ChildProgramGuard appEnds(app);
        app.setProcessEnvironment(programEnvironment(display, ownSupport, ownAutomation, ownRuntime));
        app.start(program, {});
        ASSERT_TRUE(app.waitForStarted(10'000));
        const QString log = ownSupport + "/diagnostics/diagnostic_log.ndjson";
        bool reached = false;
        switch (c.moment) {
        case Moment::signalHeard:
            reached = waitUntil([&] { return catchesTermination(app.processId()) || app.state() == QProcess::NotRunning; }, kStepBoundMs)
                && app.state() == QProcess::Running;
            break;
        case Moment::startUpLogged:
            reached = waitUntil([&] { return readText(log).contains("Diagnostic log forwarding resolved."); }, kStepBoundMs);
            break;
        case Moment::shellShown:
            reached = waitUntil([&] { return QFile::exists(ownAutomation + "/shell.json"); }, kStepBoundMs);
            break;
        }
        ASSERT_TRUE(reached);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
        // A loaded machine can take a while to close what the start-up opened.
        ASSERT_TRUE(app.waitForFinished(kStepBoundMs)) << "the program runs on after the quit\n"
                                                 << readText(log).right(4000).toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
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
    const ChildProgramGuard firstEnds(first, "the program run \"first\"");
    ASSERT_TRUE(startUntilShellShown(first, program, environment));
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
    EXPECT_TRUE(waitUntil([&] { return readText(startLogPath).contains("Quintrel desktop starting."); }, kStepBoundMs));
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
        EXPECT_TRUE(waitUntil([&] { return readText(startLogPath).contains(QLatin1String(line)); }, kStepBoundMs)) << line;
        const QStringList found = readText(startLogPath).split('\n').filter(QLatin1String(line));
        ASSERT_EQ(found.size(), 1) << line;
        EXPECT_TRUE(found[0].contains(QStringLiteral("\"sentry_configured\":false"))) << found[0].toStdString();
    }
    // The killed run's export folder went; this run holds one of its own.
    const auto exportFolders = [&] {
        return QDir(temporary).entryList({"quintrel-data-exports-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(waitUntil([&] { return exportFolders().size() == 1; }, kStepBoundMs)) << exportFolders().join(' ').toStdString();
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
    const ChildProgramGuard secondEnds(second, "the program run \"second\"");
    second.setProcessEnvironment(noDisplay);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(kStepBoundMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    EXPECT_TRUE(waitUntil([&] { return readText(logPath).contains("Raised the window for a second start."); }, kStepBoundMs));

    // A start with another support folder opens that library beside the first.
    const QString otherSupport = dir.filePath("other-support");
    const QString otherAutomation = dir.filePath("other-automation");
    prepareSupportFolder(otherSupport);
    QProcessEnvironment otherEnvironment = environment;
    otherEnvironment.insert("QUINTREL_SUPPORT_DIR", otherSupport);
    otherEnvironment.insert("QUINTREL_AUTOMATION_DIR", otherAutomation);
    QProcess beside;
    const ChildProgramGuard besideEnds(beside, "the program run \"beside\"");
    EXPECT_TRUE(startUntilShellShown(beside, program, otherEnvironment));
    // Its start sweeps only ended runs' folders: the first's live one stays.
    EXPECT_TRUE(QDir(temporary).exists(firstExports)) << firstExports.toStdString();
    beside.terminate(); // SIGTERM, and nothing once it has ended
    ASSERT_TRUE(beside.waitForFinished(kStepBoundMs));
    EXPECT_EQ(beside.exitCode(), 0);
    EXPECT_EQ(exportFolders(), QStringList {firstExports});

    // The system ending the session goes through the exit protocol without a question.
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(kStepBoundMs));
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
    const ChildProgramGuard killedEnds(killed, "the program run \"killed\"");
    ASSERT_TRUE(startUntilShellShown(killed, program, environment));
    EXPECT_TRUE(QFile::exists(marker));
    const qint64 killedPid = killed.processId();
    ASSERT_EQ(::kill(static_cast<pid_t>(killedPid), SIGKILL), 0);
    ASSERT_TRUE(killed.waitForFinished(kStepBoundMs));
    EXPECT_TRUE(QFile::exists(marker));

    QFile::remove(shellReport);
    QProcess after;
    const ChildProgramGuard afterEnds(after, "the program run \"after\"");
    ASSERT_TRUE(startUntilShellShown(after, program, environment));
    EXPECT_TRUE(waitUntil([&] { return logLines("The last run ended unexpectedly.").size() == 1; }, kStepBoundMs))
        << readText(logPath).right(4000).toStdString();
    const QString said = logLines("The last run ended unexpectedly.").value(0);
    EXPECT_TRUE(said.contains(QStringLiteral("\"pid\":%1").arg(killedPid))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\"startedAt\":\"20"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\"level\":\"warning\""))) << said.toStdString();
    quit(after);
    EXPECT_FALSE(QFile::exists(marker)) << "the quit left its marker";

    QFile::remove(shellReport);
    QProcess again;
    const ChildProgramGuard againEnds(again, "the program run \"again\"");
    ASSERT_TRUE(startUntilShellShown(again, program, environment));
    EXPECT_TRUE(waitUntil([&] { return logLines("Quintrel desktop starting.").size() == 3; }, kStepBoundMs));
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
    ChildProgramGuard ends(process);
    process.setProcessEnvironment(programEnvironment(display, support, automation, runtime));
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10'000));
    const QString startLogPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    ASSERT_TRUE(waitUntil([&] { return readText(startLogPath).contains("Quintrel desktop starting."); }, kStepBoundMs));
    const QStringList startLog = readText(startLogPath).split('\n');
    EXPECT_TRUE(startLog.filter(QStringLiteral("Firebase auth ready.")).isEmpty());
    const QStringList transport = startLog.filter(QStringLiteral("Desktop telemetry transport resolved."));
    ASSERT_EQ(transport.size(), 1);
    for (const char *field : {"\"transport\":\"sdk\"", "\"sdk_runs_tasks\":false", "\"firebase_ready\":false"})
        EXPECT_TRUE(transport[0].contains(QLatin1String(field))) << transport[0].toStdString();
    EXPECT_TRUE(startLog.filter(QStringLiteral("Display units wired.")).value(0).contains(QStringLiteral("\"source\":\"local\"")));
    quit(process);
}

} // namespace
} // namespace quintrel::end_to_end
