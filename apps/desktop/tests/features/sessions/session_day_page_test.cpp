/*
 * Checks the page for one day at a track: which sessions earn a best mark, what rows and figures
 * the page shows, how it takes changed data in place, its Tab order and its two layouts. A shared
 * fixture holds a day of three sessions and makes the page's inputs from it, so a test changes the
 * day, asks for new inputs and hands them to the page. Widgets are found by object names that end
 * in the session id. Positions are read only after the window is shown and pending events are
 * handled, as the layout has not settled before that.
 */
#include "apps/desktop/features/sessions/presentation/session_day_page.h"
#include "apps/desktop/tests/support/dense_region.h"

#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtCore/QScopeGuard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// The sessions share one date, track and layout, so they differ only by id, laps and the minutes
// value; a larger value stands for a later session in these tests.
SessionRecordingSummary dayPageSession(const QString &id, int minutes, QList<SessionLapSummary> laps)
{
    return historySession(id, "T", "gp", {2025, 3, 5}, std::move(laps), minutes);
}

// The sessions are kept in the order given, and the callers list them newest first.
SessionDayVenueGroup dayPageGroup(std::vector<SessionRecordingSummary> sessions)
{
    SessionDayVenueGroup day;
    day.date = QDate(2025, 3, 5);
    day.trackId = "T";
    day.trackName = "Ring";
    day.layoutId = QStringLiteral("gp");
    day.sessions = std::move(sessions);
    return day;
}

TEST(SessionDayBestMarks, PurpleForTheLayoutsBestGreenForTheFirstHolderOfTheDaysBest)
{
    RuntimeTrackCatalog catalog;
    // At 58000 this lap beats each timed lap in the first case. It is on the same track and layout
    // but on another date, so it can take the layout's best away from the day without having a
    // mark of its own.
    const SessionRecordingSummary earlier = historySession("earlier", "T", "gp", {2025, 2, 1}, {lap(1, 58000)});
    struct Case {
        const char *name;
        std::vector<SessionRecordingSummary> day;
        bool withEarlierDay;
        std::vector<SessionDayBestMark> expected;
    };
    using M = SessionDayBestMark;
    // In the first case sessions b and c both have 60000 and b comes first, so b alone is marked.
    // Session d is quicker at 50000, but an out lap does not count. In the second case 59000 has
    // no earlier rival, so it is the layout's best as well as the day's.
    const std::vector<Case> cases{
        {"a tie for the day's best: the first in the day's order holds it",
            {dayPageSession("a", 90, {lap(1, 61000)}), dayPageSession("b", 60, {lap(1, 60000)}), dayPageSession("c", 30, {lap(1, 60000)}),
                dayPageSession("d", 0, {lap(1, 50000, SessionLapType::out)})},
            true, {M::none, M::dayBest, M::none, M::none}},
        {"the day's best is the layout's best: purple, not green",
            {dayPageSession("a", 60, {lap(1, 61000)}), dayPageSession("b", 0, {lap(1, 59000)})}, false, {M::none, M::allTimeBest}},
        {"no timed laps: no marks", {dayPageSession("a", 0, {lap(1, 60000, SessionLapType::out)})}, false, {M::none}},
    };
    for (const Case &c : cases) {
        std::vector<SessionRecordingSummary> all = c.day;
        if (c.withEarlierDay)
            all.push_back(earlier);
        // The layout's bests are worked out from the day plus the earlier session, while the marks
        // are asked for the day alone. The expected list therefore has one mark for each session
        // of the day.
        const TrackLayoutBestLaps bests(all, catalog);
        EXPECT_EQ(sessionDayBestMarks(dayPageGroup(c.day), bests), c.expected) << c.name;
    }
    EXPECT_EQ(sessionDayBestColour(M::allTimeBest), kTimingAllTimeBest);
    EXPECT_EQ(sessionDayBestColour(M::dayBest), kTimingSessionBest);
    EXPECT_EQ(sessionDayBestColour(M::none), DesktopColors::onSurface);
}

