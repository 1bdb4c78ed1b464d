/*
 * Tests the video clock text, the playback controls and two keyboard helpers by feeding them state
 * or Qt events and checking what they report back. For the controls, a fixture publishes stage and
 * playhead snapshots through notifiers, and recording callbacks collect the seeks that drags and
 * clicks ask for. The keyboard tests share a small window with a target widget and a text field,
 * send key events straight to one of them and count the callbacks. The fake callbacks move no real
 * video, so the playhead stays where the test last set it.
 */
#include "apps/desktop/features/session_video/presentation/desktop_sync_nudge_keys.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace quintrel::testing {
namespace {

TEST(SessionVideoClock, ReadsMinutesAndSecondsWithHoursOnlyFromOneHour)
{
    // Part seconds are cut off, not rounded: 3'599'900 ms is 3599.9 s and must still read 59:59.
    // One hour adds a third group and pads the minutes, so 3725 s reads 1:02:05. A negative time
    // reads as zero.
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {{0, "0:00"}, {65'000, "1:05"}, {3'599'900, "59:59"}, {3'600'000, "1:00:00"}, {3'725'000, "1:02:05"},
        {-500, "0:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(sessionVideoClockText(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

// Member order matters here: the controls are built from the localization and both notifiers, so
// they come last and are destroyed first. The seek callbacks capture this, so a fixture must stay
// where it was built.
struct PlaybackControlsFixture {
    LocalizationService localization;
    // A member only so that the locale is set during initialization, before the controls below
    // take their strings from l10n(). The comma expression drops the result of setLocale and
    // yields true.
    bool english = (localization.setLocale(AppLocale {"en", {}, {}}), true);
    ValueNotifier<SessionVideoStageSnapshot> stage;
    ValueNotifier<SessionVideoPlayheadSnapshot> playhead;
    QList<qint64> fileSeeks;
    QList<std::pair<SessionVideoMappingEntryKey, qint64>> chapterSeeks;
    SessionVideoPlaybackControls controls {stage, playhead,
        {.play = {}, .pause = {}, .seekFile = [this](qint64 ms) { fileSeeks.append(ms); },
            .seekChapter = [this](SessionVideoMappingEntryKey key, qint64 ms) { chapterSeeks.append({key, ms}); }},
        localization.l10n()};

    // Publishes a fresh snapshot, so every field other than the phase and the playing flag goes
    // back to its default.
    void ready(bool playing = false)
    {
        SessionVideoStageSnapshot snapshot;
        snapshot.phase = SessionVideoStagePhase::ready;
        snapshot.playing = playing;
        stage.set(snapshot);
    }
};

TEST(SessionVideoPlaybackControls, NothingLoadedShowsZeroWithADisabledScrubberAndAPastEndPositionSitsAtTheEnd)
{
    PlaybackControlsFixture f;
    EXPECT_FALSE(f.controls.scrubber()->isEnabled());
    EXPECT_FALSE(f.controls.playPause()->isEnabled());
    // With no duration the slider still keeps a range of 0 to 1 rather than an empty one.
    EXPECT_EQ(f.controls.scrubber()->maximum(), 1);
    EXPECT_EQ(f.controls.scrubber()->value(), 0);
    EXPECT_TRUE(f.controls.clockText().contains("0:00 / 0:00"));

    f.ready(true);
    // The position lies 10 s past the end of the file, so the scrubber must clamp 70'000 to
    // 60'000.
    f.playhead.set({.telemetryMs = 0, .filePositionMs = 70'000, .fileDurationMs = 60'000, .entryKey = std::nullopt});
    EXPECT_TRUE(f.controls.playPause()->isEnabled());
    EXPECT_EQ(f.controls.playPause()->toolTip(), f.localization.l10n().pause());
    EXPECT_EQ(f.controls.scrubber()->value(), 60'000);
}

TEST(SessionVideoPlaybackControls, AFileDragSeeksOnEveryChange)
{
    PlaybackControlsFixture f;
    f.ready();
    f.playhead.set({.telemetryMs = 0, .filePositionMs = 0, .fileDurationMs = 60'000, .entryKey = std::nullopt});
    // Pressing down alone asks for no seek. Each later move does, rounded to whole milliseconds,
    // so 2000.6 becomes 2001. The release at 3000 repeats the last position and must not add a
    // third seek.
    f.controls.dragStart(1000.4);
    EXPECT_TRUE(f.fileSeeks.isEmpty());
    f.controls.dragUpdate(2000.6);
    f.controls.dragUpdate(3000);
    f.controls.dragEnd(3000);
    EXPECT_EQ(f.fileSeeks, (QList<qint64> {2001, 3000}));
}

TEST(SessionVideoPlaybackControls, ADragIntoAnotherChapterSeeksOnceOnRelease)
{
    PlaybackControlsFixture f;
    const SessionVideoMappingEntryKey first {"g", 1};
    const SessionVideoMappingEntryKey second {"g", 2};
    // The chapters lie end to end on one timeline: the first covers 0 to 10'000 ms and the second
    // starts at 10'000. Drag positions are on this timeline, while chapter seeks are relative to
    // the start of their chapter.
    f.controls.setRecordingTimeline(SessionVideoRecordingTimeline({{first, 10'000}, {second, 10'000}}));
    SessionVideoStageSnapshot error;
    error.phase = SessionVideoStagePhase::error;
    f.stage.set(error);
    f.playhead.set({.telemetryMs = 0, .filePositionMs = 2000, .fileDurationMs = 10'000, .entryKey = first});
    // In error the scrubber of a recording stays usable, the button does not.
    EXPECT_TRUE(f.controls.scrubber()->isEnabled());
    EXPECT_FALSE(f.controls.playPause()->isEnabled());

    f.controls.dragStart(2000);
    // Both moves land in the second chapter while the playhead is in the first, so they are held
    // back until the release.
    f.controls.dragUpdate(12'000);
    f.controls.dragUpdate(15'000);
    EXPECT_TRUE(f.chapterSeeks.isEmpty());
    f.controls.dragEnd(15'000);
    ASSERT_EQ(f.chapterSeeks.size(), 1);
    EXPECT_EQ(f.chapterSeeks[0].first, second);
    // 15'000 on the timeline less the 10'000 of the first chapter.
    EXPECT_EQ(f.chapterSeeks[0].second, 5000);

    // Into the other chapter and back: only the seeks inside the current one.
    f.chapterSeeks.clear();
    // The recorded seek did not move the playhead, so the first chapter is still the current one.
    // The pass through 12'000 must leave no trace, and the release at 4000 must not repeat a seek
    // already made there.
    f.controls.dragStart(2000);
    f.controls.dragUpdate(12'000);
    f.controls.dragUpdate(4000);
    f.controls.dragEnd(4000);
    ASSERT_EQ(f.chapterSeeks.size(), 1);
    EXPECT_EQ(f.chapterSeeks[0], std::make_pair(first, qint64(4000)));
}

// A shown window with a target widget above a text field, for the keyboard filters.
struct KeyFilterWindow {
    KeyFilterWindow()
    {
        target->setGeometry(0, 0, 100, 100);
        field->setGeometry(0, 120, 100, 30);
        window.resize(200, 200);
    }
    // Declared before its children because they take it as parent. The window owns them and
    // deletes them with itself, unless a test has deleted one earlier.
    QWidget window;
    QWidget *target = new QWidget(&window);
    QLineEdit *field = new QLineEdit(&window);
};

void pressSpaceKey(QWidget *to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The key carries its text because a line edit inserts the text of the event. sendEvent
    // delivers before it returns, so the counters can be checked right after the call.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, modifiers, QStringLiteral(" "));
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, modifiers, QStringLiteral(" "));
    QApplication::sendEvent(to, &release);
}

TEST(DesktopSpacePlayPause, SpaceTogglesTheOnScreenTargetsButNotInTextFieldsOrWithCommandKeys)
{
    KeyFilterWindow keys;
    QWidget &window = keys.window;
    QWidget *view = keys.target;
    QLineEdit *field = keys.field;
    bool playing = false;
    int plays = 0;
    int pauses = 0;
    // The callbacks flip the playing flag as a real player would, which is why the first space
    // plays and the second pauses.
    new DesktopSpacePlayPauseTarget(view, {.enabled = [] { return true; }, .playing = [&] { return playing; },
                                              .play = [&] { ++plays; playing = true; },
                                              .pause = [&] { ++pauses; playing = false; }});
    new DesktopSpacePlayPause(&window);
    window.show();

    pressSpaceKey(view);
    EXPECT_EQ(plays, 1);
    pressSpaceKey(view);
    EXPECT_EQ(pauses, 1);
    pressSpaceKey(view, Qt::ControlModifier);
    EXPECT_EQ(plays + pauses, 2);
    field->setFocus();
    pressSpaceKey(field);
    EXPECT_EQ(plays + pauses, 2);
    EXPECT_EQ(field->text(), " ");
    view->hide();
    // The key goes to the window, since the hidden view is no longer a target on screen. The sum
    // of both counters shows that neither callback ran.
    pressSpaceKey(&window);
    EXPECT_EQ(plays + pauses, 2);
}

void sendNudgeKey(QWidget *to, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
    bool autoRepeat = false)
{
    const QString text = key == Qt::Key_Comma ? QStringLiteral(",") : QStringLiteral(".");
    QKeyEvent event(type, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(to, &event);
}

TEST(DesktopSyncNudgeKeys, CommaAndPeriodNudgeOutsideTextFieldsWithoutCommandKeysAndGoWithTheirWorkspace)
{
    LoggingTestScope logging;
    KeyFilterWindow keys;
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
    sendNudgeKey(workspace, QEvent::KeyPress, Qt::Key_Comma);
    sendNudgeKey(workspace, QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, true);
    // A repeated release belongs to a key that is still held and must not end the run. If it did,
    // the three presses would be reported as two runs, of 2 and 1 frames, instead of one run of 3.
    sendNudgeKey(workspace, QEvent::KeyRelease, Qt::Key_Comma, Qt::NoModifier, true);
    sendNudgeKey(workspace, QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, true);
    sendNudgeKey(workspace, QEvent::KeyRelease, Qt::Key_Comma);
    sendNudgeKey(workspace, QEvent::KeyPress, Qt::Key_Period);
    sendNudgeKey(workspace, QEvent::KeyRelease, Qt::Key_Period);
    EXPECT_EQ(earlier, 3);
    EXPECT_EQ(later, 1);
    std::vector<Json> told;
    for (const auto &entry : logging.entries()) {
        if (entry.message == "Sync nudged from the keyboard." && entry.fields)
            told.push_back(*entry.fields);
    }
    // One entry for each real release. The assertion stops the test here because the lines below
    // index both entries.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].at("direction"), "earlier");
    EXPECT_EQ(told[0].at("frames"), 3);
    EXPECT_EQ(told[1].at("direction"), "later");

    // Each row breaks a single condition for a nudge, so a failure points to the rule that was
    // lost.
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
        // The enabled callback reads this variable by reference, so the change takes effect
        // without a new key filter.
        enabled = c.enabled;
        QWidget *to = c.inField ? static_cast<QWidget *>(field) : workspace;
        if (c.inField)
            field->setFocus();
        sendNudgeKey(to, QEvent::KeyPress, Qt::Key_Period, c.modifiers);
        sendNudgeKey(to, QEvent::KeyRelease, Qt::Key_Period, c.modifiers);
        EXPECT_EQ(later, 1);
        field->clearFocus();
    }
    EXPECT_EQ(field->text(), "."); // the field kept its key
    // Enabled again so that only the hidden workspace can explain why the key is ignored.
    enabled = true;
    workspace->hide();
    sendNudgeKey(&window, QEvent::KeyPress, Qt::Key_Period);
    EXPECT_EQ(later, 1);
    // Gone with its workspace: a key no longer reaches it.
    delete workspace;
    sendNudgeKey(&window, QEvent::KeyPress, Qt::Key_Comma);
    sendNudgeKey(&window, QEvent::KeyRelease, Qt::Key_Comma);
    EXPECT_EQ(earlier, 3);
}

// A click on the bar beside the handle seeks there at once, in either reading direction.
TEST(SessionVideoPlaybackControls, AClickOnTheBarSeeksWhereItLands)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(int(direction));
        PlaybackControlsFixture f;
        f.controls.setLayoutDirection(direction);
        // Lets show() lay out the controls without a window appearing, so the bar has a real width
        // to click on.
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
        // Three quarters of 60'000 is 45'000. The margin leaves room for pixel rounding and the
        // slider's own geometry. The last seek is the one checked, so the press and the release
        // may each make one.
        EXPECT_NEAR(double(f.fileSeeks.back()), 45'000, 4'000);
    }
}
} // namespace
} // namespace quintrel::testing
