/*
 * Checks the desktop session-video page and its parts through real widgets and stores, by what a
 * user would see and what is stored afterwards. The page tests on SessionVideoViewModelTest share
 * a path: SetUp saves two clip groups, makeModelsOver gives the page a factory for a view model
 * over those stores, and the test waits until that model has loaded. Page work is asynchronous, so
 * waitUntil and drainPostedEvents run between an action and its check. Fake services write into
 * the test's own variables, which must outlive the page. Ribbon drags that have to move a player
 * use generated footage.
 */
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_overlay.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/desktop_sync_nudge_keys.h"
#include "apps/desktop/features/session_video/presentation/session_video_stage_host.h"
#include "apps/desktop/features/video/camera_tile_status_overlay.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/features/video_sync/presentation/camera_clock_notice_card.h"
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_controls.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/platform/desktop_pending_closes.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/screen_wake_lock.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_ledger.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace quintrel::testing {
namespace {

// The clock text drops fractions of a second instead of rounding: 3'599'900 ms is 59 min 59.9 s
// and reads 59:59, not 1:00:00. Under an hour the minutes have no leading zero (65 s reads 1:05).
// From 3'600'000 ms on the hours come first and the minutes are padded, so 3'725'000 ms, which is
// 1 h 2 min 5 s, reads 1:02:05. A time before zero reads 0:00, with no minus sign.
TEST(SessionVideoClock, ReadsMinutesAndSecondsWithHoursOnlyFromOneHour)
{
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {{0, "0:00"}, {65'000, "1:05"}, {3'599'900, "59:59"}, {3'600'000, "1:00:00"}, {3'725'000, "1:02:05"},
        {-500, "0:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(sessionVideoClockText(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

// Members are initialised in the order they stand, and the fixture depends on it: the locale is
// set before the controls take localization.l10n(), and the notifiers and seek lists exist before
// the controls get them. On destruction the controls go first, while what they were given still
// lives. The callbacks capture this, so a fixture has to stay where it was constructed.
struct ControlsFixture {
    LocalizationService localization;
    // The comma expression is there for its left side: setLocale runs during member
    // initialisation, after localization exists and before controls reads its catalogue. Moved
    // below controls, the texts would come from whatever locale the service starts with. The
    // stored true carries no information.
    bool english = (localization.setLocale(AppLocale {"en", {}, {}}), true);
    ValueNotifier<SessionVideoStageSnapshot> stage;
    ValueNotifier<SessionVideoPlayheadSnapshot> playhead;
    QList<qint64> fileSeeks;
    QList<std::pair<SessionVideoMappingEntryKey, qint64>> chapterSeeks;
    // Play and pause are empty, so tests on this fixture check the button's state and tooltip and
    // never press it. The two seek callbacks keep the paths apart: a single file reports just a
    // position, a recording made of chapters reports the chapter's key with a position inside that
    // chapter.
    SessionVideoPlaybackControls controls {stage, playhead,
        {.play = {}, .pause = {}, .seekFile = [this](qint64 ms) { fileSeeks.append(ms); },
            .seekChapter = [this](SessionVideoMappingEntryKey key, qint64 ms) { chapterSeeks.append({key, ms}); }},
        localization.l10n()};

    // Publishes a whole new snapshot, so a phase set earlier by the test, such as an error, is
    // replaced and not merged.
    void ready(bool playing = false)
    {
        SessionVideoStageSnapshot snapshot;
        snapshot.phase = SessionVideoStagePhase::ready;
        snapshot.playing = playing;
        stage.set(snapshot);
    }
};

// With nothing loaded the scrubber has the range 0 to 1 rather than an empty one, and stays
// disabled. Once footage is ready the handle is held to the duration: a playhead of 70'000 ms in a
// file of 60'000 ms puts it at 60'000, the end of the bar.
TEST(SessionVideoPlaybackControls, NothingLoadedShowsZeroWithADisabledScrubberAndAPastEndPositionSitsAtTheEnd)
{
    ControlsFixture f;
    EXPECT_FALSE(f.controls.scrubber()->isEnabled());
    EXPECT_FALSE(f.controls.playPause()->isEnabled());
    EXPECT_EQ(f.controls.scrubber()->maximum(), 1);
    EXPECT_EQ(f.controls.scrubber()->value(), 0);
    EXPECT_TRUE(f.controls.clockText().contains("0:00 / 0:00"));

    f.ready(true);
    f.playhead.set({.telemetryMs = 0, .filePositionMs = 70'000, .fileDurationMs = 60'000, .entryKey = std::nullopt});
    EXPECT_TRUE(f.controls.playPause()->isEnabled());
    EXPECT_EQ(f.controls.playPause()->toolTip(), f.localization.l10n().pause());
    EXPECT_EQ(f.controls.scrubber()->value(), 60'000);
}

// The seeks come from the updates: the start at 1000.4 asks for nothing, the update to 2000.6 is
// rounded to 2001, and the one to 3000 seeks there. The release at 3000 adds nothing because that
// position was already asked for; a repeated seek would show as a third entry in the list.
TEST(SessionVideoPlaybackControls, AFileDragSeeksOnEveryChange)
{
    ControlsFixture f;
    f.ready();
    f.playhead.set({.telemetryMs = 0, .filePositionMs = 0, .fileDurationMs = 60'000, .entryKey = std::nullopt});
    f.controls.dragStart(1000.4);
    EXPECT_TRUE(f.fileSeeks.isEmpty());
    f.controls.dragUpdate(2000.6);
    f.controls.dragUpdate(3000);
    f.controls.dragEnd(3000);
    EXPECT_EQ(f.fileSeeks, (QList<qint64> {2001, 3000}));
}

// Two chapters of 10'000 ms form one timeline of 20'000 ms, with the first chapter playing.
// Position 15'000 lies 5000 ms past the first chapter's end, so it means 5000 ms into the second.
// While the drag runs, positions outside the current chapter are held back, since each would mean
// a change of chapter; the release then asks for the last one, once.
TEST(SessionVideoPlaybackControls, ADragIntoAnotherChapterSeeksOnceOnRelease)
{
    ControlsFixture f;
    const SessionVideoMappingEntryKey first {"g", 1};
    const SessionVideoMappingEntryKey second {"g", 2};
    f.controls.setRecordingTimeline(SessionVideoRecordingTimeline({{first, 10'000}, {second, 10'000}}));
    SessionVideoStageSnapshot error;
    error.phase = SessionVideoStagePhase::error;
    f.stage.set(error);
    f.playhead.set({.telemetryMs = 0, .filePositionMs = 2000, .fileDurationMs = 10'000, .entryKey = first});
    // In error the scrubber of a recording stays usable, the button does not.
    EXPECT_TRUE(f.controls.scrubber()->isEnabled());
    EXPECT_FALSE(f.controls.playPause()->isEnabled());

    f.controls.dragStart(2000);
    f.controls.dragUpdate(12'000);
    f.controls.dragUpdate(15'000);
    EXPECT_TRUE(f.chapterSeeks.isEmpty());
    f.controls.dragEnd(15'000);
    ASSERT_EQ(f.chapterSeeks.size(), 1);
    EXPECT_EQ(f.chapterSeeks[0].first, second);
    EXPECT_EQ(f.chapterSeeks[0].second, 5000);

    // Into the other chapter and back: only the seeks inside the current one.
    f.chapterSeeks.clear();
    // This time the drag comes back before the release: 12'000 lies in the second chapter and asks
    // for nothing, 4000 lies in the first and is asked for under the first key. The update to 4000
    // and the release at the same place together leave one entry in the cleared list.
    f.controls.dragStart(2000);
    f.controls.dragUpdate(12'000);
    f.controls.dragUpdate(4000);
    f.controls.dragEnd(4000);
    ASSERT_EQ(f.chapterSeeks.size(), 1);
    EXPECT_EQ(f.chapterSeeks[0], std::make_pair(first, qint64(4000)));
}

// A shown window with a target widget above a text field, for the keyboard filters.
struct KeyWindow {
    // The body runs after the member initialisers, so both children already exist with the window
    // as their parent. The target covers y 0 to 100 and the field y 120 to 150, so they do not
    // overlap. The window deletes the children it still has when it goes; a test may delete the
    // target earlier, as Qt then takes it out of the window's child list.
    KeyWindow()
    {
        target->setGeometry(0, 0, 100, 100);
        field->setGeometry(0, 120, 100, 30);
        window.resize(200, 200);
    }
    QWidget window;
    QWidget *target = new QWidget(&window);
    QLineEdit *field = new QLineEdit(&window);
};

// sendEvent returns only after the event was handled, so a test can check its counters on the next
// line, and it takes no ownership, so the events can live on the stack. The text of one space
// matters for the QLineEdit, which inserts an event's text and not its key code.
void pressSpace(QWidget *to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, modifiers, QStringLiteral(" "));
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, modifiers, QStringLiteral(" "));
    QApplication::sendEvent(to, &release);
}

// The callbacks flip playing themselves, so the second space meets a playing target and pauses it.
// From then on the sum of both counters has to stay at 2: with Ctrl held, in the text field, which
// must still receive its space, and with the target hidden. Checking the sum catches a wrong
// toggle in either direction.
TEST(DesktopSpacePlayPause, SpaceTogglesTheOnScreenTargetsButNotInTextFieldsOrWithCommandKeys)
{
    KeyWindow keys;
    QWidget &window = keys.window;
    QWidget *view = keys.target;
    QLineEdit *field = keys.field;
    bool playing = false;
    int plays = 0;
    int pauses = 0;
    new DesktopSpacePlayPauseTarget(view, {.enabled = [] { return true; }, .playing = [&] { return playing; },
                                              .play = [&] { ++plays; playing = true; },
                                              .pause = [&] { ++pauses; playing = false; }});
    new DesktopSpacePlayPause(&window);
    window.show();

    pressSpace(view);
    EXPECT_EQ(plays, 1);
    pressSpace(view);
    EXPECT_EQ(pauses, 1);
    pressSpace(view, Qt::ControlModifier);
    EXPECT_EQ(plays + pauses, 2);
    field->setFocus();
    pressSpace(field);
    EXPECT_EQ(plays + pauses, 2);
    EXPECT_EQ(field->text(), " ");
    // The target still exists and is still enabled; being hidden alone has to stop it. The key now
    // goes to the window, as a hidden widget would not receive keys from a user.
    view->hide();
    pressSpace(&window);
    EXPECT_EQ(plays + pauses, 2);
}

// Fit for the comma and the period only: a key other than the comma gets a period as its text.
// With autoRepeat set, the event looks like those of a held key, which on some platforms come as
// releases as well as presses, both marked as repeats.
void sendKey(QWidget *to, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    bool autoRepeat = false)
{
    const QString text = key == Qt::Key_Comma ? QStringLiteral(",") : QStringLiteral(".");
    QKeyEvent event(type, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(to, &event);
}

TEST(DesktopSyncNudgeKeys, CommaAndPeriodNudgeOutsideTextFieldsWithoutCommandKeysAndGoWithTheirWorkspace)
{
    LoggingTestScope logging;
    KeyWindow keys;
    QWidget &window = keys.window;
    QWidget *workspace = keys.target;
    QLineEdit *field = keys.field;
    bool enabled = true;
    int earlier = 0;
    int later = 0;
    new DesktopSyncNudgeKeys(workspace,
        {.enabled = [&] { return enabled; }, .earlier = [&] { ++earlier; }, .later = [&] { ++later; }});
    window.show();

    // A held key nudges on every repeat and tells how far when let go.
    sendKey(workspace, QEvent::KeyPress, Qt::Key_Comma);
    // The held comma is one press and two repeats, so it nudges 3 times. The release marked as a
    // repeat must not end the run: if it did, the same key would be told as a run of 2 and a run
    // of 1, and with the period three entries would be found below where two are expected.
    sendKey(workspace, QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, true);
    sendKey(workspace, QEvent::KeyRelease, Qt::Key_Comma, Qt::NoModifier, true);
    sendKey(workspace, QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, true);
    sendKey(workspace, QEvent::KeyRelease, Qt::Key_Comma);
    sendKey(workspace, QEvent::KeyPress, Qt::Key_Period);
    sendKey(workspace, QEvent::KeyRelease, Qt::Key_Period);
    EXPECT_EQ(earlier, 3);
    EXPECT_EQ(later, 1);
    std::vector<Json> told;
    // The scope may hold entries from elsewhere, so the wanted ones are picked by their message.
    // An entry without fields is passed over, because reading an empty optional is undefined.
    for (const auto &entry : logging.entries()) {
        if (entry.message == "Sync nudged from the keyboard." && entry.fields)
            told.push_back(*entry.fields);
    }
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].at("direction"), "earlier");
    EXPECT_EQ(told[0].at("frames"), 3);
    EXPECT_EQ(told[1].at("direction"), "later");

    // Each row keeps the nudge from happening by one condition and leaves the others in order. The
    // count later stands at 1 from the period pressed above, so a row that nudges after all shows
    // as 2.
    const struct {
        const char *name;
        Qt::KeyboardModifiers modifiers;
        bool inField;
        bool enabled;
    } ignored[] = {
        {"with Ctrl", Qt::ControlModifier, false, true},
        {"with Alt", Qt::AltModifier, false, true},
        {"in a text field", Qt::NoModifier, true, true},
        {"while disabled", Qt::NoModifier, false, false},
    };
    for (const auto &c : ignored) {
        SCOPED_TRACE(c.name);
        enabled = c.enabled;
        QWidget *to = c.inField ? static_cast<QWidget *>(field) : workspace;
        if (c.inField)
            field->setFocus();
        sendKey(to, QEvent::KeyPress, Qt::Key_Period, c.modifiers);
        sendKey(to, QEvent::KeyRelease, Qt::Key_Period, c.modifiers);
        EXPECT_EQ(later, 1);
        // Drops the focus before the next row. Otherwise the disabled row would start with a
        // focused text field and could pass because of the field, without showing that enabled is
        // respected.
        field->clearFocus();
    }
    EXPECT_EQ(field->text(), "."); // the field kept its key
    // Switched on again so that the hidden workspace is the one thing left that can stop the key
    // below.
    enabled = true;
    workspace->hide();
    sendKey(&window, QEvent::KeyPress, Qt::Key_Period);
    EXPECT_EQ(later, 1);
    // Gone with its workspace: a key no longer reaches it.
    delete workspace;
    sendKey(&window, QEvent::KeyPress, Qt::Key_Comma);
    sendKey(&window, QEvent::KeyRelease, Qt::Key_Comma);
    EXPECT_EQ(earlier, 3);
}

// The built-in default layout with camera elements at the given bounds (fractions of the frame).
SessionVideoLayoutPtr layoutWithCameras(const QList<OverlayBoundsPlacement> &cameras)
{
    // The cameras are appended behind the default layout's own elements, so they take the last
    // indices in the order given: of two cameras the first stands at size - 2 and the second at
    // size - 1. Tests build tile names and slots from these indices, so inserting the cameras
    // anywhere else would make them look for the wrong tile. Each call makes its own document.
    auto layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
    for (const OverlayBoundsPlacement &bounds : cameras) {
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, bounds);
        camera.cameraConfig.sourceId = "gopro";
        layout->widgets.append(camera);
    }
    return layout;
}

// A session with two clip groups: one copied into the session's video folder, one linked from
// elsewhere.
class SessionVideoViewModelTest : public SessionVideoStoresTest {
protected:
    // Saves managed at index 0 and linked at index 1, an order that checks on stored()[0] and
    // stored()[1] rely on. The files hold one byte: they exist and can be deleted, but are no
    // playable video. The stored zoom of 12 lies above the limit of 8 that the model applies, so a
    // test can tell the clamped value from the raw one.
    void SetUp() override
    {
        managed = m_root.path() + "/sessions/session-1/video/managed.mp4";
        linked = m_outside.filePath("linked.mp4");
        for (const QString &path : {managed, linked}) {
            // Opening a QFile for writing creates the file but not its folders, so they have to be
            // made first.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        QList<SessionVideoSegment> segments;
        for (const auto &[path, group] : {std::pair {managed, "managed"}, std::pair {linked, "linked"}}) {
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = group;
            segment.sessionEndMs = 1000;
            segment.zoomScale = 12;
            segments.append(segment);
        }
        // The segments have to be in the store before load() runs, since that is where the model
        // gets them. The resolved clips follow as a second step, built from the segments the model
        // has loaded by then.
        runTask(links.saveSegmentsUnchecked(session, segments));
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
        // Keeps a record and also removes the file: the list shows what the model asked to have
        // deleted, the disk shows the result. A request for the linked file would stand in the
        // list even if the removal itself failed.
        services.deleteFile = [this](const QString &path) {
            deleted.append(path);
            QFile::remove(path);
        };
        model = std::make_unique<DesktopSessionVideoViewModel>(services, session);
        runTask(model->load());
        model->updateResolvedVideoClips(segmentClips(), true);
    }

    // The model's segments as the clips a resolver hands out.
    QList<SessionVideoClip> segmentClips() const
    {
        // Only path and group are copied; times and durations keep their defaults. A test that
        // needs clips with a place on the session's timeline has to build them itself, as
        // openRealClipPage does.
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : model->segments()) {
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clips.append(clip);
        }
        return clips;
    }

    // Pages make their view models over the fixture's stores; the last one made is kept in shown.
    void makeModelsOver(DesktopSessionVideoServices &services, DesktopSessionVideoViewModelServices &modelServices,
                        DesktopSessionVideoViewModel *&shown)
    {
        // Call this before the page is made. The factory holds modelServices by reference and
        // reads it when the page asks for a model, so services such as loadPlayback or
        // resolveLayout may still be filled in after this call. It also means that modelServices
        // and shown have to live as long as the factory can be called.
        modelServices.links = &links;
        modelServices.compositions = &compositions;
        services.createViewModel = [&modelServices, &shown](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
            // The caller gets the ownership and shown keeps a plain pointer, set before the model
            // is returned. It is null until the page has made a model, which is why the waits test
            // it first, and it dangles once the page has destroyed that model.
            auto made = std::make_unique<DesktopSessionVideoViewModel>(modelServices, s);
            shown = made.get();
            return made;
        };
    }

    // Reads from the store and not from the model, so a check on the result proves that a change
    // was saved and not merely taken into memory.
    QList<SessionVideoSegment> stored() { return runTask(links.loadManifestSegmentsUncheckedForTesting(session)); }

    QTemporaryDir m_outside;
    QString managed;
    QString linked;
    QStringList deleted;
    std::unique_ptr<DesktopSessionVideoViewModel> model;
};

// The model works from the clamped zoom of 8, so a zoom by 0.5 saves 4.0; from the raw stored 12
// it would have been 6.0. With true, which stands for the sync tab, the framing is the default one
// whatever is saved. Framing a group that does not exist answers false.
TEST_F(SessionVideoViewModelTest, FramingIsSavedOnTheWholeGroupFromAZoomClampedToEight)
{
    ASSERT_EQ(model->selectedSyncGroup(), QString("managed"));
    EXPECT_EQ(model->stageClipFraming(false).zoomScale, 8.0);
    EXPECT_EQ(model->stageClipFraming(true), SessionVideoClipFraming {});

    DesktopSessionVideoSectionController controller;
    // vm has no initial value, so it must be set before the host is attached. The host names
    // linked as the group in a camera tile, and linked is the group the controller then lets the
    // user frame.
    struct Host final : DesktopSessionVideoSectionHost {
        DesktopSessionVideoViewModel *vm;
        DesktopSessionVideoViewModel *viewModel() const override { return vm; }
        QStringList cameraTileClipGroupIds() const override { return {"linked"}; }
        QCoro::Task<> deleteClipGroup(QString) override { co_return; }
    } host;
    host.vm = model.get();
    // No host is attached yet, so the controller has no model to save through and answers false.
    // The same call succeeds after attach().
    EXPECT_FALSE(runTask(controller.zoomClip("linked", 0.5)));
    controller.attach(&host);
    EXPECT_TRUE(controller.clipTakesFraming("linked"));
    EXPECT_TRUE(runTask(controller.zoomClip("linked", 0.5)));
    EXPECT_EQ(stored()[1].zoomScale, 4.0);
    EXPECT_TRUE(runTask(controller.resetClipFraming("linked")));
    const auto entries = logging.entries();
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(),
        [](const auto &entry) { return entry.message == "Desktop video clip transform changed."; }));
    EXPECT_EQ(stored()[1].zoomScale, 1.0);
    EXPECT_EQ(DesktopSessionVideoViewModel::framingText({0, 0, 1}), "zoom 1.00 pan 0.000,0.000");
    EXPECT_FALSE(runTask(model->saveVideoClipFraming("gone", {})));
    // The host is a local declared after the controller and so is destroyed before it; detaching
    // first keeps the controller from holding a pointer to a host that has gone.
    controller.detach(&host);
    controller.dispose();
}

// One nudge is 33 ms: two earlier ones add up to +66, a single later one gives -33. Until a save
// the new offset lives in the model alone, and discarding it goes back to 0 and to the unsynced
// status. Saving writes offset and source to the selected group and also updates the model's own
// clips, so the next reader of either gets the same value.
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
    EXPECT_EQ(model->clips()[0].syncOffsetMs, -33);
}

// The linked group goes first and its file has to survive, as the session never owned that copy.
// For the managed group the order of work matters: the store must accept the change before the
// file is deleted. Deleting first would, on a refusal, leave a clip in the session whose footage
// is gone.
TEST_F(SessionVideoViewModelTest, RemovingAClipDeletesOnlyManagedFilesAndARefusalKeepsIt)
{
    EXPECT_EQ(runTask(model->removeClipGroup("linked")), SessionVideoClipRemoval::removed);
    EXPECT_TRUE(QFileInfo::exists(linked));
    EXPECT_TRUE(deleted.isEmpty());
    ASSERT_EQ(stored().size(), 1);

    // While the cleanup reservation is held, the store refuses changes to this session. The
    // removal then reports refused and leaves file, group and stored segment as they were; after
    // the release the same call goes through.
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

// A turn and a mirroring are saved on the segment and come back together as the stage transform
// {1, true}: one quarter turn, mirrored. An unknown group makes the rotation answer false.
TEST_F(SessionVideoViewModelTest, RotationMirroringAndRolesAreSavedForTheWholeGroup)
{
    EXPECT_TRUE(runTask(model->rotateClipGroup("linked")));
    EXPECT_TRUE(runTask(model->mirrorClipGroup("linked")));
    EXPECT_EQ(stored()[1].rotationQuarterTurns, 1);
    EXPECT_TRUE(stored()[1].mirrorImage);
    EXPECT_EQ(model->stageClipTransform("linked", false), (SessionVideoStageTransform {1, true}));
    EXPECT_FALSE(runTask(model->rotateClipGroup("gone")));
    EXPECT_TRUE(model->isManagedClipGroup("managed"));
    EXPECT_FALSE(model->isManagedClipGroup("linked"));

    // The first clip is the background until another one is chosen for it.
    using A = SessionVideoClipAssignment;
    EXPECT_EQ(model->assignmentFor("managed"), A::automaticBackground());
    EXPECT_EQ(model->assignmentFor("linked"), A::off());
    // There is one background at a time: choosing linked turns managed off without a call of its
    // own. The choice is then read back through the composition store, to show that it was saved.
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
    // The camera was appended last, so its index is the size less one. The model's camera slot and
    // the assignment both use this index into the layout's widgets, so it holds only while the
    // widget list keeps its order.
    const int slot = int(layout->widgets.size()) - 1;
    DesktopSessionVideoViewModelServices services;
    services.links = &links;
    services.compositions = &compositions;
    // The lambda below is a coroutine, and a coroutine reads captures through the closure object,
    // so that object must live until the coroutine ends. Here the services that hold it live to
    // the end of the test.
    SessionVideoLayoutPtr shown = layout;
    services.resolveLayout = [shown](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
        co_return shown;
    };
    DesktopSessionVideoViewModel framed(services, session);
    runTask(framed.load());
    framed.updateResolvedVideoClips(model->clips(), true);
    ASSERT_EQ(framed.cameraSlots().size(), 1);
    EXPECT_EQ(framed.cameraSlots().front().widgetIndex, slot);
    EXPECT_TRUE(runTask(framed.assignClipGroup("linked", SessionVideoClipAssignment::camera(slot))));
    EXPECT_EQ(framed.assignmentFor("linked"), SessionVideoClipAssignment::camera(slot));
    // The layout's mirror setting is that of the main camera: it reaches managed, the background
    // clip, and not linked, which fills the camera element. On the sync tab (true) the picture
    // stays unmirrored even for the background.
    EXPECT_TRUE(framed.stageClipTransform("managed", false).mirror);
    EXPECT_FALSE(framed.stageClipTransform("managed", true).mirror);
    EXPECT_FALSE(framed.stageClipTransform("linked", false).mirror);
    framed.dispose();
}

// The save is started without being awaited, so dispose() can meet it half done. In that case it
// has to answer false, as its result no longer has a model to go to. An import sync asked of the
// disposed model gives no result at all.
TEST_F(SessionVideoViewModelTest, ADisposedModelDropsWhatArrivesLater)
{
    auto saving = model->saveVideoClipFraming("linked", {0.1, 0, 2});
    // A save whose file work all finished before it first waited is done before the dispose.
    const bool doneAtOnce = saving.isReady();
    model->dispose();
    if (!doneAtOnce) {
        EXPECT_FALSE(runTask(std::move(saving)));
    }
    EXPECT_FALSE(runTask(model->syncImportedVideoUnattended({}, {})).has_value());
}

// Without a host there is no clip to align, so the sync tab is refused and the view tab stays.
// Listeners hear of a tile fit when a group gains or loses one: the first fit gives one
// notification, a different fit for the same group none, and taking it away the second.
TEST(DesktopSessionVideoSectionController, TabsAndTileFitsPublishOnlyRealChanges)
{
    DesktopSessionVideoSectionController controller;
    int changes = 0;
    Subscription listening = controller.addListener([&] { ++changes; });
    controller.selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    EXPECT_EQ(controller.workspaceTab().value(), SessionVideoWorkspaceTab::view); // nothing to sync
    controller.selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    EXPECT_EQ(controller.workspaceTab().value(), SessionVideoWorkspaceTab::manage);
    EXPECT_EQ(sessionVideoWorkspaceTabText(SessionVideoWorkspaceTab::exportVideo), "SessionVideoWorkspaceTab.export");

    controller.recordTileFit("g", CameraTileFootageFit {});
    // The count is checked only after the posted events have run, so a notification that is still
    // queued cannot be overlooked, including one that should not have been sent.
    drainPostedEvents();
    EXPECT_EQ(changes, 1);
    controller.recordTileFit("g", CameraTileFootageFit {2, 1, CameraOverlayFit::contain});
    drainPostedEvents();
    EXPECT_EQ(changes, 1);
    controller.recordTileFit("g", std::nullopt);
    drainPostedEvents();
    EXPECT_EQ(changes, 2);
    controller.dispose();
}

// Neither path exists, so the stage cannot open and the page has to say so with the play button
// disabled. The resolver and the services are declared before the page and therefore outlive it.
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
    // Widget coordinates count from the left in both layout directions. In a right-to-left row a
    // larger x therefore comes earlier in reading order: the title, then back, then the tabs.
    EXPECT_GT(back->x(), view->x());
    // The panel's title stands at the reading start, before the back arrow and the tabs, and
    // takes a language change in place.
    auto *title = page.findChild<QLabel *>("desktop-session-video-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), l10n.desktopSessionVideoTitle());
    EXPECT_GT(title->x(), back->x());
    // At least as wide as its size hint, so the title's text is not cut off by the buttons beside
    // it.
    EXPECT_GE(title->width(), title->sizeHint().width());
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), l10n.sessionVideoUnavailable());
    EXPECT_FALSE(play->isEnabled());
    // Without a view model there is nothing to sync.
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    EXPECT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::view);
    // Looking the label up again and comparing pointers shows that the change rewords the existing
    // title and does not build a new header.
    rig.localization.setLocale(AppLocale {"fr", {}, {}});
    EXPECT_EQ(page.findChild<QLabel *>("desktop-session-video-title"), title);
    EXPECT_EQ(title->text(), QStringLiteral("Vidéo"));

    // Leaving is asynchronous: the click starts the close, and the page calls its leave callback
    // later. Once the callback has been seen, no player may be alive any more, or the host would
    // take over with footage still open.
    back->click();
    ASSERT_TRUE(waitUntil([&] { return left; }));
    EXPECT_EQ(rig.players.live().count(), 0);
}

// The arrow key goes to the focusable strip around the cards and moves the choice from managed to
// linked. Three things have to follow: the model's selected group, the card's selected property
// and a notification from the page's controller.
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
    // The sync tab is refused while there is nothing to align, so the test has to wait until the
    // model is loaded and the selected clip's file is known to be available. shown is tested first
    // because it stays null until the page has made its model.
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
    // The card is looked up again on each poll, because a change of selection may rebuild the
    // cards and leave an earlier pointer dangling.
    ASSERT_TRUE(waitUntil([&] {
        const auto *card = page.findChild<QWidget *>("sync-clip-card-linked");
        return card && card->property("selected").toBool();
    }));
    EXPECT_TRUE(waitUntil([&] { return changes >= 1; }));
    EXPECT_NE(page.findChild<QWidget *>("session-video-alignment-ribbon"), nullptr);
    // The close is awaited while the rig, the resolver and the services still exist. The page goes
    // out of scope right after, before anything it was given, as it was declared last.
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
    // One promise per session id keeps each fake sync waiting until the test sets its value. That
    // way the test decides when a run ends and can look at the page while it is under way.
    std::map<QString, SharedPromise<std::optional<DesktopImportedVideoSyncResult>>> runs;
    QStringList synced;
    std::function<bool()> superseded;
    DesktopImportedVideoAutoSync queue([&](SessionRecordingSummary s, QSet<QString>, std::function<bool()> given)
                                           -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
        synced.append(s.id);
        superseded = std::move(given);
        // The future is kept in a local, which lives in the coroutine's frame while the coroutine
        // is suspended. superseded is stored before the wait, so the test can ask it during the
        // run.
        auto waiting = runs[s.id].future();
        co_return co_await waiting;
    });
    services.importAutoSync = &queue;
    SessionRecordingSummary other = session;
    other.id = QStringLiteral("another-session");
    // The other session goes first. The queue runs one sync at a time, so after the posted events
    // only that one has started and this session's sync is still waiting.
    queue.enqueue(other, {});
    queue.enqueue(session, {});
    drainPostedEvents();
    ASSERT_EQ(synced, QStringList {other.id});
    DesktopSessionVideoSection page(services, session, [] {});
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedSyncGroup(); }));
    // A lookup and not a stored pointer, since the ring is created and removed with the sync's
    // state; null means that the chip does not ring.
    const auto ring = [&] { return page.findChild<QWidget *>("desktop-session-sync-status-progress"); };
    // Waiting behind another session's sync counts as running for this one.
    EXPECT_TRUE(shown->isAutoSyncInProgress());
    EXPECT_NE(ring(), nullptr);

    // Ending the first run lets the queue start this session's sync, seen by the second id in
    // synced. From here on superseded is the callback given to that second run.
    runs[other.id].setValue(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return synced.size() == 2; }));
    EXPECT_NE(ring(), nullptr);
    EXPECT_FALSE(superseded());
    // One edit is enough to make the running sync stale, and discarding the edit does not bring it
    // back. The run could otherwise apply its result after the user had begun to align by hand.
    shown->nudgeVideoLater();
    EXPECT_TRUE(superseded());
    shown->discardVideoSyncOffset();
    // The run it stopped no longer counts as this session's sync, and ends unseen.
    EXPECT_EQ(ring(), nullptr);
    // The run still has to end for the queue to become free. Its result is empty here, and the
    // model must not show a sync as running afterwards.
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
    // A single promise serves every run and runs counts the starts, so a second sync that did
    // start would show in the count as soon as the first one ends.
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

    // Queued while the superseded run is still held open by the promise. The ring has to come back
    // for this import, although the run before it lost its claim to be shown.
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
    // The page mirrors the controller's tab in a property of its own, and the two have to change
    // together.
    EXPECT_EQ(page.property("tab").toString(), QStringLiteral("SessionVideoWorkspaceTab.view"));
    runTask(page.close());
}

