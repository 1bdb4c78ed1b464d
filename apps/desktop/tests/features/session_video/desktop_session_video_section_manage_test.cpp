#include "apps/desktop/tests/features/session_video/desktop_session_video_section_test_fixture.h"

namespace quintrel::testing {
namespace {

// The manage tab's copy: the stage lets go of the footage before the queue's job copies it, and
// the page resolves its footage again afterwards.
TEST_F(SessionVideoViewModelTest, CopyingAClipIntoTheLibraryReleasesThePlayersFirstAndReloads)
{
    StageRig rig("en");
    struct CountingClips final : SessionVideoClipResolver {
        QList<SessionVideoClip> clips;
        int asked = 0;
        QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary) override
        {
            ++asked;
            QList<SessionVideoClip> given = clips; // a member would be moved out by co_return
            co_return given;
        }
    } resolver;
    resolver.clips = segmentClips();
    DesktopSessionVideoServices services = rig.services(resolver);
    QStringList copied;
    QList<SessionVideoStagePhase> phasesAtCopy;
    DesktopSessionVideoSection *shownPage = nullptr;
    services.copyOffline = [&](const SessionRecordingSummary &, QSet<QString> groups,
                               std::function<QCoro::Task<>()> beforeCopy) {
        return SessionVideoCopyRequest {std::nullopt,
            SharedFuture<bool>::fromTask([](std::function<QCoro::Task<>()> beforeCopy, QStringList groups,
                                             QStringList *copied, QList<SessionVideoStagePhase> *phases,
                                             DesktopSessionVideoSection **page) -> QCoro::Task<bool> {
                co_await beforeCopy();
                phases->append((*page)->stageCoordinator().lifecycle().value().phase);
                copied->append(groups);
                co_return true;
            }(std::move(beforeCopy), QStringList(groups.begin(), groups.end()), &copied, &phasesAtCopy, &shownPage))};
    };
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    shownPage = &page;
    // Two players open on the stage: on a machine running many tests at once that can take a while.
    constexpr int kPlayersOpenMs = 60'000;
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    ASSERT_TRUE(waitUntil([&] { return page.stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, kPlayersOpenMs));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>("session-video-manage-clip-linked") != nullptr; }));
    EXPECT_EQ(page.controller().clipOriginFor(shown->segments()[0]), SessionVideoClipOrigin::managed);
    EXPECT_EQ(page.controller().clipOriginFor(shown->segments()[1]), SessionVideoClipOrigin::linked);
    EXPECT_EQ(page.controller().assignmentFor(shown->segments()[0]), SessionVideoClipAssignment::automaticBackground());
    const int resolvedBefore = resolver.asked;
    runTask(page.controller().copyClipIntoLibrary(shown->segments()[1]));
    EXPECT_EQ(copied, QStringList {"linked"});
    ASSERT_EQ(phasesAtCopy.size(), 1);
    EXPECT_NE(phasesAtCopy.front(), SessionVideoStagePhase::ready); // nothing holds the file open
    EXPECT_TRUE(waitUntil([&] { return resolver.asked > resolvedBefore; }));
    EXPECT_TRUE(waitUntil([&] { return page.stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, kPlayersOpenMs));
    runTask(page.close());
}

