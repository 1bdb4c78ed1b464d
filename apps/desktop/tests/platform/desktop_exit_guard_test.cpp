/*
 * These tests follow the exit guard from the question put to the user, through detaching video
 * callbacks and closing stores, to the final end of the application. Quits arrive by three routes:
 * direct calls to confirm, named calls on the exit channel, and a quit event sent to the
 * application. Time comes from the logging scope, so delays and the limit on closing can be
 * measured exactly. Log messages are compared as whole lists, which also catches steps that ran
 * twice or should have stayed silent. The order matters throughout: once an exit has been
 * prepared, the guard no longer asks.
 */
#include "apps/desktop/platform/desktop_exit_guard.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;
using quintrel::testing::runTask;

class DesktopExitGuardTest : public ::testing::Test {
protected:
    // An asker that waits for the test's answer and counts its questions.
    DesktopExitGuard::Asker pendingAsker()
    {
        // Each question gets a fresh promise, so a test can answer one and then be asked again.
        // Set answer only after asked has gone up; before that it belongs to no open question.
        return [this](DesktopExitReason reason) -> QCoro::Task<bool> {
            ++asked;
            lastReason = reason;
            answer = SharedPromise<bool>();
            const SharedFuture<bool> future = answer.future();
            co_return co_await future;
        };
    }

    // The application's own quit request, as the toolkit raises it; true when it was held back.
    static bool requestQuit()
    {
        // sendEvent delivers at once and returns whether the event was handled, so the event may
        // live on the stack and the result tells whether the guard stopped it.
        QEvent quit(QEvent::Quit);
        return QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    }

    std::vector<QString> messages(const QString &scope)
    {
        std::vector<QString> found;
        for (const auto &entry : logging.entries())
            if (entry.scope == scope)
                found.push_back(entry.message);
        return found;
    }

    // Declared before the guard, which is given its clock and has to be destroyed first.
    LoggingTestScope logging;
    int detached = 3;
    int ended = 0;
    // The detach callback reads the handle count when it is called, and the last callback counts
    // how often the application was really ended.
    DesktopExitGuard guard {[this] { return detached; }, logging.time, logging.time, [this] { ++ended; }};
    SharedPromise<bool> answer;
    int asked = 0;
    DesktopExitReason lastReason = DesktopExitReason::quit;
};

// Covers the three cases that confirm without a question: no asker set, the computer shutting
// down, and an exit already prepared.
TEST_F(DesktopExitGuardTest, ConfirmsAtOnceWithoutAskerWhilePoweringOffAndAfterPreparing)
{
    EXPECT_TRUE(runTask(guard.confirm(DesktopExitReason::quit), &logging.time));
    guard.setAsker(pendingAsker());

    EXPECT_TRUE(runTask(guard.onExitChannelCall("systemWillPowerOff"), &logging.time).is_null());
    EXPECT_TRUE(runTask(guard.confirm(DesktopExitReason::quit), &logging.time));
    EXPECT_EQ(asked, 0);

    runTask(guard.onExitChannelCall("systemPowerOffCancelled"), &logging.time);
    // Turning the task into a shared future lets the test hold the open question and answer it
    // afterwards. Waiting on the task directly would block before the answer could be given.
    auto question = SharedFuture<bool>::fromTask(guard.confirm(DesktopExitReason::quit));
    EXPECT_EQ(asked, 1);
    answer.setValue(false);
    EXPECT_FALSE(runTask(question.toTask(), &logging.time));

    // Returns the number of detached handles and marks the guard as exiting, so the next confirm
    // passes and asked stays at 1.
    EXPECT_EQ(guard.prepareForExit("window_close"), 3);
    EXPECT_TRUE(runTask(guard.confirm(DesktopExitReason::quit), &logging.time));
    EXPECT_EQ(asked, 1);
    const auto playback = messages("desktop.video.playback");
    EXPECT_EQ(playback,
        (std::vector<QString> {"The computer is shutting down; quitting without asking.",
            "The shutdown was called off; quits are asked about again.", "Quit called off; work keeps running.",
            "Detached video callbacks before exit."}));
}

// The second caller's reason is dropped while a question is open: lastReason stays quit although
// the second call was for an update, and one answer settles both.
TEST_F(DesktopExitGuardTest, ASecondConfirmationSharesTheOpenQuestion)
{
    guard.setAsker(pendingAsker());
    auto first = SharedFuture<bool>::fromTask(guard.confirm(DesktopExitReason::quit));
    auto second = SharedFuture<bool>::fromTask(guard.confirm(DesktopExitReason::update));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lastReason, DesktopExitReason::quit);
    answer.setValue(true);
    EXPECT_TRUE(runTask(first.toTask(), &logging.time));
    EXPECT_TRUE(runTask(second.toTask(), &logging.time));

    // Answered: the next confirmation asks again.
    auto third = SharedFuture<bool>::fromTask(guard.confirm(DesktopExitReason::update));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(lastReason, DesktopExitReason::update);
    answer.setValue(false);
    EXPECT_FALSE(runTask(third.toTask(), &logging.time));
}

TEST_F(DesktopExitGuardTest, AFailingAskerOrDetachLetsTheExitGoOn)
{
    guard.setAsker([](DesktopExitReason) -> QCoro::Task<bool> {
        throw std::runtime_error("no window");
        // Never reached, but it makes the lambda a coroutine, so the exception travels through the
        // awaited task.
        co_return false;
    });
    EXPECT_TRUE(runTask(guard.confirm(DesktopExitReason::quit), &logging.time));

    DesktopExitGuard failing([]() -> int { throw std::runtime_error("player gone"); }, logging.time, logging.time);
    // A failed detach counts as 0 handles, and the guard is still marked as exiting.
    EXPECT_EQ(failing.prepareForExit("exit_request"), 0);
    EXPECT_TRUE(failing.isExitingForTesting());
    EXPECT_EQ(messages("desktop.video.playback"),
        (std::vector<QString> {
            "Could not ask before quitting; quitting.", "Could not detach video callbacks before exit."}));
}