// The platform's side of the wake lock, as a desktop session bus would take it.
class RecordingWakeLockBackend final : public ScreenWakeLockBackend {
public:
    // The list belongs to the test and is held by reference, so it must outlive the wake lock that
    // owns this backend.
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
    // The lock is declared before the page, so it is still there when the page closes and lets go
    // of it. The second argument collects the lock's log lines, which are compared with the
    // backend calls at the end.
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
        // Sampled inside the detection, the one moment at which the run is certain to be going on.
        // A count of exactly 1 means that the dialog's hold covers the run and that the run does
        // not add a second holder.
        runHeld = wakeLock.holderCountForTesting() == 1;
        // An outcome for the chirp method without an applied result: the search ran and placed
        // nothing, so the clip's offset is left alone.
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
    // One enable although the details opened and the run began after them. A second holder for the
    // run could have switched the lock off when the run ended, with the dialog still open.
    EXPECT_EQ(calls, QStringList {"enable"});
    auto *details = page.findChild<QDialog *>("session-video-sync-details");
    ASSERT_TRUE(details);
    details->close();
    // The disable follows the closing of the dialog asynchronously, so the test waits for the
    // second call before it compares the order.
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
    // Both widgets are looked up once and used again after the language change. That the pointers
    // still work and carry the new texts is what taking it in place means here.
    auto *ribbon = page.findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(ribbon && controls);
    ASSERT_EQ(ribbon->painter().labels.ruler, QStringLiteral("Both"));