// A language change while the manage tab shows: its audio import button, the layout picker's
// names and the notice of channels the session did not record are worded in the new language,
// not the one the page opened in.
TEST_F(SessionVideoViewModelTest, TheManageTabTakesALanguageChangeInPlace)
{
    StageRig rig("en");
    QTemporaryDir audioRoot;
    SessionAudioRuntime audio {[] { return std::optional<QString>(); }, std::make_shared<ProbeOnlyAudio>(), audioRoot.path()};
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.audioRuntime = &audio;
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
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->frameSource(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    const auto importButton = [&] { return page.findChild<QPushButton *>("session-video-manage-audio-import"); };
    const auto picker = [&] { return page.findChild<QComboBox *>("desktop-session-layout-picker"); };
    ASSERT_TRUE(waitUntil([&] { return importButton() != nullptr; }));
    ASSERT_TRUE(picker());
    const AppLocalizations &english = rig.localization.l10n();
    ASSERT_EQ(importButton()->text(), english.sessionAudioImport());
    ASSERT_NE(picker()->findText(english.videoLayoutDefaultPreset()), -1);
    // The default layout reads the engine speed, which GPS alone does not give.
    const auto notice = [&] { return page.findChild<UnrecordedOverlayChannelsNotice *>("desktop-session-unrecorded-channels"); };
    ASSERT_TRUE(waitUntil([&] { return notice() && !notice()->channelIds().isEmpty(); }));
    ASSERT_EQ(notice()->button()->toolTip(), UnrecordedOverlayChannelsNotice::messageFor(notice()->channelIds(), english));

    rig.localization.setLocale(AppLocale {"ar", {}, {}});
    const AppLocalizations &arabic = rig.localization.l10n();
    ASSERT_NE(arabic.sessionAudioImport(), QStringLiteral("Import audio"));
    EXPECT_TRUE(waitUntil([&] { return importButton() && importButton()->text() == arabic.sessionAudioImport(); }));
    EXPECT_NE(picker()->findText(arabic.videoLayoutDefaultPreset()), -1);
    EXPECT_EQ(picker()->findText(QStringLiteral("Default")), -1);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->button()->toolTip(), UnrecordedOverlayChannelsNotice::messageFor(notice()->channelIds(), arabic));
    EXPECT_EQ(notice()->button()->accessibleName(), notice()->button()->toolTip());
    runTask(page.close());
}

// The text of a clip row's sync badge on the manage tab; empty until the row shows.
QString manageSyncText(const QWidget &page, const QString &group)
{
    const QWidget *row = page.findChild<QWidget *>("session-video-manage-clip-" + group);
    const QLabel *text = row ? row->findChild<QLabel *>("session-video-clip-sync-text") : nullptr;
    return text ? text->text() : QString();
}

// An offset no sync method placed (set by hand, never verified): the manage tab and the sync
// tab's card name the state as the header does, and the same clip without an offset reads as not
// synced on all three.
TEST_F(SessionVideoViewModelTest, TheManageTabNamesAnUnverifiedOffsetAsTheHeaderDoes)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const AppLocalizations &l10n = rig.localization.l10n();
    const struct {
        qint64 offsetMs;
        SessionVideoSyncStatus header;
        QString text;
    } cases[] = {{30'000, SessionVideoSyncStatus::unverified, l10n.videoSyncStatusUnverified()},
        {0, SessionVideoSyncStatus::unsynced, l10n.videoSyncStatusUnsynced()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offsetMs);
        SessionRecordingSummary offset = session;
        offset.videoTelemetryOffsetMs = c.offsetMs;
        shown = nullptr;
        DesktopSessionVideoSection page(services, offset, [] {});
        page.resize(1200, 800);
        ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
        ASSERT_EQ(shown->selectedSyncGroup(), QString("managed"));
        EXPECT_EQ(desktopSessionVideoSyncStatus(*shown), c.header);
        page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
        ASSERT_TRUE(waitUntil([&] { return !manageSyncText(page, "managed").isEmpty(); }));
        EXPECT_EQ(manageSyncText(page, "managed"), sessionVideoSyncStatusLabel(c.header, l10n));
        EXPECT_EQ(manageSyncText(page, "managed"), c.text);
        // The sync tab's card of the same clip.
        ASSERT_TRUE(waitUntil([&] { return shown->selectedVideoAvailable(); }));
        page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
        ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>("sync-clip-card-managed") != nullptr; }));
        EXPECT_EQ(page.findChild<QWidget *>("sync-clip-card-managed")->property("status").toString(), c.text);
        runTask(page.close());
    }
}

