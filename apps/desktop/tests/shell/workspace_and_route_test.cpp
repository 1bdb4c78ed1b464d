/*
 * Exercises the objects that track where the user is in the desktop shell: the current route
 * label, the workspace trail and its actions, open dialogs, and the check before leaving a page.
 * Dialog events pass from the feed to the observer and on to the route, which joins destination,
 * place and overlay into one label. Trails and inspector hosts reach the workspace controller a
 * loop turn late, so those tests drain posted events before they look. Many checks count
 * notifications, because staying silent on an unchanged state is part of the behaviour.
 */
#include "apps/desktop/shell/desktop_current_route.h"
#include "apps/desktop/shell/desktop_dialog_route_feed.h"
#include "apps/desktop/shell/desktop_modal_route_observer.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/frame_deferred_publisher.h"
#include "apps/desktop/shell/unsaved_work_guard.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Places are remembered per destination even while they cannot be seen. "day" is set under the
// gate and appears once sessions is shown; "leaderboards" is set while sessions is active and
// appears with community.
TEST(DesktopCurrentRoute, LabelFollowsGateDestinationPlaceAndOverlay)
{
    QStringList published;
    DesktopCurrentRoute route([&](const QString &label) { published << label; });
    EXPECT_EQ(route.label(), std::nullopt);
    route.showGate(QStringLiteral("auth.signedOut"));
    route.showPlace(QStringLiteral("sessions"), QStringLiteral("day")); // no publish under a gate
    // Lifting the gate publishes nothing, as no destination has been shown yet and there is no
    // label to give.
    route.showGate(std::nullopt);
    route.showDestination(QStringLiteral("sessions"));
    route.showDestination(QStringLiteral("sessions")); // unchanged: nothing
    route.showPlace(QStringLiteral("sessions"), QStringLiteral("session.review"));
    route.showPlace(QStringLiteral("community"), QStringLiteral("leaderboards")); // not active
    route.showOverlay(QStringLiteral("ExportDialog"));
    route.showOverlay(std::nullopt);
    route.showDestination(QStringLiteral("community"));
    route.forgetShell(); // no gate: no label, nothing handed on
    // Eleven calls lead to six publishes. The silent ones are the place under the gate, lifting
    // the gate, the repeated destination, the inactive place and forgetShell.
    EXPECT_EQ(published,
        QStringList({QStringLiteral("auth.signedOut"), QStringLiteral("sessions/day"), QStringLiteral("sessions/session.review"),
            QStringLiteral("sessions/session.review > ExportDialog"), QStringLiteral("sessions/session.review"),
            QStringLiteral("community/leaderboards")}));
    route.showGate(QStringLiteral("auth.checking"));
    EXPECT_EQ(published.last(), QStringLiteral("auth.checking"));
}

TEST(DesktopWorkspaceController, NotifiesOnlyWhenWhatTheToolbarShowsChanges)
{
    DesktopWorkspaceController controller(std::make_shared<DesktopBoolValue>(false));
    int notified = 0;
    auto listening = controller.addListener([&] { ++notified; });
    int tapped = 0;
    // Builds fresh function objects on each call. std::function values cannot be compared with
    // each other, so what can count as a change is whether a crumb has an action, not which one.
    const auto trail = [&](bool tapFirst) {
        return QList<DesktopBreadcrumbSegment>{
            {QStringLiteral("Sessions"), tapFirst ? std::function<void()>([&] { ++tapped; }) : nullptr},
            {QStringLiteral("Day"), nullptr}};
    };
    controller.setWorkspace(trail(true));
    controller.setWorkspace(trail(true)); // new functions, same look
    EXPECT_EQ(notified, 1);
    controller.setWorkspace(trail(false)); // the first crumb became inert
    EXPECT_EQ(notified, 2);
    const DesktopWorkspaceAction save{QStringLiteral("save"), QStringLiteral("Save"), QStringLiteral("save"), [] {}, true, false};
    controller.setWorkspace(trail(false), {save});
    DesktopWorkspaceAction disabled = save;
    disabled.onPressed = nullptr;
    controller.setWorkspace(trail(false), {disabled});
    controller.setWorkspace(trail(false), {disabled});
    // Two so far, plus one for adding the action and one for its handler becoming null. Setting
    // the same disabled action again adds nothing.
    EXPECT_EQ(notified, 4);

    // Going up: the interceptor first, then the next-to-last crumb's action.
    EXPECT_FALSE(controller.goUp());
    // The trail before this had no action on its next-to-last crumb, so goUp had nothing to run
    // and returned false. This one restores the action.
    controller.setWorkspace(trail(true));
    bool intercept = true;
    int intercepted = 0;
    int owner = 0;
    // The address of owner serves as an identity token, by which hasEscapeInterceptor can look the
    // interceptor up.
    controller.setEscapeInterceptor([&] { ++intercepted; return intercept; }, &owner);
    EXPECT_TRUE(controller.hasEscapeInterceptor(&owner));
    EXPECT_TRUE(controller.goUp());
    EXPECT_EQ(tapped, 0);
    EXPECT_TRUE(controller.goUp(false)); // the back button skips the interceptor
    EXPECT_EQ(tapped, 1);
    EXPECT_EQ(intercepted, 1);
    // An interceptor that answers false has declined, so the same call goes on to the crumb and
    // tapped rises to 2.
    intercept = false;
    EXPECT_TRUE(controller.goUp());
    EXPECT_EQ(tapped, 2);
    controller.dispose();
    // The trail set last still had a working crumb, so the false comes from the disposal.
    EXPECT_FALSE(controller.goUp());
}