    rig.localization.setLocale(AppLocale {"de", {}, {}});
    // Taken after setLocale, because the service lets go of the old catalogue at that point and a
    // reference from before would dangle.
    const AppLocalizations &german = rig.localization.l10n();
    EXPECT_EQ(ribbon->painter().labels.ruler, german.videoSyncStripBoth());
    EXPECT_EQ(page.findChild<QLabel *>("sync-ribbon-drag-hint")->text(), german.videoSyncRibbonDragHint());
    EXPECT_EQ(controls->findChild<QPushButton *>("sync-cancel")->text(), german.cancel());
    // grab() paints the widget at once, without a visible window. A view that still pointed at the
    // old catalogue would read freed memory here, which is why the tabs are drawn and not just
    // asked for their texts.
    EXPECT_FALSE(ribbon->grab().isNull());
    EXPECT_FALSE(controls->grab().isNull());
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    EXPECT_FALSE(page.grab().isNull());
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    EXPECT_FALSE(page.grab().isNull());
    runTask(page.close());
}

// Counts the paints of the widget it watches.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget &watched) { watched.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter sees an event before the widget does, so the count goes up just before the
        // paint itself. Passing the event on through the base class returns false, which lets the
        // widget handle it as usual.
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
    // The counter can be made only once the dialog exists, so it starts empty. The initial -1 in
    // the next variable, and the same value when there is no counter, keep a search that came too
    // early apart from a search after zero paints.
    std::unique_ptr<PaintCounter> detailsPaints;
    int paintsBeforeTheSearch = -1;
    modelServices.detectAutoSync = [&](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
        ++searches;
        // The number of paints is taken at the start of the search. A value of 1 or more later
        // shows that the dialog was on screen before the work began, so the user sees progress and
        // not a frozen tab.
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
    // Installed before the event loop runs again, so the dialog's first paint is already counted.
    detailsPaints = std::make_unique<PaintCounter>(*details);
    ASSERT_TRUE(waitUntil([&] { return searches == 1 && !messages.isEmpty(); }));
    EXPECT_GE(paintsBeforeTheSearch, 1);
    EXPECT_EQ(messages, QStringList {rig.localization.l10n().videoSyncAutoNotFound()});
    // A rebuild of the drawn dialog searches no more.
    details->update();
    // Forces the repaint asked for by update(). The search is tied to the first paint, and this
    // shows that a later one does not start it again.
    QCoreApplication::processEvents();
    EXPECT_EQ(searches, 1);
    detailsPaints.reset();
    details->close();
    // Waits until the dialog is really gone, as a closed dialog may be deleted later. Otherwise
    // the next lookup could find the old one.
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QDialog *>("session-video-sync-details") == nullptr; }));

    // The callback is copied into a temporary and the copy is called. The action can rebuild the
    // controls' state, and with it the std::function it was started from.
    std::function<void()>(controls->state().onOpenDetails)();
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QDialog *>("session-video-sync-details") != nullptr; }));
    EXPECT_EQ(searches, 1);
    runTask(page.close());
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
    // The page is never shown, so isVisibleTo is used: it tells whether the overlay would be
    // visible if the page were. The wait covers the delay after which the page stops waiting for a
    // picture.
    ASSERT_TRUE(waitUntil([&] {
        auto *overlay = page.findChild<QWidget *>("session-video-overlay");
        return overlay && overlay->isVisibleTo(&page);
    }));
    // Proves that the overlay came through the wait and not through a first picture.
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
    // Built without loading, so that the overlay can first be checked against a model that has no
    // telemetry.
    DesktopSessionVideoViewModel withData(modelServices, session);
    ValueNotifier<SessionVideoStageSnapshot> stage;
    ValueNotifier<SessionVideoPlayheadSnapshot> playhead;
    QtTimerService timers;
    SystemClock clock;
    LocalizationService localization;
    DesktopSessionVideoOverlay overlay({&timers, &clock, nullptr, &localization});
    overlay.resize(640, 360);
    // The notifiers are passed as pointers and are followed by the overlay itself. They are
    // declared before the overlay and so outlive it.
    DesktopSessionVideoOverlay::Inputs inputs {
        .overTiles = true, .stage = &stage, .playhead = &playhead, .model = &withData};
    overlay.setInputs(inputs);
    EXPECT_FALSE(overlay.preview()); // nothing to draw before the telemetry
    EXPECT_TRUE(overlay.isHidden());

    runTask(withData.load());
    // The same inputs are handed over again after the load. Now there is telemetry to draw, so the
    // preview exists and the overlay shows itself, letting the mouse through to the tiles below.
    overlay.setInputs(inputs);
    ASSERT_TRUE(overlay.preview());
    EXPECT_FALSE(overlay.isHidden());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    const SessionVideoOverlayPreviewConfig &config = overlay.preview()->state().config();
    // Counts the camera elements that would be drawn. The layout has one, so 0 shows that the
    // overlay works on a changed copy in which cameras are hidden, and the tile's live picture is
    // not covered.
    const auto visibleCameras = [](const SessionVideoLayoutPtr &drawn) {
        return std::count_if(
            drawn->widgets.cbegin(), drawn->widgets.cend(), [](const SessionVideoLayoutWidget &widget) {
                return widget.visible && widget.type == OverlayWidgetType::camera;
            });
    };
    EXPECT_EQ(visibleCameras(config.layout), 0);

    // The playhead counts in milliseconds and the preview in microseconds: 1500 ms becomes
    // 1'500'000. Setting the notifier is enough, with no new call of setInputs.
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
    // Without a tried offset the overlay takes up the playhead where it stands by now, at 2000 ms,
    // and not where it was when the offset was set.
    inputs.previewTelemetryMs.reset();
    overlay.setInputs(inputs);
    EXPECT_EQ(overlay.preview()->state().config().layout, layout);
    EXPECT_EQ(overlay.preview()->state().config().positionUs, 2'000'000);

    // Let go of, the stage's notifiers no longer reach it.
    overlay.setInputs({});
    // The preview object is kept and its position stays at 2'000'000 while the playhead moves on
    // to 3000 ms, which shows that the overlay no longer listens.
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
    // Writes Matroska content over the one-byte files while keeping their .mp4 names. The picture
    // is 320 by 240, which is where the expected ratio of 4 / 3 comes from.
    for (const QString &path : {managed, linked}) {
        runFfmpeg({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=320x240:rate=30:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-f", "matroska",
            path});
    }
    // Checks the precondition: the header probe finds no frame size in these files. If it did, the
    // shape could come from the header and the test would say nothing about the player.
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
    // Opening a player and drawing its first picture takes longer than the usual wait, hence 20
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return page.stageFrameAspect().value().has_value(); }, 20'000));
    EXPECT_DOUBLE_EQ(*page.stageFrameAspect().value(), 4.0 / 3.0);
    ASSERT_TRUE(shown);
    // Tells a measured shape from a default one, since a ratio alone could not show where it came
    // from.
    EXPECT_TRUE(shown->frameIsMeasured());
    EXPECT_DOUBLE_EQ(shown->frameAspectRatio(), 4.0 / 3.0);
    runTask(page.close());
}

