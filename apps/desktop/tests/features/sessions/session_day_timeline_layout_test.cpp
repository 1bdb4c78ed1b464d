/*
 * These tests pin down the day timeline in three layers: the rules that place sessions on an hour
 * scale, the sizes that follow the text scale, and the widget built from both. The rule tests call
 * plain functions with hand-worked pixel values. The widget tests build a SessionDayTimeline from
 * a list of sessions, a current id and a callback, find its parts by object name and send them
 * synthetic events. Choices come back through the callback as session ids, while looks are read
 * from palettes, pixels, a property and the block's animation. Those object names are therefore
 * part of what the tests depend on, and renaming one in the widget breaks the lookups here.
 */
#include "apps/desktop/tests/support/themed_ink.h"
#include "apps/desktop/features/sessions/session_day_timeline_layout.h"
#include "apps/desktop/features/sessions/presentation/session_day_timeline.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/platform/desktop_reduced_motion.h"

#include "quintrel_core/tests/support/fixed_time_zone.h"

#include <QtCore/QTimeZone>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

#include "quintrel_l10n/l10n/localization_service.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Passing 0 minutes gives a session that stops at the moment it starts, which the scale and
// packing tests use as an edge case. The summary has no laps unless a test adds them.
SessionRecordingSummary timelineSession(const QString &id, QDateTime start, int minutes)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = start;
    s.stoppedAt = start.addSecs(minutes * 60);
    return s;
}

// The offset is in seconds, so this zone lies one hour ahead of UTC and has no daylight-saving
// change. Inputs and expected values thus name the same instants on every machine.
const QTimeZone kTimelineZone(3600);

QDateTime timelineClock(int day, int hour, int minute)
{
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute), kTimelineZone);
}

TEST(SessionDayTimelineRules, TheScaleRoundsToWholeHours)
{
    struct Case {
        std::vector<SessionRecordingSummary> sessions;
        QDateTime start, end;
    };
    // The start is rounded down and the latest stop rounded up to the hour. In the first case the
    // sessions end at 10:15 and 10:40, so the scale closes at 11:00. In the last, 23:40 plus 50
    // minutes is 00:30 the next day, which gives a two-hour scale from 23:00 to 01:00.
    const Case cases[] = {
        {{timelineSession("a", timelineClock(5, 10, 5), 10), timelineSession("b", timelineClock(5, 10, 20), 20)}, timelineClock(5, 10, 0), timelineClock(5, 11, 0)},
        {{timelineSession("a", timelineClock(5, 10, 0), 60)}, timelineClock(5, 10, 0), timelineClock(5, 11, 0)}, // an end on the hour stays
        {{timelineSession("a", timelineClock(5, 10, 30), 0)}, timelineClock(5, 10, 0), timelineClock(5, 11, 0)}, // no stop after the start
        {{timelineSession("a", timelineClock(5, 23, 40), 50)}, timelineClock(5, 23, 0), timelineClock(6, 1, 0)}, // across midnight
    };
    for (const Case &c : cases) {
        const auto scale = SessionDayTimelineScale::of(c.sessions);
        EXPECT_EQ(scale.start, c.start);
        EXPECT_EQ(scale.end, c.end);
    }
    // On the 10:00 to 11:00 scale 10:30 lies exactly halfway, and 12:00 lies past the end, so its
    // fraction is held at 1 instead of growing to 2.
    const auto scale = SessionDayTimelineScale::of(cases[0].sessions);
    EXPECT_EQ(scale.fraction(timelineClock(5, 10, 30)), 0.5);
    EXPECT_EQ(scale.fraction(timelineClock(5, 12, 0)), 1.0);
    EXPECT_EQ(sessionTimelineLabelStepHours(scale, 200, 48), 1);
    // Ten hours on 200 px leave 20 px an hour. A 48 px label needs 2.4 hours of room, which rounds
    // up to a step of 3; a step of 2 would give 40 px and let labels collide.
    const auto long_ = SessionDayTimelineScale{timelineClock(5, 8, 0), timelineClock(5, 18, 0)};
    EXPECT_EQ(sessionTimelineLabelStepHours(long_, 200, 48), 3); // 20 px an hour: labels every 3 hours
}

