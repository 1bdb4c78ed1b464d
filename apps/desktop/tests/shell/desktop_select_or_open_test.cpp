/*
 * Drives a row with hand-made mouse events and a clock the test advances, and counts what it
 * selects, opens and offers.
 */
#include "apps/desktop/widgets/desktop_select_or_open.h"

#include "quintrel_core/platform/fake_time.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Qt reports the second press of a double click as MouseButtonDblClick instead of a press;
// `second` picks that type.
void rowPress(QWidget &w, Qt::MouseButton button, bool second = false)
{
    const QPoint at = w.rect().center();
    QMouseEvent press(second ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, w.mapToGlobal(at), button,
        button, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w.mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

// Members are initialised in this order, so the clock and the row exist before `behaviour` takes
// their addresses.
struct RowFixture {
    FakeTime time;
    QWidget row;
    int selects = 0;
    int opens = 0;
    int menus = 0;
    DesktopSelectOrOpen *behaviour = new DesktopSelectOrOpen(&row,
        {[this] { ++selects; }, [this] { ++opens; }, [this](QPoint) { ++menus; }}, &time);
};

TEST(DesktopSelectOrOpen, TwoPressesWithin300MsOpenOnTheSecondRelease)
{
    RowFixture f;
    rowPress(f.row, Qt::LeftButton);
    f.time.advance(299);
    rowPress(f.row, Qt::LeftButton, true);
    EXPECT_EQ(f.selects, 2);
    EXPECT_EQ(f.opens, 1);

    // Two clicks further apart select twice and never open.
    f.time.advance(1000);
    rowPress(f.row, Qt::LeftButton);
    // A gap of exactly 300 ms must not open, where the pair 299 ms apart did.
    f.time.advance(300);
    rowPress(f.row, Qt::LeftButton);
    EXPECT_EQ(f.selects, 4);
    EXPECT_EQ(f.opens, 1);
}

TEST(DesktopSelectOrOpen, ASecondaryPressSelectsOffersTheMenuAndCancelsAPendingDoubleClick)
{
    RowFixture f;
    rowPress(f.row, Qt::LeftButton);
    rowPress(f.row, Qt::RightButton);
    EXPECT_EQ(f.menus, 1);
    EXPECT_FALSE(f.behaviour->isArmed());
    rowPress(f.row, Qt::LeftButton);
    // Left, right and left each select. No time passes between them, so only the right press keeps
    // the last one from opening.
    EXPECT_EQ(f.selects, 3);
    EXPECT_EQ(f.opens, 0);
}

TEST(DesktopSelectOrOpen, DisabledNeitherSelectsNorOpens)
{
    RowFixture f;
    f.behaviour->setEnabled(false);
    rowPress(f.row, Qt::LeftButton);
    rowPress(f.row, Qt::LeftButton, true);
    EXPECT_EQ(f.selects + f.opens, 0);
}

} // namespace
} // namespace quintrel
