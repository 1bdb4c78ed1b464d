#include "apps/desktop/tests/features/session_video/desktop_session_video_section_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(SessionVideoViewModelTest, TheSyncTabsCardsChooseTheClipTheWorkspaceAligns)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    // Not shown: off-screen platforms cannot flush the stage's OpenGL surface.
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    ASSERT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::sync);
    auto *selector = page.findChild<QWidget *>("sync-clip-selector-focus");
    ASSERT_TRUE(selector && selector->isVisibleTo(&page));
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>("sync-clip-card-linked") != nullptr; }));
    EXPECT_TRUE(page.findChild<QWidget *>("sync-clip-card-managed")->property("selected").toBool());
    int changes = 0;
    Subscription listening = page.controller().addListener([&] { ++changes; });
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(selector, &right);
    ASSERT_TRUE(waitUntil([&] { return shown->selectedSyncGroup() == QString("linked"); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto *card = page.findChild<QWidget *>("sync-clip-card-linked");
        return card && card->property("selected").toBool();
    }));
    EXPECT_TRUE(waitUntil([&] { return changes >= 1; }));
    EXPECT_NE(page.findChild<QWidget *>("session-video-alignment-ribbon"), nullptr);
    runTask(page.close());
}

// The import queue syncs the open session on a model of its own: the page's chip shows it
// running, and a hand edit on the page makes that run apply nothing.
TEST_F(SessionVideoViewModelTest, TheSyncChipRingsWhileTheImportQueueSyncsThisSessionAndAnEditStopsIt)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    std::map<QString, SharedPromise<std::optional<DesktopImportedVideoSyncResult>>> runs;
    QStringList synced;
    std::function<bool()> superseded;
    DesktopImportedVideoAutoSync queue([&](SessionRecordingSummary s, QSet<QString>, std::function<bool()> given)
                                           -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
        synced.append(s.id);
        superseded = std::move(given);
        auto waiting = runs[s.id].future();
        co_return co_await waiting;
    });
    services.importAutoSync = &queue;
    SessionRecordingSummary other = session;
    other.id = QStringLiteral("another-session");
    queue.enqueue(other, {});
    queue.enqueue(session, {});
    drainPostedEvents();
    ASSERT_EQ(synced, QStringList {other.id});
    DesktopSessionVideoSection page(services, session, [] {});
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedSyncGroup(); }));
    const auto ring = [&] { return page.findChild<QWidget *>("desktop-session-sync-status-progress"); };
    // Waiting behind another session's sync counts as running for this one.
    EXPECT_TRUE(shown->isAutoSyncInProgress());
    EXPECT_NE(ring(), nullptr);

    runs[other.id].setValue(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return synced.size() == 2; }));
    EXPECT_NE(ring(), nullptr);
    EXPECT_FALSE(superseded());
    shown->nudgeVideoLater();
    EXPECT_TRUE(superseded());
    shown->discardVideoSyncOffset();
    // The run it stopped no longer counts as this session's sync, and ends unseen.
    EXPECT_EQ(ring(), nullptr);
    runs[session.id].setValue(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !queue.isActiveFor(session.id); }));
    EXPECT_FALSE(shown->unattendedAutoSyncRunning());

    // A new import of the session rings again.
    queue.enqueue(session, {});
    EXPECT_NE(ring(), nullptr);
    runTask(page.close());
}

// A new import of the session queued while the run an edit stopped still ends is a sync of its
// own: the chip rings for it, and the next edit stops it too.
TEST_F(SessionVideoViewModelTest, AnImportQueuedDuringASupersededSyncRingsAgainAndCanBeSuperseded)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    SharedPromise<std::optional<DesktopImportedVideoSyncResult>> run;
    int runs = 0;
    std::function<bool()> superseded;
    DesktopImportedVideoAutoSync queue([&](SessionRecordingSummary, QSet<QString>, std::function<bool()> given)
                                           -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
        ++runs;
        superseded = std::move(given);
        auto waiting = run.future();
        co_return co_await waiting;
    });
    services.importAutoSync = &queue;
    queue.enqueue(session, {});
    drainPostedEvents();
    ASSERT_EQ(runs, 1);
    DesktopSessionVideoSection page(services, session, [] {});
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedSyncGroup(); }));
    const auto ring = [&] { return page.findChild<QWidget *>("desktop-session-sync-status-progress"); };
    shown->nudgeVideoLater();
    shown->discardVideoSyncOffset();
    ASSERT_TRUE(superseded());
    ASSERT_EQ(ring(), nullptr);

    queue.enqueue(session, {});
    EXPECT_TRUE(shown->unattendedAutoSyncRunning());
    EXPECT_NE(ring(), nullptr);
    shown->nudgeVideoLater();
    shown->discardVideoSyncOffset();
    EXPECT_FALSE(shown->unattendedAutoSyncRunning());
    EXPECT_EQ(ring(), nullptr);

    // The second import's sync went with the edit: only the first one ran.
    run.setValue(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !queue.isActiveFor(session.id); }));
    drainPostedEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ring(), nullptr);
    runTask(page.close());
}