TEST(SessionDayTimelineRules, PackingPushesOverlapsAndKeepsThirtyBlocksInside)
{
    // An overlap pushes the later block to where the earlier one ends.
    const std::vector<SessionRecordingSummary> pushed{timelineSession("a", timelineClock(5, 10, 0), 20), timelineSession("b", timelineClock(5, 10, 10), 20),
        timelineSession("c", timelineClock(5, 10, 59), 1)};
    // One hour on 600 px makes 10 px a minute. The second session would start at 100 but the first
    // ends at 200, so it moves there and keeps its 200 px. The third starts at 590, clear of the
    // second block's end at 400, and keeps its true place.
    const auto blocks = packSessionTimelineBlocks(pushed, SessionDayTimelineScale::of(pushed), 600);
    EXPECT_EQ(blocks[0], (SessionTimelineBlock{0, 200}));
    EXPECT_EQ(blocks[1], (SessionTimelineBlock{200, 200}));
    EXPECT_EQ(blocks[2], (SessionTimelineBlock{590, 10}));
    // Pushed past the end, it is pulled back and overlaps instead; widths never shrink.
    const std::vector<SessionRecordingSummary> late{timelineSession("a", timelineClock(5, 10, 0), 40), timelineSession("b", timelineClock(5, 10, 30), 30)};
    // The second block belongs at 300 and is 300 px wide. Pushed to the first one's end at 400 it
    // would reach 700, so it returns to 300, where it ends at 600 and covers the first block's
    // last 100 px.
    const auto pulled = packSessionTimelineBlocks(late, SessionDayTimelineScale::of(late), 600);
    EXPECT_EQ(pulled[0], (SessionTimelineBlock{0, 400}));
    EXPECT_EQ(pulled[1], (SessionTimelineBlock{300, 300}));

    // Thirty sessions without length, a minute apart, are the crowded case. Their starts are only
    // 200 / 60, about 3.3 px, apart, while each block is given 200 / 30, about 6.7 px, so each is
    // pushed behind its neighbour and together they fill the strip.
    std::vector<SessionRecordingSummary> thirty;
    for (int i = 0; i < 30; ++i)
        thirty.push_back(timelineSession(QString::number(i), timelineClock(5, 10, i), 0));
    const auto tight = packSessionTimelineBlocks(thirty, SessionDayTimelineScale::of(thirty), 200);
    ASSERT_EQ(tight.size(), 30u);
    for (std::size_t i = 0; i < tight.size(); ++i) {
        EXPECT_DOUBLE_EQ(tight[i].width, 200.0 / 30);
        EXPECT_GE(tight[i].left, 0);
        // The 1e-9 allows for rounding in the summed widths, since the last block ends right at
        // the strip's edge. The neighbour check below needs the same allowance.
        EXPECT_LE(tight[i].left + tight[i].width, 200 + 1e-9);
        if (i > 0) {
            EXPECT_GE(tight[i].left + 1e-9, tight[i - 1].left + tight[i - 1].width);
        }
    }
    // Mirroring keeps the width and measures the left edge from the other side: 200 - 10 - 20 =
    // 170.
    EXPECT_EQ(mirroredTimelineBlock({10, 20}, 200), (SessionTimelineBlock{170, 20}));
}

TEST(SessionDayTimelineView, StepsThroughTheDayByButtonsAndArrowsMirroredRightToLeft)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
    // Given out of order; shown earliest first.
    const std::vector<SessionRecordingSummary> day{timelineSession("late", nine.addSecs(7200), 20),
        timelineSession("early", nine, 20), timelineSession("middle", nine.addSecs(3600), 20)};
    QStringList chosen;
    // The current id is fixed when the timeline is built. A choice is reported through the
    // callback and does not move the timeline on by itself, which is why a click on next and a
    // Right key from "early" both report "middle" below.
    auto build = [&](const QString &current, Qt::LayoutDirection direction) {
        auto timeline = std::make_unique<SessionDayTimeline>(day, current, std::nullopt, localization.l10n(),
            [&](const SessionRecordingSummary &s) { chosen << s.id; });
        timeline->setLayoutDirection(direction);
        // The height of 62 is the sum of the label, block and tick bands at text scale 1.
        timeline->resize(600, 62);
        timeline->show();
        return timeline;
    };
    // The event goes straight to the widget, so the test needs neither keyboard focus nor an
    // active window.
    auto press = [](QWidget &w, Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&w, &event);
    };
    auto first = build("early", Qt::LeftToRight);
    EXPECT_FALSE(first->findChild<QToolButton *>("session-day-timeline-previous")->isEnabled());
    ASSERT_NE(first->findChild<QWidget *>("session-sibling-middle"), nullptr);
    first->findChild<QToolButton *>("session-day-timeline-next")->click();
    press(*first, Qt::Key_Left); // nothing before the first
    press(*first, Qt::Key_Right);
    EXPECT_EQ(chosen, (QStringList{"middle", "middle"}));

    chosen.clear();
    auto mirrored = build("middle", Qt::RightToLeft);
    // Starting from the middle session leaves a neighbour on both sides, so each arrow must report
    // a different id and a swapped direction cannot go unnoticed.
    press(*mirrored, Qt::Key_Left); // right to left, left goes later
    press(*mirrored, Qt::Key_Right);
    EXPECT_EQ(chosen, (QStringList{"late", "early"}));
    // The earliest block lies at the right end.
    EXPECT_GT(mirrored->findChild<QWidget *>("session-sibling-early")->x(), mirrored->findChild<QWidget *>("session-sibling-late")->x());
}

