/*
 * Drives the stale-partial sweep against real files in a temporary folder, with a fake clock
 * standing in for the passing of time. The fixture writes files whose modification time is set
 * back from that clock, and the tests then either run the sweep directly or schedule it and
 * advance the clock past the start-up delay. Results are checked three ways: by the counts
 * returned, by which files are left on disk, and by what was logged. The same clock ages the files
 * and fires the delay, so advancing it also makes every file older.
 */
#include "apps/desktop/features/sessions/stale_video_partial_cleanup.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

constexpr qint64 kHourMs = 3'600'000;

class StaleVideoPartialCleanupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works on paths below a
        // folder that was not created.
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath("support");
        QDir().mkpath(m_root + "/sessions");
    }

    // A file last written ageMs before the fake now.
    void writeAged(const QString &relative, qint64 ageMs, const QByteArray &bytes = "0123456789")
    {
        const QString path = m_root + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush(); // a later flush would move the time again
        // setFileTime needs the file open, so the time is set before the QFile goes out of scope
        // and closes it.
        ASSERT_TRUE(file.setFileTime(
            QDateTime::fromMSecsSinceEpoch(m_time.nowUtcMs() - ageMs, Qt::UTC), QFileDevice::FileModificationTime));
    }

    bool exists(const QString &relative) const
    {
        const QFileInfo info(m_root + "/" + relative);
        // QFileInfo::exists() follows a link and is false when its target is gone. The second
        // check keeps a dangling link counted as present, so deleting a link's target cannot pass
        // for deleting the link.
        return info.exists() || info.isSymLink();
    }

    QTemporaryDir m_dir;
    QString m_root;
    FakeTime m_time;
};

TEST_F(StaleVideoPartialCleanupTest, OnlyPartialFilesADayOldAreRemoved)
{
    // The ages sit on both sides of the limit: exactly 24 h is removed, 23 h is kept. The names
    // cover matching regardless of case, a finished video, a partial that is not a video, and a
    // stale partial outside the sessions folder.
    const struct {
        const char *file;
        qint64 ageMs;
        bool removed;
    } files[] = {
        {"sessions/a/video/ext/old.mp4.part", 25 * kHourMs, true},
        {"sessions/a/video/ext/OLD.PARTIAL.MOV", 24 * kHourMs, true},
        {"sessions/b/joined.concat.tmp.mp4", 30 * kHourMs, true},
        {"sessions/a/video/ext/young.mp4.part", 23 * kHourMs, false},
        {"sessions/a/video/ext/old.mp4", 48 * kHourMs, false},
        {"sessions/a/video/ext/old.txt.part", 48 * kHourMs, false},
        {"sessions/a/video/ext/future.mp4.part", -kHourMs, false},
        {"elsewhere/old.mp4.part", 48 * kHourMs, false},
    };
    for (const auto &f : files)
        writeAged(f.file, f.ageMs);

    const auto result = runTask(sweepStaleVideoPartials(m_root, m_time));

    // Candidates are matched by name before age counts: three old ones plus the young and the
    // future one make 5. Those last two are the skipped ones, and 3 deleted files of 10 bytes give
    // 30. The finished video, the text partial and the file outside sessions are in no count.
    EXPECT_EQ(result,
        (SessionStorageCleanupResult {
            .candidateFiles = 5, .deletedFiles = 3, .skippedFiles = 2, .failedFiles = 0, .reclaimedBytes = 30}));
    for (const auto &f : files)
        EXPECT_EQ(exists(f.file), !f.removed) << f.file;
}