// The clip being lined up loses its file: the page leaves the sync tab for the view tab.
TEST_F(SessionVideoViewModelTest, LosingTheAlignedClipsFileLeavesTheSyncTab)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    ASSERT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::sync);
    // Another change that keeps the file keeps the tab.
    shown->updateResolvedVideoClips(segmentClips(), true);
    EXPECT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::sync);
    shown->updateResolvedVideoClips({}, true);
    EXPECT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::view);
    EXPECT_EQ(page.property("tab").toString(), QStringLiteral("SessionVideoWorkspaceTab.view"));
    runTask(page.close());
}

// The platform's side of the wake lock, as a desktop session bus would take it.
class RecordingWakeLockBackend final : public ScreenWakeLockBackend {
public:
    explicit RecordingWakeLockBackend(QStringList &calls) : m_calls(calls) {}
    QCoro::Task<> enable() override
    {
        m_calls.append(QStringLiteral("enable"));
        co_return;
    }
    QCoro::Task<> disable() override
    {
        m_calls.append(QStringLiteral("disable"));
        co_return;
    }

private:
    QStringList &m_calls;
};

// The sync details keep the screen on from their opening, through the automatic run they start,
// to their closing.
TEST_F(SessionVideoViewModelTest, TheSyncDetailsHoldTheScreenAwakeWhileTheyShow)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    QStringList calls;
    QStringList lines;
    ScreenWakeLock wakeLock(std::make_unique<RecordingWakeLockBackend>(calls),
        [&lines](WakeLockLogLevel, const QString &message) { lines.append(message); });
    services.wakeLock = &wakeLock;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    modelServices.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
        co_return playback;
    };
    bool runHeld = false;
    modelServices.detectAutoSync = [&](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
        runHeld = wakeLock.holderCountForTesting() == 1;
        co_return VideoAutoSyncBreakdown {{VideoAutoSyncMethodOutcome {VideoAutoSyncMethod::chirp, true}}, std::nullopt};
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(controls && controls->state().onAutoSync);
    controls->state().onAutoSync();
    ASSERT_TRUE(waitUntil([&] { return runHeld; }));
    EXPECT_EQ(calls, QStringList {"enable"});
    auto *details = page.findChild<QDialog *>("session-video-sync-details");
    ASSERT_TRUE(details);
    details->close();
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (QStringList {"enable", "disable"}));
    EXPECT_EQ(lines, (QStringList {"Screen wake lock enabled.", "Screen wake lock disabled."}));
    EXPECT_EQ(wakeLock.holderCountForTesting(), 0);
    runTask(page.close());
}

// A language change while the sync tab shows: the tab's views take the new catalogue in place
// and still draw (the service lets the old one go).
TEST_F(SessionVideoViewModelTest, TheSyncTabTakesALanguageChangeInPlace)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    auto *ribbon = page.findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(ribbon && controls);
    ASSERT_EQ(ribbon->painter().labels.ruler, QStringLiteral("Both"));

    rig.localization.setLocale(AppLocale {"de", {}, {}});
    const AppLocalizations &german = rig.localization.l10n();
    EXPECT_EQ(ribbon->painter().labels.ruler, german.videoSyncStripBoth());
    EXPECT_EQ(page.findChild<QLabel *>("sync-ribbon-drag-hint")->text(), german.videoSyncRibbonDragHint());
    EXPECT_EQ(controls->findChild<QPushButton *>("sync-cancel")->text(), german.cancel());
    EXPECT_FALSE(ribbon->grab().isNull());
    EXPECT_FALSE(controls->grab().isNull());
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    EXPECT_FALSE(page.grab().isNull());
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    EXPECT_FALSE(page.grab().isNull());
    runTask(page.close());
}