TEST_F(DesktopExitGuardTest, PrepareWithoutReleaseStepAnswersTheHandleCountAtOnce)
{
    EXPECT_EQ(runTask(guard.onExitChannelCall("prepareForExit"), &logging.time), Json(3));
    // Channel names are matched with their case, so a capital P is an unknown call and throws.
    EXPECT_THROW(runTask(guard.onExitChannelCall("PrepareForExit"), &logging.time), MissingChannelHandlerError);
}

TEST_F(DesktopExitGuardTest, TheReleaseStepRunsOnceAndIsBoundedAt1500Ms)
{
    int runs = 0;
    SharedPromise<> closing;
    // The step waits on a promise the test keeps back, so only the time limit can let the
    // preparation finish.
    guard.setReleaseStep([&]() -> QCoro::Task<> {
        ++runs;
        const SharedFuture<> done = closing.future();
        co_await done;
    });
    const qint64 started = logging.time.monotonicMs();
    EXPECT_EQ(runTask(guard.onExitChannelCall("prepareForExit"), &logging.time, 100), Json(3));
    // Measured on the clock the guard itself uses, so the wait is exactly 1500 ms.
    EXPECT_EQ(logging.time.monotonicMs() - started, 1500);
    // A quit request after the window's preparation ends at once on the run already made.
    EXPECT_TRUE(requestQuit());
    // The application ends at once although the step is still open, and runs stays at 1 because
    // the quit reuses the run already started.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(runs, 1);
    std::optional<DiagnosticLogEntry> exit;
    for (const auto &entry : logging.entries())
        if (entry.scope == "desktop.exit")
            exit = entry;
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->message, "Stores were still closing when the exit went ahead.");
    EXPECT_EQ(exit->fields->value("timeout_ms", 0), 1500);
    EXPECT_EQ(exit->fields->value("trigger", ""), "window_close");
    // The step goes on past the bound, for the quit to finish it once the window is gone.
    const std::optional<SharedFuture<>> step = guard.releaseStepRun();
    // Passing the limit stops the waiting, not the step: its future is still pending until closing
    // is set.
    ASSERT_TRUE(step);
    EXPECT_FALSE(step->isReady());
    closing.setValue();
    EXPECT_TRUE(quintrel::testing::waitUntil([&] { return step->isReady(); }));
}

TEST_F(DesktopExitGuardTest, ReleaseLogsAClosedOrFailedStep)
{
    guard.setReleaseStep([this]() -> QCoro::Task<> { co_await logging.time.delay(40); });
    runTask(guard.release("process_exit"), &logging.time, 10);
    EXPECT_EQ(messages("desktop.exit"), std::vector<QString> {"Closed stores before exit."});
    EXPECT_EQ(logging.entries().back().fields->value("elapsed_ms", -1), 40);

    DesktopExitGuard failing([] { return 0; }, logging.time, logging.time);
    failing.setReleaseStep([]() -> QCoro::Task<> { throw std::runtime_error("disk gone"); });
    // The exception from the step ends up in the log and does not come out of release, so this
    // call returns normally.
    runTask(failing.release("process_exit"), &logging.time);
    EXPECT_EQ(logging.entries().back().message, "Could not close stores before exit.");
}

TEST_F(DesktopExitGuardTest, TheApplicationQuitsOnlyOnceTheUserConfirmedAndTheStoresClosed)
{
    guard.setAsker(pendingAsker());
    int runs = 0;
    guard.setReleaseStep([&]() -> QCoro::Task<> {
        ++runs;
        co_await logging.time.delay(40);
    });

    // The event is held back even while the question is still open; the guard ends the application
    // itself later if the answer is yes.
    EXPECT_TRUE(requestQuit());
    EXPECT_EQ(asked, 1);
    answer.setValue(false);
    EXPECT_EQ(ended, 0);
    // A refusal leaves no trace: nothing is marked as exiting and the release step has not run, so
    // the next quit asks again.
    EXPECT_FALSE(guard.isExitingForTesting());
    EXPECT_EQ(runs, 0);

    EXPECT_TRUE(requestQuit());
    EXPECT_EQ(asked, 2);
    answer.setValue(true);
    EXPECT_TRUE(guard.isExitingForTesting());
    EXPECT_EQ(ended, 0); // the stores are still closing
    // Moves the clock past the step's 40 ms delay; only then may the end callback run.
    runTask(logging.time.delay(40), &logging.time, 10);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(runs, 1);
    std::vector<std::string> triggers;
    for (const auto &entry : logging.entries())
        if (entry.fields && entry.fields->contains("trigger"))
            triggers.push_back(entry.fields->value("trigger", ""));
    EXPECT_EQ(triggers, (std::vector<std::string> {"exit_request", "exit_request"}));
}

// Uses a plain test because the fixture would create a guard. With none in place the asker given
// here is never consulted: it would refuse, yet the confirmation is true.
TEST(DesktopExitGuardSlot, TopLevelCallsWithoutAGuardLetTheExitGoOn)
{
    ASSERT_EQ(desktopExitGuard(), nullptr);
    desktopExitGate([](DesktopExitReason) -> QCoro::Task<bool> { co_return false; });
    EXPECT_TRUE(runTask(confirmDesktopExit()));
    prepareDesktopVideoForProcessExit();
    runTask(releaseDesktopForProcessExit());
}

} // namespace
} // namespace quintrel
