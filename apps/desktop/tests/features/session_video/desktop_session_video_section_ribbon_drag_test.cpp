#include "apps/desktop/tests/features/session_video/desktop_session_video_section_test_fixture.h"

namespace quintrel::testing {
namespace {

// A page whose managed clip is a real four-second picture, opened on the sync tab with its stage
// ready.
struct RealClipPage {
    explicit RealClipPage(const QList<SessionVideoClip> &clips) : resolver(clips) {}

    StageRig rig {"en"};
    FixedClips resolver;
    DesktopSessionVideoServices services;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    std::unique_ptr<DesktopSessionVideoSection> page;
    SessionVideoAlignmentRibbon *ribbon = nullptr;
    // The ribbon's centre in global coordinates, where drags begin.
    double x = 0;
};

class SessionVideoRealClipTest : public SessionVideoViewModelTest {
protected:
    // With playback, the page's telemetry comes from it and its overlay draws the default layout.
    // With bothReal the linked clip is a real picture too, a second camera started later.
    std::unique_ptr<RealClipPage> openRealClipPage(SessionPlaybackDataPtr playback = nullptr, bool bothReal = false)
    {
        makeTestPatternClip(managed, 4.0);
        if (bothReal)
            makeTestPatternClip(linked, 4.0);
        if (HasFatalFailure())
            return nullptr;
        QList<SessionVideoSegment> segments = model->segments();
        for (SessionVideoSegment &segment : segments) {
            segment.sessionStartMs = bothReal && segment.groupId == "linked" ? 1000 : 0;
            segment.sessionEndMs = segment.sessionStartMs + 4000;
            segment.durationMs = 4000;
        }
        runTask(links.saveSegmentsUnchecked(session, segments));
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : segments) {
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clip.durationMs = 4000;
            clip.sessionStartMs = segment.sessionStartMs;
            clip.groupStartMs = segment.sessionStartMs;
            clip.sessionEndMs = segment.sessionEndMs;
            clips.append(clip);
        }
        auto rig = std::make_unique<RealClipPage>(clips);
        rig->services = rig->rig.services(rig->resolver);
        makeModelsOver(rig->services, rig->modelServices, rig->shown);
        if (playback) {
            rig->modelServices.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
                co_return playback;
            };
            const auto layout = std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
            rig->modelServices.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition)
                -> QCoro::Task<SessionVideoLayoutPtr> { co_return layout; };
        }
        rig->page = std::make_unique<DesktopSessionVideoSection>(rig->services, session, [] {});
        rig->page->resize(1200, 800);
        const bool opened = waitUntil([&] {
            return rig->shown && rig->shown->clipsResolved() && !rig->shown->loading() && rig->shown->selectedVideoAvailable()
                && rig->page->stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready;
        });
        EXPECT_TRUE(opened);
        rig->page->controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
        rig->ribbon = rig->page->findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
        EXPECT_NE(rig->ribbon, nullptr);
        if (!opened || !rig->ribbon)
            return nullptr;
        rig->ribbon->resize(900, SessionVideoAlignmentRibbon::canvasHeight + 60);
        rig->x = rig->ribbon->mapToGlobal(QPoint(450, 0)).x();
        return rig;
    }

    // The fields of the last log entry with that message.
    std::optional<Json> lastLogFields(const QString &message)
    {
        std::optional<Json> found;
        for (const DiagnosticLogEntry &entry : logging.entries())
            if (entry.message == message)
                found = entry.fields.value_or(Json::object());
        return found;
    }
};

