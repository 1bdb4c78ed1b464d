/*
 * Kills a process in the middle of its saves and checks that the SQLite file it leaves behind is
 * intact. The parent test starts its own executable again, with a gtest filter that selects the
 * saving test, and passes the database path in the environment; without that path the saving test
 * skips itself. The child prints an id after each completed save, and the parent gathers the ids
 * from the pipe, kills the child and reads the file through a raw connection. One file and one set
 * of reported ids serve all rounds, so later children also reopen what earlier kills left.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"

#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <cstdio>
#include <deque>
#include <set>

namespace quintrel {
namespace {

const char *kChildEnv = "QUINTREL_KILL_TEST_DATABASE";

// Reports a save once it completed, that is once its commit (shared or not) succeeded.
QCoro::Task<> saveAndReport(SqliteSessionRecordingRepository &repository, QString id, qint64 startMs)
{
    // The id is a by-value parameter because the coroutine may stay suspended after the caller's
    // temporary string is gone; the repository is held by reference and must outlive the task.
    co_await repository.saveSession(testing::sampleSession(id, startMs));
    std::printf("%s\n", id.toUtf8().constData());
    // Output to a pipe is buffered in full, so without the flush the id would stay in the child's
    // memory and die with it.
    std::fflush(stdout);
}

// Runs only inside the child process: saves sessions until it is killed, with several saves
// in flight so that they share commits.
TEST(SessionDatabaseKillChild, SavesUntilKilled)
{
    const QString path = qEnvironmentVariable(kChildEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs in the child process of the kill test";
    const QString prefix = qEnvironmentVariable("QUINTREL_KILL_TEST_PREFIX");
    SystemClock clock;
    QtTimerService timers;
    auto db = SessionDatabase::open(path, clock, timers);
    FileSessionRecordingRepository folders(QFileInfo(path).absolutePath());
    SqliteSessionRecordingRepository repository(*db, folders);
    std::deque<QCoro::Task<>> inFlight;
    for (int i = 0;; ++i) {
        inFlight.push_back(saveAndReport(repository, prefix + QString::number(i), 1'700'000'000'000 + i));
        // A task begins when it is created, so up to eight saves overlap; waiting for the oldest
        // leaves seven running while the next is added.
        if (inFlight.size() >= 8) {
            testing::runTask(std::move(inFlight.front()));
            inFlight.pop_front();
        }
    }
}

TEST(SessionDatabaseKillTest, KilledWritersLeaveACompleteDatabase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sessions.db");
    std::set<QString> reported;
    for (int round = 0; round < 24; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildEnv, path);
        // Round 3 gives ids such as r3-0, so ids never repeat between rounds, and the leading r
        // tells them from gtest's own output.
        env.insert("QUINTREL_KILL_TEST_PREFIX", QString("r%1-").arg(round));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SessionDatabaseKillChild.SavesUntilKilled", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(10'000));
        // Kill after a random number of completed saves, at whatever point the next one has reached.
        const int target = QRandomGenerator::global()->bounded(1, 40);
        int seen = 0;
        QByteArray pending;
        // The wait fails after ten seconds without output or when the child ends, and the
        // assertion below then shows the child's error output.
        while (seen < target && child.waitForReadyRead(10'000)) {
            pending += child.readAllStandardOutput();
            qsizetype newline;
            // A read can end inside a line: from "r0-0", a newline and "r0-", the first id is
            // taken and the rest waits for more bytes.
            while ((newline = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(newline).trimmed();
                pending.remove(0, newline + 1);
                if (line.startsWith('r')) {
                    reported.insert(QString::fromUtf8(line));
                    ++seen;
                }
            }
        }
        ASSERT_EQ(seen >= target, true) << "child stopped reporting: " << child.readAllStandardError().toStdString();
        child.kill(); // SIGKILL
        child.waitForFinished(10'000);
        // Ids printed between the last read and the kill count too, since their commits had
        // already succeeded.
        pending += child.readAllStandardOutput();
        for (const QByteArray &line : pending.split('\n')) {
            if (line.trimmed().startsWith('r'))
                reported.insert(QString::fromUtf8(line.trimmed()));
        }

        // The child must be gone by now; this first open after the kill lets SQLite recover the
        // write-ahead log.
        SqliteConnection raw(path);
        EXPECT_EQ(SqlRow(raw.select("PRAGMA integrity_check"), 0).text("integrity_check"), "ok") << round;
        const SqlResult sessions = raw.select(
            "SELECT s.local_key, (SELECT COUNT(*) FROM session_laps l WHERE l.local_key = s.local_key) AS laps, "
            "(SELECT COUNT(*) FROM telemetry_streams t WHERE t.local_key = s.local_key) AS streams FROM sessions s");
        std::set<QString> stored;
        for (int r = 0; r < sessions.rowCount(); ++r) {
            SqlRow row(sessions, r);
            stored.insert(row.text("local_key"));
            // Fewer laps or streams would mean that a save had been committed in parts.
            EXPECT_EQ(row.integer("laps"), 3) << row.text("local_key").toStdString();
            EXPECT_EQ(row.integer("streams"), 2) << row.text("local_key").toStdString();
        }
        // The check goes one way only: a kill between commit and print leaves a stored session
        // that was never reported.
        for (const QString &id : reported)
            EXPECT_TRUE(stored.count(id)) << "reported but missing: " << id.toStdString();
        EXPECT_EQ(raw.select("SELECT * FROM session_laps WHERE local_key NOT IN (SELECT local_key FROM sessions)").rowCount(), 0);
    }
    // Each round waits for at least one id under its own prefix, so 24 rounds give 24 distinct ids
    // or more.
    EXPECT_GE(reported.size(), 24u);
}

} // namespace
} // namespace quintrel
