/*
 * Checks four ways of coordinating asynchronous work: a queue that runs one task at a time, a
 * shared single call, the same shared call per key, and a drain that works through a list with a
 * limited number of workers. Most tests run on virtual time, so the order of starts and finishes
 * follows from the chosen delays and not from the speed of the machine. Calls made before the
 * clock moves overlap, which is how sharing and limits are provoked. Failures are followed to the
 * callers that should see them, and the work after a failure is checked too.
 */
#include "quintrel_core/platform/drain_bounded.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/keyed_single_flight.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/single_flight.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <stdexcept>
#include <vector>

using namespace quintrel;
using quintrel::testing::runTask;

TEST(SerialQueue, RunsTasksOneAfterAnotherInCallOrderAndNeverInsideRun)
{
    FakeTime time;
    SerialQueue queue;
    QStringList log;
    // Builds a task function that owns its name and delay but refers to the clock and the log, so
    // both must outlive the queue's work.
    auto step = [&](QString name, qint64 ms) {
        return [&, name, ms]() -> QCoro::Task<QString> {
            log << name + QStringLiteral(" start");
            co_await time.delay(ms);
            log << name + QStringLiteral(" end");
            co_return name;
        };
    };
    auto a = queue.run(step(QStringLiteral("a"), 300));
    auto b = queue.run(step(QStringLiteral("b"), 100));
    auto c = queue.run(step(QStringLiteral("c"), 0));
    EXPECT_TRUE(log.isEmpty()); // not even the first task starts inside run()
    EXPECT_FALSE(queue.isIdle());
    // Waiting for the last task drives the earlier ones as well: 300 + 100 + 0 ms of virtual time
    // pass before c is done.
    EXPECT_EQ(runTask(std::move(c), &time, 50), QStringLiteral("c"));
    EXPECT_EQ(log, (QStringList{QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("b start"),
                                QStringLiteral("b end"), QStringLiteral("c start"), QStringLiteral("c end")}));
    // Finished long ago; its result is held until it is collected.
    EXPECT_EQ(runTask(std::move(a)), QStringLiteral("a"));
    // The queue is looked at only after events still waiting in the loop have been handled.
    drainPostedEvents();
    EXPECT_TRUE(queue.isIdle());
}

TEST(SerialQueue, AFailureReachesOnlyItsOwnCallerAndTheNextTaskStillRuns)
{
    SerialQueue queue;
    // Not a coroutine, since it has no co_return, so it throws as the queue calls it. The next one
    // is a coroutine and keeps its exception in the task. Both must arrive through the task that
    // run() returned.
    auto failing = queue.run([]() -> QCoro::Task<int> { throw std::runtime_error("first failed"); });
    auto throwsAtOnce = queue.run([]() -> QCoro::Task<int> {
        throw std::logic_error("thrown before any await");
        co_return 0;
    });
    auto next = queue.run([]() -> QCoro::Task<int> { co_return 42; });
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(throwsAtOnce)), std::logic_error);
    EXPECT_EQ(runTask(std::move(next)), 42);
}

TEST(SerialQueue, DroppedResultsStillRunAndTheQueueMayGoFirst)
{
    // The clock and the counter live outside the block because the tasks use them after the queue
    // is gone.
    FakeTime time;
    int ran = 0;
    {
        SerialQueue queue;
        for (int i = 0; i < 3; ++i) {
            (void)queue.run([&]() -> QCoro::Task<> {
                co_await time.delay(10);
                ++ran;
            });
        }
    }
    // Three tasks of 10 ms in a row need 30 ms, so 100 is ample.
    time.advance(100);
    EXPECT_EQ(ran, 3);
}

namespace {
// The fail flag is copied at the call, so changing the test's variable later affects only calls
// made afterwards.
QCoro::Task<int> valueAfter(FakeTime &time, qint64 ms, int value, bool fail = false)
{
    co_await time.delay(ms);
    if (fail)
        throw std::runtime_error("flight failed");
    co_return value;
}
} // namespace

