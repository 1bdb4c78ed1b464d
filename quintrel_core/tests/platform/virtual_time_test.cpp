/*
 * Checks the virtual clock with a long retry loop and with ordered, cancelled and periodic timers,
 * then the Qt timers on the real event loop and the JSON integer readers. Virtual time moves only
 * when it is advanced, by the test or by runTask, so the start of each attempt can be compared
 * exactly.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <stdexcept>
#include <vector>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

// A retry loop as the sync code writes it: doubling back-off capped at an hour, each
// attempt limited to 30 s.
QCoro::Task<int> fetchWithBackoff(TimerService &timers, const Clock &clock, std::function<QCoro::Task<int>()> attempt,
                                  std::vector<qint64> &attemptTimes)
{
    qint64 backoffMs = 1000;
    for (;;) {
        // Taken before the attempt, so the gap between two entries is the attempt's own duration
        // plus the back-off after it.
        attemptTimes.push_back(clock.monotonicMs());
        try {
            auto limited = withTimeLimit(attempt(), 30'000, timers);
            co_return co_await limited;
        } catch (const TimeoutError &) {
        } catch (const std::runtime_error &) {
        }
        // The wait stands after the handlers because co_await is not allowed inside a catch block.
        // An exception of another type leaves the loop.
        co_await timers.delay(backoffMs);
        // The wait grows from 1'000 to 2'048'000 after the twelfth failure; the next doubling
        // would give 4'096'000 and is cut to the cap.
        backoffMs = std::min<qint64>(backoffMs * 2, 3'600'000);
    }
}

} // namespace

TEST(VirtualTime, AnHourLongBackoffRunsInMicroseconds)
{
    FakeTime time;
    const qint64 start = time.monotonicMs();
    int calls = 0;
    std::function<QCoro::Task<int>()> attempt = [&]() -> QCoro::Task<int> {
        ++calls;
        // Calls 2 to 14 with even numbers hang, the odd ones up to 13 fail at once, and call 15
        // succeeds. That gives seven time-outs and seven plain failures.
        if (calls % 2 == 0) {
            co_await time.delay(3'600'000); // hangs: the time limit gives up after 30 s
            co_return -1;
        }
        if (calls < 15)
            throw std::runtime_error("unavailable");
        co_return 200;
    };
    std::vector<qint64> times;
    QElapsedTimer wall;
    wall.start();
    EXPECT_EQ(runTask(fetchWithBackoff(time, time, attempt, times), &time, 60'000), 200);
    EXPECT_LT(wall.elapsed(), 5000);

    ASSERT_EQ(times.size(), 15u);
    std::vector<qint64> expected{start};
    qint64 backoff = 1000;
    // Entry i is the start of call i + 1, so the gap before it belongs to call i: 0 + 1'000 after
    // call 1, 30'000 + 2'000 after call 2.
    for (int i = 1; i < 15; ++i) {
        const qint64 attemptMs = (i % 2 == 0) ? 30'000 : 0; // the even calls timed out
        expected.push_back(expected.back() + attemptMs + backoff);
        backoff = std::min<qint64>(backoff * 2, 3'600'000);
    }
    EXPECT_EQ(times, expected);
    EXPECT_GT(times.back() - start, 3'600'000); // the last waits reached the one-hour cap
    EXPECT_EQ(times[14] - times[13], 30'000 + 3'600'000); // a timed-out attempt, then the capped wait
}

TEST(VirtualTime, TimersFireInTimeOrderAndPeriodicTimersStopWhenCancelled)
{
    FakeTime time;
    std::vector<QString> fired;
    // Registered out of order, so the order of firing can only come from the due times.
    auto late = time.singleShot(300, [&] { fired.push_back(QStringLiteral("late")); });
    auto early = time.singleShot(100, [&] { fired.push_back(QStringLiteral("early")); });
    auto dropped = time.singleShot(200, [&] { fired.push_back(QStringLiteral("dropped")); });
    dropped.cancel();
    int ticks = 0;
    // Declared before it is assigned, so that the callback can capture it by reference and cancel
    // through it.
    TimerHandle tick;
    tick = time.periodic(50, [&] {
        if (++ticks == 4)
            tick.cancel(); // from inside its own callback
    });
    const qint64 utcBefore = time.nowUtcMs();
    time.advance(1000);
    EXPECT_EQ(fired, (std::vector<QString>{QStringLiteral("early"), QStringLiteral("late")}));
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(time.pendingTimers(), 0);
    EXPECT_EQ(time.nowUtcMs() - utcBefore, 1000);
}

TEST(VirtualTime, RealTimersRunOnTheEventLoop)
{
    QtTimerService timers;
    bool fired = false;
    auto handle = timers.singleShot(0, [&] { fired = true; });
    QElapsedTimer wall;
    wall.start();
    // The limit on real time turns a timer that does not fire into a failed check instead of an
    // endless loop.
    while (!fired && wall.elapsed() < 5000)
        quintrel::testing::waitForEvents(20);
    EXPECT_TRUE(fired);
    bool cancelled = false;
    auto never = timers.singleShot(0, [&] { cancelled = true; });
    never.cancel();
    // Gives the cancelled timer its chance to fire; without running the loop the check below would
    // prove nothing.
    drainPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelled);
}

TEST(Json, IntegerReadersRejectWhatDoesNotFit)
{
    // This is 2^64 - 1, which fits an unsigned but not a signed 64-bit integer: it must be
    // refused, not wrapped to -1. The next value is the largest that fits.
    EXPECT_EQ(jsonInt(parseJson(std::string_view("18446744073709551615"))), std::nullopt);
    EXPECT_EQ(jsonInt(parseJson(std::string_view("9223372036854775807"))), 9223372036854775807LL);
    EXPECT_EQ(jsonInt(parseJson(std::string_view("-5"))), -5);
    EXPECT_EQ(jsonInt(parseJson(std::string_view("2.5"))), std::nullopt);
    // Truncation goes towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(jsonIntTruncated(parseJson(std::string_view("-2.9"))), -2);
}