TEST_F(StaleVideoPartialCleanupTest, LinksAreNeitherFollowedNorRemoved)
{
    writeAged("outside/footage.mp4.part", 48 * kHourMs);
    writeAged("outside/folder/deep.mp4.part", 48 * kHourMs);
    QDir().mkpath(m_root + "/sessions/a");
    // Both targets are old enough and named to be deleted, so only the link handling can save
    // them. One link is to a file, the other to a folder that a recursive walk could enter.
    ASSERT_TRUE(QFile::link(m_root + "/outside/footage.mp4.part", m_root + "/sessions/a/link.mp4.part"));
    ASSERT_TRUE(QFile::link(m_root + "/outside/folder", m_root + "/sessions/a/folder"));

    const auto result = runTask(sweepStaleVideoPartials(m_root, m_time));

    // Links do not even count as candidates or skipped files.
    EXPECT_EQ(result, SessionStorageCleanupResult {});
    EXPECT_TRUE(exists("sessions/a/link.mp4.part"));
    EXPECT_TRUE(exists("outside/footage.mp4.part"));
    EXPECT_TRUE(exists("outside/folder/deep.mp4.part"));
}

TEST_F(StaleVideoPartialCleanupTest, AMissingSessionsFolderIsAnEmptyResult)
{
    // This entry point takes the time in microseconds, unlike the millisecond ages used by the
    // fixture.
    EXPECT_EQ(sweepStaleVideoPartialsAt(m_dir.filePath("nowhere"), m_time.nowUtcUs()), SessionStorageCleanupResult {});
}

