#include "apps/desktop/tests/features/session_video/desktop_session_video_view_model_test_fixture.h"

#include <cmath>

namespace quintrel::testing {
namespace {

TEST_F(VideoViewModelSyncTest, ANudgeMovesOneFrameOfTheClipBeingAligned)
{
    // The front camera films at 59.94 fps; the rear clip's rate cannot be read.
    DesktopSessionVideoViewModelServices s = services();
    QStringList asked;
    s.loadFrameDurationUs = [&asked, this](QString path) -> QCoro::Task<std::optional<qint64>> {
        asked.append(path);
        if (path == m_root.filePath("GX010001.MP4"))
            co_return 16'683;
        co_return std::nullopt;
    };
    auto model = open(s);
    ASSERT_EQ(model->selectedSyncGroup(), QString("front"));
    drainPostedEvents();
    EXPECT_EQ(model->nudgeStepMs(), 17);
    // 1.5 s stands between frames 89 and 90 of the clip: a nudge lands on the next frame over.
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1518); // frame 91
    model->nudgeVideoLater();
    model->nudgeVideoLater();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1485); // frame 89
    model->discardVideoSyncOffset();

    // Sixty frames are 1.001 s at 59.94 fps, not sixty rounded 17 ms steps (1.020 s), and every
    // press stands on a frame as the file times them, within the millisecond the offset is kept in.
    const double frameMs = 1001.0 / 60.0;
    const auto onAFrame = [](qint64 offsetMs) {
        return std::abs(double(offsetMs) - std::round(double(offsetMs) / 16.683) * 16.683) <= 0.5;
    };
    model->nudgeVideoEarlier();
    const qint64 first = model->videoSyncOffsetMs();
    for (int press = 0; press < 60; ++press) {
        model->nudgeVideoEarlier();
        ASSERT_TRUE(onAFrame(model->videoSyncOffsetMs())) << press << " " << model->videoSyncOffsetMs();
    }
    EXPECT_NEAR(double(model->videoSyncOffsetMs() - first), 1001.0, frameMs / 2);
    for (int press = 0; press < 60; ++press)
        model->nudgeVideoLater();
    EXPECT_EQ(model->videoSyncOffsetMs(), first);
    model->discardVideoSyncOffset();

    runTask(model->selectVideoSyncGroup("rear"));
    drainPostedEvents();
    EXPECT_EQ(model->nudgeStepMs(), DesktopSessionVideoViewModel::kNudgeMs);
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 533);
    model->discardVideoSyncOffset();
    // A file is asked again only once another was selected in between.
    runTask(model->selectVideoSyncGroup("front"));
    runTask(model->selectVideoSyncGroup("front"));
    EXPECT_EQ(asked.count(m_root.filePath("GX010001.MP4")), 2);
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, TheReferenceTakesTheSessionsCalibrationAndAnotherClipIsRebasedOnIt)
{
    auto model = open(services());
    ASSERT_EQ(model->selectedSyncGroup(), QString("front"));
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    EXPECT_EQ(model->videoSyncOffsetMs(), 1500);
    EXPECT_EQ(model->selectedVideoPath(), m_root.filePath("GX010001.MP4"));
    // The stage and the tiles place each clip as the overlay does, not by the clips' own offsets.
    EXPECT_EQ(model->clipGroupSyncOffsetMs("front"), 1500);
    EXPECT_EQ(model->clipGroupSyncOffsetMs("rear"), 500);
    EXPECT_EQ(model->clipGroupSyncOffsetMs("gone"), std::nullopt);

    // The rear camera starts a second later, so the same calibration puts it 1 s earlier.
    runTask(model->selectVideoSyncGroup("rear"));
    ASSERT_EQ(model->selectedSyncGroup(), QString("rear"));
    EXPECT_EQ(model->videoSyncOffsetMs(), 500);
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());

    model->setVideoSyncOffset(700);
    EXPECT_TRUE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(model->clipGroupSyncOffsetMs("rear"), 700);
    EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("rear")), SessionVideoClipSyncStatus::manual);
    // Moving on saves the rear clip's edit first, on its own links.
    runTask(model->selectVideoSyncGroup("front"));
    EXPECT_EQ(model->selectedSyncGroup(), QString("front"));
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(storedSegment("rear").syncOffsetMs, 700);
    EXPECT_EQ(storedSegment("rear").syncSource, QString("manual"));
    EXPECT_EQ(storedSegment("front").syncOffsetMs, std::nullopt);
    EXPECT_EQ(model->videoSyncOffsetMs(), 1500);

    // Discarding a reference edit goes back to the saved offset and the clip's stored status.
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1533);
    EXPECT_EQ(model->clipGroupSyncOffsetMs("front"), 1533);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
    model->discardVideoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 1500);
    EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, AReferenceOffsetIsSavedOnTheSessionWhereItCalibratesElseOnTheClip)
{
    struct Case {
        const char *name;
        bool sessionStore;
        std::optional<qint64> clipOffset;
        qint64 sessionOffset;
    };
    const Case cases[] = {
        {"the session's calibration", true, std::nullopt, 1800},
        {"no store for it: the clip", false, 1800, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QList<std::pair<QString, qint64>> saves;
        DesktopSessionVideoViewModelServices s = services();
        if (c.sessionStore) {
            s.saveSessionVideoOffset = [&saves](SessionRecordingSummary summary, qint64 offsetMs)
                -> QCoro::Task<SessionRecordingSummary> {
                saves.append({summary.id, offsetMs});
                summary.videoTelemetryOffsetMs = offsetMs;
                co_return summary;
            };
        }
        auto model = open(std::move(s));
        model->setVideoSyncOffset(1800);
        EXPECT_TRUE(runTask(model->saveVideoSyncOffset()));
        EXPECT_FALSE(model->hasUnsavedVideoSyncOffset());
        EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1800);
        EXPECT_EQ(storedSegment("front").syncOffsetMs, c.clipOffset);
        EXPECT_EQ(model->session().videoTelemetryOffsetMs, c.sessionOffset);
        EXPECT_EQ(saves.size(), c.sessionStore ? 1 : 0);
        // Saved by hand: the clip's card and the page's status both say so.
        EXPECT_EQ(storedSegment("front").syncSource, std::optional<QString>("manual"));
        EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("front")), SessionVideoClipSyncStatus::manual);
        EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
        // Nothing to save any more.
        EXPECT_FALSE(runTask(model->saveVideoSyncOffset()));
        model->dispose();
    }
}