// Lining the data up on the ribbon's telemetry band keeps the frame the driver chose: while the
// drag runs the media strip stands still and the telemetry moves under it; on release the stage
// stays on the same file position and its telemetry time moves with the offset.
TEST_F(SessionVideoRealClipTest, ATelemetryBandDragHoldsTheMediaAndItsCommitKeepsTheFrameOnScreen)
{
    const std::unique_ptr<RealClipPage> rig = openRealClipPage();
    ASSERT_TRUE(rig);
    DesktopSessionVideoViewModel *shown = rig->shown;
    SessionVideoAlignmentRibbon *ribbon = rig->ribbon;
    SessionVideoPlaybackCoordinator &stage = rig->page->stageCoordinator();
    // The stage stands on the clip's first frame; under the old offset a seek to the same
    // telemetry time would land half a second into the clip.
    const SessionVideoPlayheadSnapshot before = stage.playhead().value();
    const qint64 offset = shown->videoSyncOffsetMs();
    const auto mediaAtCentre = [&] {
        const AlignmentRibbonPainter painted = ribbon->painter();
        return qint64(painted.cursorMs) + painted.offsetMs + painted.sourceRebaseMs;
    };
    const qint64 media = mediaAtCentre();

    ribbon->beginGesture(SessionVideoAlignmentBand::telemetry, rig->x);
    for (const double step : {20.0, 60.0}) {
        ribbon->updateGesture(rig->x + step, 1, 1.0);
        const int tried = ribbon->currentOffsetMs();
        ASSERT_NE(tried, offset);
        EXPECT_EQ(mediaAtCentre(), media) << step;
        EXPECT_EQ(ribbon->painter().cursorMs, before.telemetryMs + offset - tried) << step;
    }
    const int committed = ribbon->currentOffsetMs();
    ribbon->endGesture();
    ASSERT_TRUE(waitUntil([&] { return shown->videoSyncOffsetMs() != offset; }));
    const qint64 moved = shown->videoSyncOffsetMs() - offset;
    EXPECT_EQ(shown->videoSyncOffsetMs(), committed);
    const std::optional<Json> commit = lastLogFields(QStringLiteral("Alignment ribbon commit."));
    ASSERT_TRUE(commit);
    EXPECT_EQ((*commit)["band"], "SessionVideoAlignmentBand.telemetry");
    EXPECT_EQ((*commit)["offsetMs"], committed);
    EXPECT_EQ((*commit)["heldTelemetryDriftMs"], -moved);

    // The data moves under the frame: a later offset shows earlier telemetry at the same picture.
    EXPECT_TRUE(waitUntil([&] {
        const SessionVideoPlayheadSnapshot now = stage.playhead().value();
        return now.telemetryMs == before.telemetryMs - moved && std::abs(now.filePositionMs - before.filePositionMs) <= 40;
    })) << stage.playhead().value().telemetryMs << " " << stage.playhead().value().filePositionMs;
    EXPECT_FALSE(stage.lifecycle().value().playing);
    // Released, the ribbon stands on the stage's telemetry again.
    EXPECT_EQ(ribbon->painter().cursorMs, stage.playhead().value().telemetryMs);
    // The stage opened paused once; the plan installed again for the new offset says nothing.
    const auto entries = logging.entries();
    EXPECT_EQ(std::count_if(entries.cbegin(), entries.cend(), [](const DiagnosticLogEntry &entry) {
        return entry.message == "Opening the session video stage paused on load."
            && entry.scope == "desktop.video.coordinated_stage";
    }), 1);
    runTask(rig->page->close());
}

// A frame is kept for the move of the change that asked for it only: a change that moved
// nothing (the stage had no place for its clip group, or the offset stayed) leaves no request
// behind, and the next move of the offset seeks to the playhead's telemetry time as any other.
TEST_F(SessionVideoRealClipTest, AKeptFrameIsKeptOnlyForTheMoveItWasAskedFor)
{
    const std::unique_ptr<RealClipPage> rig = openRealClipPage();
    ASSERT_TRUE(rig);
    DesktopSessionVideoViewModel *shown = rig->shown;
    SessionVideoPlaybackCoordinator &stage = rig->page->stageCoordinator();
    runTask(stage.seekTelemetry(1000));
    ASSERT_TRUE(waitUntil([&] { return std::abs(stage.playhead().value().telemetryMs - 1000) <= 40; }));
    const SessionVideoPlayheadSnapshot before = stage.playhead().value();

    rig->page->stageHostForTesting().keepCurrentFrameThrough([&] { rig->page->stageHostForTesting().followModel(); });
    const qint64 offset = shown->videoSyncOffsetMs();
    shown->setVideoSyncOffset(offset - 500);
    // The telemetry time stays and the picture moves half a second along the clip.
    EXPECT_TRUE(waitUntil([&] {
        const SessionVideoPlayheadSnapshot now = stage.playhead().value();
        return std::abs(now.telemetryMs - before.telemetryMs) <= 40
            && std::abs(std::abs(now.filePositionMs - before.filePositionMs) - 500) <= 40;
    })) << stage.playhead().value().telemetryMs << " " << stage.playhead().value().filePositionMs << " from "
        << before.telemetryMs << " " << before.filePositionMs;
    runTask(rig->page->close());
}