// The manage tab's copy: the stage lets go of the footage before the queue's job copies it, and
// the page resolves its footage again afterwards.
TEST_F(SessionVideoViewModelTest, CopyingAClipIntoTheLibraryReleasesThePlayersFirstAndReloads)
{
    StageRig rig("en");
    // Counts how often the page asks for its footage, so the test can tell a new resolve after the
    // copy from the one at the start.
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
        // The inner lambda captures nothing and takes everything as parameters, because it is a
        // temporary: it is destroyed while its coroutine may still be suspended, and captures
        // would dangle. Parameters are copied into the coroutine's frame. The pointers among them
        // lead to locals of the test.
        return SessionVideoCopyRequest {std::nullopt,
            SharedFuture<bool>::fromTask([](std::function<QCoro::Task<>()> beforeCopy, QStringList groups,
                                             QStringList *copied, QList<SessionVideoStagePhase> *phases,
                                             DesktopSessionVideoSection **page) -> QCoro::Task<bool> {
                // The order is the point: the page's own preparation is awaited first, then the
                // stage's phase is noted, and only then does the copy count as done. A phase of
                // ready at this place would mean that the player still held the file.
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
    // Set once the page exists. The copy callback got the address of this variable and reads it
    // when a copy runs, so a null before this line does no harm.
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
    // Taken right before the copy, so that a higher count afterwards can come only from a resolve
    // the copy led to.
    const int resolvedBefore = resolver.asked;
    runTask(page.controller().copyClipIntoLibrary(shown->segments()[1]));
    EXPECT_EQ(copied, QStringList {"linked"});
    ASSERT_EQ(phasesAtCopy.size(), 1);
    EXPECT_NE(phasesAtCopy.front(), SessionVideoStagePhase::ready); // nothing holds the file open
    EXPECT_TRUE(waitUntil([&] { return resolver.asked > resolvedBefore; }));
    EXPECT_TRUE(waitUntil([&] { return page.stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, kPlayersOpenMs));
    runTask(page.close());
}

class ProbeOnlyAudio : public SessionAudioDecoder {
public:
    // Reports one stream of 60'000'000 microseconds, which is one minute, with two channels. Any
    // file counts as audio for this decoder, whatever its content.
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo> {{0, 60'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow {}; }
};

// A recording that hums at half scale on both channels all through.
class HummingAudio final : public ProbeOnlyAudio {
public:
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64 startUs, qint64 durationUs, int rate) override
    {
        // Two interleaved channels: one second at 8000 Hz gives 1'000'000 * 8000 / 1'000'000 * 2 =
        // 16'000 values. Doubling after the integer division keeps the count even, so both
        // channels always have the same number of samples. The product is formed in 64 bits, where
        // a minute of audio does not overflow.
        co_return AudioPcmWindow {std::vector<float>(size_t(durationUs * rate / 1'000'000 * 2), 0.5f), startUs, rate};
    }
};

// A steady tone, at the extractor's own rate.
std::vector<float> toneSamples(double hz, float amplitude, int seconds)
{
    // One channel only, seconds times kRate samples long. The phase is computed from the sample
    // index each time and not added up, so no rounding error builds up over a long tone.
    std::vector<float> samples(size_t(seconds * InMemoryAudioExtractor::kRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / InMemoryAudioExtractor::kRate));
    return samples;
}

// A one-minute recording the probe-only decoder reads, imported into the session's audio.
SessionAudioTrack importHelmetRecording(SessionAudioRuntime &audio, const QTemporaryDir &root, const SessionRecordingSummary &session)
{
    // The 800 bytes are no real WAV data, which is enough because the decoder never looks inside.
    // The check on open() is an EXPECT, since the ASSERT macros return without a value and cannot
    // be used in a function that returns a track. front() relies on the import giving at least one
    // track.
    const QString wav = root.filePath("helmet.wav");
    QFile file(wav);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(800, 'w'));
    file.close();
    return runTask(audio.repository(session).importFile(wav, false, {}, "Helmet")).front();
}

// With one clip that plays here the sync tab offers no choice of cards; an offset the store
// refuses stays as edited and the tab says it was not saved until a save goes through.
TEST_F(SessionVideoViewModelTest, TheSyncTabHidesTheCardsWithoutAChoiceAndSaysWhenASaveIsRefused)
{
    StageRig rig("en");
    // A single clip for the resolver, although the store has two groups: the other group has no
    // footage that plays here and so does not count as a choice.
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
    // Makes the store refuse the save that follows. The offset of 1600 ms must then survive in the
    // controls as 1'600'000 microseconds and still count as unsaved, so that the user can try
    // again without redoing the alignment.
    ASSERT_TRUE(guard.reserveCleanup(session.id, "op-1", 0));
    std::function<void()>(controls->state().onSave)();
    // Waits for both flags: the failure has been noted and the controls have left their saving
    // state. Checked earlier, the texts could belong to a save that is still running.
    ASSERT_TRUE(waitUntil([&] { return shown->syncSaveFailed() && !controls->state().isSaving; }));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), rig.localization.l10n().sessionDetailsSaveFailed());
    EXPECT_EQ(controls->state().offsetUs, 1'600'000);
    EXPECT_TRUE(controls->state().hasUnsavedChanges);
    guard.releaseCleanupReservation(session.id, "op-1");
    // The same button once the reservation is gone. The failure notice has to disappear with the
    // save that succeeds, without any other action.
    std::function<void()>(controls->state().onSave)();
    ASSERT_TRUE(waitUntil([&] { return !shown->hasUnsavedSyncOffset() && !controls->state().isSaving; }));
    EXPECT_TRUE(notice->isHidden());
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
    // Valid only until setLocale below, because the service then lets this catalogue go. The
    // checks after the change therefore compare with literal English words and not with this
    // reference.
    const AppLocalizations &english = rig.localization.l10n();
    ASSERT_EQ(importButton()->text(), english.sessionAudioImport());
    ASSERT_NE(picker()->findText(english.videoLayoutDefaultPreset()), -1);
    // The default layout reads the engine speed, which GPS alone does not give.
    const auto notice = [&] { return page.findChild<UnrecordedOverlayChannelsNotice *>("desktop-session-unrecorded-channels"); };
    // The notice is filled from the loaded telemetry, so the wait is for channel ids in it and not
    // just for the widget.
    ASSERT_TRUE(waitUntil([&] { return notice() && !notice()->channelIds().isEmpty(); }));
    ASSERT_EQ(notice()->button()->toolTip(), UnrecordedOverlayChannelsNotice::messageFor(notice()->channelIds(), english));

    rig.localization.setLocale(AppLocale {"ar", {}, {}});
    const AppLocalizations &arabic = rig.localization.l10n();
    // Guards the test itself: if the Arabic text were the same as the English one, the checks
    // below would pass without any change of language.
    ASSERT_NE(arabic.sessionAudioImport(), QStringLiteral("Import audio"));
    EXPECT_TRUE(waitUntil([&] { return importButton() && importButton()->text() == arabic.sessionAudioImport(); }));
    // The new name has to be in the picker and the old one gone, so that entries are reworded and
    // not added a second time.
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
    // Gives an empty text as long as the row or its label does not exist, which lets callers wait
    // for a non-empty text. A row that shows an empty badge cannot be told from no row.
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
    // The offset comes from the session's summary and no segment names a sync method for it.
    // 30'000 ms therefore counts as unverified, while 0 counts as not synced at all.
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
        // The page of the round before has destroyed its model, so the pointer would dangle and
        // the wait below would read through it. Null makes the wait hold until the new page has
        // made its own.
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
        // The card's status property holds the text the user reads, so it is compared with the
        // same words as the badge on the manage tab.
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
    // A small page in which the tabs' panel and the stage compete for the height. Only under that
    // pressure does the panel's size hint decide how much the stage gets.
    page.resize(735, 766);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    auto *manage = page.findChild<QWidget *>("session-video-manage-panel");
    ASSERT_NE(manage, nullptr);
    // The manage panel's parent is the stack that holds one page per tab. A plain QStackedWidget
    // asks for the room of its largest page, so the hint has to be narrowed to the page that
    // shows.
    auto *panel = qobject_cast<QStackedWidget *>(manage->parentWidget());
    ASSERT_NE(panel, nullptr);
    auto *area = page.findChild<QWidget *>("session-video-stage-area");
    ASSERT_NE(area, nullptr);
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    drainPostedEvents();
    const int syncWants = panel->sizeHint().height();
    // The comparison makes sense only if the sync tab wants more room than the manage tab;
    // otherwise a stack that asks for the larger page would pass too.
    ASSERT_GT(syncWants, manage->sizeHint().height());
    const int stageOnSync = area->height();

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    drainPostedEvents();
    // The expected hint is the manage panel's own, cut at the panel's maximum height. The minimum
    // hint follows the same rule, as a layout falls back on it when room is short.
    EXPECT_EQ(panel->sizeHint().height(), std::min(manage->sizeHint().height(), panel->maximumHeight()));
    EXPECT_EQ(panel->minimumSizeHint().height(), std::min(manage->minimumSizeHint().height(), panel->maximumHeight()));
    EXPECT_GT(area->height(), stageOnSync);
    runTask(page.close());
}

// With the session's audio: recordings are cards of the sync strip, shown in the sync controls
// by the source their placement came from and placed on the ribbon, with nothing left to save;
// each clip row of the manage tab carries its sound toggle.
TEST_F(SessionVideoViewModelTest, ARecordingIsChosenAndAlignedInTheSyncStripAndClipsCarryTheirSound)
{
    StageRig rig("en");
    QTemporaryDir audioRoot;
    SessionAudioRuntime audio {[] { return std::optional<QString>(); }, std::make_shared<ProbeOnlyAudio>(), audioRoot.path()};
    SessionAudioTrack recording = importHelmetRecording(audio, audioRoot, session);
    // Gives the track the source rpm and saves it before the page is made, so the page loads a
    // recording that already has a placement by engine speed and shows it as autoRpm.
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
    // The card takes the click on the release of the button, so the release alone is sent. The
    // event is kept in a local because it can be sent again.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(card, &release);
    ASSERT_TRUE(waitUntil([&] {
        const auto *chosen = page.findChild<QWidget *>("sync-audio-card-" + recording.id());
        return chosen && chosen->property("selected").toBool();
    }));
    // One choice across both kinds of cards: taking the recording has to deselect the clip.
    EXPECT_FALSE(page.findChild<QWidget *>("sync-clip-card-managed")->property("selected").toBool());
    auto *controls = page.findChild<SessionVideoSyncControls *>("session-video-sync-controls");
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->state().status, SessionVideoSyncStatus::autoRpm);
    EXPECT_EQ(controls->state().offsetUs, 0);
    // An empty callback is how the controls know that an action is not offered. The nudges act on
    // the clip's offset, and with a recording chosen they must not move the clip behind the user's
    // back.
    EXPECT_FALSE(controls->state().onNudgeEarlier);
    EXPECT_FALSE(controls->state().onNudgeLater);

    // A drag under way shows its offset here, with nothing to save: the ribbon stores it on release.
    auto *ribbon = page.findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
    ASSERT_TRUE(ribbon);
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    // zoom() is in milliseconds per pixel, so 400 / zoom() pixels are a drag of 400 ms. Moving the
    // video band to the left raises the offset, here from 0 to 400'000 microseconds.
    ribbon->updateGesture(100 - 400 / ribbon->zoom(), 1, 1);
    EXPECT_EQ(controls->state().offsetUs, 400'000);
    EXPECT_FALSE(controls->state().hasUnsavedChanges);
    ribbon->endGesture();
    // Releasing the drag saves the track asynchronously, so the test polls the repository. From
    // there the new source, manual, reaches the controls.
    ASSERT_TRUE(waitUntil([&] {
        const auto tracks = audio.repository(session).tracks();
        return !tracks.isEmpty() && tracks.front().mapping().offsetUs == 400'000;
    }));
    ASSERT_TRUE(waitUntil([&] { return controls->state().status == SessionVideoSyncStatus::manual; }));
    EXPECT_FALSE(controls->state().hasUnsavedChanges);
    EXPECT_EQ(shown->videoSyncOffsetMs(), 0); // the clip's own offset is untouched

    // The status line opens the recording's sync details; only its own button searches at once.
    const auto autoSyncDialog = [&] { return page.findChild<QDialog *>("session-audio-auto-sync"); };
    // Reads the dialog's row for the recorder's timecode. Callers have to check first that the
    // dialog is there, because the lookup goes straight through it.
    const auto clockRow = [&] {
        const auto *row = autoSyncDialog()->findChild<QLabel *>("sync-method-text-recordingClock");
        return row ? row->text() : QString();
    };
    std::function<void()>(controls->state().onOpenDetails)();
    ASSERT_TRUE(autoSyncDialog());
    EXPECT_EQ(clockRow(), QStringLiteral("Recorder timecode — not run"));
    // Deleted at once rather than closed, so that the next lookup by the same name can find only
    // the dialog that the next action opens.
    delete autoSyncDialog();
    std::function<void()>(controls->state().onAutoSync)();
    ASSERT_TRUE(autoSyncDialog());
    // The text changes from not run as soon as the search has dealt with this method, whatever the
    // result. Opening by the status line above left it as it was.
    EXPECT_TRUE(waitUntil([&] { return clockRow() != QStringLiteral("Recorder timecode — not run"); }));
    delete autoSyncDialog();
    runTask(page.close());
}

// The sync tab's ribbon over a session with two slates and three laps, whose clip its chirps
// placed 500 ms off: the marks show, a drag let go near the found offset lands on it, a
// video-band drag given up puts the picture back, and a recording chosen in the strip is the one
// a drag moves.
TEST_F(SessionVideoViewModelTest, TheSyncTabsRibbonShowsTheMarksSnapsToTheFoundOffsetAndMovesAChosenRecording)
{
    const QDateTime start = session.startedAtUtc();
    // The slates stand 12 s and 95 s after the session's start, and the laps begin at 30, 60 and
    // 90 s and last 29 s each. All of these come back below as marks on the ribbon.
    session.audioSlates = {{QStringLiteral("start"), start.addMSecs(12'000)}, {QStringLiteral("end"), start.addMSecs(95'000)}};
    for (int lap = 1; lap <= 3; ++lap)
        session.laps.append({.number = lap, .startedAtMs = lap * 30'000, .endedAtMs = lap * 30'000 + 29'000, .durationMs = 29'000});
    QList<SessionVideoSegment> segments = runTask(links.loadSegmentsUncheckedForTesting(session));
    // Marks both groups as placed by chirps at 500 ms. A source from an automatic method is what
    // gives the ribbon a found offset to snap to.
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
    // The tone is the same for both files, so the check does not depend on which clip the ribbon
    // listens to. Amplitude 0.4 and pitch 200 Hz are the values expected back from the envelope.
    for (const QString &path : {managed, linked})
        clipSound.addClip(path, toneSamples(200, 0.4f, 30));
    modelServices.audioExtractor = &clipSound;
    DesktopSessionVideoSection page(services, session, [] {});
    page.resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading() && shown->selectedVideoAvailable(); }));
    // Decoding audio is costly, so it has to wait until its result can be seen.
    EXPECT_TRUE(clipSound.requests.empty()); // nothing is listened to before the sync tab shows
    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    auto *ribbon = page.findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
    ASSERT_TRUE(ribbon);

    // Two minutes from the file's start at 8 kHz, in 25 ms bins with the engine's pitch.
    SessionVideoAlignmentAudioEnvelopePtr heard;
    // The assignment inside the condition keeps the envelope that ended the wait. The same object
    // is compared later to show that it was not computed again.
    ASSERT_TRUE(waitUntil([&] { return (heard = ribbon->inputs().clipEnvelope) != nullptr; }));
    ASSERT_EQ(clipSound.requests.size(), 1u);
    EXPECT_EQ(clipSound.requests[0].sampleRate, 8000);
    EXPECT_EQ(clipSound.requests[0].durationMs, 120'000);
    EXPECT_EQ(heard->startMs(), 0);
    EXPECT_EQ(heard->binMs(), 25);
    // 30'000 ms of sound in bins of 25 ms make 1200 bins. Two minutes were asked for and the clip
    // ended sooner, so the envelope also knows that it reaches the file's end. Bin 100, used
    // below, lies 2.5 s into the tone, well away from its edges.
    EXPECT_EQ(heard->count(), 30'000 / 25);
    EXPECT_TRUE(heard->reachesFileEnd());
    EXPECT_NEAR(heard->levels()[100], 0.4, 0.01);
    ASSERT_TRUE(heard->hasPitch());
    EXPECT_NEAR(heard->pitch()[100], 200, 5);
    EXPECT_FALSE(ribbon->inputs().overviewEnvelope); // a clip has no whole-file loudness
    // Slates are stamped by the phone's clock, so they are shifted by its lag against the
    // telemetry before they are drawn. The lap starts are already in session time and are passed
    // on unchanged.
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
    // 980 / zoom pixels to the right take 980 ms off the offset: 1500 becomes 520. That is 20 ms
    // from the found 500, close enough for the release to snap to it exactly.
    ribbon->updateGesture(100 + 980 / zoom, 1, 1);
    ribbon->endGesture();
    EXPECT_EQ(shown->videoSyncOffsetMs(), 500);

    // A video-band drag given up: the offset stays and the stage seeks back where it stood.
    const qint64 before = page.stageCoordinator().playhead().value().telemetryMs;
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    ribbon->updateGesture(100 + 4000 / zoom, 1, 1);
    // Back to the pixel where the drag began, so the release finds no change of the offset. The
    // ribbon then treats the drag as given up and saves nothing.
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
    // A recording may have to be moved much further than a clip, so its scale goes out to 2000 ms
    // per pixel, against 40 for a clip.
    EXPECT_EQ(ribbon->inputs().maxMsPerPx, 2000);
    // The clip's sound goes with its card; the recording shows its loudness over the whole file.
    EXPECT_NE(ribbon->inputs().clipEnvelope, heard);
    ASSERT_TRUE(waitUntil([&] { return ribbon->inputs().overviewEnvelope != nullptr; }));
    const SessionVideoAlignmentAudioEnvelopePtr overview = ribbon->inputs().overviewEnvelope;
    EXPECT_GT(overview->count(), 0);
    // The overview maps loudness from -60 dB to 0 dB onto 0 to 1. Half scale is 20 * log10(0.5) =
    // -6.02 dB, so the level is (60 - 6.02) / 60, about 0.90.
    EXPECT_NEAR(overview->levels().front(), (-6.02 + 60) / 60, 0.02); // half scale is -6 dB
    ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    // 250 ms to the left on the scale of the recording. The zoom is asked for again because it
    // changed together with the chosen card.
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
    // The number of requests before the clip is chosen again. A higher number afterwards shows
    // that the clip's sound was fetched anew and did not come from the recording's data.
    const size_t asked = clipSound.requests.size();
    QApplication::sendEvent(page.findChild<QWidget *>("sync-clip-card-" + group), &release);
    ASSERT_TRUE(waitUntil([&] { return !page.alignedAudioTrack() && ribbon->inputs().clipEnvelope != nullptr; }));
    EXPECT_GT(clipSound.requests.size(), asked);
    EXPECT_FALSE(ribbon->inputs().overviewEnvelope);
    runTask(page.close());
}

// A telemetry pull the cloud could not serve offline is expected and only warned about; any
// other failure of the page's load is reported.
TEST_F(SessionVideoViewModelTest, ATelemetryLoadTheCloudCouldNotServeIsWarnedAboutAndOtherFailuresReported)
{
    // What decides is the kind of failure: a cloud error for a connection that did not come back
    // is expected, a cloud error for an object that does not exist is not, and neither is an
    // exception from elsewhere. The cloud errors share an event name; the other one has its own.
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
        // A fresh scope in each round, which hides the fixture's member of the same name. Its
        // counts start at zero, so errors from one row cannot be taken for those of the next.
        LoggingTestScope logging;
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.loadPlayback = [fail = c.fail](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
            fail();
            // Never reached, as fail() throws, but co_return is what makes the lambda a coroutine.
            // The exception is thereby kept in the task and appears where the model awaits it;
            // without it the call itself would throw.
            co_return SessionPlaybackDataPtr();
        };
        DesktopSessionVideoViewModel failing(services, session);
        runTask(failing.load());
        EXPECT_TRUE(failing.loadFailed());
        const auto recorded = [&] {
            const bool warned = std::any_of(logging.backend->events.cbegin(), logging.backend->events.cend(),
                [&](const auto &event) { return event.first == QString::fromLatin1(c.event); });
            return warned || !logging.backend->errors.empty();
        };
        // Waits for either kind of record, so that both a wrong report and a wrong warning end the
        // wait. The number of errors then decides which of them it was.
        ASSERT_TRUE(waitUntil(recorded));
        ASSERT_EQ(logging.backend->errors.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(logging.backend->errors.front().reason, QString::fromLatin1(c.event));
        }
    }
}

