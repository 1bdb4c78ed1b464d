#include "apps/desktop/widgets/desktop_focus_ring.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The ring's box in the window, and whether all of it is inside the widget it is drawn in.
struct RingPlace {
    QRect inWindow;
    bool whole = false;
};

RingPlace ringPlaceOf(QWidget &window)
{
    RingPlace place;
    auto *shown = window.findChild<DesktopFocusRing *>();
    if (!shown || !shown->isVisible() || !shown->parentWidget())
        return place;
    place.inWindow = QRect(shown->mapTo(&window, QPoint()), shown->size());
    place.whole = shown->parentWidget()->rect().contains(shown->geometry());
    return place;
}

// A control that fills its container edge to edge (a toolbar's button) shows its whole ring round
// it; in a scrolled area the ring follows the control as the area scrolls.
TEST(DesktopFocusRing, StandsWholeRoundAControlThatFillsItsContainerAndFollowsAScroll)
{
    QWidget owner;
    new DesktopFocusRing(&owner);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *strip = new QWidget(&window);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto *edge = new QPushButton(QStringLiteral("Menu"), strip);
    row->addWidget(edge);
    column->addWidget(strip);
    auto *scroll = new QScrollArea(&window);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    std::vector<QPushButton *> rows;
    for (int i = 0; i < 20; ++i) {
        rows.push_back(new QPushButton(QStringLiteral("Row %1").arg(i), content));
        list->addWidget(rows.back());
    }
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll);
    window.resize(300, 240);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);

    // The window gave the first control its focus as it opened: Tab comes to it from the last.
    rows.back()->setFocus(Qt::OtherFocusReason);
    edge->setFocus(Qt::TabFocusReason);
    const QRect button(edge->mapTo(&window, QPoint()), edge->size());
    RingPlace ring = ringPlaceOf(window);
    EXPECT_TRUE(ring.whole);
    EXPECT_TRUE(ring.inWindow.contains(button.adjusted(-DesktopFocusRing::kWidth, -DesktopFocusRing::kWidth,
        DesktopFocusRing::kWidth, DesktopFocusRing::kWidth)));

    rows[2]->setFocus(Qt::TabFocusReason);
    const QPoint before = rows[2]->mapTo(&window, QPoint());
    ring = ringPlaceOf(window);
    EXPECT_EQ(ring.inWindow.center(), QRect(before, rows[2]->size()).center());
    scroll->verticalScrollBar()->setValue(20);
    QApplication::processEvents();
    const QPoint after = rows[2]->mapTo(&window, QPoint());
    ASSERT_NE(after, before);
    EXPECT_EQ(ringPlaceOf(window).inWindow.center(), QRect(after, rows[2]->size()).center());

    // A control the keyboard reaches while its area has scrolled it away comes into view.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    edge->setFocus(Qt::TabFocusReason);
    rows[0]->setFocus(Qt::TabFocusReason);
    const QRect shown(rows[0]->mapTo(scroll->viewport(), QPoint()), rows[0]->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
}

// Rows that fill a scrolled list edge to edge: the ring stands inside the list on the sides where
// the list leaves it no room, and is cut only where the list cuts the row itself.
TEST(DesktopFocusRing, StandsInsideAScrolledListRoundARowThatFillsItsWidth)
{
    QWidget owner;
    new DesktopFocusRing(&owner);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *scroll = new QScrollArea(&window);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    std::vector<QPushButton *> rows;
    for (int i = 0; i < 20; ++i) {
        rows.push_back(new QPushButton(QStringLiteral("Row %1").arg(i), content));
        rows.back()->setMinimumHeight(30);
        list->addWidget(rows.back());
    }
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll);
    window.resize(300, 240);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    const QRect viewport(scroll->viewport()->mapTo(&window, QPoint()), scroll->viewport()->size());
    const auto rowIn = [&](QPushButton *row) { return QRect(row->mapTo(&window, QPoint()), row->size()); };

    const struct {
        const char *name;
        int row;
        int scrolledBy;
        bool whole;
    } cases[] = {
        {"a row in the middle", 2, 0, true},
        {"the first row, at the list's top", 0, 0, true},
        {"a row scrolled half away at the top", 1, 38 + 15, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rows.back()->setFocus(Qt::TabFocusReason);
        scroll->verticalScrollBar()->setValue(c.scrolledBy);
        QApplication::processEvents();
        rows[c.row]->setFocus(Qt::TabFocusReason);
        scroll->verticalScrollBar()->setValue(c.scrolledBy);
        QApplication::processEvents();
        const RingPlace ring = ringPlaceOf(window);
        const QRect row = rowIn(rows[c.row]);
        ASSERT_FALSE(ring.inWindow.isEmpty());
        // Its sides stand inside the list, at the row's edges.
        EXPECT_EQ(ring.inWindow.left(), viewport.left());
        EXPECT_EQ(ring.inWindow.right(), viewport.right());
        EXPECT_EQ(ring.whole, c.whole);
        if (c.whole) {
            EXPECT_LE(ring.inWindow.top(), std::max(row.top(), viewport.top()));
            EXPECT_GE(ring.inWindow.bottom(), row.bottom() + DesktopFocusRing::kWidth);
        } else {
            EXPECT_LT(ring.inWindow.top(), viewport.top()) << "cut where the list cuts the row";
        }
    }
}

// A slider the pointer focused shows no ring until a key moves it: then the keyboard is on it and
// the ring stands round it, as it does when Tab reaches it.
TEST(DesktopFocusRing, ShowsRoundASliderOnceAKeyMovesIt)
{
    QWidget owner;
    new DesktopFocusRing(&owner);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("Before"), &window);
    column->addWidget(before);
    auto *scroll = new QScrollArea(&window);
    auto *content = new QWidget;
    auto *inside = new QVBoxLayout(content);
    inside->setContentsMargins(0, 0, 0, 0);
    auto *slider = new QSlider(Qt::Horizontal, content);
    slider->setRange(0, 100);
    inside->addWidget(slider);
    inside->addStretch(1);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll);
    window.resize(300, 240);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    const auto ringRound = [&]() -> QWidget * {
        auto *ring = window.findChild<DesktopFocusRing *>();
        return ring ? ring->targetForTesting() : nullptr;
    };

    before->setFocus(Qt::TabFocusReason);
    slider->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ringRound(), slider) << "Tab reached it";

    before->setFocus(Qt::MouseFocusReason);
    const QPoint at = slider->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &release);
    slider->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(ringRound(), nullptr) << "a click shows none";
    const int value = slider->value();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(slider, &right);
    EXPECT_NE(slider->value(), value);
    EXPECT_EQ(ringRound(), slider) << "a key moved it";
}

} // namespace
} // namespace quintrel