TEST(SessionDayTimelineView, ThePickerListsTheDayAndTheLabelFollowsTheHoveredBlock)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
    // Two different car names among the sessions are what the picker rows are checked against. The
    // id and the name are set to the same text.
    auto withLaps = [](SessionRecordingSummary s, QList<SessionLapSummary> laps, QString car) {
        s.laps = std::move(laps);
        s.carId = car;
        s.carName = car;
        return s;
    };
    const auto timed = [](int number, qint64 ms) {
        return SessionLapSummary{number, 0, ms, ms, SessionLapType::timed, false, std::nullopt};
    };
    // The out lap of "b" takes 30 seconds, faster than any timed lap here. Its row must still read
    // one lap and 1:00.00, so an out lap neither counts as a lap nor competes for the best time.
    const std::vector<SessionRecordingSummary> day{withLaps(timelineSession("a", nine, 20), {timed(1, 61000)}, "Hatch"),
        withLaps(timelineSession("b", nine.addSecs(3600), 20), {SessionLapSummary{0, 0, 30000, 30000, SessionLapType::out, false, std::nullopt}, timed(1, 60000)}, "Kart"),
        withLaps(timelineSession("c", nine.addSecs(7200), 20), {}, "Kart")};
    QStringList chosen;
    SessionDayTimeline timeline(day, "c", 59000, localization.l10n(), [&](const SessionRecordingSummary &s) { chosen << s.id; });
    timeline.resize(600, 62);
    timeline.show();
    auto *picker = timeline.findChild<QToolButton *>("session-day-picker");
    ASSERT_NE(picker, nullptr);
    auto *position = picker->findChild<QLabel *>("session-day-timeline-position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->text(), "3 of 3");
    EXPECT_EQ(picker->accessibleName(), "3 of 3");
    EXPECT_GE(picker->width(), position->sizeHint().width()); // never cut
    // The call returns while the menu is open, so the test can go on to read its rows and trigger
    // an action.
    picker->click();
    QMenu *menu = timeline.pickerMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    // Two cars: each row names its car; "b" holds the day's best (green), "a" another best (yellow).
    auto texts = [&](const QString &id) {
        // Labels are collected in the order they were added to the row, which is the order the
        // expected lists use. Empty ones are skipped, so a blank cell does not show up as an extra
        // entry.
        QStringList shown;
        for (auto *label : menu->findChild<QWidget *>("session-day-picker-" + id)->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                shown << label->text();
        return shown;
    };
    EXPECT_EQ(texts("b"), (QStringList{"10:00", "Kart", "1 lap", "1:00.00"}));
    EXPECT_EQ(texts("c"), (QStringList{"11:00", "Kart", "0 laps", "—"}));
    // This relies on the best time being the last label in a row. A label added behind it would
    // make the colour checks read the wrong cell.
    const auto bestColour = [&](const QString &id) {
        return menu->findChild<QWidget *>("session-day-picker-" + id)->findChildren<QLabel *>().last()->palette().color(QPalette::WindowText).rgba();
    };
    EXPECT_EQ(bestColour("a"), kTimingOtherLap);
    EXPECT_EQ(bestColour("b"), kTimingSessionBest);
    // The actions follow the sessions' start order, so the first one belongs to "a", and
    // triggering it must reach the same callback as the buttons and arrows.
    menu->actions()[0]->trigger();
    EXPECT_EQ(chosen, QStringList{"a"});
    menu->close();

    // With nothing hovered the label belongs to the current session, "c", at index 2. Entering a
    // block moves it to that block, and leaving brings it back.
    EXPECT_EQ(timeline.labelledIndex(), 2);
    auto *label = timeline.findChild<QLabel *>("session-day-timeline-label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "11:00");
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(timeline.findChild<QWidget *>("session-sibling-a"), &enter);
    EXPECT_EQ(timeline.hoveredId(), "a");
    EXPECT_EQ(timeline.labelledIndex(), 0);
    EXPECT_EQ(label->text(), "09:00");
    // The block's tooltip shows as the pointer enters, without the hover delay.
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "09:00 · Hatch · Best lap 1:01.00");
    // Qt keeps one tooltip for the whole application, so it is dismissed here before the test
    // moves on.
    QToolTip::hideText();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(timeline.findChild<QWidget *>("session-sibling-a"), &leave);
    EXPECT_EQ(timeline.labelledIndex(), 2);

    // An id not of the day: no position and no label until a block is hovered.
    SessionDayTimeline stranger(day, "gone", std::nullopt, localization.l10n(), {});
    EXPECT_TRUE(stranger.findChild<QLabel *>("session-day-timeline-position")->text().isEmpty());
    EXPECT_EQ(stranger.labelledIndex(), -1);
    // This timeline is not shown, so a plain isVisible() would be false for any child.
    // isVisibleTo() tells whether the label itself was hidden.
    EXPECT_FALSE(stranger.findChild<QLabel *>("session-day-timeline-label")->isVisibleTo(&stranger));
}

// Two sessions tie for the day's best lap: only the earlier one is marked, on the strip and in the picker.
TEST(SessionDayTimelineView, ATieForTheDaysBestMarksOnlyTheEarlierSession)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
    const auto withBest = [](SessionRecordingSummary s, qint64 ms) {
        s.laps = {SessionLapSummary{1, 0, ms, ms, SessionLapType::timed, false, std::nullopt}};
        return s;
    };
    // Handed over latest first: the strip orders them by start.
    const std::vector<SessionRecordingSummary> day{withBest(timelineSession("late", nine.addSecs(7200), 20), 60000),
        withBest(timelineSession("early", nine.addSecs(3600), 20), 60000),
        withBest(timelineSession("current", nine, 20), 65000), timelineSession("plain", nine.addSecs(10800), 20)};
    SessionDayTimeline timeline(day, "current", std::nullopt, localization.l10n(), {});
    timeline.resize(600, 62);
    timeline.show();
    // The block is rendered to an image and judged by its middle pixel. The compared blocks are
    // all sessions other than the current one, which is drawn at a different size, so a difference
    // comes from the mark.
    const auto centre = [&](const QString &id) {
        QWidget *block = timeline.findChild<QWidget *>("session-sibling-" + id);
        return block->grab().toImage().pixel(block->width() / 2, block->height() / 2);
    };
    EXPECT_NE(centre("early"), centre("late")) << "only one block carries the day's accent";
    EXPECT_EQ(centre("late"), centre("plain")) << "the later one looks like a session without a mark";
    timeline.findChild<QToolButton *>("session-day-picker")->click();
    QMenu *menu = timeline.pickerMenu();
    ASSERT_NE(menu, nullptr);
    const auto bestColour = [&](const QString &id) {
        return menu->findChild<QWidget *>("session-day-picker-" + id)->findChildren<QLabel *>().last()->palette().color(QPalette::WindowText).rgba();
    };
    // In the picker the later of the tied sessions gets the same colour as "current", whose 65
    // second lap is plainly slower.
    EXPECT_EQ(bestColour("early"), kTimingSessionBest);
    EXPECT_EQ(bestColour("late"), kTimingOtherLap);
    EXPECT_EQ(bestColour("current"), kTimingOtherLap);
    menu->close();
}

