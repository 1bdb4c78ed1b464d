/*
 * Exercises the video alignment ribbon by sending it synthetic input and comparing what it reports
 * back. RibbonFixture plays the host: rebuild() turns its fields into ribbon inputs, and the
 * callbacks append to calls in the order they fire. A test sets fields, calls rebuild(), sends
 * mouse, key, wheel or accessibility actions, then checks calls and the ribbon's own state. Events
 * are delivered synchronously, so results can be read straight after sending. Expected offsets
 * rest on the starting zoom of 8 ms per pixel. Separate tests cover the offset text format, its
 * parser and the header's fit rule.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"

#include "apps/desktop/tests/features/video_sync/video_sync_test_support.h"

#include <QtCore/QSet>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

using testing::named;

// What the ribbon told its host, in order.
struct RibbonCall {
    QString kind;
    // Stays 0 for callbacks that carry no number, such as band and cancel, so those entries can be
    // written with the kind alone.
    int value = 0;
    // Lets a test compare a whole recorded sequence with one EXPECT_EQ, which checks order as well
    // as content.
    bool operator==(const RibbonCall &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RibbonCall. Without it a failed comparison would print raw bytes instead of, say, commit(1080).
void PrintTo(const RibbonCall &call, std::ostream *out)
{
    *out << call.kind.toStdString() << "(" << call.value << ")";
}

// The callbacks given to the ribbon capture this, so a fixture has to stay at the address where it
// was built.
struct RibbonFixture {
    RibbonFixture()
    {
        ribbon = std::make_unique<SessionVideoAlignmentRibbon>(*l10n);
        // 720 pixels is wide enough for the one-row header, which the header test relies on before
        // it resizes.
        ribbon->resize(720, 240);
        // Shown because isVisible() on a child such as the pill is true only when its ancestors
        // are visible too.
        ribbon->show();
        rebuild();
    }

    // The host's part: every callback is recorded, a commit takes the offset over.
    void rebuild()
    {
        // Field values are read at this moment, so a changed field reaches the ribbon only with
        // the next rebuild(). The playhead is the exception: it goes in by pointer and is read
        // live.
        SessionVideoAlignmentRibbonInputs inputs;
        inputs.enabled = enabled;
        inputs.speedPoints = std::make_shared<const std::vector<SessionVideoAlignmentPoint>>(
            std::vector<SessionVideoAlignmentPoint> {{0, 0}, {30000, 120}, {60000, 40}});
        inputs.speedMax = 160;
        inputs.slateTimesMs = {12000};
        inputs.lapStartsMs = {5000};
        inputs.autoOffsetMs = autoOffsetMs;
        inputs.offsetMs = offsetMs;
        inputs.playhead = &playhead;
        inputs.telemetryPlayheadMs = [this] { return playhead.positionMs; };
        inputs.maxMsPerPx = maxMsPerPx;
        inputs.frameNudgedOffsetMs = frameNudgedOffsetMs;
        inputs.clipEnvelope = clipEnvelope;
        inputs.revsPoints = revsPoints;
        inputs.revsMax = 8000;
        inputs.onBandStart = [this](SessionVideoAlignmentBand band) {
            calls.push_back({QStringLiteral("band:") + sessionVideoAlignmentBandName(band)});
        };
        inputs.onOffsetPreview = [this](int ms) { calls.push_back({QStringLiteral("preview"), ms}); };
        inputs.onOffsetCommit = [this](int ms) {
            calls.push_back({QStringLiteral("commit"), ms});
            offsetMs = ms;
            // Must come last and mirrors a real host: the ribbon receives new inputs, with a new
            // commit callback, while it is still inside its call to this one.
            rebuild();
        };
        inputs.onOffsetCancel = [this] { calls.push_back({QStringLiteral("cancel")}); };
        inputs.onPlayheadPreview = [this](int ms) { calls.push_back({QStringLiteral("playhead"), ms}); };
        inputs.onPlayheadCommit = [this](int ms) { calls.push_back({QStringLiteral("playheadCommit"), ms}); };
        ribbon->setInputs(std::move(inputs));
    }

    // Finds the input area by its object name, which is built from the band name. The result is
    // null if the ribbon has no such child.
    QWidget *zone(SessionVideoAlignmentBand band) const
    {
        return ribbon->findChild<QWidget *>(QStringLiteral("sync-ribbon-zone-") + sessionVideoAlignmentBandName(band));
    }

    static void mouse(QWidget *target, QEvent::Type type, int x)
    {
        const QPointF local(x, 10);
        // Qt reports the buttons still held after the event, so a release of the only pressed
        // button carries none.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Presses at x, moves through each further position and lets go at the last.
    void drag(SessionVideoAlignmentBand band, std::initializer_list<int> xs, bool release = true)
    {
        QWidget *target = zone(band);
        // xs must hold at least one position, as the first is read unconditionally. A single
        // position makes a press and release without movement. With release false the drag stays
        // open, so a test can look at the ribbon midway.
        auto it = xs.begin();
        mouse(target, QEvent::MouseButtonPress, *it);
        int last = *it;
        for (++it; it != xs.end(); ++it) {
            mouse(target, QEvent::MouseMove, *it);
            last = *it;
        }
        if (release)
            mouse(target, QEvent::MouseButtonRelease, last);
    }

    // Goes straight to the ribbon, so the test does not depend on which widget has the keyboard
    // focus.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(ribbon.get(), &event);
    }

    // Expected strings such as the accessible name are in English, so the catalogue is fixed
    // rather than taken from the system language.
    std::unique_ptr<AppLocalizations> l10n = testing::englishCatalogue();
    testing::ManualPlayhead playhead;
    bool enabled = true;
    // The host's copy of the offset. During a drag it keeps its old value; only a commit changes
    // it from the ribbon's side.
    int offsetMs = 0;
    // Empty unless a test is about snapping, so other drags give plain pixel arithmetic.
    std::optional<int> autoOffsetMs;
    // While this is empty, a plain arrow moves by a fixed 33 ms; when set, it decides where a
    // one-frame step lands.
    std::function<int(int, int)> frameNudgedOffsetMs;
    // Upper zoom limit in milliseconds per pixel. It is deliberately no power-of-two multiple of
    // the starting 8, so doubling has to be clamped to reach it.
    double maxMsPerPx = 40;
    SessionVideoAlignmentAudioEnvelopePtr clipEnvelope;
    SessionVideoAlignmentTrace revsPoints;
    std::vector<RibbonCall> calls;
    // Declared last and so destroyed first, while the playhead it points at and the calls its
    // callbacks write to still exist.
    std::unique_ptr<SessionVideoAlignmentRibbon> ribbon;
};

// Ten pixels at 8 ms each are 80 ms. Dragging the telemetry right adds them (1000 to 1080),
// dragging the video right subtracts them (920), and dragging both pulls earlier time under the
// cursor, so the playhead goes back from 20000 to 19920 and the offset is not reported at all.
TEST(SessionVideoAlignmentRibbon, TenPixelsAtEightMsPerPixelMoveEachBandItsOwnWay)
{
    const struct {
        SessionVideoAlignmentBand band;
        std::vector<RibbonCall> calls;
    } cases[] = {
        {SessionVideoAlignmentBand::telemetry,
         {{QStringLiteral("band:telemetry")}, {QStringLiteral("preview"), 1080}, {QStringLiteral("commit"), 1080}}},
        {SessionVideoAlignmentBand::video,
         {{QStringLiteral("band:video")}, {QStringLiteral("preview"), 920}, {QStringLiteral("commit"), 920}}},
        {SessionVideoAlignmentBand::both,
         {{QStringLiteral("band:both")}, {QStringLiteral("playhead"), 19920}, {QStringLiteral("playheadCommit"), 19920}}},
    };
    for (const auto &c : cases) {
        // A fresh fixture for each case, since a commit would otherwise carry its offset into the
        // next one.
        RibbonFixture f;
        f.offsetMs = 1000;
        f.playhead.positionMs = 20000;
        f.rebuild();
        f.drag(c.band, {100, 110});
        EXPECT_EQ(f.calls, c.calls) << sessionVideoAlignmentBandName(c.band).toStdString();
    }
}

TEST(SessionVideoAlignmentRibbon, DragEndingWhereItStartedCancelsButARulerDragAlwaysCommits)
{
    RibbonFixture f;
    f.offsetMs = 500;
    f.rebuild();
    // Out to 110 previews 500 - 80 = 420, and back at 100 it previews 500 again. The release then
    // finds the starting offset and reports a cancel instead of a commit.
    f.drag(SessionVideoAlignmentBand::video, {100, 110, 100});
    // An assertion rather than an expectation, because the lines below index into calls.
    ASSERT_EQ(f.calls.size(), 4u);
    EXPECT_EQ(f.calls[1], (RibbonCall {QStringLiteral("preview"), 420}));
    EXPECT_EQ(f.calls[2], (RibbonCall {QStringLiteral("preview"), 500}));
    EXPECT_EQ(f.calls[3], (RibbonCall {QStringLiteral("cancel")}));
    EXPECT_EQ(f.offsetMs, 500);

    f.calls.clear();
    f.playhead.positionMs = 7000;
    // Press and release on one spot: no preview is sent, yet the playhead position is committed
    // unchanged.
    f.drag(SessionVideoAlignmentBand::both, {100});
    EXPECT_EQ(f.calls, (std::vector<RibbonCall> {{QStringLiteral("band:both")}, {QStringLiteral("playheadCommit"), 7000}}));
}

TEST(SessionVideoAlignmentRibbon, ACancelledDragCommitsNothingAndItsEndIsIgnored)
{
    RibbonFixture f;
    f.offsetMs = 500;
    f.rebuild();
    f.ribbon->beginGesture(SessionVideoAlignmentBand::video, 100);
    f.ribbon->updateGesture(130, 1, 1.0);
    ASSERT_TRUE(f.ribbon->isDragging());
    // Drops the band and preview calls from the drag so far, so the emptiness check below covers
    // just cancelGesture() and endGesture(). It also shows that cancelling from code does not
    // report a cancel to the host.
    f.calls.clear();
    f.ribbon->cancelGesture();
    EXPECT_FALSE(f.ribbon->isDragging());
    f.ribbon->endGesture();
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.offsetMs, 500);
    // The move by 30 pixels had stood for 500 - 240 = 260; the ribbon has to fall back to the
    // host's value.
    EXPECT_EQ(f.ribbon->currentOffsetMs(), 500);
}

TEST(SessionVideoAlignmentRibbon, DragsSnapToTheAutomaticOffsetOnlyOnceArmed)
{
    // Started 500 ms away: snaps once within the 80 ms radius (zoom 8) and holds until the
    // pointer is more than the radius beyond it.
    RibbonFixture far;
    far.autoOffsetMs = 500;
    far.rebuild();
    // 52 pixels give 416, which is 84 ms short of 500 and stays free. 53 give 424, 76 ms away, and
    // snap to 500. 70 give 560, still held, and since the value is unchanged no further preview is
    // sent. 81 give 648, beyond the radius, and let go.
    far.drag(SessionVideoAlignmentBand::telemetry, {100, 152, 153, 170, 181});
    EXPECT_EQ(far.calls, (std::vector<RibbonCall> {{QStringLiteral("band:telemetry")},
                                                   {QStringLiteral("preview"), 416},
                                                   {QStringLiteral("preview"), 500},
                                                   {QStringLiteral("preview"), 648},
                                                   {QStringLiteral("commit"), 648}}));

    // Started on it: moves freely until it has been outside the radius once.
    RibbonFixture on;
    on.autoOffsetMs = 500;
    on.offsetMs = 500;
    on.rebuild();
    // 5 pixels give 540, inside the radius but not yet armed, so no snap. 11 give 588, 88 ms away,
    // which arms it. 9 give 572, 72 ms away, and now snap back to 500. That equals the starting
    // offset, so the release cancels.
    on.drag(SessionVideoAlignmentBand::telemetry, {100, 105, 111, 109});
    EXPECT_EQ(on.calls, (std::vector<RibbonCall> {{QStringLiteral("band:telemetry")},
                                                  {QStringLiteral("preview"), 540},
                                                  {QStringLiteral("preview"), 588},
                                                  {QStringLiteral("preview"), 500},
                                                  {QStringLiteral("cancel")}}));
}

TEST(SessionVideoAlignmentRibbon, DragShowsItsReadoutAndHighlightsTheBand)
{
    RibbonFixture f;
    f.offsetMs = 3000;
    // Something to look at in the picture: engine sound with its pitch, and revs.
    std::vector<float> levels;
    std::vector<float> pitch;
    std::vector<SessionVideoAlignmentPoint> revs;
    for (int i = 0; i < 800; ++i) {
        // Levels stay between 0.3 and 1.0.
        levels.push_back(float(0.3 + 0.7 * std::abs(std::sin(i / 17.0))));
        // Each run of 200 samples ends in 50 with pitch 0, so the pitch line has gaps.
        pitch.push_back(i % 200 < 150 ? float(120 + 80 * std::sin(i / 40.0)) : 0.0f);
    }
    for (int t = -10000; t <= 30000; t += 250)
        revs.push_back({t, 4000 + 2500 * std::sin(t / 3000.0)});
    f.clipEnvelope = std::make_shared<const SessionVideoAlignmentAudioEnvelope>(QStringLiteral("clip"), 0, 25, levels, pitch);
    f.revsPoints = std::make_shared<const std::vector<SessionVideoAlignmentPoint>>(revs);
    f.rebuild();
    auto *pill = named<QLabel>(*f.ribbon, "sync-ribbon-pill");
    EXPECT_FALSE(pill->isVisible());
    // 25 pixels to the left add 200 ms to the 3000. The button stays down because the pill is
    // visible only during a drag.
    f.drag(SessionVideoAlignmentBand::video, {100, 75}, false);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->text(), QStringLiteral("+3.200s  ·  Δ +0.200s"));
    EXPECT_EQ(f.ribbon->painter().highlightedBand, SessionVideoAlignmentBand::video);
    EXPECT_EQ(f.ribbon->painter().offsetMs, 3200);
    testing::keepWidgetShot(*f.ribbon, QStringLiteral("alignment_ribbon_drag"));
    // Ends the open drag at its last position. This commits 3200 and, through rebuild(), resets
    // the painter's drag state.
    RibbonFixture::mouse(f.zone(SessionVideoAlignmentBand::video), QEvent::MouseButtonRelease, 75);
    EXPECT_FALSE(pill->isVisible());
    EXPECT_EQ(f.ribbon->painter().highlightedBand, std::nullopt);

    f.playhead.positionMs = 65432;
    // Ten pixels left move the playhead 80 ms on, from 65432 to 65512. The pill rounds the
    // position to tenths but keeps the difference in milliseconds. This drag is left open so that
    // the next check still runs mid-scrub.
    f.drag(SessionVideoAlignmentBand::both, {100, 90}, false);
    EXPECT_EQ(pill->text(), QStringLiteral("1:05.5  ·  Δ +0.080s"));
    // The canvas follows the scrub, not the playhead, while the ruler is dragged.
    f.playhead.moveTo(1000);
    EXPECT_EQ(f.ribbon->painter().cursorMs, 65512);
}

// Control, or Meta in its place, outranks Alt, and Alt outranks Shift. Alt with Shift therefore
// steps 10 s rather than 1 s, and Control with Shift a full minute.
TEST(SessionVideoAlignmentRibbon, ArrowKeysNudgeByTheStepOfTheFirstModifierHeld)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int offset;
    } cases[] = {
        {Qt::Key_Right, Qt::NoModifier, 33},
        {Qt::Key_Left, Qt::NoModifier, -33},
        {Qt::Key_Right, Qt::ShiftModifier, 1000},
        {Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, -10000},
        {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 60000},
        {Qt::Key_Right, Qt::MetaModifier, 60000},
    };
    for (const auto &c : cases) {
        RibbonFixture f;
        f.key(c.key, c.modifiers);
        EXPECT_EQ(f.calls, (std::vector<RibbonCall> {{QStringLiteral("band:video")}, {QStringLiteral("commit"), c.offset}}))
            << c.offset;
    }

    // With the clip's frames known, a plain arrow and the slider's steps go a frame from where the
    // offset stands, as the host places it; the modifiers' steps stay whole seconds and minutes.
    {
        RibbonFixture framed;
        framed.offsetMs = 1500;
        // The extra 1 keeps a step right and a step left from cancelling out, so the expected
        // values prove that the host's function was asked each time, with the current offset.
        framed.frameNudgedOffsetMs = [](int offsetMs, int frames) { return offsetMs + frames * 16 + 1; };
        framed.rebuild();
        framed.key(Qt::Key_Right, Qt::NoModifier);
        framed.key(Qt::Key_Left, Qt::NoModifier);
        framed.key(Qt::Key_Right, Qt::ShiftModifier);
        QAccessibleActionInterface *slider = QAccessible::queryAccessibleInterface(framed.ribbon.get())->actionInterface();
        ASSERT_NE(slider, nullptr);
        // Describes the offset the action would lead to, without going there: 2502 + 16 + 1 =
        // 2519.
        EXPECT_EQ(slider->localizedActionDescription(QAccessibleActionInterface::increaseAction()), QStringLiteral("+2.519s"));
        slider->doAction(QAccessibleActionInterface::decreaseAction());
        // Each nudge also reports its band, so the commits are filtered out for comparison.
        const auto commits = [&] {
            std::vector<int> offsets;
            for (const RibbonCall &call : framed.calls)
                if (call.kind == QStringLiteral("commit"))
                    offsets.push_back(call.value);
            return offsets;
        };
        // 1500 + 17 = 1517, then 1517 - 16 + 1 = 1502, then a plain second to 2502, then the
        // slider's step down to 2502 - 16 + 1 = 2487.
        EXPECT_EQ(commits(), (std::vector<int> {1517, 1502, 2502, 2487}));
    }

    RibbonFixture f;
    f.key(Qt::Key_Right, Qt::NoModifier, true); // a held key's repeats
    // The vertical arrow is not a nudge key.
    f.key(Qt::Key_Up, Qt::NoModifier);
    f.enabled = false;
    f.rebuild();
    f.key(Qt::Key_Right, Qt::NoModifier);
    f.drag(SessionVideoAlignmentBand::video, {100, 150});
    EXPECT_TRUE(f.calls.empty());
}

// No frame function is set here, so the slider steps by 33 ms: up from 1500 would be 1533, down is
// 1467. The action takes the same route as an arrow key, band first and then commit, and the value
// text follows once the host has taken the commit over.
TEST(SessionVideoAlignmentRibbon, AssistiveTechnologySeesASliderOverTheOffset)
{
    RibbonFixture f;
    f.offsetMs = 1500;
    f.rebuild();
    QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(f.ribbon.get());
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Video alignment"));
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("+1.500s"));
    auto *actions = slider->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->localizedActionDescription(QAccessibleActionInterface::increaseAction()),
              QStringLiteral("+1.533s"));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(f.calls, (std::vector<RibbonCall> {{QStringLiteral("band:video")}, {QStringLiteral("commit"), 1467}}));
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("+1.467s"));

    f.enabled = false;
    f.rebuild();
    // The interfaces fetched earlier are asked again, so they must reflect the disabled state
    // rather than what held when they were obtained.
    EXPECT_TRUE(actions->actionNames().isEmpty());
    EXPECT_TRUE(slider->state().disabled);
}

TEST(SessionVideoAlignmentRibbon, SaysUnderTheStripsHowToLineThemUpByHand)
{
    RibbonFixture f;
    f.rebuild();
    f.ribbon->resize(600, 200);
    f.ribbon->show();
    auto *hint = f.ribbon->findChild<QLabel *>(QStringLiteral("sync-ribbon-drag-hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), f.l10n->videoSyncRibbonDragHint());
    EXPECT_EQ(hint->textFormat(), Qt::PlainText);
    // Below the strips, within the ribbon.
    QWidget *strips = f.ribbon->findChild<QLabel *>(QStringLiteral("sync-ribbon-pill"))->parentWidget();
    // geometry() is relative to the parent widget, so this comparison holds only while the hint
    // and the strips share one parent.
    EXPECT_GE(hint->geometry().top(), strips->geometry().bottom());
    EXPECT_LE(hint->geometry().bottom(), f.ribbon->height());
}

// Zoom counts milliseconds per pixel, so zooming out raises the number. Buttons double or halve
// it: 8, 16, 32, then 40 instead of 64.
TEST(SessionVideoAlignmentRibbon, ZoomStaysBetweenTwoAndTheHostsMaximum)
{
    RibbonFixture f;
    auto *zoomOut = named<QToolButton>(*f.ribbon, "sync-ribbon-zoom-out");
    auto *zoomIn = named<QToolButton>(*f.ribbon, "sync-ribbon-zoom-in");
    zoomOut->click();
    zoomOut->click();
    EXPECT_EQ(f.ribbon->zoom(), 32);
    zoomOut->click();
    EXPECT_EQ(f.ribbon->zoom(), 40); // not 64
    EXPECT_FALSE(zoomOut->isEnabled());
    // Halving from 40 gives 20, 10, 5, 2.5 and then 2 instead of 1.25. The sixth click meets a
    // disabled button.
    for (int i = 0; i < 6; ++i)
        zoomIn->click();
    EXPECT_EQ(f.ribbon->zoom(), 2);
    EXPECT_FALSE(zoomIn->isEnabled());

    // Ctrl+wheel zooms in and out; a plain wheel leaves the zoom alone.
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWidget *zone = f.zone(SessionVideoAlignmentBand::video);
        QWheelEvent event(QPointF(50, 10), zone->mapToGlobal(QPointF(50, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(zone, &event);
    };
    // One wheel notch is 120 units and doubles or halves the zoom, here from 2 to 4. Half a notch,
    // as below, divides by the square root of 2.
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(f.ribbon->zoom(), 4);
    wheel(-120, Qt::NoModifier);
    EXPECT_EQ(f.ribbon->zoom(), 4);
    wheel(60, Qt::ControlModifier);
    EXPECT_NEAR(f.ribbon->zoom(), 4 / std::sqrt(2.0), 1e-9);

    // A touchpad's own pinch report zooms by its step.
    {
        QWidget *zone = f.zone(SessionVideoAlignmentBand::telemetry);
        const double before = f.ribbon->zoom();
        // A step of 1.0 halves the zoom. From about 2.83 that would be 1.41, so the lower limit of
        // 2 applies.
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 10),
                                  QPointF(50, 10), zone->mapToGlobal(QPointF(50, 10)), 1.0, QPointF());
        QApplication::sendEvent(zone, &pinch);
        EXPECT_NEAR(f.ribbon->zoom(), std::max(2.0, before / 2), 1e-9);
    }

    // A pinch zooms from the zoom at its start and leaves the offset alone.
    f.ribbon->beginGesture(SessionVideoAlignmentBand::video, 300);
    const double start = f.ribbon->zoom();
    // Spreading by less than 1 zooms out: 2 / 0.5 = 4. The position stays at 300 so that no offset
    // change mixes in.
    f.ribbon->updateGesture(300, 2, 0.5);
    EXPECT_NEAR(f.ribbon->zoom(), start * 2, 1e-9);
    // 2 / 0.01 would be 200, so the host's maximum of 40 applies.
    f.ribbon->updateGesture(300, 2, 0.01);
    EXPECT_EQ(f.ribbon->zoom(), 40);
    f.ribbon->endGesture();
    // The offset never moved, so the end of the pinch counts as a cancelled drag.
    EXPECT_EQ(f.calls.back(), (RibbonCall {QStringLiteral("cancel")}));

    // A host lowering its maximum under the zoom pulls the zoom down with it.
    f.maxMsPerPx = 1;
    f.rebuild();
    EXPECT_EQ(f.ribbon->zoom(), 2);
}

TEST(SessionVideoAlignmentRibbon, TypedOffsetIsCommittedOnceItParses)
{
    RibbonFixture f;
    f.offsetMs = 65432;
    f.rebuild();
    named<QToolButton>(*f.ribbon, "sync-ribbon-enter-offset")->click();
    auto *dialog = named<QDialog>(*f.ribbon, "sync-ribbon-offset-dialog");
    ASSERT_NE(dialog, nullptr);
    auto *field = named<QLineEdit>(*dialog, "sync-ribbon-offset-field");
    EXPECT_EQ(field->text(), QStringLiteral("+1:05.432"));
    testing::keepWidgetShot(*dialog, QStringLiteral("alignment_offset_entry"));

    // After a colon, seconds must be below 60. The refused text keeps the dialog open with its
    // error showing, and nothing reaches the host.
    field->setText(QStringLiteral("1:60"));
    named<QPushButton>(*dialog, "sync-ribbon-offset-apply")->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(named<QLabel>(*dialog, "sync-ribbon-offset-error")->isVisibleTo(dialog));
    EXPECT_TRUE(f.calls.empty());

    field->setText(QString());
    // A real key event is needed because QLineEdit does not emit textEdited for setText(). Typing
    // anything hides the error, before the text is checked again.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QApplication::sendEvent(field, &typed);
    EXPECT_FALSE(named<QLabel>(*dialog, "sync-ribbon-offset-error")->isVisibleTo(dialog));
    // 50 minutes are 3000000 ms and 12.5 seconds are 12500, hence the commit of 3012500. Return
    // applies the field just as the button does.
    field->setText(QStringLiteral("50:12.5"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    EXPECT_EQ(f.calls, (std::vector<RibbonCall> {{QStringLiteral("band:video")}, {QStringLiteral("commit"), 3012500}}));

    // A value coming back after the ribbon was disabled is dropped.
    f.calls.clear();
    // The closed dialog is deleted through a posted event and no event loop runs here. Without
    // this, the lookup below could still find the old dialog instead of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(named<QDialog>(*f.ribbon, "sync-ribbon-offset-dialog"), nullptr);
    named<QToolButton>(*f.ribbon, "sync-ribbon-enter-offset")->click();
    dialog = named<QDialog>(*f.ribbon, "sync-ribbon-offset-dialog");
    ASSERT_NE(dialog, nullptr);
    f.enabled = false;
    // Disables the ribbon while the dialog is open. The dialog has to survive this, as its field
    // and button are used next.
    f.rebuild();
    named<QLineEdit>(*dialog, "sync-ribbon-offset-field")->setText(QStringLiteral("-4.2"));
    named<QPushButton>(*dialog, "sync-ribbon-offset-apply")->click();
    EXPECT_TRUE(f.calls.empty());
}

// The sign is always written, zero included. Minutes appear from 60000 ms and hours from 3600000
// ms; below a minute the text ends in s.
TEST(AlignmentOffsetText, FormatsBySizeOfTheOffset)
{
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {{0, "+0.000s"},        {-4200, "-4.200s"},       {-59999, "-59.999s"},       {60000, "+1:00.000"},
                 {65432, "+1:05.432"},  {3012500, "+50:12.500"},  {3723000, "+1:02:03.000"}, {-3600000, "-1:00:00.000"}};
    for (const auto &c : cases)
        EXPECT_EQ(formatAlignmentOffset(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

// A bare number means seconds. The leading part may exceed 59, so 120:00 is two hours, but the
// parts after it may not. Comma or point, a trailing s and spaces are accepted, with at most three
// decimals. 600:00:00 is well formed but its 2160000000 ms exceed the int range.
TEST(AlignmentOffsetText, ParsesClockTimesAndSeconds)
{
    const struct {
        const char *text;
        std::optional<int> ms;
    } cases[] = {
        {"50:12.5", 3012500}, {"1:02:03", 3723000}, {"-4.2", -4200},  {"4,25 s", 4250},       {"90", 90000},
        {" + 1:05.432s ", 65432}, {"120:00", 7200000}, {"7.", 7000},   {"1:60", std::nullopt}, {"1:60:00", std::nullopt},
        {"12.3456", std::nullopt}, {"1:2:3:4", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
        {"--1", std::nullopt}, {"99999999999999999999", std::nullopt}, {"600:00:00", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseAlignmentOffsetMs(QString::fromUtf8(c.text)), c.ms) << c.text;
    // What the field shows reads back as the same offset.
    for (const int ms : {0, -4200, 59999, 65432, 3723000, -3012500})
        EXPECT_EQ(parseAlignmentOffsetMs(formatAlignmentOffset(ms)), ms);
}

// The fit rule is checked first as a plain function on given measurements, then through the widget
// itself.
TEST(SessionVideoAlignmentRibbon, HeaderTakesOneRowOnlyWhenTheHintHasRoom)
{
    AlignmentRibbonHeaderMeasure measure;
    measure.title = QStringLiteral("ALIGNMENT");
    measure.hint = QStringLiteral("Drag a strip to align");
    measure.actionsWidth = 96;
    measure.width = 700;
    EXPECT_TRUE(alignmentRibbonHeaderFitsOneRow(measure));
    measure.width = 200;
    EXPECT_FALSE(alignmentRibbonHeaderFitsOneRow(measure));

    RibbonFixture f;
    EXPECT_TRUE(f.ribbon->headerIsOneRow());
    f.ribbon->resize(260, 260);
    EXPECT_FALSE(f.ribbon->headerIsOneRow());
    testing::keepWidgetShot(*f.ribbon, QStringLiteral("alignment_ribbon_narrow"));
}

// Every resize lays the header out afresh; the layout items it takes back must not pile up
// (the leak checker sees any that are dropped).
TEST(SessionVideoAlignmentRibbon, ResizesLayTheHeaderOutAgainAroundTheSameThreeWidgets)
{
    RibbonFixture f;
    auto *header = f.ribbon->findChild<QGridLayout *>();
    ASSERT_NE(header, nullptr);
    // Neighbouring widths lie on opposite sides of the switch, so each resize changes the
    // arrangement.
    for (const int width : {260, 720, 280, 700, 260}) {
        f.ribbon->resize(width, 260);
        EXPECT_EQ(f.ribbon->headerIsOneRow(), width >= 700) << width;
        // Items left over from the previous arrangement would raise the count above three.
        ASSERT_EQ(header->count(), 3) << width;
        // A set, so a widget placed twice would leave fewer than three entries. An item that holds
        // no widget would show up as null.
        QSet<QWidget *> shown;
        for (int i = 0; i < header->count(); ++i)
            shown.insert(header->itemAt(i)->widget());
        EXPECT_EQ(shown.size(), 3) << width;
        EXPECT_FALSE(shown.contains(nullptr)) << width;
    }
}

} // namespace
} // namespace quintrel