// Saving an offset, by hand or from an automatic sync, logs how far the camera's clock is off
// under it and what saved it: here a chirp-synced camera an hour ahead, which is a time zone,
// not a wrong clock.
TEST_F(SessionVideoViewModelTest, ASavedOffsetLogsTheCameraClocksError)
{
    QList<SessionVideoSegment> segments = stored();
    // The capture start lies 3600 s after the session's start while the offset says that the clip
    // begins with the session. The camera's clock is therefore one hour ahead, a whole number of
    // hours, which is read as a time zone.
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
                // The nudge makes the offset differ from the stored one by 33 ms, so there is
                // something to save. Beside an hour it is too little to change the kind of the
                // clock error.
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
        // A detection that always succeeds: the chirp method finds 2100 ms and that result is
        // applied. 2.1 s off an hour still has to count as a time zone.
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
        // The source follows how the offset was made and not what was stored before: the segments
        // began as chirp, yet the saving by hand is logged as manual.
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
        // Builds samples with a lag of 300 ms, and the same 300 is remembered for them as the
        // measurement. Data and measurement have to agree, or the details would describe a lag the
        // samples do not have.
        in.gpsSamples = withGpsDeliveryLag(gpsOnlyPlayback()->gpsSamples(), 300);
        const SessionPlaybackDataPtr playback = SessionPlaybackData::make(std::move(in));
        GpsDeliveryLagMeasurement lag;
        lag.status = GpsDeliveryLagStatus::applied;
        lag.lagMs = 300;
        lag.calibration = GpsTimeCalibration::inferredIos();
        lag.calibration->calibrationInferred = inferred;
        // The measurement is remembered for the very list the playback holds, so it has to be
        // attached after make() and through gpsSamples(). Attached to the list that went in, it
        // might not be found.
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
        // The line on the lag itself shows in both rounds. The hint below it alone depends on
        // whether the calibration was inferred.
        EXPECT_FALSE(page.findChild<QWidget *>("sync-gps-delivery-lag")->isHidden());
        // isHidden() looks at the widget's own state and not at its parents, so the check works in
        // a dialog whose page is not on screen.
        EXPECT_EQ(!realign->isHidden(), inferred);
        runTask(page.close());
    }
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
    // The generation counts the demands made of the stage. By the time it is ready the first load
    // has run its course, so a second demand made on the way would show here as 2.
    EXPECT_EQ(page.stageCoordinator().lifecycle().value().demandGeneration, 1);
    runTask(page.close());
}

