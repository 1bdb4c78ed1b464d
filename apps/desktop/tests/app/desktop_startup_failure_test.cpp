#include "apps/desktop/app/desktop_startup.h"
#include "apps/desktop/app/session_database_preflight.h"
#include "apps/desktop/app/startup_message_page.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/host/in_process_app_check_channel.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

class RecordingDesktopHost final : public DesktopHost {
public:
    QStringList arguments() const override { return {}; }
    void setContent(QWidget *content) override
    {
        delete m_content;
        m_content = content;
        if (content)
            content->setParent(&m_window);
    }
    QWidget &window() override { return m_window; }
    void setExitChannel(RuntimeChannel *channel) override { exitChannel = channel; }
    RuntimeChannel &runtimeChannel() override { return m_runtime; }
    InProcessAppCheckChannel &appCheckChannel() override { return m_appCheck; }
    void endProcess(int code) override { endedWith = code; }

    QWidget *content() const { return m_content; }
    QString text(const QString &name) const
    {
        const auto *label = m_content ? m_content->findChild<QLabel *>(name) : nullptr;
        return label ? label->text() : QString();
    }

    RuntimeChannel *exitChannel = nullptr;
    std::optional<int> endedWith;

private:
    QWidget m_window;
    QWidget *m_content = nullptr;
    LocalRuntimeChannel m_runtime {QString()};
    SystemClock m_clock;
    InProcessAppCheckChannel m_appCheck {m_clock};
};

bool logHas(const QString &message)
{
    for (const auto &entry : DiagnosticLog::instance().visibleEntriesSnapshot())
        if (entry.message == message)
            return true;
    return false;
}

// What a start-up in this process leaves behind, kept apart for each test so that none depends
// on another having run or not: the diagnostic log (a start-up initialises the one it finds,
// once) is the test's own, and the support folder the program points at is restored after it.
struct StartupTestProcessState {
    StartupTestProcessState() = default;
    ~StartupTestProcessState() { qunsetenv("QUINTREL_SUPPORT_DIR"); }
    StartupTestProcessState(const StartupTestProcessState &) = delete;
    StartupTestProcessState &operator=(const StartupTestProcessState &) = delete;

    void pointAt(const QString &support) { qputenv("QUINTREL_SUPPORT_DIR", support.toUtf8()); }

    SystemClock clock;
    DiagnosticLog log {clock};
    DiagnosticLog::ScopedInstance current {log};
};

// The one support folder a full start-up in this process may lock: the lock is the process's
// for good, so every start that gets past it uses this folder, emptied for each.
QString lockableSupportFolder()
{
    static QTemporaryDir folder;
    const QString support = QDir(folder.path()).filePath(QStringLiteral("support"));
    QDir(support).removeRecursively();
    QDir().mkpath(support);
    return support;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DesktopStartupFailures, ShowAWindowLogAndTouchNothingStored)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    StartupTestProcessState state;

    // A support folder that cannot be created.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    state.pointAt(dir.filePath("blocker/support"));
    {
        RecordingDesktopHost host;
        DesktopStartup startup(host);
        runTask(startup.run());
        ASSERT_NE(host.content(), nullptr);
        EXPECT_EQ(host.content()->objectName(), "desktop-startup-failed");
        EXPECT_TRUE(host.text("desktop-startup-failed-body").contains(dir.filePath("blocker/support")));
        EXPECT_EQ(host.exitChannel, nullptr);
        EXPECT_TRUE(logHas("The support folder cannot be used. Refusing to start."));
    }

    // A folder whose lock a live process holds: only the already-running screen.
    const QString held = dir.filePath("held");
    QDir().mkpath(held);
    const int other = ::open(QFile::encodeName(held + "/single_instance.lock").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    state.pointAt(held);
    {
        RecordingDesktopHost host;
        DesktopStartup startup(host);
        runTask(startup.run());
        ASSERT_NE(host.content(), nullptr);
        EXPECT_EQ(host.content()->objectName(), "desktop-already-running");
        EXPECT_EQ(host.text("desktop-already-running-title"), "Quintrel is already running");
        EXPECT_NE(host.exitChannel, nullptr) << "closing goes through the exit protocol";
        EXPECT_FALSE(QFile::exists(held + "/sessions.db"));
        EXPECT_FALSE(QFile::exists(held + "/local_cloud"));
        EXPECT_TRUE(logHas("Another Quintrel instance holds the data directory. Refusing to start."));
    }
    ::close(other);

    // A session database that does not open is left exactly as it was.
    const QString damaged = lockableSupportFolder();
    QFile database(damaged + "/sessions.db");
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.write(QByteArray(4096, 'x'));
    database.close();
    state.pointAt(damaged);
    {
        RecordingDesktopHost host;
        DesktopStartup startup(host);
        runTask(startup.run());
        ASSERT_NE(host.content(), nullptr);
        EXPECT_EQ(host.content()->objectName(), "desktop-startup-failed");
        EXPECT_TRUE(host.text("desktop-startup-failed-body").contains("session library"));
        EXPECT_TRUE(logHas("The session database does not open. Refusing to start."));
    }
    EXPECT_EQ(fileBytes(damaged + "/sessions.db"), QByteArray(4096, 'x'));
    EXPECT_FALSE(QFile::exists(damaged + "/sessions.db-wal"));
    EXPECT_FALSE(QFile::exists(damaged + "/local_cloud"));
}

