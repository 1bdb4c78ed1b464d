#include "apps/desktop/tests/features/session_video/desktop_session_video_section_test_fixture.h"

namespace quintrel::testing {
namespace {

// With the session's audio: recordings are cards of the sync strip, shown in the sync controls
// by the source their placement came from and placed on the ribbon, with nothing left to save;
// each clip row of the manage tab carries its sound toggle.
TEST_F(SessionVideoViewModelTest, ARecordingIsChosenAndAlignedInTheSyncStripAndClipsCarryTheirSound)
{
    StageRig rig("en");
    QTemporaryDir audioRoot;
    SessionAudioRuntime audio {[] { return std::optional<QString>(); }, std::make_shared<ProbeOnlyAudio>(), audioRoot.path()};
    SessionAudioTrack recording = importHelmetRecording(audio, audioRoot, session);
    SessionAudioTrackChanges byRevs;
    byRevs.syncSource = QStringLiteral("rpm");
    recording = recording.copyWith(byRevs);
    runTask(audio.repository(session).update(recording));
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.audioRuntime = &audio;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QToolButton *>("session-track-audible-clip-linked") != nullptr; }));
    // The clip's sound settings: a button of the table, or behind more actions in the list.
    EXPECT_TRUE(page.findChild<QWidget *>("session-video-manage-sound-managed")
        || page.findChild<QWidget *>("session-video-manage-more-managed"));
    EXPECT_TRUE(waitUntil([&] { return page.findChild<QWidget *>("session-track-audio-" + recording.id()) != nullptr; }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = page.findChild<QWidget *>("sync-audio-card-" + recording.id())) != nullptr; }));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(card, &release);
    ASSERT_TRUE(waitUntil([&] {
        const auto *chosen = page.findChild<QWidget *>("sync-audio-card-" + recording.id());
        return chosen && chosen->property("selected").toBool();
    }));
    EXPECT_FALSE(page.findChild<QWidget *>("sync-clip-card-managed")->property("selected").toBool());
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->state().status, SessionVideoSyncStatus::autoRpm);
    EXPECT_EQ(controls->state().offsetUs, 0);
    EXPECT_FALSE(controls->state().onNudgeEarlier);
    EXPECT_FALSE(controls->state().onNudgeLater);

    // A drag under way shows its offset here, with nothing to save: the ribbon stores it on release.
    auto *ribbon = page.findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
    ASSERT_TRUE(ribbon);
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    ribbon->updateGesture(100 - 400 / ribbon->zoom(), 1, 1);
    EXPECT_EQ(controls->state().offsetUs, 400'000);
    EXPECT_FALSE(controls->state().hasUnsavedChanges);
    ribbon->endGesture();
    ASSERT_TRUE(waitUntil([&] {
        const auto tracks = audio.repository(session).tracks();
        return !tracks.isEmpty() && tracks.front().mapping().offsetUs == 400'000;
    }));
    ASSERT_TRUE(waitUntil([&] { return controls->state().status == SessionVideoSyncStatus::manual; }));
    EXPECT_FALSE(controls->state().hasUnsavedChanges);
    EXPECT_EQ(shown->videoSyncOffsetMs(), 0); // the clip's own offset is untouched

    // The status line opens the recording's sync details; only its own button searches at once.
    const auto autoSyncDialog = [&] { return page.findChild<QDialog *>("session-audio-auto-sync"); };
    const auto clockRow = [&] {
        const auto *row = autoSyncDialog()->findChild<QLabel *>("sync-method-text-recordingClock");
        return row ? row->text() : QString();
    };
    std::function<void()>(controls->state().onOpenDetails)();
    ASSERT_TRUE(autoSyncDialog());
    EXPECT_EQ(clockRow(), QStringLiteral("Recorder timecode — not run"));
    delete autoSyncDialog();
    std::function<void()>(controls->state().onAutoSync)();
    ASSERT_TRUE(autoSyncDialog());
    EXPECT_TRUE(waitUntil([&] { return clockRow() != QStringLiteral("Recorder timecode — not run"); }));
    delete autoSyncDialog();
    runTask(page.close());
}

// The clip sound follows the stage's clips: a session audio that cannot be read defers the
// mapping with a warning, and the page plays on.
TEST_F(SessionVideoViewModelTest, AnUnreadableSessionAudioDefersTheClipSoundMappingWithAWarning)
{
    StageRig rig("en");
    QTemporaryDir audioRoot;
    SessionAudioRuntime audio {[] { return std::optional<QString>(); }, std::make_shared<ProbeOnlyAudio>(), audioRoot.path()};
    const QString folder = audio.directoryFor(session, audio.ownerKey());
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile file(folder + "/audio.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[1, 2]");
    }
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.audioRuntime = &audio;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    const auto deferred = [&] {
        const auto entries = logging.entries();
        return std::count_if(entries.cbegin(), entries.cend(), [&](const auto &entry) {
            return entry.message == "Desktop video audio mapping refresh deferred"
                && entry.scope == "desktop.video.coordinated_stage" && entry.fields
                && (*entry.fields)["session"] == session.id.toStdString();
        });
    };
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    EXPECT_TRUE(waitUntil([&] { return deferred() >= 1; }));
    ASSERT_TRUE(waitUntil(
        [&] { return page.stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, 60'000));
    runTask(page.close());
}
} // namespace
} // namespace quintrel::testing