// The session's own calibration is written while its video links are held, and the lease goes
// whether or not the write succeeds.
TEST_F(VideoViewModelSyncTest, ASessionCalibrationIsSavedWhileTheVideoLinksAreHeld)
{
    qsizetype heldDuringSave = -1;
    const SessionVideoOffsetSave save = sessionVideoOffsetSave(links,
        [&](SessionRecordingSummary summary, SessionVideoMutationToken token) -> QCoro::Task<> {
            heldDuringSave = links.heldMutationLeaseCount();
            EXPECT_EQ(token.storageKey, session.storageKey());
            EXPECT_EQ(summary.videoTelemetryOffsetMs, 2400);
            co_return;
        },
        [](SessionRecordingSummary summary) -> QCoro::Task<std::optional<SessionRecordingSummary>> {
            summary.videoAlignmentId = QStringLiteral("stored");
            co_return summary;
        });
    const SessionRecordingSummary saved = runTask(save(session, 2400));
    EXPECT_EQ(heldDuringSave, 1);
    EXPECT_EQ(links.heldMutationLeaseCount(), 0);
    EXPECT_EQ(saved.videoTelemetryOffsetMs, 2400);
    EXPECT_EQ(saved.videoAlignmentId, QString("stored"));

    const SessionVideoOffsetSave refused = sessionVideoOffsetSave(links,
        [](SessionRecordingSummary, SessionVideoMutationToken) -> QCoro::Task<> {
            throw std::runtime_error("the store refused");
            co_return;
        },
        {});
    EXPECT_THROW(runTask(refused(session, 2400)), std::runtime_error);
    EXPECT_EQ(links.heldMutationLeaseCount(), 0);
}

TEST_F(VideoViewModelSyncTest, AFailedSaveKeepsTheEditAndSaysSo)
{
    auto model = open(services());
    model->setVideoSyncOffset(1600);
    ASSERT_TRUE(guard.reserveCleanup("session-1", "op-1", 0));
    EXPECT_FALSE(runTask(model->saveVideoSyncOffset()));
    EXPECT_TRUE(model->syncSaveFailed());
    EXPECT_TRUE(model->hasUnsavedVideoSyncOffset());
    EXPECT_EQ(model->videoSyncOffsetMs(), 1600);
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    EXPECT_FALSE(model->isSavingVideoSyncOffset());
    guard.releaseCleanupReservation("session-1", "op-1");
    EXPECT_TRUE(runTask(model->saveVideoSyncOffset()));
    EXPECT_FALSE(model->syncSaveFailed());
    model->dispose();
}

// A recording split into chapters reads as the whole recording was synced, whichever chapter
// carries the placement.
TEST_F(VideoViewModelSyncTest, EveryChapterOfARecordingShowsTheRecordingsSyncStatus)
{
    QList<SessionVideoSegment> segments = runTask(links.loadManifestSegmentsUncheckedForTesting(session));
    SessionVideoSegment second = storedSegment("rear");
    second.localPath = m_root.filePath("DJI_0003.MP4");
    second.sourceFileName = QStringLiteral("DJI_0003.MP4");
    second.chapterIndex = 2;
    second.sessionStartMs = 61'000;
    second.sessionEndMs = 90'000;
    second.syncOffsetMs = 400;
    second.syncSource = QStringLiteral("chirp");
    segments.append(second);
    runTask(links.saveSegmentsUnchecked(session, segments));
    auto model = open(services());
    ASSERT_EQ(model->selectedSyncGroup(), QString("front"));
    for (const SessionVideoSegment &chapter : model->segments()) {
        if (chapter.groupId == "rear") {
            EXPECT_EQ(model->videoSyncClipStatusFor(chapter), SessionVideoClipSyncStatus::autoMeasured) << chapter.chapterIndex;
        }
    }
    EXPECT_EQ(model->videoSyncClipStatusFor(storedSegment("front")), SessionVideoClipSyncStatus::unsynced);
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