TEST(SingleFlight, ConcurrentCallersShareOneCallAndALaterCallStartsAgain)
{
    FakeTime time;
    SingleFlight<int> flight;
    int calls = 0;
    // The counter goes up as the action is called, before any waiting, so it counts started calls
    // and doubles as the result.
    auto action = [&] { return valueAfter(time, 100, ++calls); };
    auto first = flight.run(action);
    auto second = flight.run(action);
    EXPECT_EQ(calls, 1);
    // Equality here means that both handles refer to the same running call.
    EXPECT_TRUE(first == second);
    time.advance(100);
    EXPECT_EQ(runTask(first.toTask()), 1);
    EXPECT_EQ(runTask(second.toTask()), 1);
    EXPECT_FALSE(flight.isRunning());
    // The first call is over, so the action runs again and returns 2.
    EXPECT_EQ(runTask(flight.run(action).toTask(), &time, 100), 2);
}

TEST(SingleFlight, AFailureReachesEverySharerAndTheNextCallRetries)
{
    FakeTime time;
    SingleFlight<int> flight;
    bool fail = true;
    auto action = [&] { return valueAfter(time, 10, 5, fail); };
    auto a = flight.run(action).toTask();
    auto b = flight.run(action).toTask();
    time.advance(10);
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    fail = false;
    EXPECT_EQ(runTask(flight.run(action).toTask(), &time, 10), 5);

    // A synchronous throw of the action reaches the caller and leaves nothing in flight.
    EXPECT_THROW(flight.run([]() -> QCoro::Task<int> { throw std::logic_error("no"); }), std::logic_error);
    // A leftover entry here would make later callers wait for a call that never began.
    EXPECT_FALSE(flight.isRunning());
    // An operation that is done at once is not kept either.
    EXPECT_EQ(runTask(flight.run([]() -> QCoro::Task<int> { co_return 3; }).toTask()), 3);
    EXPECT_FALSE(flight.isRunning());
}

TEST(KeyedSingleFlight, SharesPerKeyAndHoldsAKeyOnlyWhileItRuns)
{
    FakeTime time;
    KeyedSingleFlight<QString, int> flights;
    int calls = 0;
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    EXPECT_FALSE(flights.currentFor(a).has_value());
    auto a1 = flights.run(a, [&] { return valueAfter(time, 100, ++calls); });
    auto a2 = flights.run(a, [&] { return valueAfter(time, 100, ++calls); });
    // The second action for a was not called, so this is the second call overall and its value is
    // 100 + 2 = 102.
    auto b1 = flights.run(b, [&] { return valueAfter(time, 50, 100 + ++calls); });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(a1 == a2);
    ASSERT_TRUE(flights.currentFor(a).has_value());
    EXPECT_TRUE(*flights.currentFor(a) == a1);
    time.advance(50);
    // After 50 ms b is done and its key is released, while a still runs. The handle b1 keeps its
    // result regardless.
    EXPECT_FALSE(flights.currentFor(b).has_value());
    EXPECT_TRUE(flights.currentFor(a).has_value());
    time.advance(50);
    EXPECT_FALSE(flights.currentFor(a).has_value());
    EXPECT_EQ(runTask(a2.toTask()), 1);
    EXPECT_EQ(runTask(b1.toTask()), 102);
}

namespace {
// Records what a drain does: the order of starts, the items running now and the most that ran at
// once.
struct DrainProbe {
    FakeTime time;
    int inFlight = 0;
    int mostInFlight = 0;
    int checks = 0;
    std::vector<int> started;

    // The item is taken by reference and read again after the delay, so the drain must keep its
    // list alive until the worker has finished.
    std::function<QCoro::Task<>(const int &)> worker(qint64 ms = 100, int failOn = -1)
    {
        return [this, ms, failOn](const int &item) -> QCoro::Task<> {
            started.push_back(item);
            mostInFlight = std::max(mostInFlight, ++inFlight);
            co_await time.delay(ms + item); // items finish out of order
            // Lowered before the possible throw, so a failed item does not stay counted as
            // running.
            --inFlight;
            if (item == failOn)
                throw std::runtime_error("item " + std::to_string(item) + " failed");
        };
    }
};
} // namespace

