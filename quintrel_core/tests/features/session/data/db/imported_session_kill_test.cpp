/*
 * Kills a child process in the middle of importing sessions, then reopens its library in the
 * parent to check that saved sessions are whole and leftover folders are reclaimed. The test
 * binary starts itself with a filter that picks one child test, and environment variables tell the
 * child which database to use and where to stop. The child reports progress on standard output,
 * and the parent waits for it before killing. One parent test stops at fixed stages, the other at
 * random moments over repeated rounds on one library.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"
#include "quintrel_core/tests/features/session/session_sample_files.h"

#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/orphan_session_folder_reclaimer.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>

#include <cstdio>
#include <set>

namespace quintrel {
namespace {

// Its presence is what turns the child tests on; in an ordinary run they skip, as the first of
// them would otherwise never end.
const char *kImportKillEnv = "QUINTREL_IMPORT_KILL_TEST_DATABASE";
constexpr int kImportKillGpsRows = 400;

// Runs only inside the child process: imports sessions as the import sink does (sample files
// through the writers, then the row) until it is killed.
TEST(ImportedSessionKillChild, ImportsUntilKilled)
{
    const QString path = qEnvironmentVariable(kImportKillEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs in the child process of the kill test";
    // The parent gives each round its own prefix, so keys such as r0-0 and r1-0 don't collide in
    // the library that the rounds share.
    const QString prefix = qEnvironmentVariable("QUINTREL_IMPORT_KILL_TEST_PREFIX");
    SystemClock clock;
    QtTimerService timers;
    auto db = SessionDatabase::open(path, clock, timers);
    FileSessionRecordingRepository folders(QFileInfo(path).absolutePath());
    SqliteSessionRecordingRepository repository(*db, folders);
    for (int i = 0;; ++i) {
        const QString key = prefix + QString::number(i);
        const auto session = testing::withWrittenStreams(repository, testing::sampleSession(key, 1'700'000'000'000 + i),
                                                         key, kImportKillGpsRows);
        // The row is saved after the sample files are written, so a kill before this point leaves
        // a folder that no row owns, not a row without files.
        testing::runTask(repository.saveSession(session));
        // Printed only once the save has completed, so for the parent each printed key is a
        // promise that the session is stored.
        std::printf("%s\n", key.toUtf8().constData());
        // Output to a pipe is buffered; without the flush the parent would wait for keys it can't
        // see, and a kill would lose them.
        std::fflush(stdout);
    }
}

const char *kStopAtEnv = "QUINTREL_IMPORT_KILL_TEST_STOP_AT";

// Runs only inside the child process: saves two sessions as the import sink does, then writes a
// third and stops where it is told, printing "stopped", until it is killed.
TEST(ImportedSessionKillChild, StopsMidImportUntilKilled)
{
    const QString path = qEnvironmentVariable(kImportKillEnv);
    const QString stopAt = qEnvironmentVariable(kStopAtEnv);
    if (path.isEmpty() || stopAt.isEmpty())
        GTEST_SKIP() << "runs in the child process of the kill test";
    SystemClock clock;
    QtTimerService timers;
    auto db = SessionDatabase::open(path, clock, timers);
    FileSessionRecordingRepository folders(QFileInfo(path).absolutePath());
    SqliteSessionRecordingRepository repository(*db, folders);
    for (int i = 0; i < 2; ++i) {
        const QString key = QStringLiteral("saved-%1").arg(i);
        testing::runTask(repository.saveSession(testing::withWrittenStreams(
            repository, testing::sampleSession(key, 1'700'000'000'000 + i), key, kImportKillGpsRows)));
    }
    // The stage travels as the number of its enum value. Parent and child are the same binary, so
    // the two sides agree on it.
    const auto stop = [&](testing::StreamWritingStage stage) {
        if (QString::number(int(stage)) != stopAt)
            return;
        std::printf("stopped\n");
        std::fflush(stdout);
        // Never returning keeps the writers as they are at this stage: nothing is closed or
        // cleaned up before the kill.
        for (;;)
            QThread::sleep(1); // until the parent kills this process
    };
    // No save follows, so even when all files are closed the "killed" folder has no row.
    testing::withWrittenStreams(repository, testing::sampleSession("killed", 1'700'000'100'000), "killed",
                                kImportKillGpsRows, stop);
    // Reached only when no stage matched. The text also contains "stopped", which ends the
    // parent's wait at once, and the parent then tells the two apart.
    std::printf("not stopped\n");
}

// A kill while an import writes its files leaves a folder no session owns; the next open of the
// library reclaims it and leaves every saved session whole.
TEST(ImportedSessionKillTest, NoFolderOutlivesAKillMidImport)
{
    using Stage = testing::StreamWritingStage;
    for (const Stage stage : {Stage::gpsHalfWritten, Stage::gpsClosed, Stage::allClosed}) {
        SCOPED_TRACE(int(stage));
        QTemporaryDir dir;
        const QString path = dir.filePath("sessions.db");
        QProcess child;
        // Starts from the parent's environment because setProcessEnvironment replaces the whole of
        // it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kImportKillEnv, path);
        env.insert(kStopAtEnv, QString::number(int(stage)));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ImportedSessionKillChild.StopsMidImportUntilKilled"});
        ASSERT_TRUE(child.waitForStarted(10'000));
        QByteArray output;
        // The text may arrive in pieces, so it is gathered and searched as a whole. The wait also
        // ends when the child exits or stays silent for 30 seconds.
        while (!output.contains("stopped") && child.waitForReadyRead(30'000))
            output += child.readAllStandardOutput();
        // The child gets no chance to run destructors. Waiting for its end matters, as the
        // database is opened next and the child's locks must be gone.
        child.kill();
        child.waitForFinished(10'000);
        ASSERT_TRUE(output.contains("stopped") && !output.contains("not stopped"))
            << output.toStdString() << child.readAllStandardError().toStdString();
        ASSERT_TRUE(QFileInfo(dir.filePath("sessions/killed")).isDir());

        SystemClock clock;
        QtTimerService timers;
        auto db = SessionDatabase::open(path, clock, timers);
        FileSessionRecordingRepository folders(dir.path());
        SqliteSessionRecordingRepository repository(*db, folders);
        const auto reclaimed = testing::runTask(OrphanSessionFolderReclaimer::reclaimUnowned(repository, dir.path()));
        ASSERT_EQ(reclaimed.size(), 1);
        EXPECT_EQ(reclaimed.first().folder, "killed");
        // Even the half-written stage must have put some data on disk.
        EXPECT_GT(reclaimed.first().bytes, 0);

        const auto sessions = testing::runTask(repository.loadSessions());
        std::set<QString> listed;
        for (const auto &s : sessions) {
            listed.insert(s.storageKey());
            EXPECT_EQ(testing::runTask(repository.loadGpsSamples(s)).size(), kImportKillGpsRows);
            EXPECT_EQ(testing::runTask(repository.loadCanBusChannels(s)).channelNames.size(), 1u);
        }
        EXPECT_EQ(listed, (std::set<QString>{"saved-0", "saved-1"}));
        std::set<QString> onDisk;
        // Hidden folders are listed too, so a leftover can't pass unnoticed under a dotted name.
        for (const QString &name : QDir(dir.filePath("sessions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            onDisk.insert(name);
        // Equality works both ways: no folder without a session, and no saved session whose folder
        // was reclaimed with the rest.
        EXPECT_EQ(onDisk, listed);
        testing::runTask(db->close());
    }
}

TEST(ImportedSessionKillTest, EveryListedSessionLoadsAfterAKill)
{
    // One library serves all rounds, so each round also checks again the sessions that survived
    // earlier kills.
    QTemporaryDir dir;
    const QString path = dir.filePath("sessions.db");
    std::set<QString> reported;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kImportKillEnv, path);
        env.insert("QUINTREL_IMPORT_KILL_TEST_PREFIX", QString("r%1-").arg(round));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ImportedSessionKillChild.ImportsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted(10'000));
        // The upper bound is exclusive, so the kill follows 1 to 7 reported sessions.
        const int target = QRandomGenerator::global()->bounded(1, 8);
        int seen = 0;
        QByteArray pending;
        while (seen < target && child.waitForReadyRead(20'000)) {
            pending += child.readAllStandardOutput();
            qsizetype newline;
            // A read can end inside a line, so only complete lines are taken: from "r0-0\nr0-" it
            // records r0-0 and keeps "r0-" for the next read. One read may bring several keys,
            // which is why seen can pass the target.
            while ((newline = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(newline).trimmed();
                pending.remove(0, newline + 1);
                // The test framework prints its own lines to the same output; keys are told from
                // them by their leading r.
                if (line.startsWith('r')) {
                    reported.insert(QString::fromUtf8(line));
                    ++seen;
                }
            }
        }
        ASSERT_GE(seen, target) << "child stopped reporting: " << child.readAllStandardError().toStdString();
        // Kill at a random point of the next import: inside a writer, between files or in the save.
        QThread::usleep(QRandomGenerator::global()->bounded(0, 20'000));
        child.kill();
        child.waitForFinished(10'000);
        // Keys printed between the last read and the kill are promises too, so the rest of the
        // output is collected as well.
        pending += child.readAllStandardOutput();
        for (const QByteArray &line : pending.split('\n')) {
            if (line.trimmed().startsWith('r'))
                reported.insert(QString::fromUtf8(line.trimmed()));
        }

        SystemClock clock;
        QtTimerService timers;
        auto db = SessionDatabase::open(path, clock, timers);
        FileSessionRecordingRepository folders(dir.path());
        SqliteSessionRecordingRepository repository(*db, folders);
        const auto sessions = testing::runTask(repository.loadSessions());
        std::set<QString> listed;
        for (const auto &s : sessions) {
            listed.insert(s.storageKey());
            SCOPED_TRACE(s.storageKey().toStdString());
            for (const auto &stream : s.telemetryStreams)
                EXPECT_TRUE(QFileInfo(dir.filePath(*stream.localPath)).isFile());
            EXPECT_EQ(testing::runTask(repository.loadGpsSamples(s)).size(), kImportKillGpsRows);
            EXPECT_EQ(testing::runTask(repository.loadObdSamples(s)).size(), 1);
            EXPECT_EQ(testing::runTask(repository.loadHeartRateSamples(s)).size(), 1);
            EXPECT_EQ(testing::runTask(repository.loadCanBusChannels(s)).channelNames.size(), 1u);
        }
        // Checked in one direction only: a kill between the save and the print leaves a session
        // that is listed but was never reported.
        for (const QString &key : reported)
            EXPECT_TRUE(listed.count(key)) << "reported but missing: " << key.toStdString();
        // What the kill left half written goes on the next open; the saved sessions stay.
        testing::runTask(OrphanSessionFolderReclaimer::reclaimUnowned(repository, dir.path()));
        std::set<QString> onDisk;
        for (const QString &name : QDir(dir.filePath("sessions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            onDisk.insert(name);
        EXPECT_EQ(onDisk, listed);
        testing::runTask(db->close());
    }
    // Every round had to see at least one key under its own prefix, so twelve rounds give at least
    // twelve different keys.
    EXPECT_GE(reported.size(), 12u);
}

} // namespace
} // namespace quintrel