// Inputs made here point at this fixture's localization and their open callback captures the
// fixture itself, so it must outlive the page. The tests declare it before the page or the window
// that owns the page.
struct DayPageFixture {
    DayPageFixture()
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        SessionRecordingSummary newest = dayPageSession("new", 60, {lap(1, 60000), lap(2, 62000)});
        newest.notes = QStringLiteral("Soft tyres");
        // The markup in the name shows whether the page treats it as rich text; the row's label
        // must show the tags as typed.
        newest.carName = QStringLiteral("<b>Kart</b>");
        newest.weatherCondition = QStringLiteral("dry");
        day = dayPageGroup({newest, dayPageSession("mid", 30, {lap(1, 90000, SessionLapType::out)}), dayPageSession("old", 0, {lap(1, 61000)})});
    }

    // Each call makes a new card without a parent. A test that wants the page to keep its present
    // card must delete this one and pass null. The marks are fixed for three sessions in the order
    // new, mid, old, so a test that adds a session has to supply a matching list.
    SessionDayPage::Inputs inputs(bool ownsAllTimeBest = false)
    {
        SessionDayPage::Inputs in;
        in.day = day;
        in.l10n = &localization.l10n();
        in.trackCard = new QWidget;
        in.dayOwnsAllTimeBest = ownsAllTimeBest;
        in.marks = {SessionDayBestMark::dayBest, SessionDayBestMark::none, SessionDayBestMark::none};
        // The answer has three values: unknown for mid, yes for new and no for old. Unknown must
        // look the same as no on the page, with no video mark.
        in.hasLocalVideo = [](const SessionRecordingSummary &s) -> std::optional<bool> {
            if (s.id == "mid")
                return std::nullopt; // still being looked for
            return s.id == "new";
        };
        in.onOpenSession = [this](const SessionRecordingSummary &s) { opened << s.id; };
        return in;
    }

    LocalizationService localization;
    SessionDayVenueGroup day;
    QStringList opened;
};

// The colour comes from the label's palette as a plain value, which can be compared directly with
// the timing colours.
QRgb colourOf(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText).rgba();
}

TEST(SessionDayPageView, ListsTheSessionsNewestFirstWithTheirMarksAndOpensThemByRowOrButton)
{
    DayPageFixture f;
    SessionDayPage page(f.inputs());
    page.setTextScale(1.0);
    page.resize(600, 900);
    page.show();
    QApplication::processEvents();

    const auto row = [&](const QString &id) { return page.findChild<QWidget *>("session-day-list-row-" + id); };
    ASSERT_TRUE(row("new") && row("mid") && row("old"));
    EXPECT_TRUE(quintrel::testing::underDenseRegion(row("new"))); // the day is drawn at the compact density
    EXPECT_LT(row("new")->y(), row("mid")->y());
    EXPECT_LT(row("mid")->y(), row("old")->y());

    // The video mark only once footage is known to be here; the notes mark with notes.
    auto *video = page.findChild<QLabel *>("session-video-indicator-new");
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->pixmap().isNull());
    EXPECT_EQ(video->toolTip(), f.localization.l10n().videoLabel());
    EXPECT_EQ(page.findChild<QLabel *>("session-video-indicator-mid"), nullptr);
    EXPECT_EQ(page.findChild<QLabel *>("session-video-indicator-old"), nullptr);
    EXPECT_NE(page.findChild<QLabel *>("session-notes-indicator-new"), nullptr);
    EXPECT_EQ(page.findChild<QLabel *>("session-notes-indicator-old"), nullptr);

    // Best laps in their colours; none without a timed lap; the car as typed.
    auto *newBest = page.findChild<QLabel *>("session-day-list-best-new");
    auto *oldBest = page.findChild<QLabel *>("session-day-list-best-old");
    ASSERT_TRUE(newBest && oldBest);
    EXPECT_EQ(newBest->text(), "1:00.00");
    EXPECT_EQ(colourOf(newBest), kTimingSessionBest);
    EXPECT_EQ(colourOf(oldBest), DesktopColors::onSurface);
    EXPECT_EQ(page.findChild<QLabel *>("session-day-list-best-mid"), nullptr);
    auto *car = page.findChild<QLabel *>("session-day-list-car-new");
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->textFormat(), Qt::PlainText);

    // The day's figures: timed laps, time on track of every lap, the best lap and the cars.
    const auto figure = [&](const char *key) { return page.findChild<QLabel *>(key); };
    // The two figures count differently. Laps are the timed ones only: two in new and one in old.
    // Time on track also takes in the out lap of mid: 60 + 62 + 90 + 61 = 273 seconds, shown as
    // 04:33.
    EXPECT_EQ(figure("session-day-total-laps")->text(), "3");
    EXPECT_EQ(figure("session-day-time-on-track")->text(), "04:33");
    EXPECT_EQ(figure("session-day-best-lap")->text(), "1:00.00");
    EXPECT_EQ(colourOf(figure("session-day-best-lap")), kTimingSessionBest);
    EXPECT_EQ(figure("session-day-cars")->text(), "1 car");

    // A release alone, with no press before it, is enough to open the row. It is sent straight to
    // the row widget, so the point (5, 5) lies inside that row.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row("mid"), &release);
    auto *disclosure = page.findChild<QPushButton *>("session-day-list-disclosure-old");
    ASSERT_NE(disclosure, nullptr);
    EXPECT_GE(disclosure->minimumWidth(), 104);
    disclosure->click();
    // The exact list also shows that a click on the button opens its session once, and not a
    // second time through the row around it.
    EXPECT_EQ(f.opened, (QStringList{"mid", "old"}));

    // Only the flag differs from the first page; the marks still say day's best. The figure's
    // colour therefore follows the flag and not the rows' marks.
    SessionDayPage owning(f.inputs(true));
    EXPECT_EQ(colourOf(owning.findChild<QLabel *>("session-day-best-lap")), kTimingAllTimeBest);
}