// Counts the paints of the widget it watches.
class SyncDetailsPaintCounter final : public QObject {
public:
    explicit SyncDetailsPaintCounter(QWidget &watched) { watched.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Automatic sync from the sync tab: an unsynced clip's action opens the details and searches as
// soon as their first frame has shown; the status line only opens them. The outcome is told in
// the window's short messages.
TEST_F(SessionVideoViewModelTest, AnUnsyncedClipsAutomaticSyncOpensTheDetailsAndSearchesOnceTheyShow)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    QStringList messages;
    services.showMessage = [&messages](const QString &text) { messages.append(text); };
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    modelServices.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
        co_return playback;
    };
    int searches = 0;
    std::unique_ptr<SyncDetailsPaintCounter> detailsPaints;
    int paintsBeforeTheSearch = -1;
    modelServices.detectAutoSync = [&](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
        ++searches;
        paintsBeforeTheSearch = detailsPaints ? detailsPaints->paints : -1;
        co_return VideoAutoSyncBreakdown {{VideoAutoSyncMethodOutcome {VideoAutoSyncMethod::chirp, true}}, std::nullopt};
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(controls);
    ASSERT_EQ(controls->state().status, SessionVideoSyncStatus::unsynced);
    ASSERT_TRUE(controls->state().onAutoSync);
    controls->state().onAutoSync();
    auto *details = page.findChild<QDialog *>("session-video-sync-details");
    ASSERT_TRUE(details && details->isVisible());
    EXPECT_EQ(searches, 0); // not before the dialog is drawn
    detailsPaints = std::make_unique<SyncDetailsPaintCounter>(*details);
    ASSERT_TRUE(waitUntil([&] { return searches == 1 && !messages.isEmpty(); }));
    EXPECT_GE(paintsBeforeTheSearch, 1);
    EXPECT_EQ(messages, QStringList {rig.localization.l10n().videoSyncAutoNotFound()});
    // A rebuild of the drawn dialog searches no more.
    details->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(searches, 1);
    detailsPaints.reset();
    details->close();
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QDialog *>("session-video-sync-details") == nullptr; }));

    std::function<void()>(controls->state().onOpenDetails)();
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QDialog *>("session-video-sync-details") != nullptr; }));
    EXPECT_EQ(searches, 1);
    runTask(page.close());
}

// With one clip that plays here the sync tab offers no choice of cards; an offset the store
// refuses stays as edited and the tab says it was not saved until a save goes through.
TEST_F(SessionVideoViewModelTest, TheSyncTabHidesTheCardsWithoutAChoiceAndSaysWhenASaveIsRefused)
{
    StageRig rig("en");
    FixedClips resolver({segmentClips().front()});
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    auto *cards = page.findChild<QWidget *>("sync-clip-selector-focus");
    ASSERT_TRUE(cards);
    EXPECT_TRUE(cards->isHidden());

    auto *notice = page.findChild<QLabel *>("session-video-sync-save-failed");
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(notice && controls);
    EXPECT_TRUE(notice->isHidden());
    shown->setVideoSyncOffset(1600);
    ASSERT_TRUE(guard.reserveCleanup(session.id, "op-1", 0));
    std::function<void()>(controls->state().onSave)();
    ASSERT_TRUE(waitUntil([&] { return shown->syncSaveFailed() && !controls->state().isSaving; }));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), rig.localization.l10n().sessionDetailsSaveFailed());
    EXPECT_EQ(controls->state().offsetUs, 1'600'000);
    EXPECT_TRUE(controls->state().hasUnsavedChanges);
    guard.releaseCleanupReservation(session.id, "op-1");
    std::function<void()>(controls->state().onSave)();
    ASSERT_TRUE(waitUntil([&] { return !shown->hasUnsavedSyncOffset() && !controls->state().isSaving; }));
    EXPECT_TRUE(notice->isHidden());
    runTask(page.close());
}

