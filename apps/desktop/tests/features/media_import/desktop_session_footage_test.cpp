/*
 * Exercises finding linked video files again after they have moved, and copying them into the
 * app's own session storage. The first fixture runs the real link store, folder storage and
 * recovery over two temporary directories, one standing for app storage and one for a camera card,
 * with a scripted folder picker. The second adds the import queue and the footage service, so that
 * tests can hold a job open and see how later requests join, wait or are refused. A typical test
 * writes small files, stores clips whose paths may be stale, runs one operation and compares the
 * stored paths. Tests that call the recovery directly also check that no mutation lease stays
 * held, including after an exception.
 */
#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "apps/desktop/features/media_import/desktop_footage_services.h"
#include "apps/desktop/features/media_import/presentation/desktop_linked_video_status.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_footage_actions.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_video_footage_access.h"

#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/tests/support/folder_storage_usage.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <functional>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace quintrel {
namespace {

using testing::runTask;

// The fixed start time and the 1,200-second length (20 minutes) keep the summary the same from run
// to run. The ID decides where managed files belong: the tests for "s1" write theirs under
// sessions/s1/video.
SessionRecordingSummary footageSession(const QString &id)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'780'000'000'000, Qt::UTC);
    s.stoppedAt = s.startedAt.addSecs(1200);
    return s;
}

// Builds a clip from the values a relink can match on: folder, name and size. A size of nullopt
// stands for a clip whose size was not recorded. All clips cover the same first 60,000 ms, so the
// order in which the store returns them depends on the chapter, and clips of equal chapter keep
// the order they were stored in.
SessionVideoSegment linkedClip(const QString &path, const QString &folder, const QString &name, std::optional<qint64> size,
    const QString &group, qint64 chapter = 1)
{
    SessionVideoSegment clip;
    clip.localPath = path;
    clip.sourceFolder = folder;
    clip.sourceFileName = name;
    clip.fileSizeBytes = size;
    clip.groupId = group;
    clip.chapterIndex = chapter;
    clip.sessionStartMs = 0;
    clip.sessionEndMs = 60'000;
    clip.durationMs = 60'000;
    return clip;
}

// Fixture members are built in declaration order and destroyed in reverse. The recovery refers to
// the links, the volumes and the usage provider, and the volumes refer to the preferences and the
// timers, so each must stay declared after what it uses.
class SessionFootageTest : public ::testing::Test {
protected:
    // With no argument this is the temporary directory itself. The argument must be a relative
    // path, as QTemporaryDir::filePath returns an empty string for an absolute one. A trailing
    // slash is kept, which lets tests append file names to the result.
    QString support(const QString &relative = {}) const { return m_support.filePath(relative); }
    QString card(const QString &relative = {}) const { return m_card.filePath(relative); }
    // Creates the parent folders first, because QFile does not, and truncates a file that already
    // exists. The path is returned so that a test can write a file and keep its expected path in
    // one statement.
    static QString write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Replaces the session's whole clip list, so storing an empty list clears it. Paths are taken
    // as given, which lets tests store clips whose files do not exist.
    void store(const QList<SessionVideoSegment> &clips) { runTask(m_links.saveSegmentsUnchecked(m_session, clips)); }
    QList<SessionVideoSegment> stored() { return runTask(m_links.loadManifestSegmentsUncheckedForTesting(m_session)); }
    QStringList storedPaths()
    {
        QStringList paths;
        for (const SessionVideoSegment &clip : stored())
            paths.append(clip.localPath);
        return paths;
    }
    // Takes the same route as a user's choice: the request opens the scripted picker, which
    // answers with this folder. The answer stays set afterwards, so a later request in the same
    // test gets it again.
    void grant(const QString &folder)
    {
        m_pickerAnswer = folder;
        ASSERT_TRUE(runTask(m_volumes.requestVolumeAccess()));
    }

    QTemporaryDir m_support;
    QTemporaryDir m_card;
    SessionRecordingSummary m_session = footageSession(QStringLiteral("s1"));
    // The hook hands the segments back unchanged, so it does not alter the clips a test has
    // stored.
    FileSessionVideoLinkStore m_links {m_support.path(),
        [](QList<SessionVideoSegment> segments) -> QCoro::Task<QList<SessionVideoSegment>> { co_return segments; }};
    FakePreferencesStore m_preferences;
    QtTimerService m_timers;
    // Without a value the picker answers as if no folder was chosen.
    std::optional<QString> m_pickerAnswer;
    int m_pickerCalls = 0;
    // What else happens while the picker is open.
    std::function<void()> m_whilePicking;
    // The count lets tests prove that no picker was opened. The side effect runs before the answer
    // is returned, so its changes are in place when the requester continues. The answer is copied,
    // not moved out, so that the picker can give it more than once.
    DesktopFolderVolumeStorage m_volumes {m_preferences, m_timers, [this](QString, QString) -> QCoro::Task<std::optional<QString>> {
        ++m_pickerCalls;
        if (m_whilePicking)
            m_whilePicking();
        co_return copyOf(m_pickerAnswer);
    }};
    testing::FolderStorageUsage m_usage {m_support.path()};
    FolderFootageRecovery m_recovery {m_links, m_volumes, m_usage};
};