TEST(SessionDayTimelineRules, EverySizeFollowsTheTextScaleBetweenOneAndThree)
{
    struct Case {
        double textScale;
        double factor;
    };
    // Factors below 1 and above 3 are held at those limits, so 0.5 behaves as 1 and 4 as 3. At 1.5
    // the three block heights become 36, 27 and 18. These factors are exact in binary, which lets
    // the sizes be compared without a tolerance.
    for (const Case &c : {Case{0.5, 1}, Case{1, 1}, Case{1.5, 1.5}, Case{3, 3}, Case{4, 3}}) {
        const SessionDayTimelineMetrics m = SessionDayTimelineMetrics::of(c.textScale);
        EXPECT_EQ(m.factor, c.factor) << c.textScale;
        EXPECT_EQ(m.labelBand, 15 * c.factor);
        EXPECT_EQ(m.blockBand + m.tickBand, 47 * c.factor);
        EXPECT_EQ(m.labelWidth, 48 * c.factor);
        EXPECT_EQ(m.stepButton, 28 * c.factor);
        EXPECT_EQ((std::vector<double>{m.currentBlock, m.hoveredBlock, m.otherBlock}),
            (std::vector<double>{24 * c.factor, 18 * c.factor, 12 * c.factor}));
        EXPECT_EQ(m.textSize, 11 * c.factor);
    }
}