TEST_F(StaleVideoPartialCleanupTest, TheStartupSweepRunsOnceThirtySecondsAfterStart)
{
    writeAged("sessions/a/old.mp4.part", 48 * kHourMs);
    // The fake clock is passed for both time arguments, so advance() alone decides when the sweep
    // is due.
    StaleVideoPartialCleanup cleanup(m_root, m_time, m_time);
    std::optional<SessionStorageCleanupResult> finished;
    int runs = 0;
    cleanup.setOnFinishedForTesting([&](const SessionStorageCleanupResult &result) {
        finished = result;
        ++runs;
    });
    cleanup.scheduleAfterStartup();
    // The second call must not queue a second sweep; the run count at the end checks this.
    cleanup.scheduleAfterStartup();

    // One millisecond short of the delay nothing may be deleted; the next millisecond makes the
    // sweep due.
    m_time.advance(StaleVideoPartialCleanup::kStartupDelayMs - 1);
    EXPECT_TRUE(exists("sessions/a/old.mp4.part"));
    m_time.advance(1);
    ASSERT_TRUE(testing::waitUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(finished->deletedFiles, 1);
    EXPECT_FALSE(exists("sessions/a/old.mp4.part"));
    // Ten more delays and a drained event queue give a repeated or doubly scheduled sweep its
    // chance to show up before the runs are counted.
    m_time.advance(10 * StaleVideoPartialCleanup::kStartupDelayMs);
    drainPostedEvents();
    EXPECT_EQ(runs, 1);
}

// Adds log capture to the fixture and runs the whole start-up path, so tests can compare the exact
// messages and fields it leaves.
class StartupPartialCleanupLogTest : public StaleVideoPartialCleanupTest {
protected:
    // Schedules the start-up sweep, lets its 30 s pass and waits until it has finished.
    void runStartupSweep()
    {
        StaleVideoPartialCleanup cleanup(m_root, m_time, m_time);
        bool finished = false;
        cleanup.setOnFinishedForTesting([&](const SessionStorageCleanupResult &) { finished = true; });
        cleanup.scheduleAfterStartup();
        EXPECT_EQ(messages(), QStringList {"Scheduled stale partial cleanup in 30s."});
        m_time.advance(StaleVideoPartialCleanup::kStartupDelayMs);
        // The cleanup is a local object, so the wait has to end before it is destroyed on return.
        ASSERT_TRUE(testing::waitUntil([&] { return finished; }));
    }

    QStringList messages()
    {
        QStringList found;
        for (const auto &entry : m_logging.entries()) {
            // Other scopes are left out, so the exact list comparisons in the tests depend on this
            // one scope alone.
            if (entry.scope == u"desktop.session_storage")
                found << entry.message;
        }
        return found;
    }

    // Gives the fields of the first entry with this text, in whatever scope. With no such entry
    // the result is empty, which compares unequal to any expected Json.
    std::optional<Json> fieldsOf(const QString &message)
    {
        for (const auto &entry : m_logging.entries()) {
            if (entry.message == message)
                return entry.fields;
        }
        return std::nullopt;
    }

    testing::LoggingTestScope m_logging;
};

TEST_F(StartupPartialCleanupLogTest, TheLegacyTelemetryCacheGoesAndTheCountsAreLogged)
{
    // An age of 0 shows that the cache goes whole, without the one-day limit that applies to
    // partials.
    writeAged("telemetry_cache/abc/gps.bin", 0);
    writeAged("telemetry_cache/index.json", 0);
    writeAged("sessions/a/video/ext/one.mp4.part", 48 * kHourMs, "12345");
    writeAged("sessions/b/two.partial.mov", 30 * kHourMs, "1234567");
    writeAged("sessions/b/young.mp4.part", kHourMs);

    runStartupSweep();

    EXPECT_FALSE(exists("telemetry_cache"));
    EXPECT_FALSE(exists("sessions/a/video/ext/one.mp4.part"));
    EXPECT_FALSE(exists("sessions/b/two.partial.mov"));
    EXPECT_TRUE(exists("sessions/b/young.mp4.part"));
    EXPECT_EQ(messages(),
        (QStringList {"Scheduled stale partial cleanup in 30s.", "Removed the pre-mirror telemetry cache.",
            "Completed stale partial cleanup."}));
    // The reclaimed bytes are 5 + 7 = 12 from the two old partials. The removed cache files add
    // nothing to any count.
    EXPECT_EQ(fieldsOf("Completed stale partial cleanup."),
        (Json {{"candidate_files", 3}, {"deleted_files", 2}, {"skipped_files", 1}, {"failed_files", 0},
            {"reclaimed_bytes", 12}}));
}

TEST_F(StartupPartialCleanupLogTest, WithoutALegacyCacheNothingIsSaidAboutIt)
{
    runStartupSweep();

    EXPECT_EQ(messages(), (QStringList {"Scheduled stale partial cleanup in 30s.", "Completed stale partial cleanup."}));
    // The fallback of -1 tells a missing field apart from a real count of 0.
    EXPECT_EQ(fieldsOf("Completed stale partial cleanup.")->value("candidate_files", -1), 0);
}

TEST_F(StartupPartialCleanupLogTest, ACacheThatCannotBeRemovedIsReportedAndThePartialsAreSweptAnyway)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser removes read-only folders";
    writeAged("telemetry_cache/locked/gps.bin", 0);
    writeAged("sessions/a/one.mp4.part", 48 * kHourMs);
    const QString locked = m_root + "/telemetry_cache/locked";
    // Deleting a file needs write permission on its folder, so without it gps.bin cannot be
    // removed and the cache stays.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    runStartupSweep();
    // Write permission is given back so that the temporary folder can be deleted when the fixture
    // ends.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_FALSE(messages().contains("Removed the pre-mirror telemetry cache."));
    QStringList events;
    for (const auto &[name, parameters] : m_logging.backend->events)
        events << name;
    // Exactly one event is expected, and the partial below is still swept: a failed cache removal
    // does not stop the rest.
    EXPECT_EQ(events, QStringList {"legacy_telemetry_cache_removal_failed"});
    EXPECT_FALSE(exists("sessions/a/one.mp4.part"));
    EXPECT_TRUE(messages().contains("Completed stale partial cleanup."));
}

TEST_F(StaleVideoPartialCleanupTest, NoSweepStartsAfterTheCleanupIsGone)
{
    writeAged("sessions/a/old.mp4.part", 48 * kHourMs);
    {
        // The inner scope destroys the cleanup while its delay is still pending. The clock
        // outlives it, so advancing past the delay would run a callback that was left behind.
        StaleVideoPartialCleanup cleanup(m_root, m_time, m_time);
        cleanup.scheduleAfterStartup();
    }
    m_time.advance(StaleVideoPartialCleanup::kStartupDelayMs);
    drainPostedEvents();
    EXPECT_TRUE(exists("sessions/a/old.mp4.part"));
}

} // namespace
} // namespace quintrel