// Matching is traced through nine clips. Folder, name and size are tried first, then name and size
// if that leaves a single file. A clip with no match, or with more than one, keeps its old path
// while the others are still saved.
TEST_F(SessionFootageTest, RelinksEachMissingClipToTheOneFileOfItsNameFolderAndSize)
{
    // No DCIM folder on this card: the whole tree is listed.
    const QString inFolder = write(card("100GOPRO/GX010001.MP4"), "0123456789");
    // Same name and size as the file in 100GOPRO, so the clip's recorded folder is what has to
    // decide between them.
    write(card("elsewhere/GX010001.MP4"), "0123456789");
    const QString top = write(card("top.mp4"), "12345");
    // The two twin.mp4 files hold 7 and 8 bytes. The clip recorded with 8 bytes takes the one in Y
    // although its folder "gone" is on neither path. The clip without a size cannot tell them
    // apart and stays as it was.
    write(card("X/twin.mp4"), "1234567");
    const QString sized = write(card("Y/twin.mp4"), "12345678");
    // Names that differ only in case are two files: each clip takes its own.
    const QString upper = write(card("F/Clip.mp4"), "abc");
    const QString lower = write(card("F/clip.mp4"), "abd");
    // Two clips describe this one file. The first in stored order takes it, and the second keeps
    // its old path, since one file must not serve two clips.
    const QString shared = write(card("S/shared.mp4"), "s");
    // This clip already points into the session's own storage. It is named in the request and its
    // name, folder and size fit the card's file, yet it must stay, because relinking applies to
    // external clips.
    const QString managed = write(support("sessions/s1/video/100GOPRO/GX010001.MP4"), "m");
    store({
        linkedClip("/old/a/GX010001.MP4", "100GOPRO", "GX010001.MP4", 10, "a"),
        linkedClip("/old/top.mp4", "DCIM", "top.mp4", 5, "b"),
        linkedClip("/old/twin.mp4", "gone", "twin.mp4", 8, "c"),
        linkedClip("/old/1/Clip.mp4", "F", "Clip.mp4", 3, "d"),
        linkedClip("/old/2/clip.mp4", "F", "clip.mp4", 3, "e"),
        linkedClip("/old/s1/shared.mp4", "S", "shared.mp4", 1, "f"),
        linkedClip("/old/s2/shared.mp4", "S", "shared.mp4", 1, "g"),
        linkedClip("/old/unsized/twin.mp4", "gone", "twin.mp4", std::nullopt, "h"),
        linkedClip(managed, "100GOPRO", "GX010001.MP4", 10, "i"),
    });
    grant(card());
    const QSet<QString> asked {"/old/a/GX010001.MP4", "/old/top.mp4", "/old/twin.mp4", "/old/1/Clip.mp4", "/old/2/clip.mp4",
        "/old/s1/shared.mp4", "/old/s2/shared.mp4", "/old/unsized/twin.mp4", managed};
    runTask(m_recovery.relinkExternalVideo(m_session, asked));
    EXPECT_EQ(storedPaths(),
        (QStringList {inFolder, top, sized, upper, lower, shared, "/old/s2/shared.mp4", "/old/unsized/twin.mp4", managed}));
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

TEST_F(SessionFootageTest, ACardWithADcimFolderRelinksFromItBeforeTheRestOfTheCard)
{
    // The same name and size outside DCIM would make the size fallback ambiguous over the whole
    // card; the listing an import sees holds the DCIM copy only.
    const QString moved = write(card("DCIM/101GOPRO/GX010007.MP4"), "0123456789");
    write(card("backup/GX010007.MP4"), "0123456789");
    // The clip was recorded in 100GOPRO but the file now sits in 101GOPRO, so the folder cannot
    // match and the result rests on name and size alone.
    store({linkedClip("/old/GX010007.MP4", "100GOPRO", "GX010007.MP4", 10, "a")});
    grant(card());
    runTask(m_recovery.relinkExternalVideo(m_session, {"/old/GX010007.MP4"}));
    EXPECT_EQ(storedPaths(), QStringList {moved});
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

// No folder is granted here, so the relink has nothing to list. The error must arrive with the
// stored path unchanged and no lease left behind.
TEST_F(SessionFootageTest, ARelinkWithoutAGrantedFolderFailsBeforeTouchingTheLinks)
{
    store({linkedClip("/old/GX010007.MP4", "100GOPRO", "GX010007.MP4", 10, "a")});
    try {
        runTask(m_recovery.relinkExternalVideo(m_session, {"/old/GX010007.MP4"}));
        ADD_FAILURE() << "relinked without a grant";
    } catch (const UsbVolumeUnavailableException &error) {
        EXPECT_EQ(error.reason(), u"no active USB volume grant");
    }
    EXPECT_EQ(storedPaths(), QStringList {"/old/GX010007.MP4"});
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

// The granted folder is the app's own storage, where a file fits the clip by name, folder
// "imported" and size 1. It is the managed copy of another session, so linking to it would tie two
// sessions to one file. It must count as not found, and so must a request that names no paths.
TEST_F(SessionFootageTest, ARelinkThatFindsNothingOrOnlyAnotherSessionsCopiesSavesNothing)
{
    write(support("sessions/other/video/imported/E.mp4"), "e");
    store({linkedClip("/old/E.mp4", "imported", "E.mp4", 1, "e")});
    grant(support());
    EXPECT_THROW(runTask(m_recovery.relinkExternalVideo(m_session, {"/old/E.mp4"})), FolderLinkedVideoNotFoundException);
    EXPECT_THROW(runTask(m_recovery.relinkExternalVideo(m_session, {})), FolderLinkedVideoNotFoundException);
    EXPECT_EQ(storedPaths(), QStringList {"/old/E.mp4"});
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

// Copies group g1 and leaves g2 linked to the card. No folder is granted in this test: the copy
// reads from the paths that the resolver argument returns, here the stored paths themselves.
TEST_F(SessionFootageTest, OfflineCopyPointsTheChosenExternalClipsAtManagedCopies)
{
    const QString first = write(card("a/GX010001.MP4"), "first");
    const QString second = write(card("b/GX010001.MP4"), "second");
    const QString unnamed = write(card("c/loose name é.mp4"), "loose");
    const QString other = write(card("d/other.mp4"), "other");
    // Left by an interrupted run: not referenced, so it is replaced.
    write(support("sessions/s1/video/external/loose_name__.mp4"), "stale");
    // Without a source folder or name, the copy goes to a folder called "external" under a name
    // taken from the path. The spaces and the accented letter each become an underscore, so "loose
    // name é.mp4" turns into "loose_name__.mp4".
    SessionVideoSegment noName = linkedClip(unnamed, QString(), QString(), 5, "g1", 3);
    noName.sourceFolder.reset();
    noName.sourceFileName.reset();
    // The first two clips share both folder and file name, so they would land on the same managed
    // path. The second copy has to get a name of its own, here GX010001-2.MP4, or it would
    // overwrite the first.
    store({linkedClip(first, "100GOPRO", "GX010001.MP4", 5, "g1"), linkedClip(second, "100GOPRO", "GX010001.MP4", 6, "g1", 2),
        noName, linkedClip(other, "100GOPRO", "other.mp4", 5, "g2")});
    std::vector<VideoImportProgress> reports;
    const auto saved = runTask(m_recovery.makeExternalVideoAvailableOffline(
        QSet<QString> {"g1"}, [] { return false; }, [&](VideoImportProgress p) { reports.push_back(p); },
        [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; }, m_session));
    const QString video = support("sessions/s1/video/");
    // The store keeps its clips by session start and chapter.
    EXPECT_EQ(storedPaths(), (QStringList {video + "100GOPRO/GX010001.MP4", other, video + "100GOPRO/GX010001-2.MP4",
                                 video + "external/loose_name__.mp4"}))
        << storedPaths().join(',').toStdString();
    // The result holds the session's full list, including the clip of g2 that was not copied. The
    // unnamed clip comes last because its chapter is 3, and it must keep its chapter and group
    // when its path changes.
    ASSERT_EQ(saved.size(), 4);
    EXPECT_EQ(saved[3].chapterIndex, 3);
    EXPECT_EQ(saved[3].groupId, QStringLiteral("g1"));
    // The contents are compared because "stale" and "loose" are both 5 bytes long, so a size check
    // could not show that the old file was replaced.
    QFile copy(video + "external/loose_name__.mp4");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("loose"));
    EXPECT_TRUE(QFile::exists(first)); // sources stay
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().stage, VideoImportStage::complete);
    // The total counts the chosen group's clips: 5 + 6 + 5 = 16 bytes for "first", "second" and
    // "loose". The 5 bytes of the other group are left out.
    EXPECT_EQ(reports.back().totalBytes, 16);
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

// Runs three requests that must not change the links: one cancelled, one whose source is gone and
// one for an unknown group. Links may be switched only once the whole request has succeeded, so a
// copy finished before the cancel must be removed as well.
TEST_F(SessionFootageTest, AnOfflineCopyThatIsCancelledFailsOrFindsNoClipLeavesTheLinksAsTheyWere)
{
    const QString a = write(card("a.mp4"), QByteArray(1000, 'a'));
    const QString b = write(card("b.mp4"), QByteArray(1000, 'b'));
    store({linkedClip(a, "f", "a.mp4", 1000, "g"), linkedClip(b, "f", "b.mp4", 1000, "g"),
        linkedClip("/gone/c.mp4", "f", "c.mp4", 10, "h")});
    const QStringList before = storedPaths();
    const auto resolve = [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; };
    int asked = 0;
    // Answers false to the first three polls and true from the fourth on, so the request gets past
    // its first checks before it is told to stop.
    const auto cancelSecond = [&] { return ++asked > 3; };
    EXPECT_THROW(runTask(m_recovery.makeExternalVideoAvailableOffline(QSet<QString> {"g"}, cancelSecond, {}, resolve, m_session)),
        VideoImportCancelled);
    // The resolver returns a path here although no file exists at it, so the missing source has to
    // be noticed by the copy itself.
    EXPECT_THROW(runTask(m_recovery.makeExternalVideoAvailableOffline(QSet<QString> {"h"}, [] { return false; }, {}, resolve, m_session)),
        UsbVolumeUnavailableException);
    // A group that matches no clip is not an error: the request returns the three stored clips as
    // they are.
    const auto none = runTask(
        m_recovery.makeExternalVideoAvailableOffline(QSet<QString> {"nope"}, [] { return false; }, {}, resolve, m_session));
    EXPECT_EQ(none.size(), 3);
    EXPECT_EQ(storedPaths(), before);
    const QDir video(support("sessions/s1/video/f"));
    EXPECT_TRUE(video.entryList(QDir::Files).isEmpty()) << video.entryList(QDir::Files).join(',').toStdString();
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

// The folder storage, with copies that can be made to hit a full disk and listings that can
// lose the volume.
class FaultyVolumes final : public UsbVolumeStorage {
public:
    // The wrapped storage is held by reference and must outlive this object. With both switches
    // off, calls pass through to it.
    explicit FaultyVolumes(UsbVolumeStorage &real)
        : m_real(real)
    {
    }
    bool diskFull = false;
    bool listingLost = false;
    QCoro::Task<std::optional<UsbVolume>> resolveGrantedVolume() override { return m_real.resolveGrantedVolume(); }
    QCoro::Task<std::optional<UsbVolume>> requestVolumeAccess() override { return m_real.requestVolumeAccess(); }
    QCoro::Task<> releaseVolumeAccess() override { return m_real.releaseVolumeAccess(); }
    // Since this is a coroutine, the exception is carried by the returned task and reaches the
    // caller on await, as a failure of real listing work would.
    QCoro::Task<QList<UsbDocumentEntry>> listEntries(UsbVolume volume, QString relativePath) override
    {
        if (listingLost)
            throw UsbVolumeDisconnectedException(QStringLiteral("Import folder no longer exists: ") + volume.rootPath);
        co_return co_await m_real.listEntries(std::move(volume), std::move(relativePath));
    }
    QCoro::Task<std::optional<QByteArray>> readEntryHead(UsbDocumentEntry entry, qint64 byteCount) override
    {
        return m_real.readEntryHead(std::move(entry), byteCount);
    }
    QCoro::Task<UsbEntryMedia> readEntryMedia(UsbDocumentEntry entry) override { return m_real.readEntryMedia(std::move(entry)); }
    // Sent through this class's own copyLocalFile, not the wrapped copyEntry, so that the
    // full-disk switch covers both ways of copying.
    QCoro::Task<> copyEntry(UsbDocumentEntry entry, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) override
    {
        return copyLocalFile(entry.path, std::move(destination), std::move(isCancelled), std::move(onProgress));
    }
    QCoro::Task<> copyLocalFile(QString source, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) override
    {
        // Leaves a 4-byte partial file before failing, as a disk that fills midway would, so the
        // caller has something to clean up. The ENOSPC code is what marks the failure as lack of
        // space and not as some other I/O error.
        if (diskFull) {
            QFile partial(destination);
            EXPECT_TRUE(partial.open(QIODevice::WriteOnly));
            partial.write("half");
            partial.close();
            throw std::system_error(ENOSPC, std::generic_category(), "Could not write the import copy");
        }
        co_await m_real.copyLocalFile(std::move(source), std::move(destination), std::move(isCancelled), std::move(onProgress));
    }
    std::optional<QString> localPathForEntry(const UsbDocumentEntry &entry) const override
    {
        return m_real.localPathForEntry(entry);
    }
    QCoro::Task<std::optional<QString>> resolveLinkedFilePath(QString path) override
    {
        return m_real.resolveLinkedFilePath(std::move(path));
    }

private:
    UsbVolumeStorage &m_real;
};

// Reports the same free space on each call, whatever has been written or deleted since, which
// fixes the outcome of the space check.
class FixedFreeSpace final : public PhoneStorageUsageProvider {
public:
    explicit FixedFreeSpace(qint64 freeBytes) : m_freeBytes(freeBytes) {}
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override { co_return PhoneStorageUsage {m_freeBytes}; }

private:
    qint64 m_freeBytes;
};

// Lack of space can show up before the first byte or during a copy. Both must end in the same
// exception, the same log message and unchanged links, with the preflight field telling them
// apart.
TEST_F(SessionFootageTest, AnOfflineCopyOnAFullDiskStopsWithTheShortfallLoggedForItsRoute)
{
    struct Case {
        const char *name;
        qint64 freeBytes;
        bool diskFullMidCopy;
        bool preflight;
    };
    // The first case has 1,000 bytes free for a 1,000-byte copy and is still refused, so the check
    // asks for more room than the file's own size. The second has 4 GiB free and passes it, which
    // lets the copy start and hit the simulated full disk. The LL suffix is needed because 4 ×
    // 1024³ does not fit a 32-bit int.
    const Case cases[] = {
        {"too little room before copying", 1'000, false, true},
        {"the disk fills during a copy", 4LL * 1024 * 1024 * 1024, true, false},
    };
    const QString source = write(card("a/GX010001.MP4"), QByteArray(1000, 'a'));
    store({linkedClip(source, "100GOPRO", "GX010001.MP4", 1000, "g")});
    const QString video = support("sessions/s1/video/100GOPRO/");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An interrupted run's partial copy is reclaimed before the space is counted.
        write(video + "GX010001.MP4.part", QByteArray(300, 'p'));
        // Storage, recovery and log scope are built anew for each case, so the switches and the
        // log entries of one do not reach the next. The links are shared, which works because a
        // failed copy leaves them alone.
        FaultyVolumes volumes(m_volumes);
        volumes.diskFull = c.diskFullMidCopy;
        FixedFreeSpace space(c.freeBytes);
        FolderFootageRecovery recovery(m_links, volumes, space);
        testing::LoggingTestScope logging;
        // Passing nullopt in place of a set of groups asks for all of the session's external
        // clips.
        EXPECT_THROW(runTask(recovery.makeExternalVideoAvailableOffline(
                         std::nullopt, [] { return false; }, {},
                         [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; }, m_session)),
            InsufficientVideoImportStorageError);
        std::optional<Json> stopped;
        std::optional<Json> reclaimed;
        for (const DiagnosticLogEntry &entry : logging.entries()) {
            if (entry.message == u"Folder video copy stopped: not enough free space.")
                stopped = entry.fields;
            if (entry.message == u"Reclaimed partial copies an interrupted import left.")
                reclaimed = entry.fields;
        }
        ASSERT_TRUE(stopped);
        EXPECT_EQ((*stopped)["route"], "offline");
        EXPECT_EQ((*stopped)["sessionId"], "s1");
        EXPECT_EQ((*stopped)["preflight"], c.preflight);
        EXPECT_EQ((*stopped)["copyBytes"], 1000);
        EXPECT_EQ((*stopped)["sizesComplete"], true);
        // The reclaimed file is the 300-byte .part written above. It is logged in both cases, so
        // the clean-up comes before the space check that stops the first one.
        ASSERT_TRUE(reclaimed);
        EXPECT_EQ((*reclaimed)["files"], 1);
        EXPECT_EQ((*reclaimed)["bytes"], 300);
        EXPECT_EQ(storedPaths(), QStringList {source});
        // An empty folder shows that the old .part file is gone and that, in the second case, the
        // "half" file left by the failed copy was removed too.
        EXPECT_TRUE(QDir(video).entryList(QDir::Files).isEmpty()) << QDir(video).entryList(QDir::Files).join(',').toStdString();
        EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
    }
}

// The storage reports a disconnected volume, and the recovery must turn that into
// UsbCameraDisconnectedException while keeping the original text as its detail. The file on the
// card would match, so the lost listing is what makes the relink fail.
TEST_F(SessionFootageTest, AVolumeLostWhileARelinkListsItReadsAsALostConnection)
{
    write(card("DCIM/100GOPRO/GX010007.MP4"), "0123456789");
    store({linkedClip("/old/GX010007.MP4", "100GOPRO", "GX010007.MP4", 10, "a")});
    grant(card());
    FaultyVolumes volumes(m_volumes);
    volumes.listingLost = true;
    FolderFootageRecovery recovery(m_links, volumes, m_usage);
    try {
        runTask(recovery.relinkExternalVideo(m_session, {"/old/GX010007.MP4"}));
        ADD_FAILURE() << "relinked from a lost volume";
    } catch (const UsbCameraDisconnectedException &error) {
        EXPECT_TRUE(error.detail().startsWith(u"Import folder no longer exists: ")) << error.detail().toStdString();
    }
    EXPECT_EQ(storedPaths(), QStringList {"/old/GX010007.MP4"});
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
}

// A queue job that does not finish until the test sets its promise. While it is held, requests
// made after it stay waiting, so their state can be checked without racing the queue.
struct HeldJob {
    SharedPromise<> open;
    // The returned function captures this object by pointer, so the object must stay in place and
    // alive until the job has ended. Tests set the promise before leaving their scope.
    std::function<QCoro::Task<DesktopImportJobResult>(DesktopSessionImport::JobPtr)> run()
    {
        return [this](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
            co_await open.future();
            co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
        };
    }
};

class DesktopSessionFootageTest : public SessionFootageTest {
protected:
    FakeTime m_time;
    DesktopSessionImport m_queue {DesktopSessionImport::Collaborators {.clock = &m_time}};
    // The service is given pointers to the queue and to members of the base fixture, so it is
    // declared last and destroyed first. The resolution callback answers with an empty result,
    // which tests needing a specific one do not rely on.
    DesktopSessionFootageService m_footage {DesktopSessionFootageService::Collaborators {
        &m_queue, &m_links, &m_volumes, &m_recovery, [](SessionRecordingSummary) -> QCoro::Task<SessionVideoResolution> {
            co_return SessionVideoResolution {};
        }}};
};

// Six finds are offered and three are saved. The first, second and fourth clips move. The third is
// refused because its target was just taken by the second, the managed clip because it is not
// external, and the last because its target lies in another session's storage.
TEST_F(DesktopSessionFootageTest, SavesMovedFootageOncePerSessionAndNeverOntoAUsedOrForeignFile)
{
    const QString managed = write(support("sessions/s1/video/x/m.mp4"), "m");
    store({linkedClip("/old/a.mp4", "f", "a.mp4", 1, QString()), linkedClip("/old/b.mp4", "f", "b.mp4", 1, "gb"),
        linkedClip("/old/c.mp4", "f", "c.mp4", 1, "gc"), linkedClip("/now/used.mp4", "f", "u.mp4", 1, "gu"),
        linkedClip(managed, "x", "m.mp4", 1, "gm"), linkedClip("/old/d.mp4", "f", "d.mp4", 1, "gd")});
    const QMap<QString, QString> found {{"/old/a.mp4", "/now/a.mp4"}, {"/old/b.mp4", "/now/same.mp4"},
        {"/old/c.mp4", "/now/same.mp4"}, {"/now/used.mp4", "/now/used2.mp4"}, {managed, "/now/m.mp4"},
        {"/old/d.mp4", support("sessions/other/video/x/d.mp4")}};
    EXPECT_EQ(runTask(m_footage.relinkMovedFootage(m_session, found)), 3);
    // The same finds again change nothing: the stored paths they name are gone.
    EXPECT_EQ(runTask(m_footage.relinkMovedFootage(m_session, found)), 0);
    const auto clips = stored();
    EXPECT_EQ(storedPaths(), (QStringList {"/now/a.mp4", "/now/same.mp4", "/old/c.mp4", "/now/used2.mp4", managed, "/old/d.mp4"}))
        << storedPaths().join(',').toStdString();
    EXPECT_EQ(clips[0].groupId, QStringLiteral("/old/a.mp4")); // stays in its own group
    EXPECT_EQ(clips[1].groupId, QStringLiteral("gb"));

    // The held job belongs to the same session, so the session counts as busy. The find is refused
    // with 0 even though /now/c.mp4 is not used by another clip, which keeps a save from changing
    // links that a job may be working on.
    HeldJob job;
    m_queue.enqueue(DesktopImportActivityKind::session, job.run(), nullptr, {m_session}, DesktopImportSource::folder);
    EXPECT_EQ(runTask(m_footage.relinkMovedFootage(m_session, {{"/old/c.mp4", "/now/c.mp4"}})), 0);
    EXPECT_EQ(storedPaths()[2], QStringLiteral("/old/c.mp4"));
    job.open.setValue();
}

// The decision depends on why the file is unavailable and on what the scan found. A missing file
// with a matching offer can be relinked, and one without an offer can be replaced. A file that is
// locked or on an unplugged volume leads to neither, because it may still exist.
TEST_F(DesktopSessionFootageTest, ARecoveryRelinksWhatTheScanOffersAndReplacesOnlyFootageThatIsGone)
{
    using Reason = LinkedFootageUnavailableReason;
    auto offered = std::make_shared<VideoImportMatch>();
    // Carries the same name and size, 1,234,567 bytes, as the clip below, which is what makes this
    // offer count as the clip's own footage.
    VideoImportSegment segment;
    segment.file.name = QStringLiteral("GX010001.MP4");
    segment.file.sizeBytes = 1'234'567;
    offered->segments = {segment};
    const QList<VideoImportMatchPtr> matches {offered};
    const QList<SessionVideoSegment> clips {linkedClip("/old/GX010001.MP4", "100GOPRO", "GX010001.MP4", 1'234'567, "g")};
    // Builds the same missing clip each time and varies the reason alone, so differences between
    // the results below come from the reason or from the offered matches.
    const auto resolution = [&](Reason reason) {
        SessionVideoResolution r;
        r.externalCount = 1;
        r.missingGroups = {"g"};
        r.missingExternalPaths = {"/old/GX010001.MP4"};
        r.pathReasons.insert("/old/GX010001.MP4", reason);
        return r;
    };
    const auto relink = DesktopSessionFootageService::recoveryFor(resolution(Reason::fileMissing), clips, matches, true);
    EXPECT_EQ(relink.relinkable, QSet<QString> {"/old/GX010001.MP4"});
    EXPECT_TRUE(relink.replaceable.isEmpty());
    EXPECT_EQ(relink.kindFor(matches), DesktopFootageRecovery::Kind::relink);
    // A relink needs a file to link to. With an empty list of matches the same recovery therefore
    // has no kind, although its relinkable set is not empty.
    EXPECT_EQ(relink.kindFor({}), std::nullopt);

    const auto locked = DesktopSessionFootageService::recoveryFor(resolution(Reason::permissionDenied), clips, matches, true);
    EXPECT_TRUE(locked.isEmpty());

    const auto replace = DesktopSessionFootageService::recoveryFor(resolution(Reason::fileMissing), clips, {}, true);
    EXPECT_EQ(replace.replaceable, QSet<QString> {"/old/GX010001.MP4"});
    // The replace decision was made when nothing was offered, and it stays a replace when matches
    // are passed in later, since the relinkable set is empty.
    EXPECT_EQ(replace.kindFor(matches), DesktopFootageRecovery::Kind::replace);
    // A drive that is only unplugged is not gone.
    EXPECT_TRUE(DesktopSessionFootageService::recoveryFor(resolution(Reason::volumeMissing), clips, {}, true).isEmpty());
    EXPECT_TRUE(DesktopSessionFootageService::recoveryFor(std::nullopt, clips, matches, true).isEmpty());
}

TEST_F(DesktopSessionFootageTest, OfflineCopyRequestsJoinAWaitingCopyAndAreRefusedWhenCovered)
{
    using Kind = DesktopOfflineCopyRequest::Kind;
    // Holds the queue with a job for another session, so the copies requested below stay waiting
    // and can still be extended.
    HeldJob blocker;
    m_queue.enqueue(DesktopImportActivityKind::session, blocker.run(), nullptr, {footageSession("s0")},
        DesktopImportSource::folder);
    // An empty set asks for no groups, while nullopt asks for all of them. The two must not be
    // confused, or an empty choice would copy the whole session.
    EXPECT_EQ(m_footage.makeAvailableOffline(m_session, QSet<QString> {}).kind, Kind::nothingToCopy);
    const auto a = m_footage.makeAvailableOffline(m_session, QSet<QString> {"A"});
    EXPECT_EQ(a.kind, Kind::queued);
    // The waiting copy grows instead of a second one being queued: first A, then A and B. A
    // repeated request for A adds nothing and is refused with a future that is already complete,
    // so its caller has nothing to wait for.
    EXPECT_EQ(m_footage.makeAvailableOffline(m_session, QSet<QString> {"B"}).kind, Kind::joined);
    const auto again = m_footage.makeAvailableOffline(m_session, QSet<QString> {"A"});
    EXPECT_EQ(again.kind, Kind::alreadyQueued);
    EXPECT_TRUE(again.done.isReady());
    EXPECT_TRUE(m_footage.isCopyingOffline("s1", QSet<QString> {"A", "B"}));
    // A and B together do not count as the whole session, because there may be other groups. The
    // answer turns true once a request for everything has joined.
    EXPECT_FALSE(m_footage.isCopyingOffline("s1", std::nullopt));
    EXPECT_EQ(m_footage.makeAvailableOffline(m_session, std::nullopt).kind, Kind::joined);
    EXPECT_TRUE(m_footage.isCopyingOffline("s1", std::nullopt));
    // One activity is the blocker and the other is the single copy that took in the joined
    // requests.
    EXPECT_EQ(m_queue.activities().size(), 2u);

    // The copy itself: the session has no external clips, so it completes without copying.
    store({});
    int before = 0;
    const auto request = m_footage.makeAvailableOffline(m_session, QSet<QString> {"C"}, [&]() -> QCoro::Task<> {
        ++before;
        co_return;
    });
    // Group C was not named before, but the waiting copy now covers the whole session, so the
    // request is refused as already queued.
    EXPECT_EQ(request.kind, Kind::alreadyQueued);
    blocker.open.setValue();
    EXPECT_TRUE(runTask(a.done.toTask()));
    EXPECT_FALSE(m_footage.isCopyingOffline("s1", std::nullopt));
}

// The session list's offline copy says why a request was refused, as the video page does: here
// the copy it asks for is already queued.
TEST_F(DesktopSessionFootageTest, ARefusedOfflineCopyFromTheSessionListSaysWhy)
{
    HeldJob blocker;
    m_queue.enqueue(DesktopImportActivityKind::session, blocker.run(), nullptr, {footageSession("s0")},
        DesktopImportSource::folder);
    DesktopFootageServices services;
    // A second service over the same queue, links and volumes as the fixture's, since the action
    // row takes its service from this bundle.
    services.footage = std::make_unique<DesktopSessionFootageService>(DesktopSessionFootageService::Collaborators {
        &m_queue, &m_links, &m_volumes, &m_recovery, [](SessionRecordingSummary) -> QCoro::Task<SessionVideoResolution> {
            co_return SessionVideoResolution {};
        }});
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    QStringList messages;
    // Declared after the services, the localization and the message list that its row is given, so
    // the row is destroyed before them.
    QWidget parent;
    QWidget *row = createSessionFootageActions(&parent, &localization, services, [this] { return std::optional(m_session); },
        [&](const QString &text) { messages << text; });
    auto *offline = row->findChild<QPushButton *>("desktop-sessions-make-offline");
    ASSERT_NE(offline, nullptr);
    // click() needs an enabled button but not a visible one, so the row does not have to be shown.
    offline->click();
    EXPECT_TRUE(messages.isEmpty()); // queued: the background tasks show it
    EXPECT_TRUE(services.footage->isCopyingOffline("s1", std::nullopt));
    offline->click();
    // The expected text is read from the same localization object, so the check follows the German
    // locale without repeating the wording.
    EXPECT_EQ(messages, QStringList {localization.l10n().desktopVideoCopyAlreadyQueued()});
    // The copy has to run to its end before the service is disposed and the local objects it uses
    // go out of scope. With no clips stored it has nothing to copy and ends soon after the
    // blocker.
    blocker.open.setValue();
    EXPECT_TRUE(testing::waitUntil([&] { return !services.footage->isCopyingOffline("s1", std::nullopt); }));
    services.footage->dispose();
}

// A request that joins a waiting copy logs where that copy stands, not where the session's
// first job (here the running one) stands.
TEST_F(DesktopSessionFootageTest, AJoinedOfflineCopyLogsTheQueuedCopysOwnPosition)
{
    HeldJob running;
    m_queue.enqueue(DesktopImportActivityKind::session, running.run(), nullptr, {m_session}, DesktopImportSource::folder);
    // The first job must really be running before the copy is requested. Otherwise both might
    // still be waiting and the position checked below would not be certain.
    ASSERT_TRUE(testing::waitUntil([&] { return m_queue.running() != nullptr; }));
    const auto queued = m_footage.makeAvailableOffline(m_session, QSet<QString> {"A"});
    ASSERT_EQ(queued.kind, DesktopOfflineCopyRequest::Kind::queued);
    testing::LoggingTestScope logging;
    EXPECT_EQ(m_footage.makeAvailableOffline(m_session, QSet<QString> {"B"}).kind, DesktopOfflineCopyRequest::Kind::joined);
    std::optional<Json> joined;
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.message == u"Offline copy request joined the queued copy.")
            joined = entry.fields;
    }
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["position"], 1);
    // Counts the groups of this request, B alone, and not the two that the waiting copy covers
    // after the join.
    EXPECT_EQ((*joined)["groups"], 1);
    running.open.setValue();
    store({});
    EXPECT_TRUE(runTask(queued.done.toTask()));
}

// While a locate searches, the session reads as scanned: the linked-footage box shows progress in
// place of its actions, and a second locate is refused before any picker opens.
TEST_F(DesktopSessionFootageTest, ALocateKeepsTheSessionBusyAndRefusesASecondLocateUntilItEnds)
{
    const QString old = QStringLiteral("/old/DCIM/100GOPRO/GX010001.MP4");
    const QString moved = write(card("renamed/DCIM/100GOPRO/GX010001.MP4"), "clip");
    store({linkedClip(old, "100GOPRO", "GX010001.MP4", 4, "g")});
    // A moved-footage save held at the link store keeps the locate waiting inside its search.
    const SessionVideoMutationLease lease = runTask(m_links.beginMutationLease(m_session.storageKey()));
    // The find names a path that no stored clip has, so this save changes nothing and later
    // returns 0. It is there to wait for the lease.
    const auto saving = SharedFuture<int>::fromTask(m_footage.relinkMovedFootage(m_session, {{"/elsewhere.mp4", "/x.mp4"}}));
    m_pickerAnswer = card("renamed");
    const auto locating = SharedFuture<bool>::fromTask(m_footage.locateExternalVideo(m_session, "Find", {old}));
    ASSERT_TRUE(testing::waitUntil([&] { return m_footage.isLocating("s1"); }));

    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    QWidget host;
    DesktopLinkedVideoStatus::Inputs inputs;
    inputs.importer = &m_queue;
    inputs.footage = &m_footage;
    inputs.session = m_session;
    inputs.resolution.missingGroups = {"g"};
    inputs.resolution.missingExternalPaths = {old};
    // The actions do nothing when called. What is tested is which widgets the box offers, not what
    // the buttons do.
    inputs.actions.retry = [] {};
    inputs.actions.locate = [] {};
    auto *box = new DesktopLinkedVideoStatus(std::move(inputs), localization, &host);
    EXPECT_TRUE(m_queue.isBusyFor("s1"));
    EXPECT_NE(box->findChild<QWidget *>("desktop-import-progress"), nullptr);
    EXPECT_EQ(box->findChild<QPushButton *>("desktop-linked-video-locate"), nullptr);
    // Taken after the first locate has opened its picker, so an unchanged count proves that the
    // second one was refused before asking for a folder.
    const int asked = m_pickerCalls;
    EXPECT_FALSE(runTask(m_footage.locateExternalVideo(m_session, "Find", {old})));
    EXPECT_EQ(m_pickerCalls, asked);

    // The lease must be released before the two tasks are awaited, as they cannot go on while it
    // is held.
    runTask(m_links.releaseMutationLease(lease));
    EXPECT_TRUE(runTask(locating.toTask()));
    EXPECT_EQ(runTask(saving.toTask()), 0);
    EXPECT_EQ(storedPaths(), QStringList {moved});
    EXPECT_FALSE(m_queue.isBusyFor("s1"));
    EXPECT_EQ(m_queue.reviewFor("s1"), nullptr);
    // findChild also finds hidden widgets, so a null result means that the progress display was
    // removed and not just hidden. The box has updated itself here, as the test does not tell it
    // to.
    EXPECT_EQ(box->findChild<QWidget *>("desktop-import-progress"), nullptr);
    auto *locate = box->findChild<QPushButton *>("desktop-linked-video-locate");
    ASSERT_NE(locate, nullptr);
    EXPECT_TRUE(locate->isEnabled());
}

// Covers three outcomes in turn: no paths to look for, a successful relink, and a search that
// finds nothing. The first returns false without opening the picker, since a folder would be of no
// use.
TEST_F(DesktopSessionFootageTest, LocatingAsksForAFolderAndRelinksTheMissingFilesFoundThere)
{
    EXPECT_FALSE(runTask(m_footage.locateExternalVideo(m_session, "Find", {})));
    EXPECT_EQ(m_pickerCalls, 0);

    const QString moved = write(card("renamed/DCIM/100GOPRO/GX010001.MP4"), "clip");
    store({linkedClip("/old/DCIM/100GOPRO/GX010001.MP4", "100GOPRO", "GX010001.MP4", 4, "g")});
    m_pickerAnswer = card("renamed");
    EXPECT_TRUE(runTask(m_footage.locateExternalVideo(m_session, "Find", {"/old/DCIM/100GOPRO/GX010001.MP4"})));
    EXPECT_EQ(storedPaths(), QStringList {moved});
    EXPECT_FALSE(m_footage.isLocating("s1"));

    m_pickerAnswer = card("renamed");
    // This path belongs to no stored clip and no file on the card fits it. The failure is kept as
    // the session's error, and the session must be free again so that the user can retry.
    EXPECT_FALSE(runTask(m_footage.locateExternalVideo(m_session, "Find", {"/nowhere/x.mp4"})));
    EXPECT_EQ(m_queue.errorFor("s1"), DesktopImportError::linkedFootageNotFound);
    EXPECT_FALSE(m_queue.isBusyFor("s1"));
}

// A locate from the session's footage actions relinks outside the import queue: the video page
// watching the session hears its end as a change of footage, and reloads.
TEST_F(DesktopSessionFootageTest, AVideoPageHearsTheEndOfALocateStartedElsewhere)
{
    DesktopFootageServices services;
    services.footage = std::make_unique<DesktopSessionFootageService>(DesktopSessionFootageService::Collaborators {
        &m_queue, &m_links, &m_volumes, &m_recovery, [](SessionRecordingSummary) -> QCoro::Task<SessionVideoResolution> {
            co_return SessionVideoResolution {};
        }});
    // Reads the service from the same bundle that runs the locate, so the watchers below hear
    // about work they did not start.
    DesktopSessionVideoFootageAccess access {m_queue, services, &m_volumes};
    QList<SessionVideoFootageChange> heard;
    Subscription watching = access.watchFootage("s1", [&](SessionVideoFootageChange change) { heard.append(change); });
    // This watcher may hear other kinds of change, but the end of a locate must reach the pages of
    // its own session alone.
    Subscription other = access.watchFootage("s2", [&](SessionVideoFootageChange change) {
        EXPECT_NE(change, SessionVideoFootageChange::importFinished) << "another session's page";
    });

    write(card("renamed/DCIM/100GOPRO/GX010001.MP4"), "clip");
    store({linkedClip("/old/DCIM/100GOPRO/GX010001.MP4", "100GOPRO", "GX010001.MP4", 4, "g")});
    m_pickerAnswer = card("renamed");
    EXPECT_TRUE(runTask(services.footage->locateExternalVideo(m_session, "Find", {"/old/DCIM/100GOPRO/GX010001.MP4"})));
    // Exactly one notice is expected. None would leave the page showing the missing clip, and a
    // second would make it reload twice.
    EXPECT_EQ(heard.count(SessionVideoFootageChange::importFinished), 1);
}

// Granting the folder lets the automatic search relink the clip before the locate reads it: the
// clip is reconnected, not reported missing from the folder the user chose.
TEST_F(DesktopSessionFootageTest, ClipsRelinkedWhileTheFolderIsPickedCountAsLocated)
{
    const QString moved = write(card("renamed/DCIM/100GOPRO/GX010001.MP4"), "clip");
    store({linkedClip("/old/DCIM/100GOPRO/GX010001.MP4", "100GOPRO", "GX010001.MP4", 4, "g")});
    m_pickerAnswer = card("renamed");
    // Stores the new path before the picker answers, so the requested old path is already gone
    // from the links when the locate goes on. That must count as success, unlike a path that was
    // not linked in the first place, which ends in linkedFootageNotFound.
    m_whilePicking = [&] { store({linkedClip(moved, "100GOPRO", "GX010001.MP4", 4, "g")}); };
    EXPECT_TRUE(runTask(m_footage.locateExternalVideo(m_session, "Find", {"/old/DCIM/100GOPRO/GX010001.MP4"})));
    EXPECT_EQ(m_queue.errorFor("s1"), std::nullopt);
    EXPECT_EQ(m_queue.reviewFor("s1"), nullptr);
    EXPECT_EQ(storedPaths(), QStringList {moved});
}

// Locating and offline copies act on linked footage only: a session whose clips all sit in
// managed storage is offered neither.
TEST_F(SessionFootageTest, TheFootageActionsShowOnlyForASessionWithLinkedClips)
{
    // The callbacks use the fixture's real storage, except for relocation, which finds nothing. A
    // clip whose file is gone therefore stays gone and is not quietly reconnected before the
    // buttons are checked.
    LinkStoreSessionVideoClipResolver resolver {m_links,
        [this](const QString &key, const QString &path) { return m_links.isManagedVideoPath(key, path); },
        [this](QString path) { return m_volumes.resolveLinkedFilePath(std::move(path)); },
        [](QList<LinkedFootageQuery>, QStringList) -> QCoro::Task<LinkedFootageRelocation> {
            co_return LinkedFootageRelocation {};
        },
        [this](QStringList paths) { return m_volumes.classifyUnavailableLinkedFiles(std::move(paths)); }, support()};
    DesktopFootageServices services;
    services.resolver = &resolver;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    // Replaces the stored clips and builds a new row each time, so one case cannot leave its
    // visibility to the next. The parent has to be shown because a widget does not count as
    // visible while its window is hidden.
    const auto shown = [&](const QList<SessionVideoSegment> &clips) {
        store(clips);
        QWidget parent;
        QWidget *row = createSessionFootageActions(
            &parent, &localization, services, [this] { return std::optional(m_session); }, {});
        parent.show();
        auto *locate = row->findChild<QPushButton *>("desktop-sessions-locate-footage");
        auto *offline = row->findChild<QPushButton *>("desktop-sessions-make-offline");
        // Hidden ones are given a second to show, which they would within it.
        const bool visible = testing::waitUntil([&] { return offline->isVisible(); }, 1000);
        EXPECT_EQ(locate->isVisible(), visible);
        // One action, one name: the video page's own locate.
        EXPECT_EQ(locate->text(), localization.l10n().desktopVideoLocateFootage());
        return visible;
    };
    write(support("sessions/s1/video/imported/GX010001.MP4"), "m");
    // The managed clip is stored with a path relative to app storage, so the resolver has to
    // recognise it as managed in that form too.
    const QString managed = QStringLiteral("sessions/s1/video/imported/GX010001.MP4");
    EXPECT_FALSE(shown({}));
    EXPECT_FALSE(shown({linkedClip(managed, "imported", "GX010001.MP4", 1, "m")}));
    const QString linked = write(card("DCIM/100GOPRO/GX020001.MP4"), "l");
    // One linked clip among managed ones is enough for the actions to appear.
    EXPECT_TRUE(shown({linkedClip(managed, "imported", "GX010001.MP4", 1, "m"),
        linkedClip(linked, "100GOPRO", "GX020001.MP4", 1, "l")}));
    // A linked clip that is gone can still be located.
    EXPECT_TRUE(shown({linkedClip("/old/GX030001.MP4", "100GOPRO", "GX030001.MP4", 1, "g")}));
    // Repeats the last case in German, so the label comparison inside the helper also runs against
    // a second language.
    localization.setLocale(AppLocale::fromString(u"de"));
    EXPECT_TRUE(shown({linkedClip("/old/GX030001.MP4", "100GOPRO", "GX030001.MP4", 1, "g")}));
}

} // namespace
} // namespace quintrel
