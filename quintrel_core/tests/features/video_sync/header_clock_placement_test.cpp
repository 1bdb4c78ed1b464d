/*
 * Follows one clip whose header holds the camera's local time along two ways into a session,
 * picking the file by hand and matching a folder. Both tests read the clip through a probe that
 * resolves the header clock, then pass the result to the importer or the matcher with a session
 * that began one minute earlier. Read as UTC, the header would put the clip eight hours too early,
 * far outside the 20-minute session, so neither placement would hold.
 */
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/manual_video_importer.h"
#include "quintrel_core/features/folder_media/domain/folder_video_matcher.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

namespace quintrel {
namespace {

// max-heromode.mp4 (firmware H19) stamps its header with the camera's clock, 15:45:32 at
// UTC-8; its GPS puts the recording's start at 23:45:32Z.
const QDateTime kGpsCheckedStart(QDate(2019, 11, 18), QTime(23, 45, 32), QTimeZone::utc());

QString localClockClip() { return QString(QUINTREL_SAMPLES_DIR) + "/gopro/max-heromode.mp4"; }

SessionRecordingSummary sessionAround(const QDateTime &start)
{
    SessionRecordingSummary session;
    session.id = QStringLiteral("s1");
    // The session runs from 1 minute before the clip's start to 19 minutes after it.
    session.startedAt = start.addSecs(-60);
    session.stoppedAt = start.addSecs(19 * 60);
    return session;
}

class HeaderClockPlacementTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing sample is reported
    // once and clearly.
    void SetUp() override { ASSERT_TRUE(QFile::exists(localClockClip())); }

    // On the clip's date this zone is UTC+1, which matches neither UTC nor the camera's UTC-8.
    FixedTimeZone m_zone {"Europe/Berlin"};
};

TEST_F(HeaderClockPlacementTest, APickedClipIsPlacedAtItsGpsCheckedTime)
{
    const Mp4VideoMetadataProbe probe(std::make_shared<const Mp4DisplayFrameProbe>(headerClockResolvingMp4Probe()));
    const VideoFileMetadata metadata = runTask(probe.probe(localClockClip()));
    ASSERT_EQ(metadata.creationTimeMs, kGpsCheckedStart.toMSecsSinceEpoch());

    // The session started a minute before the clip: the clip goes in 60 s after its start.
    const ManualVideoImporter importer;
    const ManualVideoImportResult placed = importer.placeImportedClips(
        {ImportedClipInput {localClockClip(), QStringLiteral("max-heromode.mp4"), metadata}},
        sessionAround(kGpsCheckedStart));
    // The offset is session start minus clip start, hence negative for a clip that begins after
    // the session does.
    EXPECT_EQ(placed.initialSyncOffsetMs, -60'000);
}

TEST_F(HeaderClockPlacementTest, FolderMatchingPlacesTheClipAtItsGpsCheckedTime)
{
    FakePreferencesStore preferences;
    QtTimerService timers;
    DesktopFolderVolumeStorage storage(preferences, timers,
        [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        headerClockResolvingMp4Probe());
    const QFileInfo info(localClockClip());
    const UsbEntryMedia media = runTask(storage.readEntryMedia(
        UsbDocumentEntry {info.absoluteFilePath(), info.fileName(), info.fileName(), info.size(), {}}));
    ASSERT_EQ(media.createdAt, kGpsCheckedStart);
    EXPECT_FALSE(media.cameraClockStartedAt);
    EXPECT_EQ(media.headerClockCheck, (GoProHeaderClockCheck {"H19", -480}));

    ImportMediaFile file {QStringLiteral("100GOPRO"), info.fileName(), info.size(), media.durationMs};
    // Only the resolved creation time is handed on; the matcher does not see the header check.
    file.createdAt = media.createdAt;
    const FolderVideoMatcher matcher;
    const auto matches = matcher.rankMatches({file}, sessionAround(kGpsCheckedStart));
    ASSERT_EQ(matches.size(), 1);
    // The clip lies wholly inside the session, so the overlap is its full duration.
    EXPECT_EQ(matches[0]->overlapMs, *media.durationMs);
    ASSERT_EQ(matches[0]->segments.size(), 1);
    // A minute into the session, captured at the GPS-checked instant.
    EXPECT_EQ(matches[0]->segments[0].sessionStartMs, 60'000);
    EXPECT_EQ(matches[0]->segments[0].captureStartedAt, kGpsCheckedStart);
}

} // namespace
} // namespace quintrel
