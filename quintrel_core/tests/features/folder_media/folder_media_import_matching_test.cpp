#include "quintrel_core/tests/features/folder_media/folder_media_import_service_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(FolderMediaImportServiceTest, AClipCopiedAfterTheDayIsPlacedByTheCreationTimeInItsHeader)
{
    // The copy's file time is a day after the session; the container still says it was created
    // a minute into it.
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    {
        QFile file(card("DCIM/100GOPRO/GX010001.MP4"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kFolderSessionStart.addDays(1), QFileDevice::FileModificationTime));
    }
    const QList<VideoImportMatchPtr> matches = runTask(
        m_service.loadMatches(CameraDevice::folderSource(), {}, VideoImportTransport::usb, folderSession()));
    ASSERT_EQ(matches.size(), 1);
    // A 2 s clip inside a 20 min session: the share of the recording inside it counts whole.
    EXPECT_GT(matches.first()->confidence, 0.3);
    ASSERT_EQ(matches.first()->segments.size(), 1);
    EXPECT_EQ(matches.first()->segments.first().sessionStartMs, kFolderMinute);
    EXPECT_EQ(matches.first()->segments.first().captureStartedAt, kFolderSessionStart.addMSecs(kFolderMinute));
}

TEST_F(FolderMediaImportServiceTest, SearchesRankTheFolderForOneSessionAndForADay)
{
    // No video: no candidates, and no audio question answered before a search.
    EXPECT_TRUE(runTask(m_service.audioMatchesFor(folderSession())).isEmpty());
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    put("recorder/take.wav", folderClips().wav);
    QList<VideoImportStage> stages;
    const QList<VideoImportMatchPtr> matches = runTask(m_service.loadMatches(
        CameraDevice::folderSource(), [&](VideoImportProgress p) { stages.append(p.stage); }, VideoImportTransport::usb,
        folderSession()));
    EXPECT_EQ(stages.last(), VideoImportStage::matching);
    ASSERT_EQ(matches.size(), 1);
    ASSERT_EQ(matches.first()->segments.size(), 2);
    EXPECT_EQ(matches.first()->segments[0].sessionStartMs, kFolderMinute);
    EXPECT_EQ(runTask(m_service.audioMatchesFor(folderSession())).size(), 1);

    // A day: one session's link file cannot be read; it counts as unlinked and is still ranked.
    const SessionRecordingSummary later = folderSession(QStringLiteral("s2"), 60 * kFolderMinute);
    SessionRecordingSummary broken = folderSession(QStringLiteral("s3"), -kFolderMinute);
    broken.localKey = QStringLiteral("../s3"); // names no session folder: its links cannot be read
    LoggingTestScope logging;
    const QList<SessionVideoMatchSet> sets = runTask(m_service.loadBatchMatches(CameraDevice::folderSource(),
        [] { return false; }, {}, VideoImportTransport::usb, {folderSession(), later, broken}));
    ASSERT_EQ(sets.size(), 3);
    EXPECT_EQ(sets[0].matches.size(), 1);
    EXPECT_GT(sets[0].matches.first()->confidence, sets[1].matches.first()->confidence);
    EXPECT_FALSE(sets[2].hasLinkedVideo);
    EXPECT_EQ(sets[2].matches.size(), 1);
    int warnings = 0;
    for (const DiagnosticLogEntry &entry : logging.entries())
        warnings += entry.message.startsWith(u"Could not read existing video link for session s3;") ? 1 : 0;
    EXPECT_EQ(warnings, 1);

    EXPECT_THROW(runTask(m_service.loadBatchMatches(CameraDevice::folderSource(), [] { return true; }, {},
                     VideoImportTransport::usb, {folderSession()})),
        VideoImportCancelled);
}

} // namespace
} // namespace quintrel::testing
