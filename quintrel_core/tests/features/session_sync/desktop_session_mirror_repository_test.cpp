/*
 * Checks what the desktop session mirror leaves on disk and in the database when a session is
 * deleted. Most tests save a row through the mirror, write files into the session's folder by
 * hand, run a deletion and then look at both places, since the two must agree. A cloud tombstone
 * moves video media to reclaimed_media and records it, while a deletion at the user's request
 * removes the folder whole. The last two tests need no database: they call the functions that put
 * a staged .deleting-* folder back under the name its marker holds.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"

#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/features/session/data/staged_session_deletion.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/platform/fake_time.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;

// A database delete that fails; `blockRestore` first puts a file where the session folder was,
// so the folder cannot be renamed back either.
class FailingDeleteRepository final : public SqliteSessionRecordingRepository {
public:
    using SqliteSessionRecordingRepository::SqliteSessionRecordingRepository;
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session) override
    {
        // By the time this runs the mirror has already moved the session folder aside, so the path
        // can be created afresh here and then occupied.
        if (blockRestore) {
            QDir().mkpath(blockRestore->path());
            QFile blocker(blockRestore->filePath("late.txt"));
            (void)blocker.open(QIODevice::WriteOnly);
        }
        (void)session;
        throw std::runtime_error("database is locked");
        // Not reached, but a co_return makes this function a coroutine: the exception is kept in
        // the task and rethrown to whoever awaits it, instead of leaving the call itself.
        co_return;
    }
    // While unset, the delete only throws and the folder can go back. The test sets it between two
    // deletions to get both outcomes from one object.
    std::optional<QDir> blockRestore;
};

class MirrorTest : public testing::DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        db = &openDb();
        folders = std::make_unique<FileSessionRecordingRepository>(dir.path());
        sql = std::make_unique<SqliteSessionRecordingRepository>(*db, *folders);
        reclaimable = std::make_unique<ReclaimableSessionMediaStore>(*db);
        payloads = std::make_unique<FileSessionTelemetryPayloadStore>(dir.path());
        // Only the key "s1" has a known owner. Its reclaimable row must therefore carry "owner-1",
        // while the other keys give nullopt.
        mirror = std::make_unique<DesktopSessionMirrorRepository>(
            *sql, *reclaimable, time, *payloads, dir.path(),
            [](const QString &key) { return key == "s1" ? std::optional<QString>("owner-1") : std::nullopt; });
    }
    // Takes a path relative to the fixture's folder and creates its parents first:
    // "sessions/s2/gps.csv" makes "sessions/s2". A failed ASSERT returns from this helper only, so
    // the calling test would go on.
    void writeFile(const QString &relative)
    {
        QDir(dir.path()).mkpath(QFileInfo(relative).path());
        QFile file(dir.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Counts the rows the query returns, so callers pass SELECT *. A SELECT COUNT(*) would give 1
    // whatever the table holds.
    int count(const char *sqlText) { return runTask(db->select(sqlText)).rowCount(); }
    bool exists(const QString &relative) { return QFileInfo::exists(dir.filePath(relative)); }

    SessionDatabase *db = nullptr;
    // Stands still unless a test moves it, which lets the recorded tombstone time be compared
    // exactly.
    FakeTime time{1'750'000'000'000};
    // Declared in the order they depend on each other. Members are destroyed in reverse, so the
    // mirror goes before the stores it was built on.
    std::unique_ptr<FileSessionRecordingRepository> folders;
    std::unique_ptr<SqliteSessionRecordingRepository> sql;
    std::unique_ptr<ReclaimableSessionMediaStore> reclaimable;
    std::unique_ptr<FileSessionTelemetryPayloadStore> payloads;
    std::unique_ptr<DesktopSessionMirrorRepository> mirror;
};

TEST_F(MirrorTest, TombstoneOfTelemetryOnlySessionRemovesFilesFolderAndRow)
{
    testing::LogCapture logs;
    const auto s = sampleSession("s2");
    runTask(mirror->saveSession(s));
    writeFile("sessions/s2/gps.csv");
    writeFile("sessions/s2/obd.csv");
    runTask(mirror->deleteSession(s));
    EXPECT_FALSE(exists("sessions/s2"));
    EXPECT_EQ(count("SELECT * FROM sessions"), 0);
    EXPECT_EQ(count("SELECT * FROM reclaimable_session_media"), 0);
    const auto *line = logs.find("Cloud tombstone removed the cached session and its telemetry.");
    ASSERT_NE(line, nullptr);
    // The two files counted are gps.csv and obd.csv. Without a video there is nothing to set
    // aside, hence no reclaimable row and media_retained false.
    EXPECT_EQ(line->fields["telemetry_files"], 2);
    EXPECT_EQ(line->fields["media_retained"], false);
}

TEST_F(MirrorTest, TombstoneSetsVideoAsideOnceAndRecordsIt)
{
    const auto s = sampleSession("s1");
    runTask(mirror->saveSession(s));
    writeFile("sessions/s1/gps.csv");
    writeFile("sessions/s1/video/clip.mp4");
    runTask(mirror->deleteSession(s));
    EXPECT_FALSE(exists("sessions/s1"));
    EXPECT_TRUE(exists("reclaimed_media/s1/video/clip.mp4"));
    // Telemetry is deleted, not set aside: of the two files written, only the clip moves.
    EXPECT_FALSE(exists("reclaimed_media/s1/gps.csv"));
    auto rows = runTask(db->select("SELECT * FROM reclaimable_session_media"));
    ASSERT_EQ(rows.rowCount(), 1);
    SqlRow row(rows, 0);
    EXPECT_EQ(row.text("media_relative_path"), QString("reclaimed_media/s1"));
    EXPECT_EQ(row.optText("owner_uid"), QString("owner-1"));
    EXPECT_EQ(row.integer("tombstoned_at_ms"), 1'750'000'000'000);

    // Again while the set-aside folder exists: the new media join it, under the path recorded,
    // and a name already taken there gets a free one beside it.
    runTask(mirror->saveSession(s));
    // Traced through the second deletion: second.mp4 keeps its name, while clip.mp4 meets the clip
    // of the first round and becomes clip-2.mp4. Neither file may overwrite the other.
    writeFile("sessions/s1/video/second.mp4");
    writeFile("sessions/s1/video/clip.mp4");
    // Lies beside the video folder, not in it, and still has to be kept as media.
    writeFile("sessions/s1/video_links.json");
    runTask(mirror->deleteSession(s));
    EXPECT_FALSE(exists("sessions/s1"));
    EXPECT_TRUE(exists("reclaimed_media/s1/video/clip.mp4"));
    EXPECT_TRUE(exists("reclaimed_media/s1/video/clip-2.mp4"));
    EXPECT_TRUE(exists("reclaimed_media/s1/video/second.mp4"));
    EXPECT_TRUE(exists("reclaimed_media/s1/video_links.json"));
    EXPECT_EQ(count("SELECT * FROM sessions"), 0);
    rows = runTask(db->select("SELECT media_relative_path FROM reclaimable_session_media"));
    // Two tombstones for one session still give a single row, because both rounds share one
    // folder.
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(SqlRow(rows, 0).text("media_relative_path"), QString("reclaimed_media/s1"));
}

TEST_F(MirrorTest, MediaAreSetAsideUnderTheKeyEncodedAsOneUriComponent)
{
    struct Case {
        const char *key;
        const char *folder;
    };
    // The percent sign is itself encoded, so "100%" becomes "100%25" and cannot be mistaken for an
    // escape. Other characters are escaped per UTF-8 byte: the last letter of the fourth key is
    // the two bytes C3 A9 and gives %C3%A9. The punctuation in the last key stays as it is.
    const Case cases[] = {
        {"plain-key_1.2~x", "plain-key_1.2~x"},
        {"with space", "with%20space"},
        {"100%", "100%25"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"it's(ok)!*", "it's(ok)!*"},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromUtf8(c.key);
        SCOPED_TRACE(key.toStdString());
        auto s = sampleSession(key);
        runTask(mirror->saveSession(s));
        // The session folder uses the key as it stands; only the folder under reclaimed_media is
        // encoded.
        writeFile("sessions/" + key + "/video/clip.mp4");
        runTask(mirror->deleteSession(s));
        const QString relative = QStringLiteral("reclaimed_media/") + QString::fromLatin1(c.folder);
        EXPECT_TRUE(exists(relative + "/video/clip.mp4"));
        EXPECT_FALSE(exists("sessions/" + key));
        // Rows of earlier cases stay in the table, so the query picks out this key. Binding it as
        // a parameter keeps the quote in the last key from ending the SQL string.
        const auto rows = runTask(db->select("SELECT media_relative_path FROM reclaimable_session_media WHERE local_key = ?", {key}));
        ASSERT_EQ(rows.rowCount(), 1);
        EXPECT_EQ(SqlRow(rows, 0).text("media_relative_path").toStdString(), relative.toStdString());
    }
}

TEST_F(MirrorTest, StuckTelemetryDefersTheTombstoneAndKeepsTheRow)
{
    testing::LogCapture logs;
    const auto s = sampleSession("s3");
    runTask(mirror->saveSession(s));
    writeFile("sessions/s3/gps.csv/blocker"); // a folder where a file belongs cannot be removed as a file
    runTask(mirror->deleteSession(s));
    // The row must stay while a telemetry file could not be removed, so that what is left on disk
    // still belongs to a known session.
    EXPECT_EQ(count("SELECT * FROM sessions"), 1);
    const auto *line = logs.find("Deferred a cloud tombstone: telemetry could not be removed.");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->fields["stuck_files"], 1);
}

TEST_F(MirrorTest, QuarantineNeverCarriesALinkOrLeavesTheSupportFolder)
{
    QTemporaryDir outside;
    QFile(outside.filePath("precious.mp4")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkpath("sessions");
    // Here the session folder itself is a link. Quarantine returns nothing and leaves the target's
    // files where they are.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("sessions/linked")));
    EXPECT_EQ(runTask(mirror->quarantineRetainedMedia("linked")), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("precious.mp4")));
    EXPECT_FALSE(exists("reclaimed_media/linked"));

    // A key that climbs out of the sessions folder is an error and throws, unlike a folder that is
    // merely missing, which gives nullopt.
    EXPECT_ANY_THROW(runTask(mirror->quarantineRetainedMedia("../outside")));
    EXPECT_EQ(runTask(mirror->quarantineRetainedMedia("missing")), std::nullopt);

    // A link where the set-aside folder would go is never followed: the media go beside it.
    QDir(dir.path()).mkpath("reclaimed_media");
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("reclaimed_media/s6")));
    writeFile("sessions/s6/video/clip.mp4");
    EXPECT_EQ(runTask(mirror->quarantineRetainedMedia("s6")), QString("reclaimed_media/s6-2"));
    EXPECT_TRUE(exists("reclaimed_media/s6-2/video/clip.mp4"));
    // Had the media been moved through the link, a video folder would have appeared in the outside
    // directory.
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("video")));
}

TEST_F(MirrorTest, UserDeletionRemovesFolderAndRowAndWritersAreOutside)
{
    const auto s = sampleSession("s4");
    runTask(mirror->saveSession(s));
    writeFile("sessions/s4/video/clip.mp4");
    // Unlike a tombstone, this deletion takes the video along too.
    runTask(mirror->deleteSessionAtUserRequest(s));
    EXPECT_FALSE(exists("sessions/s4"));
    // Hidden entries are listed because a staged folder's name starts with a dot; a leftover one
    // would otherwise go unnoticed.
    EXPECT_EQ(QDir(dir.filePath("sessions")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
    EXPECT_EQ(count("SELECT * FROM sessions"), 0);

    // Caught by hand instead of with EXPECT_THROW, so that the message, which names the refused
    // method, can be checked as well.
    try {
        runTask(mirror->openGpsSampleWriter("s4"));
        FAIL();
    } catch (const UnsupportedSessionOperationError &error) {
        EXPECT_STREQ(error.what(), "openGpsSampleWriter is outside the desktop session mirror.");
    }
}

TEST_F(MirrorTest, AFailedDeletionLeavesTheSessionWithItsFilesEvenWhenTheFolderCannotGoBack)
{
    FailingDeleteRepository failing(*db, *folders);
    // Shares the database and folders with the fixture's mirror, so a session saved through that
    // one can be deleted through this one.
    DesktopSessionMirrorRepository failingMirror(
        failing, *reclaimable, time, *payloads, dir.path(), [](const QString &) { return std::nullopt; });
    const auto s = sampleSession("s5");
    runTask(mirror->saveSession(s));
    writeFile("sessions/s5/gps.csv");

    // The folder goes back at once when it can.
    EXPECT_THROW(runTask(failingMirror.deleteSessionAtUserRequest(s)), std::runtime_error);
    EXPECT_TRUE(exists("sessions/s5/gps.csv"));

    failing.blockRestore = QDir(dir.filePath("sessions/s5"));
    testing::LogCapture logs;
    EXPECT_THROW(runTask(failingMirror.deleteSessionAtUserRequest(s)), std::runtime_error);
    const auto *line = logs.find("Could not put a session's folder back after its deletion failed.");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->fields["restoreAtStart"], true);
    EXPECT_EQ(count("SELECT * FROM sessions"), 1);
    // The first deletion put its folder back, so the only staged folder left is that of the
    // second.
    const QStringList staged
        = QDir(dir.filePath("sessions")).entryList({".deleting-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(staged.size(), 1);
    const QString stagedPath = dir.filePath("sessions/" + staged[0]);

    // The next start puts it back once its place is free, and never removes it before.
    EXPECT_EQ(restoreMarkedStagedSessionDeletion(dir.filePath("sessions"), stagedPath), StagedSessionDeletionSweep::kept);
    QDir(dir.filePath("sessions/s5")).removeRecursively();
    EXPECT_EQ(
        restoreMarkedStagedSessionDeletion(dir.filePath("sessions"), stagedPath), StagedSessionDeletionSweep::restored);
    EXPECT_TRUE(exists("sessions/s5/gps.csv"));
    // The marker travels inside the staged folder when it is renamed back, so it has to be gone
    // from the restored session.
    EXPECT_FALSE(exists("sessions/s5/" + QString::fromLatin1(kStagedSessionRestoreMarker)));
    EXPECT_FALSE(exists("sessions/" + staged[0]));
}

TEST(StagedSessionDeletion, OnlyAPlainFolderNameIsFollowed)
{
    QTemporaryDir dir;
    const QString sessions = dir.filePath("sessions");
    struct Case {
        const char *marker;
        StagedSessionDeletionSweep expected;
    };
    // Without a marker the deletion had not failed, so the folder may be removed. A marker that
    // leads out of the sessions folder or names another staged folder is not followed, and the
    // folder is kept instead of being deleted.
    const Case cases[] = {
        {nullptr, StagedSessionDeletionSweep::remove},
        {"s1", StagedSessionDeletionSweep::restored},
        {"../outside", StagedSessionDeletionSweep::kept},
        {".deleting-x", StagedSessionDeletionSweep::kept},
        {"", StagedSessionDeletionSweep::kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        const QString staged = sessions + "/.deleting-test";
        // The cases share one path. A kept folder would carry its marker into the next case, and a
        // restored s1 would occupy the place a restore needs.
        QDir(staged).removeRecursively();
        QDir(sessions + "/s1").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(staged));
        if (c.marker) {
            ASSERT_TRUE(markStagedSessionDeletionForRestore(staged, QString::fromLatin1(c.marker)));
        }
        EXPECT_EQ(restoreMarkedStagedSessionDeletion(sessions, staged), c.expected);
    }
    // Followed from the sessions folder, "../outside" would have ended up here.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("outside")));
}

TEST(StagedSessionDeletion, AStagedFolderThatTakesNoMarkerIsStillRestoredByTheSweep)
{
    QTemporaryDir dir;
    const QString sessions = dir.filePath("sessions");
    const QString staged = sessions + "/.deleting-1234";
    // A folder in the marker's place makes the write inside the staged folder fail.
    ASSERT_TRUE(QDir().mkpath(staged + "/" + QString::fromLatin1(kStagedSessionRestoreMarker)));
    QFile data(staged + "/gps.csv");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    // Closed before the sweep renames the folder, since some platforms refuse to move a folder
    // with an open file in it.
    data.close();

    // Still succeeds, because the name s7 goes into a file beside the staged folder. The two share
    // a suffix: .deleting-1234 is paired with .restore-1234.
    ASSERT_TRUE(markStagedSessionDeletionForRestore(staged, QStringLiteral("s7")));
    EXPECT_TRUE(QFileInfo::exists(sessions + "/.restore-1234"));
    EXPECT_EQ(restoreMarkedStagedSessionDeletion(sessions, staged), StagedSessionDeletionSweep::restored);
    EXPECT_TRUE(QFileInfo::exists(sessions + "/s7/gps.csv"));
    // The note beside the folder is removed once it has been used.
    EXPECT_FALSE(QFileInfo::exists(sessions + "/.restore-1234"));
}

} // namespace
} // namespace quintrel