TEST(DesktopWorkspaceController, InspectorHostsApplyOnTheNextLoopTurn)
{
    DesktopWorkspaceController controller(std::make_shared<DesktopBoolValue>(false));
    int notified = 0;
    auto listening = controller.addListener([&] { ++notified; });
    int a = 0, b = 0;
    // Both hosts are added within one turn, and the single drain yields one notification for the
    // two.
    controller.addInspectorHost(&a);
    EXPECT_FALSE(controller.hasInspector());
    controller.addInspectorHost(&b);
    drainPostedEvents();
    EXPECT_TRUE(controller.hasInspector());
    EXPECT_EQ(notified, 1);
    // Another host remains, so the answer of hasInspector does not change and listeners hear
    // nothing. Removing the last one makes the second notification.
    controller.removeInspectorHost(&a);
    drainPostedEvents();
    EXPECT_EQ(notified, 1);
    controller.removeInspectorHost(&b);
    drainPostedEvents();
    EXPECT_FALSE(controller.hasInspector());
    EXPECT_EQ(notified, 2);
}

// A later publish replaces the one still waiting, so "first" never runs. Disposal drops the
// waiting "third", although its event loop turn still comes.
TEST(FrameDeferredPublisher, RunsTheLastPublishOnceAndNothingAfterDisposal)
{
    FrameDeferredPublisher publisher;
    QStringList ran;
    publisher.publish([&] { ran << QStringLiteral("first"); });
    publisher.publish([&] { ran << QStringLiteral("second"); });
    EXPECT_TRUE(ran.isEmpty());
    drainPostedEvents();
    EXPECT_EQ(ran, QStringList({QStringLiteral("second")}));
    publisher.publish([&] { ran << QStringLiteral("third"); });
    publisher.dispose();
    drainPostedEvents();
    EXPECT_EQ(ran.size(), 1);
}

TEST(UnsavedWorkGuard, AnswersTrueWithoutAPageAndStaysOnNone)
{
    UnsavedWorkGuard guard;
    EXPECT_TRUE(testing::runTask(guard.confirmLeave()));
    // A confirmation that ends without an answer, such as a dismissed question, counts as staying.
    guard.setConfirmation([]() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; });
    EXPECT_FALSE(testing::runTask(guard.confirmLeave()));
    guard.clearConfirmation();
    EXPECT_TRUE(testing::runTask(guard.confirmLeave()));
}

