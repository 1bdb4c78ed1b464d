#include "apps/desktop/tests/features/session_video/desktop_session_video_section_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST(DesktopSessionVideoSection, RunsRightToLeftInArabicSaysAnUnreadableStageCannotPlayAndClosesItsPlayers)
{
    StageRig rig("ar");
    SessionRecordingSummary session;
    session.id = "s1";
    SessionVideoClip stage;
    stage.path = "/nowhere/stage.mp4";
    stage.groupId = "a";
    SessionVideoClip tile = stage;
    tile.path = "/nowhere/tile.mp4";
    tile.groupId = "b";
    FixedClips resolver({stage, tile});
    bool left = false;
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoSection page(services, session, [&] { left = true; });
    page.setLayoutDirection(Qt::RightToLeft);
    page.resize(900, 500);
    // Laid out and visible, but never exposed: off-screen platforms cannot flush the views'
    // OpenGL surfaces.
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    auto *back = page.findChild<QPushButton *>("desktop-session-video-back");
    auto *view = page.findChild<QPushButton *>("session-video-tab-view");
    auto *play = page.findChild<QToolButton *>("session-video-play-pause");
    auto *notice = page.findChild<QLabel *>("session-video-footage-notice");
    ASSERT_TRUE(back && view && play && notice);
    const auto &l10n = rig.localization.l10n();
    EXPECT_EQ(back->text(), l10n.back());
    EXPECT_EQ(view->text(), l10n.videoTabView());
    EXPECT_EQ(play->toolTip(), l10n.play());
    EXPECT_GT(back->x(), view->x());
    // The panel's title stands at the reading start, before the back arrow and the tabs, and
    // takes a language change in place.
    auto *title = page.findChild<QLabel *>("desktop-session-video-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), l10n.desktopSessionVideoTitle());
    EXPECT_GT(title->x(), back->x());
    EXPECT_GE(title->width(), title->sizeHint().width());
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), l10n.sessionVideoUnavailable());
    EXPECT_FALSE(play->isEnabled());
    // Without a view model there is nothing to sync.
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    EXPECT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::view);
    rig.localization.setLocale(AppLocale {"fr", {}, {}});
    EXPECT_EQ(page.findChild<QLabel *>("desktop-session-video-title"), title);
    EXPECT_EQ(title->text(), QStringLiteral("Vidéo"));

    back->click();
    ASSERT_TRUE(waitUntil([&] { return left; }));
    EXPECT_EQ(rig.players.live().count(), 0);
}

// The overlay is built once the stage shows its first picture; a stage that shows none (these
// players draw nothing) still gets it after a short wait.
TEST_F(SessionVideoViewModelTest, TheOverlayComesEvenWhenTheStageShowsNoPicture)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    modelServices.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
        co_return playback;
    };
    const auto layout = std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
    modelServices.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->frameSource() && !shown->loading(); }));
    auto *stage = page.findChild<DesktopVideoView *>("desktop-session-video-stage");
    ASSERT_TRUE(stage);
    ASSERT_TRUE(waitUntil([&] {
        auto *overlay = page.findChild<QWidget *>("session-video-overlay");
        return overlay && overlay->isVisibleTo(&page);
    }));
    EXPECT_EQ(stage->picturesShown(), 0u);
    runTask(page.close());
}

