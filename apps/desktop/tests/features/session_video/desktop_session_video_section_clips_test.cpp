/*
 * Exercises clip editing on three levels: the view model alone, the section controller over a
 * small host, and the whole page with its widgets. The fixture's model starts with two clip
 * groups, "managed" stored first and "linked" second, which is why checks read stored()[0] for one
 * and stored()[1] for the other. Edits are coroutines that runTask drives to their end, after
 * which the stored segments and files are read back as well as the model's answer. Page tests wait
 * with waitUntil instead, because the page loads while the event loop runs.
 */
#include "apps/desktop/tests/features/session_video/desktop_session_video_section_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(SessionVideoViewModelTest, FramingIsSavedOnTheWholeGroupFromAZoomClampedToEight)
{
    ASSERT_EQ(model->selectedSyncGroup(), QString("managed"));
    EXPECT_EQ(model->stageClipFraming(false).zoomScale, 8.0);
    // The flag picks a second view of the same clip, in which the zoom of 8 is ignored and the
    // default framing is given.
    EXPECT_EQ(model->stageClipFraming(true), SessionVideoClipFraming {});

    DesktopSessionVideoSectionController controller;
    struct Host final : DesktopSessionVideoSectionHost {
        DesktopSessionVideoViewModel *vm;
        DesktopSessionVideoViewModel *viewModel() const override { return vm; }
        // Lists "linked" as a camera tile, so the group framed below is not the selected one,
        // which is "managed".
        QStringList cameraTileClipGroupIds() const override { return {"linked"}; }
        QCoro::Task<> deleteClipGroup(QString) override { co_return; }
    } host;
    host.vm = model.get();
    // Without a host there is no view model to save through, so the zoom reports false and must
    // change nothing. Had it been applied, the zoom after the attach would end at 2.0, not 4.0.
    EXPECT_FALSE(runTask(controller.zoomClip("linked", 0.5)));
    controller.attach(&host);
    EXPECT_TRUE(controller.clipTakesFraming("linked"));
    // The number is a factor on the current zoom, not a new zoom: 8 x 0.5 gives the 4.0 that is
    // stored.
    EXPECT_TRUE(runTask(controller.zoomClip("linked", 0.5)));
    EXPECT_EQ(stored()[1].zoomScale, 4.0);
    EXPECT_TRUE(runTask(controller.resetClipFraming("linked")));
    const auto entries = logging.entries();
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(),
        [](const auto &entry) { return entry.message == "Desktop video clip transform changed."; }));
    EXPECT_EQ(stored()[1].zoomScale, 1.0);
    // The framing's values are given as the two pans and then the zoom, while the text puts the
    // zoom first.
    EXPECT_EQ(DesktopSessionVideoViewModel::framingText({0, 0, 1}), "zoom 1.00 pan 0.000,0.000");
    EXPECT_FALSE(runTask(model->saveVideoClipFraming("gone", {})));
    // The host is declared after the controller and so is destroyed before it; detaching here
    // keeps the controller from holding a pointer to a host that is gone.
    controller.detach(&host);
    controller.dispose();
}

// One nudge is 33 ms, and earlier counts upwards: two nudges give 66, while one nudge later from 0
// gives -33. A nudge changes only the offset being edited, so a discard returns to the saved 0,
// and it takes a save to write the offset and its "manual" source to the stored clip.
TEST_F(SessionVideoViewModelTest, ANudgedOffsetIsManualUntilSavedOrDiscarded)
{
    model->nudgeVideoEarlier();
    model->nudgeVideoEarlier();
    EXPECT_EQ(model->videoSyncOffsetMs(), 66);
    EXPECT_TRUE(model->hasUnsavedSyncOffset());
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::manual);
    model->discardVideoSyncOffset();
    EXPECT_EQ(model->videoSyncOffsetMs(), 0);
    EXPECT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::unsynced);

    model->nudgeVideoLater();
    EXPECT_TRUE(runTask(model->saveVideoSyncOffset()));
    EXPECT_FALSE(model->hasUnsavedSyncOffset());
    EXPECT_EQ(stored()[0].syncOffsetMs, -33);
    EXPECT_EQ(stored()[0].syncSource, QString("manual"));
    // The model's own clip list must follow the save too, without another load.
    EXPECT_EQ(model->clips()[0].syncOffsetMs, -33);
}