TEST(SessionDayPageView, TakesAChangedDayInPlaceMakingOnlyTheRowsAndFiguresThatChanged)
{
    DayPageFixture f;
    SessionDayPage page(f.inputs());
    page.setTextScale(1.0);
    page.resize(600, 900);
    page.show();
    QApplication::processEvents();
    const auto row = [&](const QString &id) { return page.findChild<QWidget *>("session-day-list-row-" + id); };
    // A QPointer turns null when its widget is destroyed. That tells a kept row from one made anew
    // under the same object name, which a lookup by name alone could not.
    QPointer<QWidget> newRow = row("new"), midRow = row("mid"), oldRow = row("old");
    QPointer<QWidget> summary = page.findChild<QWidget *>("session-day-summary");
    QPointer<QWidget> card = page.findChild<QWidget *>("session-day-track-card");
    ASSERT_TRUE(newRow && midRow && oldRow && summary && card);

    // The same day again: nothing is made anew.
    SessionDayPage::Inputs same = f.inputs();
    // The spare card has no parent to delete it, so it is freed here. A null card tells the page
    // to keep the one it has.
    delete same.trackCard;
    same.trackCard = nullptr;
    page.update(std::move(same));
    EXPECT_EQ(row("new"), newRow.data());
    EXPECT_EQ(page.findChild<QWidget *>("session-day-summary"), summary.data());
    EXPECT_EQ(page.findChild<QWidget *>("session-day-track-card"), card.data());

    // A later session in front and a faster lap for the oldest, which takes the day's best from
    // the newest: those three rows and the figures are made anew, the untouched row and the
    // kept card stay, and the rows read newest first.
    f.day.sessions.insert(f.day.sessions.begin(), dayPageSession("newer", 90, {lap(1, 63000)}));
    // The last session is old, whose best drops from 61000 to 58000 and so beats the 60000 of new.
    f.day.sessions.back().laps.push_back(lap(2, 58000));
    SessionDayPage::Inputs changed = f.inputs();
    delete changed.trackCard;
    changed.trackCard = nullptr;
    // There are now four marks, in the order newer, new, mid, old. The session new has not changed
    // itself, but its mark went from day's best to none, and that alone is reason to make its row
    // again.
    changed.marks = {SessionDayBestMark::none, SessionDayBestMark::none, SessionDayBestMark::none, SessionDayBestMark::dayBest};
    page.update(std::move(changed));
    QApplication::processEvents();
    EXPECT_EQ(row("mid"), midRow.data());
    EXPECT_TRUE(newRow.isNull());
    EXPECT_TRUE(oldRow.isNull());
    ASSERT_TRUE(row("newer") && row("new") && row("old"));
    EXPECT_LT(row("newer")->y(), row("new")->y());
    EXPECT_LT(row("mid")->y(), row("old")->y());
    EXPECT_TRUE(summary.isNull());
    EXPECT_EQ(page.findChild<QLabel *>("session-day-best-lap")->text(), "0:58.00");
    EXPECT_EQ(page.findChild<QWidget *>("session-day-track-card"), card.data());
    EXPECT_EQ(colourOf(page.findChild<QLabel *>("session-day-list-best-old")), kTimingSessionBest);
    EXPECT_EQ(colourOf(page.findChild<QLabel *>("session-day-list-best-new")), DesktopColors::onSurface);
    EXPECT_EQ(page.findChildren<DesktopInspectorRule *>().size(), 3); // one between two rows
}