// The overlay follows the stage's playhead by itself, holds the tried offset's frame while one is
// set, and leaves the camera elements to live tiles except where no tile shows.
TEST_F(SessionVideoViewModelTest, TheOverlayFollowsThePlayheadOrTheTriedOffsetAndLeavesCameraElementsToTiles)
{
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.links = &links;
    modelServices.compositions = &compositions;
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    modelServices.loadPlayback
        = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    const SessionVideoLayoutPtr layout = layoutWithCameras({{0.6, 0.05, 0.35, 0.3}});
    modelServices.resolveLayout
        = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    DesktopSessionVideoViewModel withData(modelServices, session);
    ValueNotifier<SessionVideoStageSnapshot> stage;
    ValueNotifier<SessionVideoPlayheadSnapshot> playhead;
    QtTimerService timers;
    SystemClock clock;
    LocalizationService localization;
    DesktopSessionVideoOverlay overlay({&timers, &clock, nullptr, &localization});
    overlay.resize(640, 360);
    DesktopSessionVideoOverlay::Inputs inputs {
        .overTiles = true, .stage = &stage, .playhead = &playhead, .model = &withData};
    overlay.setInputs(inputs);
    EXPECT_FALSE(overlay.preview()); // nothing to draw before the telemetry
    EXPECT_TRUE(overlay.isHidden());

    runTask(withData.load());
    overlay.setInputs(inputs);
    ASSERT_TRUE(overlay.preview());
    EXPECT_FALSE(overlay.isHidden());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    const SessionVideoOverlayPreviewConfig &config = overlay.preview()->state().config();
    const auto visibleCameras = [](const SessionVideoLayoutPtr &drawn) {
        return std::count_if(
            drawn->widgets.cbegin(), drawn->widgets.cend(), [](const SessionVideoLayoutWidget &widget) {
                return widget.visible && widget.type == OverlayWidgetType::camera;
            });
    };
    EXPECT_EQ(visibleCameras(config.layout), 0);

    SessionVideoPlayheadSnapshot at;
    at.telemetryMs = 1500;
    playhead.set(at);
    EXPECT_EQ(overlay.preview()->state().config().positionUs, 1'500'000);
    SessionVideoStageSnapshot playing = stage.value();
    playing.playing = true;
    stage.set(playing);
    EXPECT_TRUE(overlay.preview()->state().config().isPlaying);

    // A tried offset holds its frame's time while the playhead moves on.
    inputs.previewTelemetryMs = 800;
    overlay.setInputs(inputs);
    at.telemetryMs = 2000;
    playhead.set(at);
    EXPECT_EQ(overlay.preview()->state().config().positionUs, 800'000);

    // Where no tile shows, the camera elements are drawn as the layout has them.
    inputs.overTiles = false;
    inputs.previewTelemetryMs.reset();
    overlay.setInputs(inputs);
    EXPECT_EQ(overlay.preview()->state().config().layout, layout);
    EXPECT_EQ(overlay.preview()->state().config().positionUs, 2'000'000);

    // Let go of, the stage's notifiers no longer reach it.
    overlay.setInputs({});
    EXPECT_TRUE(overlay.isHidden());
    at.telemetryMs = 3000;
    playhead.set(at);
    EXPECT_EQ(overlay.preview()->state().config().positionUs, 2'000'000);
    withData.dispose();
}

// Footage whose file header tells no frame size (not MP4 inside) takes its shape from the stage's
// player: the frame measures it and the view model keeps it for whatever lays the picture out.
TEST_F(SessionVideoViewModelTest, TheStagesMeasuredShapeBecomesTheFramesShape)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "a stage player draws on a display only: the Xvfb entry runs this";
    for (const QString &path : {managed, linked}) {
        runFfmpeg({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=320x240:rate=30:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-f", "matroska",
            path});
    }
    ASSERT_FALSE(runTask(Mp4DisplayFrameProbe().probe(linked)));
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    // A stage player that draws: only a drawing player's picture shapes the frame.
    DesktopVideoPlayers drawing {rig.timers, QStringLiteral("libmpv"), QStringLiteral("null")};
    services.players = &drawing;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.stageFrameAspect().value().has_value(); }, 20'000));
    EXPECT_DOUBLE_EQ(*page.stageFrameAspect().value(), 4.0 / 3.0);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->frameIsMeasured());
    EXPECT_DOUBLE_EQ(shown->frameAspectRatio(), 4.0 / 3.0);
    runTask(page.close());
}