// A page deleted without its close (as a window's teardown deletes it) closes its stage where the
// owner can await it: the close is counted until the stage and its players have gone.
TEST_F(SessionVideoViewModelTest, APageDeletedWithoutItsCloseClosesItsStageWhereTheTeardownAwaitsIt)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    // Declared before the page and its services, because a close that outlives the page still
    // reports to it.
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
    // Makes sure that players are really open; with none, the count of 0 at the end would prove
    // nothing.
    ASSERT_GT(rig.players.live().count(), 0);
    page.reset();
    // Right after the deletion the close is registered but not finished, as players go
    // asynchronously. The later wait for 0 is what a window's teardown would await.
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
    // The lambda captures nothing and gets the close task and the flag as parameters, which live
    // in the coroutine's frame. The lambda object itself is gone as soon as the call returns. The
    // shared pointer keeps the flag alive however late the close ends.
    startDetached([](QCoro::Task<> close, std::shared_ptr<bool> closed) -> QCoro::Task<> {
        co_await std::move(close);
        *closed = true;
    }(page->close(), closed));
    // Confirms the state under test: the close has begun and waits on its players, so the deletion
    // below falls into the middle of it.
    ASSERT_FALSE(*closed);
    page.reset();
    // One pending close and not two: deleting the page takes over the close already under way
    // instead of starting a second one on the same stage.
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
        // The cast gives null for no plan as well as for a plan of another kind, and both count as
        // no offset yet. The group is checked too, so that the offset of some other clip cannot
        // end the wait.
        const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(page.stagePlan().get());
        if (!plan || plan->entries().isEmpty() || plan->entries().front().segment.groupId != "managed")
            return std::nullopt;
        return plan->entries().front().offsetOverrideMs;
    };
    // Looks for the demand whose key is linked and reads the offset from that tile's own plan. No
    // value means that the tile has not been asked for yet.
    const auto tileOffset = [&]() -> std::optional<qint64> {
        for (const SessionVideoCompanionDemand &demand : page.tileDemands()) {
            const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(demand.source.mappingPlan.get());
            if (demand.key == "linked" && plan && !plan->entries().isEmpty())
                return plan->entries().front().offsetOverrideMs;
        }
        return std::nullopt;
    };
    EXPECT_TRUE(waitUntil([&] { return stageOffset() == 1500; })) << stageOffset().value_or(-1);
    // Rules out a comparison of two empty values: without an offset in the model, the wait below
    // would be satisfied at once while no tile exists either.
    ASSERT_TRUE(shown->clipGroupSyncOffsetMs("linked"));
    EXPECT_TRUE(waitUntil([&] { return tileOffset() == shown->clipGroupSyncOffsetMs("linked"); }));

    // A changed copy is handed over and the fixture's session stays as it was. The page has to
    // give the new summary to its model, and the plans of stage and tile have to be built again
    // from it, going from 1500 to 2000.
    SessionRecordingSummary newer = session;
    newer.videoTelemetryOffsetMs = 2000;
    page.setSession(newer);
    EXPECT_TRUE(waitUntil([&] { return shown->session().videoTelemetryOffsetMs == 2000 && stageOffset() == 2000; }));
    EXPECT_TRUE(waitUntil([&] { return tileOffset() == shown->clipGroupSyncOffsetMs("linked"); }));
    runTask(page.close());
}

// On the view tab the stage plays the background clip. On the sync tab it plays the clip that is
// being aligned, even if that is not the background, and it returns to the background when the tab
// is left. The choice of clip to align leaves the stored background untouched.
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
    // Reads from the stage's plan which group plays. An empty text means that there is no plan
    // with entries, as happens while the page loads.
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

// Ledger of the camera clocks already told about, kept in memory.
struct MemoryClockLedger final : CameraClockLedgerStore {
    CameraClockLedger stored;
    int saves = 0;
    QCoro::Task<CameraClockLedger> load() override
    {
        // A copy is returned so that the stored ledger stays complete and can be loaded again.
        CameraClockLedger copy = stored;
        co_return copy;
    }
    QCoro::Task<> save(CameraClockLedger ledger) override
    {
        // The number of saves is what the test waits for, as the content alone would not show that
        // a dismissal was written.
        ++saves;
        stored = std::move(ledger);
        co_return;
    }
};