// A backend that does not start leaves the program in local mode, which builds nothing that
// reads sessions through the playback source: agent access switched on in an earlier run
// starts no server, so no agent is answered.
TEST(DesktopStartupFailures, WithoutABackendNoAgentServerAnswers)
{
    StartupTestProcessState state;
    const QString support = lockableSupportFolder();
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(QDir(support).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("preferences.json", QByteArray(R"({"schemaVersion": 1, "values": {"desktopAgentAccess.enabled": true, "desktopAgentAccess.port": )")
            + QByteArray::number(port) + R"(, "desktopDiagnostics.errorReports": "declined"}})");
    write("backend.json", R"({"mode": "nowhere"})");
    state.pointAt(support);
    {
        RecordingDesktopHost host;
        DesktopStartup startup(host);
        runTask(startup.run());
        ASSERT_NE(host.content(), nullptr);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(logHas("Session import, delete and note editing wired."));
        QTcpSocket agent;
        agent.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_FALSE(agent.waitForConnected(2000)) << "an agent server answers without a backend";
        const auto built = startup.playbackPiecesForTesting();
        EXPECT_FALSE(built.sectorHistory);
        EXPECT_FALSE(built.videoExport);
        EXPECT_FALSE(built.dayTrackOutlines);
        EXPECT_FALSE(built.sessionDataExport);
        EXPECT_FALSE(built.agentAccess);
        startup.endContent();
    }
}

// The same start over the embedded backend builds what reads sessions through the playback source.
TEST(DesktopStartupFailures, WithABackendThePlaybackPiecesAreBuilt)
{
    StartupTestProcessState state;
    const QString support = lockableSupportFolder();
    QFile preferences(QDir(support).filePath("preferences.json"));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write(R"({"schemaVersion": 1, "values": {"desktopDiagnostics.errorReports": "declined"}})");
    preferences.close();
    state.pointAt(support);
    {
        RecordingDesktopHost host;
        DesktopStartup startup(host);
        runTask(startup.run());
        ASSERT_NE(host.content(), nullptr);
        const auto built = startup.playbackPiecesForTesting();
        EXPECT_TRUE(built.sectorHistory);
        EXPECT_TRUE(built.dayTrackOutlines);
        EXPECT_TRUE(built.sessionDataExport);
        EXPECT_TRUE(built.agentAccess);
        startup.endContent();
    }
}

TEST(SessionDatabasePreflight, OpensMissingAndRealDatabasesAndNamesWhatDoesNot)
{
    QTemporaryDir dir;
    EXPECT_EQ(sessionDatabaseOpenFailure(dir.filePath("missing.db")), std::nullopt);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.db")));

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath("real.db")).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(sessionDatabaseOpenFailure(dir.filePath("real.db")), std::nullopt);

    QDir().mkpath(dir.filePath("folder.db"));
    EXPECT_TRUE(sessionDatabaseOpenFailure(dir.filePath("folder.db")).has_value());
    QFile garbage(dir.filePath("garbage.db"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is not a database, only text that is long enough to fill a header of one hundred bytes ....");
    garbage.close();
    EXPECT_TRUE(sessionDatabaseOpenFailure(dir.filePath("garbage.db")).has_value());
}

// A run killed in the middle of a write (the first start's schema is made in one transaction
// before the log switches to write-ahead) leaves a journal to roll back. That is no damage: the
// check rolls it back as any writer would and the file opens with what it held before.
TEST(SessionDatabasePreflight, ALibraryWhoseWriteWasCutShortByAKillOpensAsItWasBefore)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("sessions.db"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        sqlite3 *cut = nullptr;
        sqlite3_open(path.constData(), &cut);
        sqlite3_exec(cut,
            "PRAGMA cache_size = 1; BEGIN; CREATE TABLE u(y); UPDATE t SET x = 2; "
            "INSERT INTO u SELECT randomblob(1000) FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM c WHERE i < 100) SELECT i FROM c)",
            nullptr, nullptr, nullptr);
        ::_exit(0); // killed: no commit, no rollback, no close
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(QFile::exists(dir.filePath("sessions.db-journal"))) << "the cut write left no journal";

    EXPECT_EQ(sessionDatabaseOpenFailure(dir.filePath("sessions.db")), std::nullopt);
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT x, (SELECT count(*) FROM sqlite_master WHERE name = 'u') FROM t", -1,
                  &read, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(read, 0), 1);
    EXPECT_EQ(sqlite3_column_int(read, 1), 0);
    sqlite3_finalize(read);
    sqlite3_close(db);
}

} // namespace
} // namespace quintrel