// A second demand while the first still opens would make the stage a reopening, which shows
// no picture until the stage is ready.
TEST_F(SessionVideoViewModelTest, TheStageIsAskedForOnceWhenThePageLoads)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    ASSERT_TRUE(waitUntil(
        [&] { return page.stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, 60'000));
    EXPECT_EQ(page.stageCoordinator().lifecycle().value().demandGeneration, 1);
    runTask(page.close());
}

// A page deleted without its close (as a window's teardown deletes it) closes its stage where the
// owner can await it: the close is counted until the stage and its players have gone.
TEST_F(SessionVideoViewModelTest, APageDeletedWithoutItsCloseClosesItsStageWhereTheTeardownAwaitsIt)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopPendingCloses closes;
    DesktopSessionVideoServices services = rig.services(resolver);
    services.pendingCloses = &closes;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    auto page = std::make_unique<DesktopSessionVideoSection>(services, session, [] {});
    page->resize(1200, 800);
    ASSERT_TRUE(waitUntil(
        [&] { return page->stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, 60'000));
    ASSERT_GT(rig.players.live().count(), 0);
    page.reset();
    EXPECT_EQ(closes.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return closes.count() == 0; }, 60'000));
    EXPECT_EQ(rig.players.live().count(), 0);
}

// A page deleted while its own close still runs (the stage waits on its players): that close goes
// on to its end with what it holds, and the teardown awaits it.
TEST_F(SessionVideoViewModelTest, APageDeletedWhileItClosesFinishesThatClose)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopPendingCloses closes;
    DesktopSessionVideoServices services = rig.services(resolver);
    services.pendingCloses = &closes;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    auto page = std::make_unique<DesktopSessionVideoSection>(services, session, [] {});
    page->resize(1200, 800);
    ASSERT_TRUE(waitUntil(
        [&] { return page->stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, 60'000));
    ASSERT_GT(rig.players.live().count(), 0);
    auto closed = std::make_shared<bool>(false);
    startDetached([](QCoro::Task<> close, std::shared_ptr<bool> closed) -> QCoro::Task<> {
        co_await std::move(close);
        *closed = true;
    }(page->close(), closed));
    ASSERT_FALSE(*closed);
    page.reset();
    EXPECT_EQ(closes.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return closes.count() == 0 && *closed; }, 60'000));
    EXPECT_EQ(rig.players.live().count(), 0);
}

// The session's own calibration places the stage clip, and the tile beside it sits where the same
// alignment puts it; a newer summary of the session moves both.
TEST_F(SessionVideoViewModelTest, TheStageAndItsTileFollowTheSessionsCalibrationAndANewerSummary)
{
    session.videoTelemetryOffsetMs = 1500;
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    // The other clip fills the layout's camera element.
    const SessionVideoLayoutPtr layout = layoutWithCameras({{0.6, 0.05, 0.35, 0.3}});
    modelServices.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    const auto stageOffset = [&]() -> std::optional<qint64> {
        const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(page.stagePlan().get());
        if (!plan || plan->entries().isEmpty() || plan->entries().front().segment.groupId != "managed")
            return std::nullopt;
        return plan->entries().front().offsetOverrideMs;
    };
    const auto tileOffset = [&]() -> std::optional<qint64> {
        for (const SessionVideoCompanionDemand &demand : page.tileDemands()) {
            const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(demand.source.mappingPlan.get());
            if (demand.key == "linked" && plan && !plan->entries().isEmpty())
                return plan->entries().front().offsetOverrideMs;
        }
        return std::nullopt;
    };
    EXPECT_TRUE(waitUntil([&] { return stageOffset() == 1500; })) << stageOffset().value_or(-1);
    ASSERT_TRUE(shown->clipGroupSyncOffsetMs("linked"));
    EXPECT_TRUE(waitUntil([&] { return tileOffset() == shown->clipGroupSyncOffsetMs("linked"); }));

    SessionRecordingSummary newer = session;
    newer.videoTelemetryOffsetMs = 2000;
    page.setSession(newer);
    EXPECT_TRUE(waitUntil([&] { return shown->session().videoTelemetryOffsetMs == 2000 && stageOffset() == 2000; }));
    EXPECT_TRUE(waitUntil([&] { return tileOffset() == shown->clipGroupSyncOffsetMs("linked"); }));
    runTask(page.close());
}

TEST_F(SessionVideoViewModelTest, TheStagePlaysTheChosenBackgroundAndOnTheSyncTabTheClipBeingAligned)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    const auto stageGroup = [&]() -> QString {
        const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(page.stagePlan().get());
        return plan && !plan->entries().isEmpty() ? plan->entries().front().segment.groupId : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return stageGroup() == "managed"; })) << stageGroup().toStdString();

    // Another clip chosen as the background takes the stage.
    ASSERT_TRUE(runTask(shown->assignClipGroup("linked", SessionVideoClipAssignment::background())));
    EXPECT_TRUE(waitUntil([&] { return stageGroup() == "linked"; })) << stageGroup().toStdString();

    // On the sync tab the clip being aligned plays, so the video strip moves its picture.
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    runTask(shown->selectVideoSyncGroup("managed"));
    EXPECT_TRUE(waitUntil([&] { return stageGroup() == "managed"; })) << stageGroup().toStdString();
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::view);
    EXPECT_TRUE(waitUntil([&] { return stageGroup() == "linked"; })) << stageGroup().toStdString();
    runTask(page.close());
}

// Right to left, the camera tiles still stand on the layout's camera elements over the stage:
// live on the view tab, framable on the manage tab, and gone on the sync tab, where the overlay
// draws the camera elements itself. The stage takes its clip's quarter turn.
TEST_F(SessionVideoViewModelTest, CameraTilesStandOnTheLayoutsCameraElementsOffTheSyncTab)
{
    StageRig rig("ar");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const OverlayBoundsPlacement tileBounds {0.6, 0.05, 0.35, 0.3};
    const SessionVideoLayoutPtr layout = layoutWithCameras({tileBounds, {0.05, 0.6, 0.3, 0.3}});
    const int tileSlot = int(layout->widgets.size()) - 2;
    modelServices.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.setLayoutDirection(Qt::RightToLeft);
    page.resize(1200, 800);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    const QString tileKey = QStringLiteral("watch-tile-%1-linked").arg(tileSlot);
    const QString frameKey = QStringLiteral("watch-frame-%1-linked").arg(tileSlot);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(tileKey) != nullptr; }));
    auto *layers = page.findChild<QWidget *>("session-video-stage-layers");
    ASSERT_TRUE(layers);
    const QWidget *tile = page.findChild<QWidget *>(tileKey);
    const QRect placed(tile->mapTo(layers, QPoint(0, 0)), tile->size());
    EXPECT_NEAR(placed.x(), tileBounds.x * layers->width(), 1.5);
    EXPECT_NEAR(placed.width(), tileBounds.width * layers->width(), 1.5);
    EXPECT_NEAR(placed.y(), tileBounds.y * layers->height(), 1.5);
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("watch-placeholder-%1").arg(tileSlot + 1)));
    EXPECT_FALSE(page.findChild<QWidget *>(frameKey));
    EXPECT_TRUE(page.controller().clipFillsCameraTile("linked"));
    EXPECT_FALSE(page.controller().clipFillsCameraTile("managed"));
    EXPECT_TRUE(waitUntil([&] { return page.tileDemands().size() == 1; }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(frameKey) != nullptr; }));
    EXPECT_TRUE(page.controller().clipTakesFraming("linked"));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    ASSERT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::sync);
    EXPECT_FALSE(page.findChild<QWidget *>(tileKey));
    EXPECT_FALSE(page.findChild<QWidget *>(frameKey));
    EXPECT_FALSE(page.controller().clipFillsCameraTile("linked"));
    // No tile shows there, so no tile decoder runs.
    EXPECT_TRUE(waitUntil([&] { return page.tileDemands().isEmpty(); }));

    // A quarter turn saved on the stage's clip reaches the stage.
    auto *stage = page.findChild<DesktopStageFootage *>("session-video-stage-footage");
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->transform().quarterTurns, 0);
    ASSERT_TRUE(runTask(shown->rotateClipGroup("managed")));
    EXPECT_TRUE(waitUntil([&] { return stage->transform().quarterTurns == 1; }));
    // Its framing too, but not on the sync tab, where the whole picture is aligned.
    ASSERT_TRUE(runTask(shown->saveVideoClipFraming("managed", {0.25, 0, 2})));
    drainPostedEvents();
    EXPECT_EQ(stage->background()->placement().framing, CameraTileFraming {});
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::view);
    EXPECT_TRUE(waitUntil([&] { return stage->background()->placement().framing == CameraTileFraming {0.25, 0, 2}; }));
    EXPECT_TRUE(waitUntil([&] { return page.tileDemands().size() == 1; }));
    runTask(page.close());
}

