// Starts the real host program under xvfb-run with a support folder of its own, signs in
// through the embedded backend's link approval, and quits through the exit protocol.
#include "apps/desktop/platform/single_instance_lock.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace quintrel {
namespace {

using quintrel::testing::waitUntil;

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A virtual display for the test's processes: xvfb-run keeps it while its command runs and
// the command tells us the display and its authority file.
class XvfbDisplay {
public:
    explicit XvfbDisplay(const QString &folder)
    {
        const QString found = QDir(folder).filePath("display.txt");
        m_server.setProgram("xvfb-run");
        m_server.setArguments({"-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "sh", "-c",
            "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$0.part\" && mv \"$0.part\" \"$0\" "
            "&& exec sleep 600",
            found});
        // Its own process group, so the server and the command end with it.
        m_server.setChildProcessModifier([] { ::setsid(); });
        m_server.start();
        if (!m_server.waitForStarted(10'000))
            return;
        waitUntil([&] { return QFile::exists(found) || m_server.state() == QProcess::NotRunning; }, 20'000);
        const QStringList lines = readText(found).split('\n', Qt::SkipEmptyParts);
        if (lines.size() == 2) {
            m_display = lines[0];
            m_authority = lines[1];
        }
    }
    ~XvfbDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            ::kill(-static_cast<pid_t>(m_server.processId()), SIGTERM);
            if (!m_server.waitForFinished(5000))
                ::kill(-static_cast<pid_t>(m_server.processId()), SIGKILL);
            m_server.waitForFinished(5000);
        }
    }

    bool isUp() const { return !m_display.isEmpty(); }
    void applyTo(QProcessEnvironment &environment) const
    {
        environment.insert("DISPLAY", m_display);
        environment.insert("XAUTHORITY", m_authority);
    }

private:
    QProcess m_server;
    QString m_display;
    QString m_authority;
};

TEST(DesktopEndToEnd, SignsInRefusesASecondInstanceAndQuitsCleanly)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("quintrel_desktop");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    XvfbDisplay display(dir.path());
    ASSERT_TRUE(display.isUp()) << "xvfb-run gave no display";

    const QString support = dir.filePath("support");
    const QString automation = dir.filePath("automation");
    const QString runtime = dir.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        // The one-time consent question would cover the screenshot.
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setString("desktopDiagnostics.errorReports", "declined"));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    display.applyTo(environment);
    environment.insert("QUINTREL_SUPPORT_DIR", support);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.remove("QT_QPA_PLATFORM");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10'000));
    const QString reportPath = QDir(automation).filePath("shell.json");
    const bool shown
        = waitUntil([&] { return QFile::exists(reportPath) || first.state() == QProcess::NotRunning; }, 60'000);
    ASSERT_TRUE(shown && QFile::exists(reportPath)) << first.readAll().toStdString();

    const Json report = parseJson(readText(reportPath).toUtf8());
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    for (const char *expected : {"desktop-shell", "desktop-sidebar", "desktop-toolbar", "desktop-status-bar",
             "desktop-sidebar-sessions", "desktop-sidebar-layouts", "desktop-sidebar-community",
             "desktop-sidebar-tasks", "desktop-sidebar-settings", "desktop-page-sessions"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
    const Json &window = report.at("window");
    EXPECT_EQ(window.at("title").get<std::string>(), "Quintrel");
    EXPECT_EQ(window.at("width").get<int>(), 1440);
    EXPECT_EQ(window.at("height").get<int>(), 900);
    EXPECT_EQ(window.at("minimumWidth").get<int>(), 900);
    EXPECT_EQ(window.at("minimumHeight").get<int>(), 600);
    const QImage shot(QDir(automation).filePath("shell.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1440, 900));
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(shot.width() / 2, shot.height() / 2)) << "a blank window";

    // A second start hands over to the first and ends at once.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    EXPECT_TRUE(waitUntil([&] { return readText(logPath).contains("Raised the window for a second start."); }, 10'000));

    // The system ending the session goes through the exit protocol without a question.
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(10'000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QString log = readText(logPath);
    EXPECT_TRUE(log.contains("Session store closed for quit."));
    EXPECT_TRUE(log.contains("Closed stores before exit."));

    const int lock = ::open(QFile::encodeName(QDir(support).filePath("single_instance.lock")).constData(), O_WRONLY);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock outlived the process";
    ::close(lock);

    // Closed cleanly: the library opens its database on first use; when it did, no write-ahead
    // log is left over and the file checks out.
    const QString database = QDir(support).filePath("sessions.db");
    if (QFile::exists(database)) {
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

} // namespace
} // namespace quintrel