// "linked" goes first, so that the empty list of deleted files proves that dropping a link leaves
// the user's file in place. The second half removes "managed" twice, once while a cleanup holds
// the session and once after it lets go.
TEST_F(SessionVideoViewModelTest, RemovingAClipDeletesOnlyManagedFilesAndARefusalKeepsIt)
{
    EXPECT_EQ(runTask(model->removeClipGroup("linked")), SessionVideoClipRemoval::removed);
    EXPECT_TRUE(QFileInfo::exists(linked));
    EXPECT_TRUE(deleted.isEmpty());
    ASSERT_EQ(stored().size(), 1);

    // A cleanup reservation on the session blocks the removal as a whole: file, stored segment and
    // group all stay. It has to be released under the same operation id before the second try can
    // succeed.
    ASSERT_TRUE(guard.reserveCleanup("session-1", "op-1", 0));
    EXPECT_EQ(runTask(model->removeClipGroup("managed")), SessionVideoClipRemoval::refused);
    EXPECT_TRUE(QFileInfo::exists(managed));
    EXPECT_EQ(model->groups(), QStringList {"managed"});
    guard.releaseCleanupReservation("session-1", "op-1");

    EXPECT_EQ(runTask(model->removeClipGroup("managed")), SessionVideoClipRemoval::removed);
    EXPECT_EQ(deleted, QStringList {managed});
    EXPECT_FALSE(QFileInfo::exists(managed));
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(SessionVideoViewModelTest, RotationMirroringAndRolesAreSavedForTheWholeGroup)
{
    EXPECT_TRUE(runTask(model->rotateClipGroup("linked")));
    EXPECT_TRUE(runTask(model->mirrorClipGroup("linked")));
    EXPECT_EQ(stored()[1].rotationQuarterTurns, 1);
    EXPECT_TRUE(stored()[1].mirrorImage);
    // The stage must show what was stored: one quarter turn, mirrored.
    EXPECT_EQ(model->stageClipTransform("linked", false), (SessionVideoStageTransform {1, true}));
    EXPECT_FALSE(runTask(model->rotateClipGroup("gone")));
    EXPECT_TRUE(model->isManagedClipGroup("managed"));
    EXPECT_FALSE(model->isManagedClipGroup("linked"));

    // The first clip is the background until another one is chosen for it.
    using A = SessionVideoClipAssignment;
    EXPECT_EQ(model->assignmentFor("managed"), A::automaticBackground());
    EXPECT_EQ(model->assignmentFor("linked"), A::off());
    // There is one background, so giving it to "linked" takes it from "managed", which drops to
    // off instead of staying the automatic choice. The choice is kept in the session's
    // composition, not in the segments, hence the load from there.
    EXPECT_TRUE(runTask(model->assignClipGroup("linked", A::background())));
    EXPECT_EQ(model->assignmentFor("linked"), A::background());
    EXPECT_EQ(model->assignmentFor("managed"), A::off());
    EXPECT_EQ(runTask(compositions.load(session)).backgroundClipGroupId(), QString("linked"));
    EXPECT_FALSE(model->hasPendingManageWork());
}

TEST_F(SessionVideoViewModelTest, ALayoutWithACameraTakesAClipAndMirrorsTheMainCameraOffTheSyncTab)
{
    auto layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
    layout->mainCameraMirrorImage = true;
    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayWidgetPlacement {});
    camera.cameraConfig.sourceId = "gopro";
    layout->widgets.append(camera);
    // A camera slot is named by its widget's index in the layout's whole widget list, not by its
    // place among the cameras. The camera was appended last, so its index is the size less one,
    // although it is the only entry in cameraSlots().
    const int slot = int(layout->widgets.size()) - 1;
    DesktopSessionVideoViewModelServices services;
    services.links = &links;
    services.compositions = &compositions;
    SessionVideoLayoutPtr shown = layout;
    services.resolveLayout = [shown](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return shown;
    };
    DesktopSessionVideoViewModel framed(services, session);
    runTask(framed.load());
    // This model has no clip resolver behind it, so the clips already resolved by the fixture's
    // model are handed over by hand.
    framed.updateResolvedVideoClips(model->clips(), true);
    ASSERT_EQ(framed.cameraSlots().size(), 1);
    EXPECT_EQ(framed.cameraSlots().front().widgetIndex, slot);
    EXPECT_TRUE(runTask(framed.assignClipGroup("linked", SessionVideoClipAssignment::camera(slot))));
    EXPECT_EQ(framed.assignmentFor("linked"), SessionVideoClipAssignment::camera(slot));
    // The layout's mirroring applies to the main camera alone and only with the flag off. "linked"
    // now fills the camera slot, so it stays unmirrored.
    EXPECT_TRUE(framed.stageClipTransform("managed", false).mirror);
    EXPECT_FALSE(framed.stageClipTransform("managed", true).mirror);
    EXPECT_FALSE(framed.stageClipTransform("linked", false).mirror);
    framed.dispose();
}

