#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/wait_for_task.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTimer>

#include <gtest/gtest.h>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {
QCoro::Task<int> slow(FakeTime &time, qint64 ms, bool *finished)
{
    co_await time.delay(ms);
    *finished = true;
    co_return 7;
}
} // namespace

TEST(TimeLimit, ResultWithinTheLimitPassesThroughAndStopsTheTimer)
{
    FakeTime time;
    bool finished = false;
    EXPECT_EQ(runTask(withTimeLimit(slow(time, 999, &finished), 1000, time), &time, 100), 7);
    EXPECT_EQ(time.pendingTimers(), 0);
}

TEST(TimeLimit, TimesOutWithAClearErrorAndLeavesTheTaskRunning)
{
    FakeTime time;
    bool finished = false;
    auto limited = withTimeLimit(slow(time, 5000, &finished), 1000, time);
    time.advance(1000);
    ASSERT_TRUE(limited.isReady());
    try {
        runTask(std::move(limited));
        FAIL() << "expected a time-out";
    } catch (const TimeoutError &e) {
        EXPECT_EQ(e.limitMs(), 1000);
        EXPECT_STREQ(e.what(), "Timed out after 1000 ms");
    }
    EXPECT_FALSE(finished);
    time.advance(4000);
    EXPECT_TRUE(finished);
}

TEST(TimeLimit, FailureOfTheTaskIsNotATimeout)
{
    FakeTime time;
    auto failing = [&]() -> QCoro::Task<int> {
        co_await time.delay(10);
        throw std::invalid_argument("bad");
    };
    EXPECT_THROW(runTask(withTimeLimit(failing(), 1000, time), &time, 10), std::invalid_argument);
}

TEST(CancelToken, CancelReachesTokensAndTheirCallbacksOnce)
{
    CancelSource source;
    CancelToken token = source.token();
    int called = 0, dropped = 0;
    auto keep = token.onCancel([&] { ++called; });
    { auto gone = token.onCancel([&] { ++dropped; }); }
    source.cancel();
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(called, 1);
    EXPECT_EQ(dropped, 0);
    auto late = token.onCancel([&] { ++called; });
    EXPECT_EQ(called, 2);

    CancelToken never;
    EXPECT_FALSE(never.isCancelled());
}

// The quit's waits block in a loop of their own: a limit that runs out there, or a task that
// fails, ends the wait with its error instead of leaving the loop running on.
TEST(WaitForTask, EndsWithTheValueOrTheErrorOfATaskThatFinishesInItsLoop)
{
    FakeTime time;
    bool finished = false;
    QTimer::singleShot(0, [&] { time.advance(1000); });
    EXPECT_THROW(waitForTask(withTimeLimit(slow(time, 5000, &finished), 1000, time)), TimeoutError);
    EXPECT_FALSE(finished);
    // The task runs on after the time-out; it ends here, so that it holds nothing at the test's end.
    time.advance(4000);
    EXPECT_TRUE(finished);
    finished = false;

    QTimer::singleShot(0, [&] { time.advance(10); });
    auto failing = [&]() -> QCoro::Task<int> {
        co_await time.delay(10);
        throw std::invalid_argument("bad");
    };
    EXPECT_THROW(waitForTask(failing()), std::invalid_argument);

    QTimer::singleShot(0, [&] { time.advance(999); });
    EXPECT_EQ(waitForTask(withTimeLimit(slow(time, 999, &finished), 1000, time)), 7);
    EXPECT_TRUE(finished);
    // A task that is done before the wait starts needs no loop.
    auto ready = []() -> QCoro::Task<> { co_return; };
    waitForTask(ready());
}
