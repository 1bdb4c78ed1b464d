/*
 * Checks that the lock admits one coroutine at a time, in arrival order, and that it comes free on
 * normal exit as well as on an exception. The coroutines start running as soon as they are called,
 * so the order of the calls is the order of arrival. The lock is given back when the object
 * returned by the awaited call is destroyed.
 */
#include "quintrel_core/platform/async_mutex.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quintrel;

TEST(AsyncMutex, HoldersRunOneAtATimeInArrivalOrder)
{
    FakeTime time;
    AsyncMutex mutex;
    std::vector<int> events; // +n entered, -n left
    int inside = 0, most = 0;
    auto worker = [&](int id, qint64 holdMs) -> QCoro::Task<> {
        auto lock = co_await mutex.lock();
        events.push_back(id);
        most = std::max(most, ++inside);
        co_await time.delay(holdMs);
        --inside;
        events.push_back(-id);
    };
    auto a = worker(1, 300);
    auto b = worker(2, 10);
    auto c = worker(3, 10);
    // Worker 1 holds the lock inside its delay, so 2 and 3 are the two in the queue.
    EXPECT_EQ(mutex.waiterCountForTesting(), 2);
    time.advance(1000);
    EXPECT_EQ(events, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutex, ReleasingHandsOverWithoutLettingANewcomerBarge)
{
    AsyncMutex mutex;
    std::vector<int> order;
    auto holder = std::make_unique<AsyncMutex::Lock>();
    auto take = [&](int id) -> QCoro::Task<> {
        auto lock = co_await mutex.lock();
        order.push_back(id);
    };
    auto first = [&]() -> QCoro::Task<> { *holder = co_await mutex.lock(); }();
    auto waiting = take(1);
    holder.reset(); // the waiter is next, though it resumes only from the loop
    auto newcomer = take(2);
    // Still locked after the release, because ownership has already passed to the waiter.
    EXPECT_TRUE(mutex.isLocked());
    drainPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutex, LockIsReleasedWhenTheHolderThrows)
{
    AsyncMutex mutex;
    auto failing = [&]() -> QCoro::Task<> {
        auto lock = co_await mutex.lock();
        throw std::runtime_error("boom");
    };
    EXPECT_THROW(quintrel::testing::runTask(failing()), std::runtime_error);
    EXPECT_FALSE(mutex.isLocked());
}