TEST_F(SessionVideoViewModelTest, ADisposedModelDropsWhatArrivesLater)
{
    // A QCoro task starts running at the call and goes on until its first wait, so the save may be
    // finished or still under way on the next line. That has to be read before the dispose, since
    // only a save still under way is expected to report false.
    auto saving = model->saveVideoClipFraming("linked", {0.1, 0, 2});
    // A save whose file work all finished before it first waited is done before the dispose.
    const bool doneAtOnce = saving.isReady();
    model->dispose();
    if (!doneAtOnce) {
        EXPECT_FALSE(runTask(std::move(saving)));
    }
    EXPECT_FALSE(runTask(model->syncImportedVideoUnattended({}, {})).has_value());
}

TEST(DesktopSessionVideoSectionController, TabsAndTileFitsPublishOnlyRealChanges)
{
    DesktopSessionVideoSectionController controller;
    int changes = 0;
    Subscription listening = controller.addListener([&] { ++changes; });
    controller.selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    EXPECT_EQ(controller.workspaceTab().value(), SessionVideoWorkspaceTab::view); // nothing to sync
    controller.selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    EXPECT_EQ(controller.workspaceTab().value(), SessionVideoWorkspaceTab::manage);
    // The text says "export" although the enumerator cannot, because export is a C++ keyword.
    EXPECT_EQ(sessionVideoWorkspaceTabText(SessionVideoWorkspaceTab::exportVideo), "SessionVideoWorkspaceTab.export");

    controller.recordTileFit("g", CameraTileFootageFit {});
    drainPostedEvents();
    // The tab choices and the first fit together come to one notification. The posted events are
    // drained before each count, so that a late notification cannot slip past the check.
    EXPECT_EQ(changes, 1);
    controller.recordTileFit("g", CameraTileFootageFit {2, 1, CameraOverlayFit::contain});
    drainPostedEvents();
    // A second fit for the same tile publishes nothing here, while clearing the fit below does and
    // takes the count from 1 to 2.
    EXPECT_EQ(changes, 1);
    controller.recordTileFit("g", std::nullopt);
    drainPostedEvents();
    EXPECT_EQ(changes, 2);
    controller.dispose();
}

