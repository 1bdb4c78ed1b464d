/*
 * Drives the pass scheduler and the stream restarter on virtual time, so that waits of minutes
 * cost nothing and a retry can be checked to the millisecond. In the scheduler tests each pass
 * suspends on a promise queued in `open`, and finish() settles the oldest one and flushes, so the
 * scheduler has reacted before the next check. Each test settles its last pass as well, so that no
 * coroutine stays suspended.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sync/sync_pass_scheduler.h"

#include <gtest/gtest.h>

#include <deque>

namespace quintrel {
namespace {

class SyncPassSchedulerTest : public ::testing::Test {
protected:
    // The global configuration gets pointers to this fixture's time, so TearDown resets it before
    // that member is destroyed.
    void SetUp() override { AppObservability::configure(&time, &time); }
    void TearDown() override { AppObservability::reset(); }

    // Each pass waits for the test to finish it with success or a failure.
    QCoro::Task<> pass()
    {
        // Counted at the start, so `passes` includes a pass that is still waiting or that later
        // fails.
        ++passes;
        auto promise = std::make_shared<SharedPromise<>>();
        open.push_back(promise);
        auto future = promise->future();
        co_await future;
    }
    void finish(std::exception_ptr failure = nullptr)
    {
        // A pass must be waiting, since front() on an empty deque is undefined. The promise leaves
        // the queue before it is settled, because settling can lead to a new pass that pushes its
        // own.
        auto promise = open.front();
        open.pop_front();
        if (failure)
            promise->setError(failure);
        else
            promise->setValue();
        time.flush();
    }
    // Checks both sides of the delay: for 1'000, no new pass at 999 ms and one at 1'000. The
    // retried pass is left open, so calls can be chained.
    void failAndWait(std::exception_ptr failure, qint64 expectedDelayMs)
    {
        const int before = passes;
        finish(failure);
        time.advance(expectedDelayMs - 1);
        EXPECT_EQ(passes, before) << expectedDelayMs;
        time.advance(1);
        EXPECT_EQ(passes, before + 1) << expectedDelayMs;
    }

    // Declared before the scheduler, which uses the time and whose callbacks touch the counters
    // and the queue. Members are destroyed in reverse order, so the scheduler goes first.
    FakeTime time;
    int passes = 0;
    int reported = 0;
    int idle = 0;
    std::deque<std::shared_ptr<SharedPromise<>>> open;
    SyncPassScheduler scheduler{QStringLiteral("video_layout_sync"), [this] { return pass(); },
                                [this](std::exception_ptr, const QString &) { ++reported; }, [this] { ++idle; }, time, time};
};

const auto plainFailure = std::make_exception_ptr(std::runtime_error("offline"));

TEST_F(SyncPassSchedulerTest, RequestsDuringAPassCoalesceIntoOne)
{
    scheduler.schedule();
    EXPECT_EQ(passes, 1);
    scheduler.schedule();
    scheduler.schedule();
    scheduler.schedule();
    finish();
    EXPECT_EQ(passes, 2);
    finish();
    EXPECT_EQ(passes, 2);
    // Idle is reported after the follow-up pass only, not between the two passes.
    EXPECT_EQ(idle, 1);
}

TEST_F(SyncPassSchedulerTest, BacksOffAndResetsAfterSuccess)
{
    // The delay climbs with each failure in a row and then stays at 60 s. The success further down
    // clears the count, so the next failure waits 1 s again.
    scheduler.schedule();
    for (qint64 delay : {1'000, 2'000, 5'000, 15'000, 30'000, 60'000, 60'000})
        failAndWait(plainFailure, delay);
    EXPECT_EQ(reported, 7);
    finish();
    scheduler.schedule();
    failAndWait(plainFailure, 1'000);

    // The refused column shares the count: after three ordinary failures, 300 s.
    failAndWait(plainFailure, 2'000);
    failAndWait(plainFailure, 5'000);
    // As an ordinary failure, this fourth one in a row would wait 15'000.
    failAndWait(std::make_exception_ptr(CloudBackendException(QStringLiteral("cloud_firestore"), QStringLiteral("permission-denied"))), 300'000);
    finish(); // a pass left waiting would never be resumed nor freed
}

TEST_F(SyncPassSchedulerTest, ArmedRetryHoldsRequestsUntilResetOrTimer)
{
    scheduler.schedule();
    finish(plainFailure);
    // The armed retry holds this request back; resetBackoff() drops the wait and starts the pass
    // at once.
    scheduler.schedule();
    EXPECT_EQ(passes, 1);
    scheduler.resetBackoff();
    EXPECT_EQ(passes, 2);

    // A pass that fails after cancelPending arms no retry.
    scheduler.cancelPending();
    finish(plainFailure);
    EXPECT_FALSE(scheduler.retryArmed());
    time.advance(100'000);
    EXPECT_EQ(passes, 2);

    scheduler.dispose();
    scheduler.schedule();
    EXPECT_EQ(passes, 2);
}

TEST_F(SyncPassSchedulerTest, ResumeSkipsARecentPass)
{
    // With no earlier pass, a resume runs one immediately. After that the limit is 300 s
    // inclusive: skipped at 299'000, run at 300'000.
    scheduler.scheduleOnResume();
    EXPECT_EQ(passes, 1);
    finish();
    time.advance(299'000);
    scheduler.scheduleOnResume();
    EXPECT_EQ(passes, 1);
    time.advance(1'000);
    scheduler.scheduleOnResume();
    EXPECT_EQ(passes, 2);
    finish();
    time.jumpWallClock(-10'000); // a clock that went back counts as long ago
    scheduler.scheduleOnResume();
    EXPECT_EQ(passes, 3);
    finish();
}

TEST(FirestoreStreamRestarter, HoldsRestartsForTheCooldownAndRetriesFailedEnables)
{
    FakeTime time;
    AppObservability::configure(&time, &time);
    int disables = 0;
    int enables = 0;
    bool enableFails = false;
    FirestoreStreamRestarter restarter(
        [&]() -> QCoro::Task<> {
            ++disables;
            co_return;
        },
        [&]() -> QCoro::Task<> {
            ++enables;
            if (enableFails)
                throw std::runtime_error("still offline");
            co_return;
        },
        time);
    restarter.requestRestart();
    time.flush();
    EXPECT_EQ(disables, 1);
    EXPECT_EQ(enables, 1);
    // A request inside the cooldown is held, not dropped: nothing happens at 59 s, and at 60 s the
    // network is taken down and up again.
    restarter.requestRestart();
    time.advance(59'000);
    EXPECT_EQ(enables, 1);
    enableFails = true;
    time.advance(1'000);
    EXPECT_EQ(disables, 2);
    EXPECT_EQ(enables, 2);
    // The failed enable leaves the network down, and the restarter remembers this so that it tries
    // again after another 60 s without a new request.
    EXPECT_TRUE(restarter.networkTakenOffline());
    enableFails = false;
    time.advance(60'000);
    EXPECT_EQ(disables, 2); // the network was still offline: only enabled again
    EXPECT_EQ(enables, 3);
    EXPECT_FALSE(restarter.networkTakenOffline());
    AppObservability::reset();
}

} // namespace
} // namespace quintrel