// Tab from the control before the page to the one after it, as the window's order goes.
QStringList dayPageTabWalk(QWidget *from, QWidget *to)
{
    // The focus chain is a ring, so the walk also ends when it comes back to its start, in case
    // the end stop is not met. Neither end is listed. Widgets that are hidden, disabled, not
    // reachable by Tab or that pass focus to another are skipped, as Tab would skip them.
    QStringList names;
    for (QWidget *w = from->nextInFocusChain(); w && w != to && w != from; w = w->nextInFocusChain()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            names << w->objectName();
    }
    return names;
}

// A Tab stop of the window before or after the page (the sidebar, the toolbar).
QPushButton *addWindowStop(QWidget &window, QVBoxLayout *column, const QString &name)
{
    // Qt appends a new widget to its window's focus chain, so the moment a stop is made decides
    // its first place in the Tab order.
    auto *stop = new QPushButton(name, &window);
    stop->setObjectName(name);
    column->addWidget(stop);
    return stop;
}

// The outline card's names toggle, a Tab stop of the card.
void addCardToggle(QWidget *card)
{
    // The toggle becomes a child of the card, so it moves with the card into the page and is
    // deleted with it. Strong focus includes Tab focus, without which the walks would pass it by.
    auto *toggle = new QToolButton(card);
    toggle->setObjectName(QStringLiteral("card-toggle"));
    toggle->setFocusPolicy(Qt::StrongFocus);
}

TEST(SessionDayPageView, AnOutlineCardAndRowsMadeAnewTakeTheirPlacesInTheWindowsTabOrder)
{
    DayPageFixture f;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    QPushButton *before = addWindowStop(window, column, QStringLiteral("before"));
    auto *page = new SessionDayPage(f.inputs(), &window);
    page->setTextScale(1.0);
    column->addWidget(page);
    // Made after the page, as the window's toolbar is once a day opens.
    QPushButton *beyond = addWindowStop(window, column, QStringLiteral("beyond"));
    window.resize(600, 900);
    window.show();
    QApplication::processEvents();

    // The outline loads: a card with its toggle, and a later session with its row.
    f.day.sessions.insert(f.day.sessions.begin(), dayPageSession("newer", 90, {lap(1, 63000)}));
    SessionDayPage::Inputs changed = f.inputs();
    // The new session went in at the front, so its mark does too. Without it the day's best would
    // shift from new to newer.
    changed.marks.insert(changed.marks.begin(), SessionDayBestMark::none);
    // The card and its toggle are made after the window's last stop. Unless the page moves them in
    // the chain, Tab would reach them only after "beyond".
    addCardToggle(changed.trackCard);
    page->update(std::move(changed));
    QApplication::processEvents();

    // The walk stops at "beyond", so a page stop left behind it would be missing from this list
    // and the comparison below would fail.
    const QStringList walked = dayPageTabWalk(before, beyond);
    QStringList onPage;
    for (QWidget *stop : desktopTabStops(page))
        onPage << stop->objectName();
    // Without this check the two lists could agree by both lacking the toggle.
    EXPECT_TRUE(onPage.contains(QStringLiteral("card-toggle")));
    EXPECT_EQ(walked.join(QStringLiteral(", ")).toStdString(), onPage.join(QStringLiteral(", ")).toStdString());
}