// The tabs' panel under the stage asks for the shown tab's room only: the sync tab's taller
// page left the stage a sliver above the manage tab (120 x 68 in a window of 1366 x 768).
TEST_F(SessionVideoViewModelTest, TheManageTabLeavesTheStageTheRoomTheSyncTabWouldTake)
{
    StageRig rig("ar");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    modelServices.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
        co_return playback;
    };
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(735, 766);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    auto *manage = page.findChild<QWidget *>("session-video-manage-panel");
    ASSERT_NE(manage, nullptr);
    auto *panel = qobject_cast<QStackedWidget *>(manage->parentWidget());
    ASSERT_NE(panel, nullptr);
    auto *area = page.findChild<QWidget *>("session-video-stage-area");
    ASSERT_NE(area, nullptr);
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    drainPostedEvents();
    const int syncWants = panel->sizeHint().height();
    ASSERT_GT(syncWants, manage->sizeHint().height());
    const int stageOnSync = area->height();

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    drainPostedEvents();
    EXPECT_EQ(panel->sizeHint().height(), std::min(manage->sizeHint().height(), panel->maximumHeight()));
    EXPECT_EQ(panel->minimumSizeHint().height(), std::min(manage->minimumSizeHint().height(), panel->maximumHeight()));
    EXPECT_GT(area->height(), stageOnSync);
    runTask(page.close());
}

// Deleting a recording warns of what goes: a copy is deleted from this computer, a linked file
// only loses its link. Declined, nothing is removed.
TEST_F(SessionVideoViewModelTest, DeletingARecordingWarnsOfWhatGoes)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    QList<std::pair<QString, QString>> asked;
    services.confirm = [&asked](QWidget *, const QString &title, const QString &text) {
        asked.append({title, text});
        return false;
    };
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    const AppLocalizations &l10n = rig.localization.l10n();
    const QList<std::tuple<QString, QString, QString>> cases {
        {"managed", l10n.deleteVideoQuestion(), l10n.deleteVideoWarning()},
        {"linked", l10n.desktopVideoRemoveLinkQuestion(), l10n.desktopVideoRemoveLinkWarning()},
    };
    for (const auto &[group, title, text] : cases) {
        SCOPED_TRACE(group.toStdString());
        asked.clear();
        runTask(page.deleteClipGroup(group));
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.front().first, title);
        EXPECT_EQ(asked.front().second, text);
    }
    EXPECT_EQ(stored().size(), 2);
    EXPECT_TRUE(deleted.isEmpty());
    runTask(page.close());
}

// Without a confirm of the host's the page asks in its own box: "Remove link" for footage that
// is only linked, and Cancel, in the page's language, each button wide enough for its text.
TEST_F(SessionVideoViewModelTest, TheRemovalBoxOffersTheCataloguesActionAndCancelWhole)
{
    StageRig rig("ar");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    const AppLocalizations &l10n = rig.localization.l10n();
    QStringList texts;
    postToLoop([&texts, &l10n] {
        // The program's own question, worded in the dialog, with no platform icon.
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), "desktop-session-video-remove-confirm");
        EXPECT_EQ(qobject_cast<QMessageBox *>(box), nullptr);
        auto *question = box->findChild<QLabel *>("desktop-session-video-remove-confirm-question");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), l10n.desktopVideoRemoveLinkQuestion());
        for (QPushButton *button : box->findChildren<QPushButton *>()) {
            texts << button->text();
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
        }
        box->reject();
    });
    runTask(page.deleteClipGroup("linked"));
    texts.sort();
    QStringList expected {l10n.desktopVideoRemoveLink(), l10n.cancel()};
    expected.sort();
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(stored().size(), 2); // cancelled: nothing goes
    runTask(page.close());
}