// A clip whose camera clock is 45 s off is noticed above the stage until the notice is dismissed.
TEST_F(SessionVideoViewModelTest, AWrongCameraClockIsNoticedAboveTheStageUntilDismissed)
{
    // Only the first group gets a wrong clock: its capture start lies 45 s after the session's
    // start, while chirps place it at offset 0. 45 s is no time zone, so this counts as a clock
    // that is set wrong.
    QList<SessionVideoSegment> segments = stored();
    segments[0] = segments[0].copyWith({.captureStartedAt = session.startedAt.addSecs(45),
        .syncOffsetMs = 0,
        .syncSource = QStringLiteral("chirp")});
    segments[0].sourceFileName = QStringLiteral("GX010001.MP4");
    runTask(links.saveSegmentsUnchecked(session, segments));
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    MemoryClockLedger ledger;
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
        // Looked up again because a dismissed card may be hidden or deleted. all_of is also true
        // for an empty list, so both ways of going away end the wait.
        const auto cards = page.findChildren<CameraClockNoticeCard *>("desktop-camera-clock-notice");
        return std::all_of(cards.cbegin(), cards.cend(), [](const QWidget *shown) { return shown->isHidden(); });
    }));
    EXPECT_TRUE(waitUntil([&] { return ledger.saves >= 1; })); // the dismissal is remembered
    runTask(page.close());
}

} // namespace
} // namespace quintrel::testing

namespace quintrel::testing {
namespace {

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
    // Two cameras were appended, so the first stands at size - 2, and that is the one linked
    // fills. The second, at tileSlot + 1, has no clip left and shows a placeholder.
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
    // The tile sits deeper in the widget tree, so its origin is mapped into the layers widget,
    // which the layout's fractions refer to. The tolerance of 1.5 pixels covers rounding; the x
    // check also shows that the right-to-left page does not mirror the overlay's positions.
    const QRect placed(tile->mapTo(layers, QPoint(0, 0)), tile->size());
    EXPECT_NEAR(placed.x(), tileBounds.x * layers->width(), 1.5);
    EXPECT_NEAR(placed.width(), tileBounds.width * layers->width(), 1.5);
    EXPECT_NEAR(placed.y(), tileBounds.y * layers->height(), 1.5);
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("watch-placeholder-%1").arg(tileSlot + 1)));
    EXPECT_FALSE(page.findChild<QWidget *>(frameKey));
    EXPECT_TRUE(page.controller().clipFillsCameraTile("linked"));
    EXPECT_FALSE(page.controller().clipFillsCameraTile("managed"));
    // Two camera elements but one demand, since only the element with a clip needs a decoder.
    EXPECT_TRUE(waitUntil([&] { return page.tileDemands().size() == 1; }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(frameKey) != nullptr; }));
    EXPECT_TRUE(page.controller().clipTakesFraming("linked"));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    ASSERT_EQ(page.controller().workspaceTab().value(), SessionVideoWorkspaceTab::sync);
    // Checked without waiting: the tiles have to be gone as soon as the tab has changed, or they
    // would lie over the camera elements the overlay draws there.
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
        // The status overlay is the tile's direct parent. The status is set by hand, so the notice
        // can be read without a playhead outside the footage, and the overlay words it in the
        // language it has at that moment. A tile without such a parent gives a text that matches
        // no expected one.
        auto *overlay = tile ? dynamic_cast<CameraTileStatusOverlay *>(tile->parentWidget()) : nullptr;
        if (!overlay)
            return QStringLiteral("no overlay");
        overlay->setStatus({.noFootage = true});
        return overlay->text();
    };
    ASSERT_EQ(noticeOf(page.findChild<QWidget *>(tileKey)), rig.localization.l10n().videoCameraTileNoFootage());

    rig.localization.setLocale(AppLocale {"ar", {}, {}});
    const AppLocalizations &arabic = rig.localization.l10n();
    // Makes sure that the Arabic notice differs from the English one, so the check below cannot
    // pass on an unchanged text.
    ASSERT_NE(arabic.videoCameraTileNoFootage(), QStringLiteral("No footage here"));
    EXPECT_TRUE(waitUntil([&] { return noticeOf(page.findChild<QWidget *>(tileKey)) == arabic.videoCameraTileNoFootage(); }));

    page.controller().selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    const QString frameKey = QStringLiteral("watch-frame-%1-linked").arg(tileSlot);
    ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget *>(frameKey) != nullptr; }));
    // The framable tile holds a tile of the same name inside its frame, so the lookup starts at
    // the frame. This overlay was made after the language change and must not have started with
    // the old words.
    EXPECT_EQ(noticeOf(page.findChild<QWidget *>(frameKey)->findChild<QWidget *>(tileKey)), arabic.videoCameraTileNoFootage());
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
    // Answers no each time and records what was asked. The texts can so be checked for both
    // groups, one after the other, without anything being deleted in between.
    services.confirm = [&asked](QWidget *, const QString &title, const QString &text) {
        asked.append({title, text});
        return false;
    };
    DesktopSessionVideoViewModelServices modelServices;
    // Decides which of the two questions is asked: managed lies in the session's folder and would
    // be deleted, linked lies elsewhere and would lose just its link.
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
    // Posted before the removal starts, because the page's box is modal and the call below does
    // not come back while it is open. The posted function runs from the event loop with the box on
    // screen, inspects it and rejects it, which lets the removal end.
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
            // The button has to be at least as wide as its text in its own font, since translated
            // labels can be longer than the English ones.
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
        }
        box->reject();
    });
    runTask(page.deleteClipGroup("linked"));
    // The order of buttons depends on platform and reading direction, so both lists are sorted and
    // only the set of texts is compared.
    texts.sort();
    QStringList expected {l10n.desktopVideoRemoveLink(), l10n.cancel()};
    expected.sort();
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(stored().size(), 2); // cancelled: nothing goes
    runTask(page.close());
}

// Removing linked leaves a clip behind, so the session's video folder and the stray file in it
// stay. Removing managed as well empties the session, and only then is the whole storage deleted,
// which takes the stray file along. The linked file lies outside that folder and survives both
// steps.
TEST_F(SessionVideoViewModelTest, RemovingTheLastClipGroupDeletesTheSessionsVideoStorage)
{
    StageRig rig("en");
    FixedClips resolver(segmentClips());
    DesktopSessionVideoServices services = rig.services(resolver);
    services.confirm = [](QWidget *, const QString &, const QString &) { return true; };
    QStringList storageDeleted;
    // The id is noted before the store deletes the folder, so the list tells how often and for
    // which session it was asked. The store's task is returned as it is, and the page awaits the
    // real deletion.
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
    // Subscribed after the first removal, so the count covers the last one only.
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
    // Publishes a change although nothing is new, to show that a later refresh does not bring the
    // overlay back over the empty stage.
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
    // An offset of 30'000 ms on both groups, unlike the 0 they start with. When a group is removed
    // its offset changes as well, and that change must not be taken for a reason to open the group
    // again.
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
    // The stage changes over to linked and has to be ready before the next removal, so that a real
    // player is there to be let go of.
    ASSERT_TRUE(waitUntil([&] { return stage.value().phase == SessionVideoStagePhase::ready; }, 60'000));
    runTask(page.deleteClipGroup("linked"));
    ASSERT_FALSE(page.hasFootage());
    EXPECT_TRUE(waitUntil([&] { return stage.value().phase == SessionVideoStagePhase::idle; }, 60'000))
        << nameOf(stage.value().phase).toStdString();
    // Runs whatever is still queued and looks again: idle must be where the stage stays and not a
    // stop on the way to another opening. Without a render surface no last frame can remain on
    // screen.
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
    // The first load fails and the later ones succeed. loads is captured by reference, so the test
    // can see that one press of the button led to exactly one more load.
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
    EXPECT_TRUE(retry->isVisibleTo(&page));
    EXPECT_TRUE(retry->isEnabled());
    auto *said = page.findChild<QLabel *>("desktop-session-telemetry-load-failed");
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->isVisibleTo(&page));
    EXPECT_EQ(said->text(), rig.localization.l10n().desktopSessionTelemetryLoadFailed());
    // The wait asks for the data itself and not just for the end of loading, because a second
    // failure would also end the loading.
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return shown->playbackData() != nullptr && !shown->loading(); }));
    EXPECT_EQ(loads, 2);
    EXPECT_FALSE(retry->isVisibleTo(&page));
    EXPECT_FALSE(said->isVisibleTo(&page));
    runTask(page.close());
}

} // namespace

// A click on the bar beside the handle seeks there at once, in either reading direction.
TEST(SessionVideoPlaybackControls, AClickOnTheBarSeeksWhereItLands)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(int(direction));
        // A new fixture in each round, so seeks and handle position from one direction do not
        // reach the other.
        ControlsFixture f;
        f.controls.setLayoutDirection(direction);
        f.controls.setAttribute(Qt::WA_DontShowOnScreen);
        f.controls.resize(600, 40);
        f.controls.show();
        f.ready();
        f.playhead.set({.telemetryMs = 0, .filePositionMs = 0, .fileDurationMs = 60'000, .entryKey = std::nullopt});
        QSlider *bar = f.controls.scrubber();
        // Three quarters along the bar as it reads.
        const int x = direction == Qt::LeftToRight ? bar->width() * 3 / 4 : bar->width() / 4;
        const QPointF at(x, bar->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &release);
        ASSERT_FALSE(f.fileSeeks.isEmpty());
        // The last seek counts, as press and release may both ask for one. The tolerance of 4000
        // ms is a fifteenth of the bar and leaves room for the handle's width and the margins.
        EXPECT_NEAR(double(f.fileSeeks.back()), 45'000, 4'000);
    }
}

// Opening a session on the video page tells how its GPS was placed against GPS time, once per
// session however often the page loads it again; a list that remembers nothing tells nothing.
TEST_F(SessionVideoViewModelTest, TheOpenedSessionsGpsPlacementIsLoggedOncePerSession)
{
    std::vector<LogRecord> records;
    // The expected record is at debug level, so the verbosity is opened up for it to reach the
    // sink. The sink keeps records of this one scope, so that messages from elsewhere do not
    // disturb the count.
    logbridge::setVerbosityForTesting(LogLevel::trace);
    logbridge::setSinkForTesting([&records](const LogRecord &r) {
        if (r.scope == QStringLiteral("desktop_session_video"))
            records.push_back(r);
    });
    // Loads twice on purpose of the once-per-session rule: with a measurement the second load must
    // not add a record. Each call makes its own model, as opening the page does.
    const auto opened = [&](const SessionPlaybackDataPtr &playback) {
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
        DesktopSessionVideoViewModel opened(services, session);
        runTask(opened.load());
        runTask(opened.load());
    };
    opened(gpsOnlyPlayback());
    EXPECT_TRUE(records.empty());

    const SessionPlaybackDataPtr measured = gpsOnlyPlayback();
    // A measurement is remembered for this list of samples, which is what the first call lacked.
    // That call gave no record and has to leave the session free to be told about now.
    GpsDeliveryLagMeasurement lag;
    lag.status = GpsDeliveryLagStatus::applied;
    lag.lagMs = 120;
    lag.fixes = 3;
    rememberGpsDeliveryLag(measured->gpsSamples(), lag);
    opened(measured);
    // Cleared before the first ASSERT, which can leave the test early. The sink refers to the
    // local records, and a message logged after the test would otherwise write into a vector that
    // is gone.
    logbridge::setSinkForTesting({});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, QStringLiteral("GPS placement against GPS time of the opened session."));
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[0].fields["session_id"], session.id.toStdString());
}

