/*
 * Runs the file-backed link store on real temporary folders, together with the cleanup guard and
 * operation gate it is built on. The tests follow one path: take a lease for the session, plan
 * destinations under it, save segments with the lease's token, then release. Guard and gate are
 * shared state, so a test changes them directly, by reserving a cleanup or invalidating tokens,
 * and watches how the store's next call reacts. Outcomes are read back from three places: the
 * files on disk, the plans the gate still lists and the captured log.
 */
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;

// Members are built in declaration order, and the store's initializer uses the guard, the gate and
// the root folder, so it has to stay last. The null argument is the metadata probe: this store
// measures nothing, which is why clips made here carry a format already.
class GatedVideoLinkStoreTest : public ::testing::Test {
protected:
    QString root() const { return m_root.path(); }
    // The path is written out literally, so a change in the store's folder layout makes
    // expectations fail. It has to name the folder the store uses for sampleSession().
    QString sessionDir() const { return root() + "/sessions/session-1"; }
    QString sidecar() const { return sessionDir() + "/video_links.json"; }
    QString key() const { return session.storageKey(); }

    // Creates missing parent folders and leaves a one-byte file, replacing what was there. The
    // assertion needs a void function, and when it fails it ends this helper, not the test that
    // called it.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // Gives an empty array both for an empty file and for one that cannot be opened, so a
    // comparison means something only if the file is known to have content.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Name and group both come from the file name, and the duration follows from the session
    // range: 60000 to 120000 gives 60000 ms.
    static SessionVideoSegment clipAt(const QString &path, qint64 start = 0, qint64 end = 60000)
    {
        SessionVideoSegment s;
        s.localPath = path;
        s.sourceFileName = QFileInfo(path).fileName();
        s.groupId = s.sourceFileName.value();
        s.sessionStartMs = start;
        s.sessionEndMs = end;
        s.durationMs = end - start;
        // Measured already, so that these writes do not probe.
        s.format = VideoMediaFormat {.displayWidth = 1920, .displayHeight = 1080};
        return s;
    }

    // A managed copy planned under the lease and written to disk with its partial file.
    SessionVideoSegment managedClip(const SessionVideoMutationLease &lease, const QString &name)
    {
        // The lease must belong to the session of key(), otherwise planning throws. Planning also
        // registers the path with the gate, and the tests then check that this registration ends.
        const auto destination = store.destinationFor(lease, name, "camera", key());
        touch(destination.file);
        // The partial file is there so that a refusal can be seen to remove both files of a copy.
        touch(destination.partialFile);
        return clipAt(destination.file);
    }

    // Compares the whole message, so rewording a log text in the store breaks the tests that look
    // for it.
    bool logged(const QString &message)
    {
        for (const auto &entry : logging.entries()) {
            if (entry.message == message)
                return true;
        }
        return false;
    }

    QTemporaryDir m_root;
    // Stands for footage linked from elsewhere: it lies outside the store's root, so the store
    // does not manage what is in it.
    QTemporaryDir m_outside;
    FakeTime time;
    testing::LoggingTestScope logging;
    SessionRecordingSummary session = sampleSession();
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    FileSessionVideoLinkStore store {guard, nullptr, gate, m_root.path()};
};

// Two readings of one sidecar are compared after a file has disappeared: loadSegments leaves the
// missing clip out, while the manifest loads still return both entries in saved order.
TEST_F(GatedVideoLinkStoreTest, LeasedSaveIsReadBackAndMissingFilesStayInTheManifest)
{
    const auto lease = runTask(store.beginMutationLease(key()));
    const auto kept = managedClip(lease, "a.mp4");
    const auto gone = managedClip(lease, "b.mp4");
    runTask(store.saveSegmentsWithToken(session, {kept, clipAt(gone.localPath, 60000, 120000)}, lease.token));
    // The lease is still held at this point, so the empty list is the result of the save and not
    // of a release.
    EXPECT_TRUE(gate.pathsPlannedByOtherLeases(key()).isEmpty()) << "a committed write retires its plans";

    QFile::remove(gone.localPath);
    const auto existing = runTask(store.loadSegments(session));
    ASSERT_EQ(existing.size(), 1);
    EXPECT_EQ(existing[0].localPath, kept.localPath);
    const auto manifest = runTask(store.loadManifestSegments(session));
    ASSERT_EQ(manifest.size(), 2);
    EXPECT_EQ(manifest[1].localPath, gone.localPath);
    EXPECT_EQ(runTask(store.loadManifestSegmentsWithToken(session, lease.token)).size(), 2);
    runTask(store.releaseMutationLease(lease));

    // What was read becomes stale once the session's video is deleted.
    gate.invalidateMutationTokens(key());
    EXPECT_EQ(gate.staleLinkWritePaths(key(), {kept.localPath}), QStringList {kept.localPath});
}