// A telemetry pull the cloud could not serve offline is expected and only warned about; any
// other failure of the page's load is reported.
TEST_F(SessionVideoViewModelTest, ATelemetryLoadTheCloudCouldNotServeIsWarnedAboutAndOtherFailuresReported)
{
    // The first two cases differ only in the error code, so it is the code, not the exception
    // type, that decides between a warning and a report. The third is no cloud error and is logged
    // under the page's general event.
    const struct {
        const char *name;
        std::function<void()> fail;
        const char *event;
        bool reported;
    } cases[] = {
        {"offline", [] { throw CloudBackendException("firebase_storage", "retry-limit-exceeded"); },
            "session_telemetry_load_failed", false},
        {"refused", [] { throw CloudBackendException("firebase_storage", "object-not-found"); },
            "session_telemetry_load_failed", true},
        {"local", [] { throw std::runtime_error("unreadable samples"); }, "desktop_session_video_load_failed", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoggingTestScope logging;
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.loadPlayback = [fail = c.fail](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
            fail();
            // Never reached, as each fail throws, but it makes the lambda a coroutine, so the
            // exception travels in the task instead of leaving the call directly.
            co_return SessionPlaybackDataPtr();
        };
        DesktopSessionVideoViewModel failing(services, session);
        runTask(failing.load());
        EXPECT_TRUE(failing.loadFailed());
        const auto recorded = [&] {
            const bool warned = std::any_of(logging.backend->events.cbegin(), logging.backend->events.cend(),
                [&](const auto &event) { return event.first == QString::fromLatin1(c.event); });
            // Either outcome ends the wait, so a case that lands on the wrong side fails on the
            // error count below rather than by running out of time.
            return warned || !logging.backend->errors.empty();
        };
        ASSERT_TRUE(waitUntil(recorded));
        ASSERT_EQ(logging.backend->errors.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(logging.backend->errors.front().reason, QString::fromLatin1(c.event));
        }
    }
}

// A telemetry load that failed is tried again from the page; the button waits while it loads.
TEST_F(SessionVideoViewModelTest, AFailedTelemetryLoadIsTriedAgainFromThePage)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    int loads = 0;
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    // Set after makeModelsOver but before the page exists, because the page's model is built from
    // these services. The first load throws and the second succeeds, so loads also shows that one
    // click causes one more load.
    modelServices.loadPlayback = [&loads, playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
        if (++loads == 1)
            throw std::runtime_error("telemetry unreadable");
        co_return playback;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->loadFailed() && !shown->loading(); }));
    auto *retry = page.findChild<QPushButton *>("desktop-session-telemetry-retry");
    ASSERT_TRUE(retry);
    // The page is never shown in this test, so isVisible() would be false throughout; isVisibleTo
    // asks whether the button would show along with the page.
    EXPECT_TRUE(retry->isVisibleTo(&page));
    EXPECT_TRUE(retry->isEnabled());
    auto *said = page.findChild<QLabel *>("desktop-session-telemetry-load-failed");
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->isVisibleTo(&page));
    EXPECT_EQ(said->text(), rig.localization.l10n().desktopSessionTelemetryLoadFailed());
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return shown->playbackData() != nullptr && !shown->loading(); }));
    EXPECT_EQ(loads, 2);
    EXPECT_FALSE(retry->isVisibleTo(&page));
    EXPECT_FALSE(said->isVisibleTo(&page));
    runTask(page.close());
}

// Opening a session on the video page tells how its GPS was placed against GPS time, once per
// session however often the page loads it again; a list that remembers nothing tells nothing.
TEST_F(SessionVideoViewModelTest, TheOpenedSessionsGpsPlacementIsLoggedOncePerSession)
{
    std::vector<LogRecord> records;
    logbridge::setVerbosityForTesting(LogLevel::trace);
    logbridge::setSinkForTesting([&records](const LogRecord &r) {
        if (r.scope == QStringLiteral("desktop_session_video"))
            records.push_back(r);
    });
    const auto opened = [&](const SessionPlaybackDataPtr &playback) {
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
        DesktopSessionVideoViewModel opened(services, session);
        runTask(opened.load());
        // The second load of the same model must not add another record.
        runTask(opened.load());
    };
    // No lag was remembered for these samples, so nothing is logged, and this silent opening does
    // not use up the session's one record.
    opened(gpsOnlyPlayback());
    EXPECT_TRUE(records.empty());

    const SessionPlaybackDataPtr measured = gpsOnlyPlayback();
    GpsDeliveryLagMeasurement lag;
    lag.status = GpsDeliveryLagStatus::applied;
    lag.lagMs = 120;
    lag.fixes = 3;
    // The lag is remembered for this playback's own sample list, so the same playback has to be
    // the one opened next.
    rememberGpsDeliveryLag(measured->gpsSamples(), lag);
    opened(measured);
    // The sink refers to the local records, so it is removed before the first ASSERT that could
    // leave the test early.
    logbridge::setSinkForTesting({});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, QStringLiteral("GPS placement against GPS time of the opened session."));
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[0].fields["session_id"], session.id.toStdString());
}
} // namespace
} // namespace quintrel::testing
