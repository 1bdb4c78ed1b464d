/*
 * Checks which player the Space key toggles, and when a focused control keeps the key for itself.
 * A DesktopSpacePlayPause is a root placed on a widget, and a DesktopSpacePlayPauseTarget on a
 * view registers with the nearest root above it and follows the view when it moves. The tests send
 * key events straight to widgets and count the calls to the play and pause callbacks. Roots and
 * targets are children of their widgets, so deleting a widget removes them too.
 */
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"

#include "apps/desktop/widgets/desktop_space_claim.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// sendEvent delivers at once and to the given widget, whatever has the focus. The release is
// needed as well, because a push button clicks when the key comes up.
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
    // Qt treats the window as shown, with visible children, but nothing appears on the screen.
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
    // Only play is given, so each toggle that reaches this target adds one to plays.
    auto *target = new DesktopSpacePlayPauseTarget(view, {.play = [&] { ++plays; }});
    window.show();
    EXPECT_EQ(target->root(), outer);

    // Moved below the inner root, it is in that root's set alone.
    view->setParent(right);
    // setParent hides a widget, so the view has to be shown again after the move.
    view->show();
    EXPECT_EQ(target->root(), inner);
    EXPECT_TRUE(outer->targets().isEmpty());
    EXPECT_EQ(inner->targets(), QList<DesktopSpacePlayPauseTarget *> {target});
    spaceOnto(view);
    EXPECT_EQ(plays, 1);

    // A root that goes takes its key handler along; its targets register nowhere.
    delete inner;
    // The outer root is still above the view, yet the target does not fall back to it; it
    // registers again only when the view is moved below.
    EXPECT_EQ(target->root(), nullptr);
    spaceOnto(view);
    EXPECT_EQ(plays, 1);

    // A target that goes leaves its root's set.
    view->setParent(left);
    view->show();
    EXPECT_EQ(outer->targets(), QList<DesktopSpacePlayPauseTarget *> {target});
    // The target is a child of the view and is destroyed with it.
    delete view;
    EXPECT_TRUE(outer->targets().isEmpty());
}

TEST(DesktopSpacePlayPause, ATargetWithoutARootAboveItIsNeverToggled)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(200, 200);
    QWidget other;
    // This root sits on a different window. Being in the same application is not enough; it has to
    // be among the view's ancestors.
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

TEST(DesktopSpacePlayPause, AFocusedControlThatTakesSpaceKeepsItWhileAPlayerIsOnScreen)
{
    QWidget window;
    window.resize(400, 400);
    auto *column = new QVBoxLayout(&window);
    auto *player = new QWidget(&window);
    player->setMinimumHeight(100);
    column->addWidget(player);
    int clicks = 0;
    auto *button = new QPushButton(QStringLiteral("Export video"), &window);
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto *box = new QCheckBox(QStringLiteral("Lap 3"), &window);
    auto *combo = new QComboBox(&window);
    auto *claimed = new QWidget(&window);
    // A plain QWidget takes no focus by default, and the focus check in the loop would stop the
    // test.
    claimed->setFocusPolicy(Qt::StrongFocus);
    claimDesktopSpaceKey(claimed);
    auto *scrubber = new QSlider(Qt::Horizontal, &window);
    for (QWidget *w : {static_cast<QWidget *>(button), static_cast<QWidget *>(box), static_cast<QWidget *>(combo), claimed,
             static_cast<QWidget *>(scrubber)})
        column->addWidget(w);
    // Both callbacks count, so a toggle is seen whether it starts or stops the player.
    bool playing = false;
    int toggles = 0;
    new DesktopSpacePlayPauseTarget(player, {.playing = [&] { return playing; },
                                                .play = [&] { ++toggles; playing = true; },
                                                .pause = [&] { ++toggles; playing = false; }});
    // Here the root is created after its target and still has to pick it up, or the scrubber case
    // would not toggle.
    new DesktopSpacePlayPause(&window);
    window.show();
    // A widget gets the application's focus only in the active window, which the focus check in
    // the loop relies on.
    window.activateWindow();
    QApplication::setActiveWindow(&window);

    const struct {
        const char *name;
        QWidget *focus;
        bool plays;
        // Tells whether the control did its own work; cases that return true outright check the
        // toggle count alone.
        std::function<bool()> acted;
    } cases[] = {
        {"a push button is pressed", button, false, [&] { return clicks == 1; }},
        {"a check box is ticked", box, false, [&] { return box->isChecked(); }},
        {"a drop-down keeps the key", combo, false, [] { return true; }},
        {"a control of our own that claims the key", claimed, false, [] { return true; }},
        {"a scrubber takes no Space: the player toggles", scrubber, true, [] { return true; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        // Toggles add up over the cases, so each one is measured as a difference.
        const int before = toggles;
        spaceOnto(c.focus);
        EXPECT_EQ(toggles - before, c.plays ? 1 : 0);
        EXPECT_TRUE(c.acted());
        // Space may have opened the drop-down, and an open popup would take input meant for the
        // next cases.
        combo->hidePopup();
    }

    // A key handed to the player itself is the player's, whatever keeps the focus meanwhile.
    button->setFocus(Qt::TabFocusReason);
    const int before = toggles;
    spaceOnto(player);
    EXPECT_EQ(toggles - before, 1);
    // Still the one click from the first case: the focused button did not react to the key sent to
    // the player.
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace quintrel
