/*
 * Drives a folder import from a matched recording to stored session segments, by copying into the
 * managed folder or by linking the files where they lie. The tests put clips on a card folder,
 * load or hand-build a match, run the service task to its end, then compare the returned segments,
 * the saved ones and the files left on disk. Write failures, cancellation and vanishing files are
 * injected through the storage's copy hooks and counter, which one test shares across several runs
 * and so has to reset between them. The copy and link tests also expect that no mutation lease
 * stays held, whether the run succeeded or threw.
 */
#include "quintrel_core/tests/features/folder_media/folder_media_import_service_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(FolderMediaImportServiceTest, ACopyImportSavesEachClipAndReplacesOrAppendsUnderFreeNames)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    const VideoImportMatchPtr match = firstMatch(m_service);
    // A partial copy an interrupted import left is reclaimed.
    QDir().mkpath(managed("100GOPRO"));
    // The leftover carries the name of the first clip's copy plus ".part". The file listing
    // further down allows just the two finished clips, so the import has to take this file over or
    // remove it.
    QFile leftover(managed("100GOPRO/GX010001.MP4.part"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("old");
    leftover.close();

    QList<VideoImportProgress> progress;
    // The first argument chooses between replacing the session's segments (false) and appending to
    // them (true).
    const SessionVideoImportResult result = runTask(m_service.downloadMatch(
        false, CameraDevice::folderSource(), {}, false, false, match,
        [&](VideoImportProgress p) { progress.append(p); }, VideoImportTransport::usb, folderSession()));
    ASSERT_EQ(result.segments.size(), 2);
    EXPECT_EQ(result.segments[0].localPath, managed("100GOPRO/GX010001.MP4"));
    EXPECT_EQ(result.segments[0].sourceId, u"imported");
    // The stamped clip is placed one minute into the session and runs for 2000 ms, so it ends at
    // kFolderMinute + 2000.
    EXPECT_EQ(result.segments[0].sessionStartMs, kFolderMinute);
    EXPECT_EQ(result.segments[0].sessionEndMs, kFolderMinute + 2000);
    EXPECT_EQ(result.segments[0].format->displayWidth, 160);
    EXPECT_EQ(managedFiles("100GOPRO"), (QStringList {"GX010001.MP4", "GX020001.MP4"}));
    EXPECT_EQ(saved(), result.segments);
    EXPECT_EQ(progress.last().stage, VideoImportStage::complete);
    // The last report has to show the whole job: the index equals the number of files and the
    // bytes equal the match's total.
    EXPECT_EQ(progress.last().fileIndex, 2);
    EXPECT_EQ(progress.last().bytesDone, match->totalBytes);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // Replacing lands on the same names; appending never on a file the session still names.
    EXPECT_EQ(runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
                          VideoImportTransport::usb, folderSession()))
                  .segments,
        result.segments);
    // Appending copies the same two clips again while their names are in use. The first two
    // segments stay as they were, and the new copies get "-2" before the extension, which makes
    // four segments and four files.
    const SessionVideoImportResult appended = runTask(m_service.downloadMatch(
        true, CameraDevice::folderSource(), {}, false, false, match, {}, VideoImportTransport::usb, folderSession()));
    ASSERT_EQ(appended.segments.size(), 4);
    EXPECT_EQ(appended.segments.mid(0, 2), result.segments);
    EXPECT_EQ(appended.segments[2].localPath, managed("100GOPRO/GX010001-2.MP4"));
    EXPECT_EQ(managedFiles("100GOPRO").size(), 4);
}