// The base page adds no overlay of its own. Above it, the label follows the topmost entry,
// whichever order the lower ones leave in.
TEST(DesktopModalRouteObserver, TopmostRouteBecomesTheOverlay)
{
    DesktopCurrentRoute route([](const QString &) {});
    route.showDestination(QStringLiteral("sessions"));
    route.showPlace(QStringLiteral("sessions"), QStringLiteral("day"));
    DesktopModalRouteObserver observer(route);
    const DesktopRouteEntry home{std::nullopt, QStringLiteral("HomeRoute"), 1};
    const DesktopRouteEntry dialog{QStringLiteral("sessionDeleteDialog"), QStringLiteral("DialogRoute<bool>"), 2};
    // A name with a slash and a space is not used in the label. The type stands in, without its
    // template argument: "DialogRoute<void>" becomes "DialogRoute".
    const DesktopRouteEntry unnamed{QStringLiteral("/odd name"), QStringLiteral("DialogRoute<void>"), 3};
    observer.didPush(home);
    EXPECT_EQ(route.label(), QStringLiteral("sessions/day"));
    observer.didPush(dialog);
    EXPECT_EQ(route.label(), QStringLiteral("sessions/day > sessionDeleteDialog"));
    observer.didPush(unnamed);
    EXPECT_EQ(route.label(), QStringLiteral("sessions/day > DialogRoute"));
    observer.didRemove(dialog); // taken out from beneath the top
    EXPECT_EQ(route.label(), QStringLiteral("sessions/day > DialogRoute"));
    // Goes straight back to the bare place, since the dialog that was beneath has already been
    // removed and must not reappear.
    observer.didPop(unnamed);
    EXPECT_EQ(route.label(), QStringLiteral("sessions/day"));
}

// The labels are read right after show, hide and destruction with no drain between, so the feed
// has to react at once, unlike the deferred trail.
TEST(DesktopDialogRouteFeed, AnOpenDialogShowsAfterThePlaceBeneathItUntilItCloses)
{
    DesktopCurrentRoute route([](const QString &) {});
    route.showDestination(QStringLiteral("sessions"));
    DesktopModalRouteObserver observer(route);
    QWidget window;
    DesktopDialogRouteFeed feed(observer, &window);
    window.show();
    EXPECT_EQ(route.label(), QStringLiteral("sessions"));

    auto *named = new QDialog(&window);
    named->setObjectName(QStringLiteral("sessionDeleteDialog"));
    named->show();
    EXPECT_EQ(route.label(), QStringLiteral("sessions > sessionDeleteDialog"));
    {
        // Lives on the stack and is destroyed at the closing brace while still visible, without a
        // hide call. The label must then fall back to the dialog beneath it.
        QDialog keyed(&window); // a key that is no identifier names the type
        keyed.setObjectName(QStringLiteral("desktop-bug-report-dialog"));
        keyed.show();
        EXPECT_EQ(route.label(), QStringLiteral("sessions > QDialog"));
    }
    EXPECT_EQ(route.label(), QStringLiteral("sessions > sessionDeleteDialog"));
    named->hide();
    EXPECT_EQ(route.label(), QStringLiteral("sessions"));
    named->show();
    // Deleted while shown. The QWidget destructor also takes it out of its parent, so the window
    // will not delete it a second time.
    delete named;
    EXPECT_EQ(route.label(), QStringLiteral("sessions"));
}

TEST(DesktopWorkspaceTrail, PublishesOnTheNextTurnAndClearsOnlyItsOwnTrail)
{
    DesktopWorkspaceController controller(std::make_shared<DesktopBoolValue>(false));
    auto *first = new QWidget();
    auto *second = new QWidget();
    auto *holder = new QWidget();
    auto *layout = new QVBoxLayout(holder);
    // addWidget makes holder the parent of both pages. The scope sits on holder, and a trail is
    // given just its page, so this parent link is what connects the two.
    layout->addWidget(first);
    layout->addWidget(second);
    DesktopWorkspaceScope scope(controller, holder);
    auto firstTrail = std::make_unique<DesktopWorkspaceTrail>(first);
    firstTrail->publish({{QStringLiteral("Sessions"), nullptr}});
    EXPECT_TRUE(controller.trail().isEmpty());
    drainPostedEvents();
    ASSERT_EQ(controller.trail().size(), 1);

    // A successor publishes an equal trail before the first page goes: it stays.
    DesktopWorkspaceTrail secondTrail(second);
    secondTrail.publish({{QStringLiteral("Sessions"), nullptr}});
    drainPostedEvents();
    // Clearing goes by who published last, not by content. Comparing the trails would find them
    // equal and wipe the successor's.
    firstTrail.reset();
    drainPostedEvents();
    EXPECT_EQ(controller.trail().size(), 1);

    auto thirdTrail = std::make_unique<DesktopWorkspaceTrail>(first);
    thirdTrail->publish({{QStringLiteral("Layouts"), nullptr}});
    drainPostedEvents();
    // This trail was the last to publish, so its end empties the controller. The older one from
    // secondTrail is not brought back, though that object is still alive.
    thirdTrail.reset();
    drainPostedEvents();
    EXPECT_TRUE(controller.trail().isEmpty());
}

} // namespace
} // namespace quintrel
