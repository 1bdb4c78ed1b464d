/*
 * Drives SharedFuture with coroutines on a fake clock: several awaiters of one result, a failing
 * task, a future dropped early and a promise destroyed without a value. A QCoro task runs up to
 * its first wait as soon as it is called, so waiters are in place before the promise completes or
 * the time advances. runTask then gives a task's value or throws its exception.
 */
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <stdexcept>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {
// Takes the future by value, so the coroutine's frame holds its own copy while suspended.
QCoro::Task<QString> awaitIt(SharedFuture<QString> future)
{
    co_return co_await future;
}

QCoro::Task<int> afterDelay(FakeTime &time, qint64 ms, int value, bool fail = false)
{
    co_await time.delay(ms);
    if (fail)
        throw std::runtime_error("load failed");
    co_return value;
}
} // namespace

TEST(SharedFuture, EveryAwaiterGetsTheValue)
{
    SharedPromise<QString> promise;
    auto a = awaitIt(promise.future());
    auto b = awaitIt(promise.future());
    EXPECT_FALSE(a.isReady());
    promise.setValue(QStringLiteral("done"));
    EXPECT_EQ(runTask(std::move(a)), QStringLiteral("done"));
    EXPECT_EQ(runTask(std::move(b)), QStringLiteral("done"));
    // Later awaiters too, and later completions change nothing.
    EXPECT_FALSE(promise.setValue(QStringLiteral("again")));
    EXPECT_EQ(runTask(awaitIt(promise.future())), QStringLiteral("done"));
}

TEST(SharedFuture, FailureReachesEveryAwaiter)
{
    FakeTime time;
    auto shared = SharedFuture<int>::fromTask(afterDelay(time, 100, 0, true));
    auto first = shared.toTask();
    auto second = shared.toTask();
    time.advance(100);
    EXPECT_TRUE(shared.hasFailed());
    EXPECT_THROW(runTask(std::move(first)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(second)), std::runtime_error);
}

TEST(SharedFuture, FromTaskKeepsRunningWhenEveryFutureIsDropped)
{
    FakeTime time;
    bool finished = false;
    // A coroutine lambda keeps its captures in the lambda object, not in the frame, so body needs
    // a name and has to outlive the advance() that resumes it.
    auto body = [&]() -> QCoro::Task<> {
        co_await time.delay(50);
        finished = true;
    };
    { auto dropped = SharedFuture<>::fromTask(body()); }
    time.advance(50);
    EXPECT_TRUE(finished);
}

TEST(SharedFuture, CompletionCallbacksRunBeforeWaitersAndDroppedPromisesFail)
{
    QStringList order;
    SharedFuture<> future;
    {
        SharedPromise<> promise;
        future = promise.future();
        auto waiter = [&](SharedFuture<> f) -> QCoro::Task<> {
            try {
                co_await f;
            } catch (const BrokenPromiseError &) {
                order << QStringLiteral("waiter saw broken promise");
            }
        };
        auto running = waiter(future);
        // Registered after the waiter has suspended, yet expected first in order; the promise then
        // goes out of scope without a value, which fails the future.
        future.onComplete([&] { order << QStringLiteral("callback"); });
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("callback"), QStringLiteral("waiter saw broken promise")}));
    EXPECT_TRUE(future.hasFailed());
}