// The sync controls' Cancel while an offset is tried on the telemetry band: the overlay and the
// ribbon stand on the stage's own telemetry time again, and the edited offset goes.
TEST_F(SessionVideoRealClipTest, CancelPutsTheOverlayBackOnTheStagesTelemetryTime)
{
    const std::unique_ptr<RealClipPage> rig = openRealClipPage(gpsOnlyPlayback());
    ASSERT_TRUE(rig);
    DesktopSessionVideoViewModel *shown = rig->shown;
    SessionVideoAlignmentRibbon *ribbon = rig->ribbon;
    DesktopSessionVideoOverlay *overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        overlay = dynamic_cast<DesktopSessionVideoOverlay *>(rig->page->findChild<QWidget *>("session-video-overlay"));
        return overlay && overlay->preview();
    }));
    auto *controls = rig->page->findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(controls);
    const qint64 offset = shown->videoSyncOffsetMs();
    shown->nudgeVideoLater();
    ASSERT_TRUE(shown->hasUnsavedSyncOffset());
    const qint64 stageAt = rig->page->stageCoordinator().playhead().value().telemetryMs;
    const auto overlayAt = [&] { return overlay->preview()->state().config().positionUs / 1000; };

    ribbon->beginGesture(SessionVideoAlignmentBand::telemetry, rig->x);
    ribbon->updateGesture(rig->x + 60, 1, 1.0);
    ASSERT_NE(overlayAt(), stageAt);
    ASSERT_NE(ribbon->painter().cursorMs, stageAt);
    ASSERT_TRUE(controls->state().onCancel);
    // A copy: the press rebuilds the controls' state.
    std::function<void()>(controls->state().onCancel)();
    EXPECT_EQ(overlayAt(), stageAt);
    EXPECT_EQ(ribbon->painter().cursorMs, stageAt);
    EXPECT_EQ(shown->videoSyncOffsetMs(), offset);
    EXPECT_FALSE(shown->hasUnsavedSyncOffset());
    ribbon->cancelGesture();
    runTask(rig->page->close());
}

// A video-band drag moves the picture to where the clip would stand under the tried offset; given
// up, the drag puts the picture back where it began. A ruler scrub only moves the playhead: it
// leaves playback running.
TEST_F(SessionVideoRealClipTest, AVideoBandDragPreviewsThePictureAndSeeksBackWhenGivenUpWhileAScrubKeepsPlaying)
{
    const std::unique_ptr<RealClipPage> rig = openRealClipPage();
    ASSERT_TRUE(rig);
    DesktopSessionVideoViewModel *shown = rig->shown;
    SessionVideoAlignmentRibbon *ribbon = rig->ribbon;
    SessionVideoPlaybackCoordinator &stage = rig->page->stageCoordinator();
    runTask(stage.seekTelemetry(1000));
    ASSERT_TRUE(waitUntil([&] { return std::abs(stage.playhead().value().telemetryMs - 1000) <= 40; }));
    const SessionVideoPlayheadSnapshot before = stage.playhead().value();
    const qint64 offset = shown->videoSyncOffsetMs();
    // The player's own position: a preview moves it while the published playhead stays.
    const auto playerAt = [&](qint64 ms) {
        const std::optional<qint64> at = stage.playerPositionMsForTesting();
        return at && std::abs(*at - ms) <= 40;
    };

    ribbon->beginGesture(SessionVideoAlignmentBand::video, rig->x);
    ribbon->updateGesture(rig->x - 1500 / ribbon->zoom(), 1, 1.0);
    const int tried = ribbon->currentOffsetMs();
    ASSERT_NE(tried, offset);
    EXPECT_TRUE(waitUntil([&] { return playerAt(before.filePositionMs + tried - offset); }))
        << before.filePositionMs + tried - offset << " " << stage.playerPositionMsForTesting().value_or(-1);
    EXPECT_EQ(stage.playhead().value().telemetryMs, before.telemetryMs);
    ribbon->updateGesture(rig->x, 1, 1.0);
    ribbon->endGesture();
    EXPECT_EQ(shown->videoSyncOffsetMs(), offset);
    EXPECT_TRUE(waitUntil([&] {
        const SessionVideoPlayheadSnapshot now = stage.playhead().value();
        return now.telemetryMs == before.telemetryMs && playerAt(before.filePositionMs);
    })) << stage.playhead().value().telemetryMs << " " << stage.playerPositionMsForTesting().value_or(-1);
    const std::optional<Json> cancelled = lastLogFields(QStringLiteral("Alignment ribbon drag cancelled."));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["band"], "SessionVideoAlignmentBand.video");
    EXPECT_FALSE(cancelled->contains("heldTelemetryDriftMs")); // no frame was held

    runTask(stage.play());
    ASSERT_TRUE(waitUntil([&] { return stage.lifecycle().value().playing; }));
    ribbon->beginGesture(SessionVideoAlignmentBand::both, rig->x);
    QCoreApplication::processEvents();
    EXPECT_TRUE(stage.lifecycle().value().playing);
    ribbon->cancelGesture();
    ribbon->beginGesture(SessionVideoAlignmentBand::video, rig->x);
    EXPECT_TRUE(waitUntil([&] { return !stage.lifecycle().value().playing; }));
    ribbon->cancelGesture();
    runTask(rig->page->close());
}

