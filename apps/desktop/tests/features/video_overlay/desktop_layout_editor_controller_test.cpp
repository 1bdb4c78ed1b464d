/*
 * Checks a controller that passes undo, redo, save and done on to the callbacks attached to it and
 * tells its listeners when its state changes. Attaching and detaching notify only once posted
 * events are drained, update() does so at once. With nothing attached, undo calls nothing and the
 * save and done tasks simply finish.
 */
#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DesktopLayoutEditorController, AttachingNotifiesAfterTheFrameAndForwardsTheActions)
{
    DesktopLayoutEditorController controller;
    int notified = 0;
    Subscription listening = controller.addListener([&] { ++notified; });
    QStringList calls;
    // The callbacks go in as close, redo, save, undo. Two pairs share a signature, so swapped
    // arguments would still compile; the order of the recorded calls is what shows a mix-up.
    controller.attach([&]() -> QCoro::Task<void> { calls << QStringLiteral("close"); co_return; },
        [&] { calls << QStringLiteral("redo"); },
        [&]() -> QCoro::Task<void> { calls << QStringLiteral("save"); co_return; },
        [&] { calls << QStringLiteral("undo"); });
    EXPECT_TRUE(controller.attached());
    EXPECT_EQ(notified, 0);
    drainPostedEvents();
    EXPECT_EQ(notified, 1);

    controller.update(true, false, true, false);
    controller.update(true, false, true, false);
    // The second update repeats the same flags and is silent: 1 becomes 2, not 3.
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(controller.canRedo());
    EXPECT_TRUE(controller.isDirty());

    controller.undo();
    controller.redo();
    testing::runTask(controller.save());
    testing::runTask(controller.done());
    EXPECT_EQ(calls, (QStringList {QStringLiteral("undo"), QStringLiteral("redo"), QStringLiteral("save"), QStringLiteral("close")}));

    controller.detach();
    EXPECT_FALSE(controller.attached());
    EXPECT_FALSE(controller.canRedo());
    EXPECT_FALSE(controller.isDirty());
    drainPostedEvents();
    EXPECT_EQ(notified, 3);
    controller.undo();
    EXPECT_EQ(calls.size(), 4);
}

TEST(DesktopLayoutEditorController, ADetachedControllerCompletesAtOnceAndAReattachNotifiesOnce)
{
    DesktopLayoutEditorController controller;
    testing::runTask(controller.save());
    testing::runTask(controller.done());
    controller.detach(); // nothing attached: flags stay clear, nobody to tell
    int notified = 0;
    Subscription listening = controller.addListener([&] { ++notified; });
    auto none = []() -> QCoro::Task<void> { co_return; };
    // Three changes before one drain are told as a single notice.
    controller.attach(none, [] {}, none, [] {});
    controller.detach();
    controller.attach(none, [] {}, none, [] {});
    drainPostedEvents();
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(controller.attached());
}

} // namespace
} // namespace quintrel