// After a language change the camera tiles' notices read in the new language: those of the
// tiles already shown and those of the framable tiles the manage tab makes afterwards.
TEST_F(SessionVideoViewModelTest, TheCameraTilesNoticesTakeALanguageChange)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const SessionVideoLayoutPtr layout = layoutWithCameras({{0.6, 0.05, 0.35, 0.3}});
    const int tileSlot = int(layout->widgets.size()) - 1;
    modelServices.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return layout;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    const QString tileKey = QStringLiteral("watch-tile-%1-linked").arg(tileSlot);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(tileKey) != nullptr; }));
    // The notice a tile shows outside its footage.
    const auto noticeOf = [](QWidget *tile) {
        auto *overlay = tile ? dynamic_cast<CameraTileStatusOverlay *>(tile->parentWidget()) : nullptr;
        if (!overlay)
            return QStringLiteral("no overlay");
        overlay->setStatus({.noFootage = true});
        return overlay->text();
    };
    ASSERT_EQ(noticeOf(page.findChild<QWidget *>(tileKey)), rig.localization.l10n().videoCameraTileNoFootage());

    rig.localization.setLocale(AppLocale {"ar", {}, {}});
    const AppLocalizations &arabic = rig.localization.l10n();
    ASSERT_NE(arabic.videoCameraTileNoFootage(), QStringLiteral("No footage here"));
    EXPECT_TRUE(waitUntil([&] { return noticeOf(page.findChild<QWidget *>(tileKey)) == arabic.videoCameraTileNoFootage(); }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    const QString frameKey = QStringLiteral("watch-frame-%1-linked").arg(tileSlot);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(frameKey) != nullptr; }));
    EXPECT_EQ(noticeOf(page.findChild<QWidget *>(frameKey)->findChild<QWidget *>(tileKey)), arabic.videoCameraTileNoFootage());
    runTask(page.close());
}
} // namespace
} // namespace quintrel::testing