// With the second camera chosen on the sync tab, a video-band drag moves that camera's picture,
// and its commit leaves the stage playing that clip in step with the telemetry under the new
// offset.
TEST_F(SessionVideoRealClipTest, AVideoBandDragOfTheSecondCameraMovesItsPictureAndItsCommitStaysInStep)
{
    const std::unique_ptr<RealClipPage> rig = openRealClipPage(nullptr, true);
    ASSERT_TRUE(rig);
    DesktopSessionVideoViewModel *shown = rig->shown;
    SessionVideoAlignmentRibbon *ribbon = rig->ribbon;
    SessionVideoPlaybackCoordinator &stage = rig->page->stageCoordinator();
    const auto stageGroup = [&]() -> QString {
        const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(rig->page->stagePlan().get());
        return plan && !plan->entries().isEmpty() ? plan->entries().front().segment.groupId : QString();
    };
    ASSERT_EQ(stageGroup(), "managed");
    runTask(shown->selectVideoSyncGroup("linked"));
    ASSERT_EQ(shown->selectedSyncGroup(), QString("linked"));
    ASSERT_TRUE(waitUntil([&] {
        return stageGroup() == "linked" && stage.lifecycle().value().phase == SessionVideoStagePhase::ready;
    })) << stageGroup().toStdString();
    runTask(stage.seekTelemetry(1000));
    ASSERT_TRUE(waitUntil([&] { return std::abs(stage.playhead().value().telemetryMs - 1000) <= 40; }));
    const SessionVideoPlayheadSnapshot before = stage.playhead().value();
    const qint64 offset = shown->videoSyncOffsetMs();
    const auto playerAt = [&](qint64 ms) {
        const std::optional<qint64> at = stage.playerPositionMsForTesting();
        return at && std::abs(*at - ms) <= 40;
    };

    ribbon->beginGesture(SessionVideoAlignmentBand::video, rig->x);
    ribbon->updateGesture(rig->x - 1500 / ribbon->zoom(), 1, 1.0);
    const int tried = ribbon->currentOffsetMs();
    ASSERT_NE(tried, offset);
    EXPECT_TRUE(waitUntil([&] { return playerAt(before.filePositionMs + tried - offset); }))
        << before.filePositionMs + tried - offset << " " << stage.playerPositionMsForTesting().value_or(-1);
    EXPECT_EQ(stageGroup(), "linked");
    ribbon->endGesture();
    ASSERT_TRUE(waitUntil([&] { return shown->videoSyncOffsetMs() == tried; })) << shown->videoSyncOffsetMs();
    EXPECT_EQ(shown->clipGroupSyncOffsetMs("linked"), std::optional<qint64>(tried));

    // In step: the telemetry where the drag left it, the picture the new offset puts under it, and
    // the published playhead and the player agreeing.
    EXPECT_TRUE(waitUntil([&] {
        const SessionVideoPlayheadSnapshot now = stage.playhead().value();
        return stageGroup() == "linked" && std::abs(now.telemetryMs - before.telemetryMs) <= 40
            && std::abs(now.filePositionMs - (before.filePositionMs + tried - offset)) <= 40
            && playerAt(now.filePositionMs);
    })) << stageGroup().toStdString() << " " << stage.playhead().value().telemetryMs << " "
        << stage.playhead().value().filePositionMs << " " << stage.playerPositionMsForTesting().value_or(-1);
    runTask(rig->page->close());
}
} // namespace
} // namespace quintrel::testing