// The sync tab's ribbon over a session with two slates and three laps, whose clip its chirps
// placed 500 ms off: the marks show, a drag let go near the found offset lands on it, a
// video-band drag given up puts the picture back, and a recording chosen in the strip is the one
// a drag moves.
TEST_F(SessionVideoViewModelTest, TheSyncTabsRibbonShowsTheMarksSnapsToTheFoundOffsetAndMovesAChosenRecording)
{
    const QDateTime start = session.startedAtUtc();
    session.audioSlates = {{QStringLiteral("start"), start.addMSecs(12'000)}, {QStringLiteral("end"), start.addMSecs(95'000)}};
    for (int lap = 1; lap <= 3; ++lap)
        session.laps.append({.number = lap, .startedAtMs = lap * 30'000, .endedAtMs = lap * 30'000 + 29'000, .durationMs = 29'000});
    QList<SessionVideoSegment> segments = runTask(links.loadSegmentsUncheckedForTesting(session));
    for (SessionVideoSegment &segment : segments) {
        segment.syncSource = SessionVideoSyncSources::chirp.toString();
        segment.syncOffsetMs = 500;
    }
    runTask(links.saveSegmentsUnchecked(session, segments));

    StageRig rig("en");
    QTemporaryDir audioRoot;
    SessionAudioRuntime audio {[] { return std::optional<QString>(); }, std::make_shared<HummingAudio>(), audioRoot.path()};
    const SessionAudioTrack recording = importHelmetRecording(audio, audioRoot, session);
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.audioRuntime = &audio;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    // Both clips hum at 200 Hz for 30 s.
    InMemoryAudioExtractor clipSound;
    for (const QString &path : {managed, linked})
        clipSound.addClip(path, toneSamples(200, 0.4f, 30));
    modelServices.audioExtractor = &clipSound;
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    EXPECT_TRUE(clipSound.requests.empty()); // nothing is listened to before the sync tab shows
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    auto *ribbon = page.findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
    ASSERT_TRUE(ribbon);

    // Two minutes from the file's start at 8 kHz, in 25 ms bins with the engine's pitch.
    SessionVideoAlignmentAudioEnvelopePtr heard;
    ASSERT_TRUE(waitUntil([&] { return (heard = ribbon->inputs().clipEnvelope) != nullptr; }));
    ASSERT_EQ(clipSound.requests.size(), 1u);
    EXPECT_EQ(clipSound.requests[0].sampleRate, 8000);
    EXPECT_EQ(clipSound.requests[0].durationMs, 120'000);
    EXPECT_EQ(heard->startMs(), 0);
    EXPECT_EQ(heard->binMs(), 25);
    EXPECT_EQ(heard->count(), 30'000 / 25);
    EXPECT_TRUE(heard->reachesFileEnd());
    EXPECT_NEAR(heard->levels()[100], 0.4, 0.01);
    ASSERT_TRUE(heard->hasPitch());
    EXPECT_NEAR(heard->pitch()[100], 200, 5);
    EXPECT_FALSE(ribbon->inputs().overviewEnvelope); // a clip has no whole-file loudness
    const qint64 lag = shown->playbackData() ? shown->playbackData()->phoneClockLagMs() : sessionPhoneClockLagMs(session.id);
    EXPECT_EQ(ribbon->inputs().slateTimesMs, (std::vector<int> {int(12'000 + lag), int(95'000 + lag)}));
    EXPECT_EQ(ribbon->inputs().lapStartsMs, (std::vector<int> {30'000, 60'000, 90'000}));
    ASSERT_EQ(ribbon->inputs().autoOffsetMs, 500);
    EXPECT_EQ(ribbon->inputs().maxMsPerPx, 40);

    // Edited away from the find, then dragged back to 20 ms short of it: it lands on the find.
    shown->setVideoSyncOffset(1500);
    ASSERT_EQ(ribbon->inputs().offsetMs, 1500);
    const double zoom = ribbon->zoom();
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    ribbon->updateGesture(100 + 980 / zoom, 1, 1);
    ribbon->endGesture();
    EXPECT_EQ(shown->videoSyncOffsetMs(), 500);

    // A video-band drag given up: the offset stays and the stage seeks back where it stood.
    const qint64 before = page.stageCoordinator().playhead().value().telemetryMs;
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    ribbon->updateGesture(100 + 4000 / zoom, 1, 1);
    ribbon->updateGesture(100, 1, 1);
    ribbon->endGesture();
    EXPECT_EQ(shown->videoSyncOffsetMs(), 500);
    EXPECT_TRUE(waitUntil([&] { return page.stageCoordinator().playhead().value().telemetryMs == before; }));
    // The drags stayed inside the window already heard: the clip was listened to once.
    EXPECT_EQ(clipSound.requests.size(), 1u);
    EXPECT_EQ(ribbon->inputs().clipEnvelope, heard);

    // With the recording chosen the ribbon edits its placement, on a coarser scale.
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = page.findChild<QWidget *>("sync-audio-card-" + recording.id())) != nullptr; }));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(card, &release);
    ASSERT_TRUE(waitUntil([&] { return page.alignedAudioTrack().has_value(); }));
    EXPECT_EQ(ribbon->inputs().maxMsPerPx, 2000);
    // The clip's sound goes with its card; the recording shows its loudness over the whole file.
    EXPECT_NE(ribbon->inputs().clipEnvelope, heard);
    ASSERT_TRUE(waitUntil([&] { return ribbon->inputs().overviewEnvelope != nullptr; }));
    const SessionVideoAlignmentAudioEnvelopePtr overview = ribbon->inputs().overviewEnvelope;
    EXPECT_GT(overview->count(), 0);
    EXPECT_NEAR(overview->levels().front(), (-6.02 + 60) / 60, 0.02); // half scale is -6 dB
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    ribbon->updateGesture(100 - 250 / ribbon->zoom(), 1, 1);
    ribbon->endGesture();
    ASSERT_TRUE(waitUntil([&] {
        const auto tracks = audio.repository(session).tracks();
        return !tracks.isEmpty() && tracks.front().mapping().offsetUs == 250'000;
    }));
    EXPECT_EQ(audio.repository(session).tracks().front().syncSource(), QStringLiteral("manual"));
    EXPECT_EQ(shown->videoSyncOffsetMs(), 500); // the clip stays where it was

    // Back on a clip card: its sound is heard again, and the recording's loudness goes.
    const QString group = shown->selectedSyncGroup().value_or(QString());
    const size_t asked = clipSound.requests.size();
    QApplication::sendEvent(page.findChild<QWidget *>("sync-clip-card-" + group), &release);
    ASSERT_TRUE(waitUntil([&] { return !page.alignedAudioTrack() && ribbon->inputs().clipEnvelope != nullptr; }));
    EXPECT_GT(clipSound.requests.size(), asked);
    EXPECT_FALSE(ribbon->inputs().overviewEnvelope);
    runTask(page.close());
}

// Saving an offset, by hand or from an automatic sync, logs how far the camera's clock is off
// under it and what saved it: here a chirp-synced camera an hour ahead, which is a time zone,
// not a wrong clock.
TEST_F(SessionVideoViewModelTest, ASavedOffsetLogsTheCameraClocksError)
{
    QList<SessionVideoSegment> segments = stored();
    for (SessionVideoSegment &segment : segments)
        segment = segment.copyWith(
            {.captureStartedAt = session.startedAt.addSecs(3600), .syncOffsetMs = 0, .syncSource = QStringLiteral("chirp")});
    runTask(links.saveSegmentsUnchecked(session, segments));
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    const struct {
        const char *trigger;
        std::function<void(DesktopSessionVideoViewModel &)> save;
    } cases[] = {
        {"manual_save",
            [](DesktopSessionVideoViewModel &saving) {
                saving.nudgeVideoLater();
                ASSERT_TRUE(runTask(saving.saveVideoSyncOffset()));
            }},
        {"auto_sync",
            [](DesktopSessionVideoViewModel &saving) {
                ASSERT_EQ(runTask(saving.runVideoAutoSync()), SessionVideoAutoSyncRunResult::applied);
            }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trigger);
        LoggingTestScope logging;
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
        services.detectAutoSync = [](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
            VideoAutoSyncMethodOutcome chirp {VideoAutoSyncMethod::chirp, true};
            chirp.found = chirp.applied = true;
            chirp.offsetMs = 2100;
            co_return VideoAutoSyncBreakdown {{chirp}, VideoAutoSyncAppliedResult {2100, QStringLiteral("chirp")}};
        };
        DesktopSessionVideoViewModel saving(services, session);
        runTask(saving.load());
        saving.updateResolvedVideoClips(segmentClips(), true);
        ASSERT_TRUE(saving.selectedSyncGroup());
        c.save(saving);
        const std::vector<DiagnosticLogEntry> entries = logging.entries();
        const auto logged = std::find_if(entries.cbegin(), entries.cend(), [](const DiagnosticLogEntry &entry) {
            return entry.message == QStringLiteral("Camera clock error measured from a saved alignment");
        });
        ASSERT_NE(logged, entries.cend());
        EXPECT_EQ((*logged->fields)["trigger"], c.trigger);
        EXPECT_EQ((*logged->fields)["kind"], "timeZone");
        EXPECT_EQ((*logged->fields)["source"], c.trigger == std::string_view("auto_sync") ? "chirp" : "manual");
        saving.dispose();
    }
}

// The realign hint shows under the GPS lag line only where the lag rests on an inferred clock
// calibration and the clip was lined up against GPS or by hand.
TEST_F(SessionVideoViewModelTest, TheSyncDetailsAskForARealignOnlyAfterAnInferredGpsLag)
{
    QList<SessionVideoSegment> segments = stored();
    for (SessionVideoSegment &segment : segments)
        segment = segment.copyWith({.syncOffsetMs = 0, .syncSource = QStringLiteral("manual")});
    runTask(links.saveSegmentsUnchecked(session, segments));
    for (const bool inferred : {true, false}) {
        SCOPED_TRACE(inferred ? "inferred" : "stored");
        SessionPlaybackData::Inputs in;
        in.gpsSamples = withGpsDeliveryLag(gpsOnlyPlayback()->gpsSamples(), 300);
        const SessionPlaybackDataPtr playback = SessionPlaybackData::make(std::move(in));
        GpsDeliveryLagMeasurement lag;
        lag.status = GpsDeliveryLagStatus::applied;
        lag.lagMs = 300;
        lag.calibration = GpsTimeCalibration::inferredIos();
        lag.calibration->calibrationInferred = inferred;
        rememberGpsDeliveryLag(playback->gpsSamples(), lag);

        StageRig rig("en");
        FixedClips resolver(segmentClips());
        DesktopSessionVideoServices services = rig.services(resolver);
        DesktopSessionVideoViewModelServices modelServices;
        DesktopSessionVideoViewModel *shown = nullptr;
        makeModelsOver(services, modelServices, shown);
        modelServices.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
            co_return playback;
        };
        DesktopSessionVideoSection page(services, session, [] {});
        page.resize(1200, 800);
        ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
        page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
        auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
        ASSERT_TRUE(controls && controls->state().onOpenDetails);
        std::function<void()>(controls->state().onOpenDetails)();
        QWidget *realign = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (realign = page.findChild<QWidget *>("sync-gps-delivery-lag-realign")) != nullptr; }));
        EXPECT_FALSE(page.findChild<QWidget *>("sync-gps-delivery-lag")->isHidden());
        EXPECT_EQ(!realign->isHidden(), inferred);
        runTask(page.close());
    }
}