TEST(SessionDayTimelineView, AHoveredBlockGrowsOverAnEasedMotionAndLargerTextGrowsTheStrip)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
    const std::vector<SessionRecordingSummary> day{timelineSession("a", nine, 20), timelineSession("b", nine.addSecs(3600), 20)};
    SessionDayTimeline timeline(day, "b", std::nullopt, localization.l10n(), {});
    timeline.setTextScale(1.0);
    timeline.resize(600, 62);
    timeline.show();
    QWidget *other = timeline.findChild<QWidget *>("session-sibling-a");
    QWidget *current = timeline.findChild<QWidget *>("session-sibling-b");
    ASSERT_TRUE(other && current);
    // The drawn height is published as a Qt property and looked up by name. A wrong name does not
    // fail to compile; it reads as 0.
    const auto height = [](QWidget *block) { return block->property("blockHeight").toDouble(); };
    EXPECT_EQ(height(other), 12);
    EXPECT_EQ(height(current), 24);

    auto *motion = other->findChild<QVariantAnimation *>("session-day-timeline-motion");
    ASSERT_NE(motion, nullptr);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(other, &enter);
    EXPECT_EQ(motion->state(), QAbstractAnimation::Running);
    EXPECT_EQ(motion->duration(), 140);
    EXPECT_EQ(motion->easingCurve().type(), QEasingCurve::OutCubic);
    // Driven by hand: halfway through, an ease-out cubic has covered seven eighths.
    motion->setCurrentTime(70);
    // An ease-out cubic at half time gives 1 - 0.5³ = 0.875, so of the 6 px between 12 and 18 the
    // block has grown 5.25 and stands at 17.25.
    EXPECT_NEAR(height(other), 12 + 6 * 0.875, 0.01);
    motion->setCurrentTime(140);
    EXPECT_EQ(height(other), 18);
    // Leaving halfway back turns round from where the block stands.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(other, &leave);
    motion->setCurrentTime(70);
    const double turning = height(other);
    EXPECT_GT(turning, 12);
    EXPECT_LT(turning, 18);
    QApplication::sendEvent(other, &enter);
    // At time 0 the animation shows its start value. It must equal the height reached while
    // shrinking; starting again from 12 would make the block jump.
    motion->setCurrentTime(0);
    EXPECT_NEAR(height(other), turning, 0.01);
    motion->setCurrentTime(140);
    EXPECT_EQ(height(other), 18);

    // Twice the text: the bands, buttons and blocks double at once, without motion.
    QApplication::sendEvent(other, &leave);
    // The shrinking motion is run to its end first, so the block is at rest when the scale changes
    // and its new height is simply 12 doubled.
    motion->setCurrentTime(140);
    timeline.setTextScale(2.0);
    EXPECT_EQ(height(other), 24);
    EXPECT_EQ(height(current), 48);
    EXPECT_NE(motion->state(), QAbstractAnimation::Running);
    EXPECT_EQ(timeline.findChild<QToolButton *>("session-day-timeline-next")->size(), QSize(56, 56));
    EXPECT_EQ(timeline.findChild<QWidget *>("session-day-timeline")->minimumHeight(), 2 * (15 + 28 + 19));
    // The block's widget fills the whole block band, 28 doubled, while the current block is drawn
    // 48 high inside it. The area that takes the pointer is therefore taller than what is drawn.
    EXPECT_EQ(current->height(), 56);
}