// A refusal must leave the sidecar byte for byte as it was and withdraw the plans. Whether the
// managed copy goes depends on the token: it is removed when the token names this session (stale
// token, reserved cleanup) and stays when the token names another session or is absent.
TEST_F(GatedVideoLinkStoreTest, RefusedSavesWriteNothingAndRemoveOnlyTheirManagedFiles)
{
    enum class Refusal { StaleToken, OtherSessionToken, NoToken, CleanupReserved };
    struct Case {
        const char *name;
        Refusal refusal;
        bool managedFileRemoved;
        const char *warning;
    };
    const QList<Case> cases = {
        {"stale token after a deletion", Refusal::StaleToken, true,
            "Stale video sidecar write rejected after deletion."},
        {"token of another session", Refusal::OtherSessionToken, false,
            "Stale video sidecar write rejected after deletion."},
        {"no token", Refusal::NoToken, false, "Stale video sidecar write rejected after deletion."},
        {"cleanup reserved", Refusal::CleanupReserved, true, "Video sidecar write rejected while deletion is pending."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one fixture, so the folder and the reservation left by the previous
        // round are cleared first. In rounds without a reservation the release has nothing to undo
        // and must tolerate that.
        QDir(sessionDir()).removeRecursively();
        guard.releaseCleanupReservation(key(), "op-1");
        touch(sidecar());
        // The sidecar holds the single byte written by touch, so an unwanted write shows up as a
        // difference.
        const QByteArray before = contents(sidecar());
        const QString outside = m_outside.path() + "/own.mp4";
        touch(outside);

        // The lease has to come before the refusal is set up, because a reserved cleanup would
        // already refuse the lease itself.
        const auto lease = runTask(store.beginMutationLease(key()));
        const auto managed = managedClip(lease, "copy.mp4");
        std::optional<SessionVideoMutationToken> token = lease.token;
        // Each branch spoils one thing after the files were planned and written. The last one
        // shows that a cleanup can be reserved while a lease is held; the token itself stays
        // untouched there.
        if (c.refusal == Refusal::StaleToken)
            gate.invalidateMutationTokens(key());
        else if (c.refusal == Refusal::OtherSessionToken)
            token->storageKey = "session-2";
        else if (c.refusal == Refusal::NoToken)
            token.reset();
        else
            ASSERT_TRUE(guard.reserveCleanup(key(), "op-1", time.nowUtcMs()));
        // Both clips go into one save, so the refusal covers the write as a whole, including the
        // outside clip that needs no plan.
        EXPECT_THROW(runTask(store.saveSegmentsWithToken(session, {managed, clipAt(outside, 60000, 90000)}, token)),
            SessionVideoDeletionPendingError);

        EXPECT_EQ(contents(sidecar()), before);
        EXPECT_FALSE(QFileInfo::exists(sidecar() + ".tmp"));
        EXPECT_EQ(QFileInfo::exists(managed.localPath), !c.managedFileRemoved);
        EXPECT_EQ(QFileInfo::exists(managed.localPath + ".part"), !c.managedFileRemoved);
        EXPECT_TRUE(QFileInfo::exists(outside)) << "footage outside the session folder is never removed";
        // This holds in all four cases while the lease is still active, even where no token was
        // passed along with the save.
        EXPECT_TRUE(gate.pathsPlannedByOtherLeases(key()).isEmpty()) << "a refused write withdraws its plans";
        EXPECT_TRUE(logged(c.warning));
        runTask(store.releaseMutationLease(lease));
    }
}

// A failed write sits between commit and refusal: the plans end as in both, but the copied file
// stays and the error type tells the caller that no deletion was involved.
TEST_F(GatedVideoLinkStoreTest, FailedWriteWithdrawsItsPlansAndRethrows)
{
    const auto lease = runTask(store.beginMutationLease(key()));
    const auto managed = managedClip(lease, "a.mp4");
    QDir().mkpath(sidecar()); // a folder where the file should go makes the rename fail
    EXPECT_THROW(runTask(store.saveSegmentsWithToken(session, {managed}, lease.token)), FileWriteError);
    EXPECT_TRUE(gate.pathsPlannedByOtherLeases(key()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(managed.localPath)) << "a failed write is no refusal: the copy stays";
    runTask(store.releaseMutationLease(lease));
}

TEST_F(GatedVideoLinkStoreTest, TokenLoadsAreRefusedDuringCleanupAndAfterDeletion)
{
    // No sidecar is written in this test, so the one segment loaded below comes from the video
    // file lying directly in the session folder.
    touch(sessionDir() + "/legacy.mp4");
    const auto lease = runTask(store.beginMutationLease(key()));
    ASSERT_EQ(runTask(store.loadSegmentsWithToken(session, lease.token)).size(), 1);

    ASSERT_TRUE(guard.reserveCleanup(key(), "op-1", time.nowUtcMs()));
    EXPECT_THROW(runTask(store.loadSegmentsWithToken(session, lease.token)), SessionVideoDeletionPendingError);
    EXPECT_THROW(runTask(store.loadManifestSegmentsWithToken(session, lease.token)), SessionVideoDeletionPendingError);
    EXPECT_EQ(runTask(store.loadSegments(session)).size(), 1) << "plain reads never refuse";
    // The reservation is lifted before the tokens are invalidated, so that the next refusal is due
    // to the token alone.
    guard.releaseCleanupReservation(key(), "op-1");

    gate.invalidateMutationTokens(key());
    EXPECT_THROW(runTask(store.loadSegmentsWithToken(session, lease.token)), SessionVideoDeletionPendingError);
    SessionVideoMutationToken otherSession = lease.token;
    otherSession.storageKey = "session-2";
    EXPECT_THROW(runTask(store.loadSegmentsWithToken(session, otherSession)), SessionVideoDeletionPendingError);
    runTask(store.releaseMutationLease(lease));
}

TEST_F(GatedVideoLinkStoreTest, LeasesHoldTheGuardUntilReleasedAndNothingOnRefusal)
{
    // Refused by the guard: a reserved cleanup, or a key that names no session.
    ASSERT_TRUE(guard.reserveCleanup(key(), "op-1", time.nowUtcMs()));
    EXPECT_THROW(runTask(store.beginMutationLease(key())), SessionVideoDeletionPendingError);
    // A blank key is refused with the same error type as a pending deletion, so callers cannot
    // tell the two apart by type.
    EXPECT_THROW(runTask(store.beginMutationLease("  ")), SessionVideoDeletionPendingError);
    guard.releaseCleanupReservation(key(), "op-1");
    EXPECT_EQ(store.heldMutationLeaseCount(), 0);
    EXPECT_TRUE(guard.tryAcquireCleanup(key())) << "a refused lease leaves no video mutation counted";

    // The test relies on the cleanup acquired in the check above not blocking this lease.
    const auto lease = runTask(store.beginMutationLease(key()));
    EXPECT_EQ(store.heldMutationLeaseCount(), 1);
    EXPECT_TRUE(gate.mutationLeaseIsActive(lease));
    EXPECT_FALSE(guard.tryAcquireCleanup(key())) << "a held lease keeps cleanups out";

    runTask(store.releaseMutationLease(lease));
    // A second release of the same lease must do nothing: the count stays at 0, and the guard lets
    // a cleanup in afterwards.
    runTask(store.releaseMutationLease(lease));
    EXPECT_EQ(store.heldMutationLeaseCount(), 0);
    EXPECT_FALSE(gate.mutationLeaseIsActive(lease));
    EXPECT_THROW(store.destinationFor(lease, "late.mp4", "camera", key()), SessionVideoDeletionPendingError);
    EXPECT_TRUE(guard.tryAcquireCleanup(key()));
}

// Two leases for one session can be held at once, so the gate has to keep their planned file names
// apart before either file exists on disk.
TEST_F(GatedVideoLinkStoreTest, DestinationsAvoidOtherLeasesUntilAbandoned)
{
    const auto first = runTask(store.beginMutationLease(key()));
    const auto second = runTask(store.beginMutationLease(key()));
    // Each lease gets its own set of reserved names. With separate sets, a clash between the two
    // can be noticed only through the plans of the other lease.
    QSet<QString> firstReserved;
    const auto planned = store.uniqueDestinationFor(first, "clip one.mp4", "My Clips", key(), firstReserved);
    // On disk the spaces in folder and file name become underscores, while the returned fileName
    // keeps them, as the expected "clip one-2.mp4" below shows.
    EXPECT_EQ(planned.destination.file, sessionDir() + "/video/My_Clips/clip_one.mp4");
    EXPECT_EQ(planned.destination.partialFile, planned.destination.file + ".part");

    QSet<QString> secondReserved;
    EXPECT_EQ(store.uniqueDestinationFor(second, "clip one.mp4", "My Clips", key(), secondReserved).fileName,
        "clip one-2.mp4");
    store.abandonDestinations({planned.destination});
    // Clearing the set drops what this lease reserved before, so the plain name depends on the
    // first lease's plan being gone.
    secondReserved.clear();
    EXPECT_EQ(
        store.uniqueDestinationFor(second, "clip one.mp4", "My Clips", key(), secondReserved).fileName, "clip one.mp4");

    // A plan under one session's lease cannot be made for another session.
    EXPECT_THROW(store.destinationFor(first, "x.mp4", "camera", "session-2"), SessionVideoDeletionPendingError);
    runTask(store.releaseMutationLease(first));
    runTask(store.releaseMutationLease(second));
}

// Deletion removes the sidecar and the video folder but leaves other session files such as the
// telemetry, and it makes the gate forget the stale paths.
TEST_F(GatedVideoLinkStoreTest, DeletingTheVideoStorageTellsTheGate)
{
    const auto lease = runTask(store.beginMutationLease(key()));
    const auto managed = managedClip(lease, "a.mp4");
    runTask(store.saveSegmentsWithToken(session, {managed}, lease.token));
    runTask(store.releaseMutationLease(lease));
    gate.invalidateMutationTokens(key());
    // Needed as a starting point: the gate reports the path as stale here, so its empty answer at
    // the end must come from the deletion.
    ASSERT_FALSE(gate.staleLinkWritePaths(key(), {managed.localPath}).isEmpty());
    touch(sessionDir() + "/telemetry.csv");

    runTask(store.deleteVideo(session));
    EXPECT_FALSE(QFileInfo::exists(sidecar()));
    EXPECT_FALSE(QFileInfo::exists(sessionDir() + "/video"));
    EXPECT_TRUE(QFileInfo::exists(sessionDir() + "/telemetry.csv"));
    EXPECT_TRUE(gate.staleLinkWritePaths(key(), {managed.localPath}).isEmpty());
    // A session without any video storage completes as well.
    runTask(store.deleteSessionVideoStorage("session-2"));
}

TEST_F(GatedVideoLinkStoreTest, SidecarWriteProbesClipsWithoutAFormat)
{
    // Without ffmpeg on the machine this test fails instead of being skipped.
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    const QString clip = sessionDir() + "/video/phone/clip.mp4";
    QDir().mkpath(QFileInfo(clip).absolutePath());
    QProcess process;
    // Generates a real one-second clip of 320x240, whose size and length the probe can then read
    // from the file.
    process.start(ffmpeg,
        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "1", "-pix_fmt", "yuv420p",
            clip});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const auto probe = std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>());
    // A second store with a probe, working on the same root, guard and gate as the fixture's
    // store.
    FileSessionVideoLinkStore probing(guard, probe, gate, root());
    // A phone clip linked two seconds long whose file lasts one: it starts at its first frame.
    SessionVideoSegment phone = clipAt(clip, 0, 2000);
    // Clearing the format is what makes the save probe this clip.
    phone.format.reset();
    phone.sourceId = "phoneRear";
    phone.footageStart = "2024-05-01T10:00:00.000Z";
    const QString outside = m_outside.path() + "/unreadable.mp4";
    // One byte is no MP4 file, so the probe finds no format, and the save must still go through.
    touch(outside);
    SessionVideoSegment unmeasured = clipAt(outside, 0, 60000);
    unmeasured.format.reset();

    const auto lease = runTask(probing.beginMutationLease(key()));
    runTask(probing.saveSegmentsWithToken(session, {phone, unmeasured}, lease.token));
    runTask(probing.releaseMutationLease(lease));

    const auto loaded = runTask(probing.loadSegments(session));
    ASSERT_EQ(loaded.size(), 2);
    // The order of the loaded clips is not assumed; they are told apart by path.
    const auto &measured = loaded[0].localPath == clip ? loaded[0] : loaded[1];
    const auto &other = loaded[0].localPath == clip ? loaded[1] : loaded[0];
    EXPECT_EQ(measured.format, (VideoMediaFormat {.displayWidth = 320, .displayHeight = 240}));
    ASSERT_TRUE(measured.durationMs);
    EXPECT_NEAR(static_cast<double>(*measured.durationMs), 1000.0, 100.0);
    // The end of the link stays and the start moves: with a measured 1000 ms, the range 0 to 2000
    // becomes 1000 to 2000.
    EXPECT_EQ(measured.sessionStartMs, 2000 - *measured.durationMs);
    EXPECT_EQ(measured.sessionEndMs, 2000);
    EXPECT_FALSE(measured.footageStart);
    EXPECT_FALSE(other.format) << "a file without a header stays unmeasured, to be probed again";
    EXPECT_TRUE(logged("Placed newly linked phone-camera clips at their first frame"));
}

} // namespace
} // namespace quintrel