// Ledger of the camera clocks already told about, kept in memory.
struct InMemoryCameraClockLedger final : CameraClockLedgerStore {
    CameraClockLedger stored;
    int saves = 0;
    QCoro::Task<CameraClockLedger> load() override
    {
        CameraClockLedger copy = stored;
        co_return copy;
    }
    QCoro::Task<> save(CameraClockLedger ledger) override
    {
        ++saves;
        stored = std::move(ledger);
        co_return;
    }
};

// A clip whose camera clock is 45 s off is noticed above the stage until the notice is dismissed.
TEST_F(SessionVideoViewModelTest, AWrongCameraClockIsNoticedAboveTheStageUntilDismissed)
{
    QList<SessionVideoSegment> segments = stored();
    segments[0] = segments[0].copyWith({.captureStartedAt = session.startedAt.addSecs(45),
        .syncOffsetMs = 0,
        .syncSource = QStringLiteral("chirp")});
    segments[0].sourceFileName = QStringLiteral("GX010001.MP4");
    runTask(links.saveSegmentsUnchecked(session, segments));
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    InMemoryCameraClockLedger ledger;
    services.cameraClockLedger = &ledger;
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<CameraClockNoticeCard *>("desktop-camera-clock-notice") != nullptr; }));
    auto *card = page.findChild<CameraClockNoticeCard *>("desktop-camera-clock-notice");
    auto *gotIt = card->findChild<QPushButton *>();
    ASSERT_TRUE(gotIt);
    gotIt->click();
    EXPECT_TRUE(waitUntil([&] {
        const auto cards = page.findChildren<CameraClockNoticeCard *>("desktop-camera-clock-notice");
        return std::all_of(cards.cbegin(), cards.cend(), [](const QWidget *shown) { return shown->isHidden(); });
    }));
    EXPECT_TRUE(waitUntil([&] { return ledger.saves >= 1; })); // the dismissal is remembered
    runTask(page.close());
}
} // namespace
} // namespace quintrel::testing