TEST(DrainBounded, NeverExceedsTheConcurrencyAndTakesEachItemOnceInOrder)
{
    struct Case {
        int items;
        int concurrency;
        int expectedMost;
    };
    // One item with a limit of 6 gives a most of 1 and 2 checks, so no idle workers are started.
    // Seven items with a limit of 6 fill it and give 7 + 6 = 13 checks.
    for (const Case c : {Case{10, 2, 2}, Case{1, 6, 1}, Case{7, 6, 6}, Case{3, 1, 1}}) {
        DrainProbe probe;
        std::vector<int> items;
        for (int i = 0; i < c.items; ++i)
            items.push_back(i);
        auto keepGoing = [&] {
            ++probe.checks;
            return true;
        };
        runTask(drainBounded(items, c.concurrency, probe.worker(), keepGoing), &probe.time, 10);
        // Items finish at different times, but they must be started in list order without gaps or
        // repeats.
        EXPECT_EQ(probe.started, items) << c.items << "/" << c.concurrency;
        EXPECT_EQ(probe.mostInFlight, c.expectedMost) << c.items << "/" << c.concurrency;
        EXPECT_EQ(probe.inFlight, 0);
        // Once before every item, and once more for each worker that found the list done.
        EXPECT_EQ(probe.checks, c.items + c.expectedMost);
    }
}

TEST(DrainBounded, KeepGoingFalseStopsNewItemsAndAwaitsStartedOnes)
{
    DrainProbe probe;
    bool keepGoing = true;
    auto drain = drainBounded(std::vector<int>{0, 1, 2, 3, 4, 5}, 2, probe.worker(), [&] { return keepGoing; });
    // Item 1 needs 101 ms and is still running at this point.
    probe.time.advance(100); // item 0 done, item 2 started
    keepGoing = false;
    runTask(std::move(drain), &probe.time, 10);
    // Items 1 and 2 were under way when the answer changed and are still awaited; item 3 is not
    // begun.
    EXPECT_EQ(probe.started, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(probe.inFlight, 0);
}

TEST(DrainBounded, AFailedItemStopsOnlyItsWorkerThenTheDrainFailsWithIt)
{
    DrainProbe probe;
    // Item 1 fails after 101 ms and ends its worker. The other worker carries on alone with what
    // is left, and the drain reports the failure only after that.
    auto drain = drainBounded(std::vector<int>{0, 1, 2, 3, 4}, 2, probe.worker(100, 1));
    try {
        runTask(std::move(drain), &probe.time, 10);
        FAIL() << "expected the item's failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "item 1 failed");
    }
    EXPECT_EQ(probe.started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(probe.inFlight, 0);
}

TEST(DrainBounded, EmptyListCallsNothingAndAConcurrencyBelowOneIsRefused)
{
    DrainProbe probe;
    runTask(drainBounded(std::vector<int>{}, 2, probe.worker(), [&] {
        ++probe.checks;
        return true;
    }));
    // With no items there are no workers, so the question whether to go on is not asked even once.
    EXPECT_EQ(probe.checks, 0);
    EXPECT_TRUE(probe.started.empty());
    for (int concurrency : {0, -1}) {
        // The returned task is not awaited, so the refusal has to come from the call itself. It
        // applies to an empty list as well, and no item is started first.
        EXPECT_THROW((void)drainBounded(std::vector<int>{1, 2}, concurrency, probe.worker()), std::invalid_argument);
        EXPECT_THROW((void)drainBounded(std::vector<int>{}, concurrency, probe.worker()), std::invalid_argument);
    }
    EXPECT_TRUE(probe.started.empty());
}