// A page whose managed clip is a real four-second picture, opened on the sync tab with its stage
// ready.
struct RealClipPage {
    explicit RealClipPage(const QList<SessionVideoClip> &clips) : resolver(clips) {}

    // The order of the members matters: page stands after the rig, the resolver and both services
    // and is therefore destroyed before them. The factory refers to modelServices and shown inside
    // this object, so it is created on the heap and only its pointer is passed around.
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
        // Replaces the one-byte file of SetUp by a playable picture of four seconds under the same
        // path, so the stored segment still points at it.
        makeTestPatternClip(managed, 4.0);
        if (bothReal)
            makeTestPatternClip(linked, 4.0);
        // An ASSERT that fails inside a helper leaves only that helper, so the failure has to be
        // asked for here before the code goes on with files that may not exist.
        if (HasFatalFailure())
            return nullptr;
        QList<SessionVideoSegment> segments = model->segments();
        for (SessionVideoSegment &segment : segments) {
            // managed covers 0 to 4000 ms of the session. With bothReal, linked covers 1000 to
            // 5000, so both last four seconds and overlap for three.
            segment.sessionStartMs = bothReal && segment.groupId == "linked" ? 1000 : 0;
            segment.sessionEndMs = segment.sessionStartMs + 4000;
            segment.durationMs = 4000;
        }
        runTask(links.saveSegmentsUnchecked(session, segments));
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : segments) {
            // Full times are given here, unlike in segmentClips(), because the stage needs to know
            // where each clip lies to turn a telemetry time into a file position. Each group has
            // one clip, so the group starts where the clip does.
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clip.durationMs = 4000;
            clip.sessionStartMs = segment.sessionStartMs;
            clip.groupStartMs = segment.sessionStartMs;
            clip.sessionEndMs = segment.sessionEndMs;
            clips.append(clip);
        }
        // Created before the services are wired, since makeModelsOver keeps references to two of
        // its members. Moving the unique_ptr out to the caller leaves the object itself in place.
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
        // An EXPECT records the failure without leaving, as the ASSERT macros cannot return from a
        // function with a result. The null returned below is what makes the calling test stop.
        EXPECT_TRUE(opened);
        rig->page->controller().selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
        rig->ribbon = rig->page->findChild<SessionVideoAlignmentRibbon *>("session-video-alignment-ribbon");
        EXPECT_NE(rig->ribbon, nullptr);
        if (!opened || !rig->ribbon)
            return nullptr;
        // A fixed width of 900 puts the centre at 450, the place of the ribbon's cursor, and gives
        // drags room on both sides. Gestures in these tests take global coordinates, hence the
        // mapping.
        rig->ribbon->resize(900, SessionVideoAlignmentRibbon::canvasHeight + 60);
        rig->x = rig->ribbon->mapToGlobal(QPoint(450, 0)).x();
        return rig;
    }

    // The fields of the last log entry with that message.
    std::optional<Json> lastLogFields(const QString &message)
    {
        // Goes through all entries so that the last match wins. An entry without fields gives an
        // empty object, which differs from the empty optional for a message that was never logged.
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
    // The media time under the ribbon's centre is the cursor's telemetry time plus the offset plus
    // the clip's rebase. Comparing this sum before and during the drag tells whether the media
    // strip stood still, whatever the two parts did.
    const auto mediaAtCentre = [&] {
        const AlignmentRibbonPainter painted = ribbon->painter();
        return qint64(painted.cursorMs) + painted.offsetMs + painted.sourceRebaseMs;
    };
    const qint64 media = mediaAtCentre();

    ribbon->beginGesture(SessionVideoAlignmentBand::telemetry, rig->x);
    // Two steps of one gesture, both measured from the starting point. As the media is held, the
    // cursor has to make up for the offset: from telemetry 0 and offset 0, a tried offset of 500
    // puts the cursor at -500, and the sum stays 0.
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
    // The difference between the saved offset and the old one. The telemetry time has to move by
    // the same amount the other way, which is also what the log calls the held drift.
    const qint64 moved = shown->videoSyncOffsetMs() - offset;
    EXPECT_EQ(shown->videoSyncOffsetMs(), committed);
    const std::optional<Json> commit = lastLogFields(QStringLiteral("Alignment ribbon commit."));
    ASSERT_TRUE(commit);
    EXPECT_EQ((*commit)["band"], "SessionVideoAlignmentBand.telemetry");
    EXPECT_EQ((*commit)["offsetMs"], committed);
    EXPECT_EQ((*commit)["heldTelemetryDriftMs"], -moved);

    // The data moves under the frame: a later offset shows earlier telemetry at the same picture.
    EXPECT_TRUE(waitUntil([&] {
        // The telemetry time must match exactly, as it is computed, while the file position comes
        // from the player and may be up to 40 ms off.
        const SessionVideoPlayheadSnapshot now = stage.playhead().value();
        return now.telemetryMs == before.telemetryMs - moved && std::abs(now.filePositionMs - before.filePositionMs) <= 40;
    })) << stage.playhead().value().telemetryMs << " " << stage.playhead().value().filePositionMs;
    EXPECT_FALSE(stage.lifecycle().value().playing);
    // Released, the ribbon stands on the stage's telemetry again.
    EXPECT_EQ(ribbon->painter().cursorMs, stage.playhead().value().telemetryMs);
    // The stage opened paused once; the plan installed again for the new offset says nothing.
    const auto entries = logging.entries();
    // Installing the plan anew for the changed offset must not log another opening, so the message
    // of the first load stays the only one.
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
    // Moves away from the clip's start, so that an offset change of half a second in either
    // direction still falls inside the four seconds of footage.
    runTask(stage.seekTelemetry(1000));
    ASSERT_TRUE(waitUntil([&] { return std::abs(stage.playhead().value().telemetryMs - 1000) <= 40; }));
    const SessionVideoPlayheadSnapshot before = stage.playhead().value();

    // Asks for the frame to be kept through a step that moves nothing, because the model has not
    // changed since the stage followed it last. The request has to end with this call.
    rig->page->stageHostForTesting().keepCurrentFrameThrough([&] { rig->page->stageHostForTesting().followModel(); });
    const qint64 offset = shown->videoSyncOffsetMs();
    shown->setVideoSyncOffset(offset - 500);
    // The telemetry time stays and the picture moves half a second along the clip.
    EXPECT_TRUE(waitUntil([&] {
        // Had the request survived, the picture would stay and the telemetry time would move by
        // 500 ms. The inner absolute value accepts a move of the picture in either direction, as
        // just the distance matters here.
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
    // Gives the model an edited offset, so Cancel has something to take back besides the drag
    // under way.
    shown->nudgeVideoLater();
    ASSERT_TRUE(shown->hasUnsavedSyncOffset());
    const qint64 stageAt = rig->page->stageCoordinator().playhead().value().telemetryMs;
    // The preview counts in microseconds and the stage in milliseconds, hence the division before
    // they are compared.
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
    // Cancel has reset the model while the ribbon's gesture was still open. Ending it by
    // cancelGesture() leaves the restored offset alone, where endGesture() could commit one.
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
    // A drag of about 1500 ms to the left. From a second into the clip the picture goes to about
    // 2.5 s, still inside the four seconds. The ribbon may adjust the value, so the checks use the
    // offset it reports as tried.
    ribbon->updateGesture(rig->x - 1500 / ribbon->zoom(), 1, 1.0);
    const int tried = ribbon->currentOffsetMs();
    ASSERT_NE(tried, offset);
    EXPECT_TRUE(waitUntil([&] { return playerAt(before.filePositionMs + tried - offset); }))
        << before.filePositionMs + tried - offset << " " << stage.playerPositionMsForTesting().value_or(-1);
    EXPECT_EQ(stage.playhead().value().telemetryMs, before.telemetryMs);
    // Returning to the starting pixel before the release makes the drag end with no change, which
    // counts as given up: the offset stays and the picture goes back.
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
    // Gives a pause that the gesture might have caused the chance to take effect, so that the
    // check for playing is not merely too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(stage.lifecycle().value().playing);
    ribbon->cancelGesture();
    // The same stage, but a drag on the video band: now playback has to stop, because a preview
    // under the tried offset needs a picture that stands still.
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
    // Both clips are real here, since the stage has to get ready with linked as well. linked
    // starts 1000 ms into the session, so telemetry 1000 is its first frame at offset 0.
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
    // Selecting the other group makes the stage open another file. Seeking before it is ready with
    // that group could still reach the player of managed.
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
    // The model reports the offset of the selected group and that of a named group separately;
    // both have to carry the committed value, which shows that it was saved on linked.
    EXPECT_EQ(shown->clipGroupSyncOffsetMs("linked"), std::optional<qint64>(tried));

    // In step: the telemetry where the drag left it, the picture the new offset puts under it, and
    // the published playhead and the player agreeing.
    EXPECT_TRUE(waitUntil([&] {
        // All four conditions have to hold in the same poll. Checked one after the other, each
        // could be true at a different moment of the seek that follows the commit.
        const SessionVideoPlayheadSnapshot now = stage.playhead().value();
        return stageGroup() == "linked" && std::abs(now.telemetryMs - before.telemetryMs) <= 40
            && std::abs(now.filePositionMs - (before.filePositionMs + tried - offset)) <= 40
            && playerAt(now.filePositionMs);
    })) << stageGroup().toStdString() << " " << stage.playhead().value().telemetryMs << " "
        << stage.playhead().value().filePositionMs << " " << stage.playerPositionMsForTesting().value_or(-1);
    runTask(rig->page->close());
}

// The clip sound follows the stage's clips: a session audio that cannot be read defers the
// mapping with a warning, and the page plays on.
TEST_F(SessionVideoViewModelTest, AnUnreadableSessionAudioDefersTheClipSoundMappingWithAWarning)
{
    StageRig rig("en");
    QTemporaryDir audioRoot;
    SessionAudioRuntime audio {[] { return std::optional<QString>(); }, std::make_shared<ProbeOnlyAudio>(), audioRoot.path()};
    // Asks the runtime for the folder it would use itself for this session and owner, so that the
    // file written below is the one it will read.
    const QString folder = audio.directoryFor(session, audio.ownerKey());
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile file(folder + "/audio.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Well-formed JSON of a shape that is no session audio document, so the reading fails on
        // the content and not on the syntax.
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
        // Counts the warnings that belong to this session and to the stage's scope. The fields are
        // optional, so their presence is tested before they are read.
        return std::count_if(entries.cbegin(), entries.cend(), [&](const auto &entry) {
            return entry.message == "Desktop video audio mapping refresh deferred"
                && entry.scope == "desktop.video.coordinated_stage" && entry.fields
                && (*entry.fields)["session"] == session.id.toStdString();
        });
    };
    ASSERT_TRUE(waitUntil([&] { return shown && shown->clipsResolved() && !shown->loading(); }));
    EXPECT_TRUE(waitUntil([&] { return deferred() >= 1; }));
    // The stage still has to become ready: the sound mapping is put off, and the picture does not
    // wait for it.
    ASSERT_TRUE(waitUntil(
        [&] { return page.stageCoordinator().lifecycle().value().phase == SessionVideoStagePhase::ready; }, 60'000));
    runTask(page.close());
}

} // namespace quintrel::testing