// Where the desktop asks for less motion, a block takes its hovered look and its resting look
// again at once, with no motion running.
TEST(SessionDayTimelineView, UnderReducedMotionABlockChangesAtOnce)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
    const std::vector<SessionRecordingSummary> day{timelineSession("a", nine, 20), timelineSession("b", nine.addSecs(3600), 20)};
    // The timeline receives a pointer to this object, so it is declared first and outlives the
    // timeline.
    const DesktopReducedMotion reduced(DesktopReducedMotion::Sources{QStringLiteral("1"), std::nullopt, {}});
    SessionDayTimeline timeline(day, "b", std::nullopt, localization.l10n(), {});
    timeline.setReducedMotion(&reduced);
    timeline.setTextScale(1.0);
    timeline.resize(600, 62);
    timeline.show();
    QWidget *other = timeline.findChild<QWidget *>("session-sibling-a");
    ASSERT_NE(other, nullptr);
    auto *motion = other->findChild<QVariantAnimation *>("session-day-timeline-motion");
    ASSERT_NE(motion, nullptr);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(other, &enter);
    EXPECT_NE(motion->state(), QAbstractAnimation::Running);
    EXPECT_EQ(other->property("blockHeight").toDouble(), 18);
    QToolTip::hideText();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(other, &leave);
    EXPECT_NE(motion->state(), QAbstractAnimation::Running);
    EXPECT_EQ(other->property("blockHeight").toDouble(), 12);
}

// A press on the picker's button while its menu is open closes the menu and is not handed on
// to the button (which would open it again); a press anywhere else is.
TEST(SessionDayTimelineView, APressOnThePickerClosesItsOpenMenuWithoutOpeningItAgain)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
    const std::vector<SessionRecordingSummary> day{timelineSession("a", nine, 20), timelineSession("b", nine.addSecs(3600), 20)};
    SessionDayTimeline timeline(day, "b", std::nullopt, localization.l10n(), {});
    timeline.resize(600, 62);
    timeline.show();
    auto *picker = timeline.findChild<QToolButton *>("session-day-picker");
    ASSERT_NE(picker, nullptr);
    // The first press lands on the picker's button and must not be replayed; the second lands in
    // the strip's top left corner and must be.
    const struct {
        QPoint global;
        bool replayed;
    } presses[] = {{picker->mapToGlobal(picker->rect().center()), false}, {timeline.mapToGlobal(QPoint(2, 2)), true}};
    for (const auto &press : presses) {
        picker->click();
        QMenu *menu = timeline.pickerMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->isVisible());
        // An open popup receives presses outside itself, so the event goes to the menu with the
        // position converted to the menu's own coordinates.
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(menu->mapFromGlobal(press.global)), QPointF(press.global), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &event);
        EXPECT_FALSE(menu->isVisible());
        // Qt hands the closing press on to the widget beneath unless this attribute is set on the
        // popup. It is read after the menu has closed, so the menu must not be destroyed in
        // closing.
        EXPECT_EQ(menu->testAttribute(Qt::WA_NoMouseReplay), !press.replayed);
    }
}

// Under the program's theme the picker's position reads in the secondary colour: a label inside
// a button draws in the button's colour unless it names its own.
TEST(SessionDayTimelineView, ThePickersPositionReadsInTheSecondaryColourUnderTheTheme)
{
    // The theme is declared outside the inner block, so the timeline and its labels are destroyed
    // while it is still in place.
    const quintrel::testing::AppThemeScope theme;
    {
        LocalizationService localization;
        localization.setLocale(AppLocale::fromString(u"en"));
        const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0), QTimeZone::utc());
        const std::vector<SessionRecordingSummary> day{timelineSession("a", nine, 20), timelineSession("b", nine.addSecs(3600), 20)};
        SessionDayTimeline timeline(day, "b", std::nullopt, localization.l10n(), {});
        timeline.resize(600, 62);
        timeline.show();
        auto *position = timeline.findChild<QLabel *>("session-day-timeline-position");
        ASSERT_NE(position, nullptr);
        const QColor ink = quintrel::testing::drawnInk(*position);
        EXPECT_TRUE(quintrel::testing::inkIs(ink, DesktopColors::onSurfaceVariant)) << ink.name().toStdString();
    }
}
} // namespace
} // namespace quintrel