TEST_F(SessionVideoViewModelTest, RemovingTheLastClipGroupDeletesTheSessionsVideoStorage)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.confirm = [](QWidget *, const QString &, const QString &) { return true; };
    QStringList storageDeleted;
    services.deleteSessionVideo = [this, &storageDeleted](SessionRecordingSummary s) {
        storageDeleted.append(s.id);
        return links.deleteVideo(std::move(s));
    };
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
    modelServices.deleteFile = [](const QString &path) { QFile::remove(path); };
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
    // A copy that no clip names any more, left in the session's video folder.
    const QString stray = m_root.path() + "/sessions/session-1/video/stray.mp4";
    {
        QFile file(stray);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    auto *controls = page.findChild<QWidget *>("session-video-playback-controls");
    ASSERT_NE(controls, nullptr);
    const auto overlay = [&] { return page.findChild<QWidget *>("session-video-overlay"); };
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->isVisibleTo(&page); }));

    runTask(page.deleteClipGroup("linked"));
    EXPECT_TRUE(controls->isVisibleTo(&page));
    EXPECT_TRUE(overlay()->isVisibleTo(&page));
    EXPECT_TRUE(storageDeleted.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(stray));
    EXPECT_EQ(stored().size(), 1);

    int published = 0;
    Subscription changes = page.controller().addListener([&] { ++published; });
    runTask(page.deleteClipGroup("managed"));
    // Nothing is left: the page says at once that only telemetry syncs until footage is
    // imported, and the host learns it has no footage.
    EXPECT_TRUE(waitUntil([&] { return published >= 1; }));
    EXPECT_FALSE(page.hasFootage());
    auto *notice = page.findChild<QLabel *>("session-video-footage-notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), rig.localization.l10n().desktopSessionVideoNotImported());
    // No clock or overlay stays over the empty stage, and none comes back with the next change.
    EXPECT_FALSE(controls->isVisibleTo(&page));
    EXPECT_FALSE(overlay()->isVisibleTo(&page));
    page.controller().publishChange();
    drainPostedEvents();
    EXPECT_FALSE(overlay()->isVisibleTo(&page));
    EXPECT_EQ(storageDeleted, QStringList {session.id});
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_FALSE(QFileInfo::exists(managed));
    EXPECT_TRUE(QFileInfo::exists(linked)); // linked footage is never deleted
    EXPECT_TRUE(stored().isEmpty());
    runTask(page.close());
}

// With a saved offset, the removal changed the removed group's offset under the stage: the stage
// must neither open that group again nor keep its last frame once nothing is left.
TEST_F(SessionVideoViewModelTest, RemovingTheFootageOnTheStageLeavesNoPlayerOrFrameBehind)
{
    QList<SessionVideoSegment> segments = stored();
    for (SessionVideoSegment &segment : segments) {
        segment.syncSource = SessionVideoSyncSources::manual.toString();
        segment.syncOffsetMs = 30'000;
    }
    runTask(links.saveSegmentsUnchecked(session, segments));
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.confirm = [](QWidget *, const QString &, const QString &) { return true; };
    DesktopSessionVideoViewModelServices modelServices;
    modelServices.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
    modelServices.deleteFile = [](const QString &path) { QFile::remove(path); };
    DesktopSessionVideoViewModel *shown = nullptr;
    makeModelsOver(services, modelServices, shown);
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    const auto &stage = page.stageCoordinator().lifecycle();
    ASSERT_TRUE(waitUntil([&] { return stage.value().phase == SessionVideoStagePhase::ready; }, 60'000));

    // The first removal moves the stage to the linked recording, whose file stays after its own.
    runTask(page.deleteClipGroup("managed"));
    ASSERT_TRUE(waitUntil([&] { return stage.value().phase == SessionVideoStagePhase::ready; }, 60'000));
    runTask(page.deleteClipGroup("linked"));
    ASSERT_FALSE(page.hasFootage());
    EXPECT_TRUE(waitUntil([&] { return stage.value().phase == SessionVideoStagePhase::idle; }, 60'000))
        << nameOf(stage.value().phase).toStdString();
    drainPostedEvents();
    EXPECT_EQ(stage.value().phase, SessionVideoStagePhase::idle);
    EXPECT_EQ(stage.value().renderSurface, nullptr);
    auto *view = page.findChild<QWidget *>("desktop-session-video-stage");
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->property("phase").toString(), nameOf(SessionVideoStagePhase::ready));
    // The manage tab then shows what a session without footage shows, with no empty stage above it.
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>("session-video-manage-empty") != nullptr; }));
    EXPECT_FALSE(page.findChild<QWidget *>("session-video-stage-area")->isVisibleTo(&page));
    EXPECT_TRUE(page.findChild<QLabel *>("session-video-from-phone-hint")->isVisibleTo(&page));
    EXPECT_TRUE(page.findChild<QWidget *>("session-video-manage-empty")->isVisibleTo(&page));
    runTask(page.close());
}
} // namespace
} // namespace quintrel::testing
