#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

void spaceOnto(QWidget *to)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(to, &release);
}

TEST(DesktopSpacePlayPause, TargetsRegisterWithTheNearestRootAndMoveWithTheirView)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(400, 200);
    auto *left = new QWidget(&window);
    left->setGeometry(0, 0, 200, 200);
    auto *right = new QWidget(&window);
    right->setGeometry(200, 0, 200, 200);
    auto *outer = new DesktopSpacePlayPause(&window);
    auto *inner = new DesktopSpacePlayPause(right);
    auto *view = new QWidget(left);
    view->setGeometry(0, 0, 100, 100);
    int plays = 0;
    auto *target = new DesktopSpacePlayPauseTarget(view, {.play = [&] { ++plays; }});
    window.show();
    EXPECT_EQ(target->root(), outer);

    // Moved below the inner root, it is in that root's set alone.
    view->setParent(right);
    view->show();
    EXPECT_EQ(target->root(), inner);
    EXPECT_TRUE(outer->targets().isEmpty());
    EXPECT_EQ(inner->targets(), QList<DesktopSpacePlayPauseTarget *> {target});
    spaceOnto(view);
    EXPECT_EQ(plays, 1);

    // A root that goes takes its key handler along; its targets register nowhere.
    delete inner;
    EXPECT_EQ(target->root(), nullptr);
    spaceOnto(view);
    EXPECT_EQ(plays, 1);

    // A target that goes leaves its root's set.
    view->setParent(left);
    view->show();
    EXPECT_EQ(outer->targets(), QList<DesktopSpacePlayPauseTarget *> {target});
    delete view;
    EXPECT_TRUE(outer->targets().isEmpty());
}

TEST(DesktopSpacePlayPause, ATargetWithoutARootAboveItIsNeverToggled)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(200, 200);
    QWidget other;
    new DesktopSpacePlayPause(&other);
    auto *view = new QWidget(&window);
    view->setGeometry(0, 0, 100, 100);
    int plays = 0;
    auto *target = new DesktopSpacePlayPauseTarget(view, {.play = [&] { ++plays; }});
    window.show();
    EXPECT_EQ(target->root(), nullptr);
    spaceOnto(view);
    EXPECT_EQ(plays, 0);
}

} // namespace
} // namespace quintrel