// Built with its outline card already loaded, the page is walked by Tab as it reads: the card's
// names toggle above the rows comes before their "Open" buttons, in either reading direction.
TEST(SessionDayPageView, TabReachesTheOutlineCardBeforeTheRowsBelowIt)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        QApplication::setLayoutDirection(direction);
        // The layout direction belongs to the whole application. The guard puts it back at the end
        // of each round, and also when a failed assertion leaves the test early.
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        DayPageFixture f;
        SessionDayPage::Inputs inputs = f.inputs();
        // The card is made before the page, as the workspace makes it.
        addCardToggle(inputs.trackCard);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // Both window stops exist and are shown before the page is made, so the page has to join a
        // chain that is already in place, between the two.
        addWindowStop(window, column, QStringLiteral("before"));
        addWindowStop(window, column, QStringLiteral("beyond"));
        window.resize(600, 900);
        window.show();
        QApplication::processEvents();
        // Made on its own and placed in the shown window, as the workspace places it.
        auto *page = new SessionDayPage(std::move(inputs));
        page->setTextScale(1.0);
        column->insertWidget(1, page);
        QApplication::processEvents();

        // The page's stops in the order the window's Tab goes through them.
        QStringList walked;
        // This walk goes once round the window's whole chain and keeps only the stops inside the
        // page, so it checks their order among themselves and not their place between the two
        // window stops.
        for (QWidget *w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
            if (page->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
                walked << w->objectName();
        }
        // Both names must be present before their places are compared: indexOf gives -1 for a
        // missing name, and a lost toggle would then pass as coming first.
        ASSERT_TRUE(walked.contains(QStringLiteral("card-toggle")));
        ASSERT_TRUE(walked.contains(QStringLiteral("session-day-list-disclosure-new")));
        EXPECT_LT(walked.indexOf(QStringLiteral("card-toggle")), walked.indexOf(QStringLiteral("session-day-list-disclosure-new")));
        QStringList onPage;
        for (QWidget *stop : desktopTabStops(page))
            onPage << stop->objectName();
        EXPECT_EQ(walked.join(QStringLiteral(", ")).toStdString(), onPage.join(QStringLiteral(", ")).toStdString());
    }
}

TEST(SessionDayPageView, TheFiguresStandBesideTheOutlineFromSevenHundredSixtyScaledPixels)
{
    // The limit is 760 px times the text scale, measured on the panel. A page of 808 leaves 808 -
    // 48 = 760 and is wide, while 807 leaves 759 and is not. At scale 2 the limit is 1520: 1200
    // leaves 1152 and stays narrow, and 1568 leaves exactly 1520.
    struct Case {
        int width;
        double textScale;
        bool wide;
    };
    // The panel is the page less 24 px on either side.
    for (const Case &c : {Case{808, 1.0, true}, Case{807, 1.0, false}, Case{1200, 2.0, false}, Case{1568, 2.0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.width << " at " << c.textScale);
        DayPageFixture f;
        SessionDayPage page(f.inputs());
        page.setTextScale(c.textScale);
        page.resize(c.width, 900);
        page.show();
        QApplication::processEvents();
        EXPECT_EQ(page.summaryIsWide(), c.wide);
        QWidget *card = page.findChild<QWidget *>("session-day-track-card");
        QWidget *overview = page.findChild<QWidget *>("session-day-overview-card");
        ASSERT_TRUE(card && overview);
        const QLabel *laps = page.findChild<QLabel *>("session-day-total-laps");
        const QLabel *time = page.findChild<QLabel *>("session-day-time-on-track");
        const QLabel *best = page.findChild<QLabel *>("session-day-best-lap");
        // A label's own y counts from its direct parent, so the tops are mapped to the overview
        // card to make figures in different containers comparable.
        const auto topOf = [&](const QWidget *w) { return w->mapTo(overview, QPoint(0, 0)).y(); };
        if (c.wide) {
            // The same size is expected at both text scales, so a larger scale moves the switching
            // point but does not enlarge the outline card.
            EXPECT_EQ(card->size(), QSize(224, 84));
            EXPECT_EQ(overview->height(), 84);
            EXPECT_EQ(card->y(), overview->y()); // side by side
            EXPECT_EQ(topOf(laps), topOf(best)); // four on one line
        } else {
            EXPECT_EQ(card->height(), 96);
            EXPECT_GT(card->y(), overview->y()); // the outline under the figures
            EXPECT_EQ(topOf(laps), topOf(time)); // two to a line
            // The best lap is the third figure, so with two to a line it starts the second one.
            EXPECT_GT(topOf(best), topOf(laps));
        }
    }
}

} // namespace
} // namespace quintrel