TEST_F(FolderMediaImportServiceTest, ACopyImportStoppedPartWayKeepsWhatItSavedAndLeavesNoPartialFile)
{
    // Three copies of the same clip serve as three chapters, so that a run can stop with some
    // files done and others still to come.
    for (const char *name : {"GX010001.MP4", "GX020001.MP4", "GX030001.MP4"})
        put(QStringLiteral("DCIM/100GOPRO/") + name, folderClips().stamped);
    FolderMediaImportService::LoadRequest load {.allowPrompt = true};
    const QList<ImportMediaFile> media = byName(runTask(m_service.loadMedia(load)));
    // The match is built by hand to get one group with known, gapless times: 0 to 2000, 2000 to
    // 4000 and 4000 to 6000 ms. This relies on the media being sorted by name, so that media[i] is
    // chapter i + 1.
    auto match = std::make_shared<VideoImportMatch>();
    for (int i = 0; i < 3; ++i) {
        VideoImportSegment segment;
        segment.file = media[i];
        segment.groupId = QStringLiteral("GX0001");
        segment.chapterIndex = i + 1;
        segment.sessionStartMs = i * 2000;
        segment.sessionEndMs = i * 2000 + 2000;
        match->segments.append(segment);
        match->totalBytes += *media[i].sizeBytes;
    }

    // Cancelled after the second file.
    bool cancel = false;
    // The flag goes up just before the third copy starts, so two files are finished and saved when
    // the import notices it.
    m_storage.beforeCopy = [&](int number) { cancel = number == 3; };
    EXPECT_THROW(runTask(m_service.downloadMatch(
                     false, CameraDevice::folderSource(), [&] { return cancel; }, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        VideoImportCancelled);
    EXPECT_EQ(saved().size(), 2);
    EXPECT_EQ(managedFiles("100GOPRO"), (QStringList {"GX010001.MP4", "GX020001.MP4"}));
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // A full disk on the second file: the remaining files' bytes plus the margin.
    m_storage.beforeCopy = {};
    // The count goes back to 0 so that copy 2 means the second file of this run, not of the
    // cancelled one.
    m_storage.copies = 0;
    m_storage.failCopy = 2;
    // With 1 TiB reported free, a check made before copying passes, and the error has to come from
    // the failed write itself.
    m_usage.usage = PhoneStorageUsage {qint64(1) << 40};
    try {
        runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
            VideoImportTransport::usb, folderSession()));
        FAIL() << "the copy did not fail";
    } catch (const InsufficientVideoImportStorageError &error) {
        // The first file is already in place and no longer counts. Only files two and three still
        // need room.
        EXPECT_EQ(error.requiredFreeBytes(),
            *media[1].sizeBytes + *media[2].sizeBytes + VideoImportStorageGuard::kSafetyMarginBytes);
    }
    // This run replaced the session's segments and saved just the first file. The second name is
    // still on disk because the cancelled run had completed it.
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(managedFiles("100GOPRO"), (QStringList {"GX010001.MP4", "GX020001.MP4"}));

    // Another write failure passes unchanged; a source gone is a lost folder.
    m_storage.copies = 0;
    // failCopy is still 2, so the same copy fails again. EIO does not mean a full disk and
    // therefore must not turn into the storage error.
    m_storage.failError = EIO;
    EXPECT_THROW(runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        std::system_error);
    m_storage.failCopy = 0;
    m_storage.copies = 0;
    // The source disappears right before its own copy, after the match was made, as when a card is
    // pulled during an import.
    m_storage.beforeCopy = [&](int number) {
        if (number == 1)
            QFile::remove(card("DCIM/100GOPRO/GX010001.MP4"));
    };
    EXPECT_THROW(runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        UsbCameraDisconnectedException);
    EXPECT_FALSE(managedFiles("100GOPRO").join(u' ').contains(u".part"));
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // Without a grant a copy reads as a lost connection; a link in place names the missing grant.
    m_storage.beforeCopy = {};
    // The service lets go of its resources before the stored folder path is removed, so the next
    // calls start without a grant.
    runTask(m_service.releaseImportResources());
    m_preferences.remove(QStringLiteral("desktop_import_folder_path"));
    EXPECT_THROW(runTask(m_service.downloadMatch(true, CameraDevice::folderSource(), {}, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        UsbCameraDisconnectedException);
    EXPECT_THROW(runTask(m_service.linkMatchInPlace(match, folderSession(), true, [] { return false; }, {})),
        UsbVolumeUnavailableException);
    // Neither refused call may touch what earlier runs saved, so the one segment is still there.
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
}

TEST_F(FolderMediaImportServiceTest, LinkingInPlaceLinksEveryFileOrNothing)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    const VideoImportMatchPtr match = firstMatch(m_service);
    const SessionVideoImportResult linked = runTask(m_service.linkMatchInPlace(match, folderSession(), false, [] { return false; }, {}));
    ASSERT_EQ(linked.segments.size(), 2);
    EXPECT_EQ(linked.segments[1].localPath, card("DCIM/100GOPRO/GX020001.MP4"));
    EXPECT_EQ(saved(), linked.segments);
    // Linking points at the card's own path, so the managed folder is not even created.
    EXPECT_FALSE(QDir(managed("100GOPRO")).exists());

    // A FIFO takes the second clip's place. It has the right name and path, but opening one for
    // reading can block until a writer appears, so it must be refused by its file type.
    QFile::remove(card("DCIM/100GOPRO/GX020001.MP4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(card("DCIM/100GOPRO/GX020001.MP4")).constData(), 0600), 0);
    try {
        runTask(m_service.linkMatchInPlace(match, folderSession(), true, [] { return false; }, {}));
        FAIL() << "a FIFO was linked";
    } catch (const UsbVolumeUnavailableException &error) {
        EXPECT_EQ(error.reason(), u"folder entry is not a directly-readable desktop file");
    }
    // The first file could still be linked, yet nothing of the failed run may be saved. The store
    // has to hold exactly the two segments from before.
    EXPECT_EQ(saved(), linked.segments);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
}

TEST_F(FolderMediaImportServiceTest, StoredClipsArePlacedByPhoneNamesAndNeverEndBeforeTheyStart)
{
    // These 11 bytes hold no video data, so a probe finds a size but neither a duration nor a
    // format.
    write("notes.mp4", "not a video");
    const SessionRecordingSummary session = folderSession();
    VideoImportSegment placed;
    placed.file.folder = QStringLiteral("DCIM");
    placed.file.name = QStringLiteral("notes.mp4");
    placed.groupId = QStringLiteral("notes");
    placed.sessionStartMs = 5000;
    placed.sessionEndMs = 5000;
    const SessionVideoSegment unknown = runTask(m_service.buildLinkedSegment(0, card("notes.mp4"), session, placed));
    // Start and end were both 5000 and no duration is known. The end moves to 5001, which keeps
    // the segment at least 1 ms long.
    EXPECT_EQ(unknown.sessionEndMs, 5001);
    EXPECT_EQ(unknown.fileSizeBytes, 11);
    EXPECT_FALSE(unknown.durationMs || unknown.format);

    // Phone clips carry their start in the name as epoch milliseconds. This one says 3000 ms after
    // the session start.
    const qint64 requested = kFolderSessionStart.toMSecsSinceEpoch() + 3000;
    placed.file.name = QStringLiteral("phoneRear-%1.mp4").arg(requested);
    placed.file.durationMs = 60'000;
    placed.sessionStartMs = 0;
    const SessionVideoSegment phone = runTask(m_service.buildLinkedSegment(42, card("notes.mp4"), session, placed));
    EXPECT_EQ(phone.sourceId, u"phoneRear");
    // The time in the name wins over the placed start of 0. The listed duration of 60,000 ms then
    // gives the end, 3000 + 60,000 = 63,000.
    EXPECT_EQ(phone.sessionStartMs, 3000);
    EXPECT_EQ(phone.sessionEndMs, 63'000);
    EXPECT_EQ(phone.captureStartedAt, QDateTime::fromMSecsSinceEpoch(requested, QTimeZone::utc()));
    EXPECT_EQ(phone.fileSizeBytes, 11); // the probed size wins over the listed one

    placed.file.durationMs = 1500;
    // This path does no probing: size and duration are taken as given and the format stays empty.
    // The source is "gopro" even though the file still has its phone name.
    const SessionVideoSegment download = placed.toLinkedSegment(99, QStringLiteral("/lib/a.mp4"));
    EXPECT_EQ(download.sourceId, u"gopro");
    EXPECT_EQ(download.durationMs, 1500);
    EXPECT_EQ(download.fileSizeBytes, 99);
    EXPECT_FALSE(download.format);
}

} // namespace
} // namespace quintrel::testing
