/*
 * Drives the drain coordinator, the recovery coordinator and the recovery lease on a fake clock,
 * so waits of up to 15 minutes pass at once. The tests change the answers of a scripted outbox and
 * of a drain callback between steps, then count the calls that came in. Tasks can be started first
 * and finished later through runTask, which lets a test hold a drain open while further requests
 * arrive. Log records are caught as well, because a failed drain, due query or recovery pass shows
 * up there and not as an exception from the awaited call.
 */
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_coordinator.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_recovery_lease.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// An outbox that answers the due-time query and claim renewals from test state.
class ScriptedOutbox final : public DurableOperationOutbox {
public:
    std::function<std::optional<qint64>()> nextDue = [] { return std::nullopt; };
    // Has no default: a test that lets a lease renew must set it first, since calling an empty
    // std::function throws std::bad_function_call.
    std::function<std::optional<DurableOperation>(qint64 revision, qint64 expiry)> renew;
    int dueQueries = 0;
    std::vector<qint64> renewExpiries;

    QCoro::Task<std::optional<qint64>> nextDueAt(QStringList) override
    {
        ++dueQueries;
        co_return nextDue();
    }
    QCoro::Task<std::optional<DurableOperation>> renewRecoveryClaim(QString, qint64 revision, QString, qint64 expiry, qint64) override
    {
        // Recorded before the answer, so a refused renewal counts as an attempt too.
        renewExpiries.push_back(expiry);
        co_return renew(revision, expiry);
    }
    QCoro::Task<std::optional<DurableOperation>> get(QString) override { co_return std::nullopt; }
    QCoro::Task<std::vector<DurableOperation>> ready(QStringList, int, qint64) override { co_return {}; }
    QCoro::Task<std::vector<DurableOperation>> pending(QStringList) override { co_return {}; }
    QCoro::Task<bool> defer(qint64, QString, qint64, qint64, QString) override { co_return false; }
    QCoro::Task<bool> recordFailure(qint64, QString, qint64, QString, qint64) override { co_return false; }
    QCoro::Task<bool> recordTerminalFailure(qint64, QString, qint64, QString, bool) override { co_return false; }
    QCoro::Task<bool> remove(qint64, QString) override { co_return false; }
    QCoro::Task<std::optional<DurableOperation>> checkpoint(qint64, QString, qint64, QString) override { co_return std::nullopt; }
};

// Holds the log sink for its lifetime. The sink captures this, so the object must stay where it
// was built, and the destructor puts an empty sink back before records is destroyed.
class LogCapture {
public:
    LogCapture() { logbridge::setSinkForTesting([this](const LogRecord &r) { records.push_back(r); }); }
    ~LogCapture() { logbridge::setSinkForTesting({}); }
    int count(const QString &message) const
    {
        return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const LogRecord &r) { return r.message == message; }));
    }
    std::vector<LogRecord> records;
};

class CoordinatorTest : public ::testing::Test {
protected:
    // Builds the callback that the coordinator runs as its drain. It notes the flag before it can
    // wait or throw, so drains lists the drains that started, not those that succeeded.
    DurableOperationCoordinator::Drain drain()
    {
        return [this](bool includeDeferred) -> QCoro::Task<> {
            drains.push_back(includeDeferred);
            if (gate) {
                // Taken into a local because the tests move gate away while this coroutine is
                // suspended.
                SharedFuture<> open = gate->future();
                co_await open;
            }
            if (failNext) {
                failNext = false;
                throw std::runtime_error("drain failed");
            }
        };
    }

    FakeTime time;
    ScriptedOutbox outbox;
    std::vector<bool> drains;
    std::shared_ptr<SharedPromise<>> gate;
    bool failNext = false;
    LogCapture logs;
};

TEST_F(CoordinatorTest, RequestsDuringADrainFoldIntoOneMore)
{
    DurableOperationCoordinator coordinator(outbox, drain(), time, time);
    gate = std::make_shared<SharedPromise<>>();
    // The first drain is held at the gate while three more requests arrive. They share one further
    // drain, whose flag is true because b asked for it; the plain wake that follows doesn't take
    // that back.
    auto first = coordinator.wake();
    auto a = coordinator.wake();
    auto b = coordinator.wake(true);
    auto c = coordinator.wake();
    time.flush();
    ASSERT_EQ(drains.size(), 1u);
    // Moving the pointer out leaves gate null, so the second drain runs straight through instead
    // of waiting.
    auto open = std::move(gate);
    open->setValue();
    runTask(std::move(first), &time);
    runTask(std::move(a), &time);
    runTask(std::move(b), &time);
    runTask(std::move(c), &time);
    EXPECT_EQ(drains, (std::vector<bool>{false, true}));
    runTask(coordinator.dispose());
}

TEST_F(CoordinatorTest, RefreshSleepsUntilTheDueTime)
{
    DurableOperationCoordinator coordinator(outbox, drain(), time, time);
    runTask(coordinator.refresh(), &time);
    EXPECT_FALSE(coordinator.hasWakeTimer());
    EXPECT_TRUE(logs.records.empty());

    // 399 ms bring no drain and one more does. nextDue then keeps returning the same moment, now
    // past, so without a minimum wait the coordinator would drain over and over.
    const qint64 due = time.nowUtcMs() + 400;
    outbox.nextDue = [due] { return due; };
    runTask(coordinator.refresh(), &time, 1);
    EXPECT_TRUE(coordinator.hasWakeTimer());
    time.advance(399);
    EXPECT_TRUE(drains.empty());
    time.advance(1);
    EXPECT_EQ(drains.size(), 1u);
    // Still due after the drain: the next one waits the 1 s minimum.
    EXPECT_TRUE(coordinator.hasWakeTimer());
    time.advance(999);
    EXPECT_EQ(drains.size(), 1u);
    time.advance(1);
    EXPECT_EQ(drains.size(), 2u);
    // The timer already set still runs out; the query after it finds nothing due, so no new timer
    // follows.
    outbox.nextDue = [] { return std::nullopt; };
    time.advance(1000);
    EXPECT_FALSE(coordinator.hasWakeTimer());
    runTask(coordinator.dispose());
}

TEST_F(CoordinatorTest, AFailedDrainRetriesAndAnEarlyWakeTakesItsFlag)
{
    DurableOperationCoordinator coordinator(outbox, drain(), time, time);
    failNext = true;
    runTask(coordinator.wake(true), &time, 1);
    EXPECT_EQ(logs.count("Durable operation coordinator drain failed."), 1);
    EXPECT_TRUE(coordinator.hasDrainRetry());
    // After 10 s the retry is still pending. The early wake passes false, yet its drain runs with
    // true: it takes over the failed request's flag and replaces the retry, so the next minute
    // adds no drain.
    time.advance(10'000);
    runTask(coordinator.wake(false), &time, 1);
    EXPECT_EQ(drains, (std::vector<bool>{true, true}));
    EXPECT_FALSE(coordinator.hasDrainRetry());
    time.advance(60'000);
    EXPECT_EQ(drains.size(), 2u);

    failNext = true;
    runTask(coordinator.wake(), &time, 1);
    time.advance(60'000);
    EXPECT_EQ(drains.size(), 4u);
    runTask(coordinator.dispose());
}

TEST_F(CoordinatorTest, AFailedDueQueryIsRetriedAfterAMinute)
{
    bool fail = true;
    // This lambda is no coroutine, but nextDueAt calls it from one, so the exception ends up in
    // the returned task.
    outbox.nextDue = [&]() -> std::optional<qint64> {
        if (fail)
            throw std::runtime_error("query failed");
        return std::nullopt;
    };
    DurableOperationCoordinator coordinator(outbox, drain(), time, time);
    runTask(coordinator.refresh(), &time, 1);
    EXPECT_EQ(logs.count("Durable operation deadline query failed."), 1);
    fail = false;
    time.advance(59'999);
    EXPECT_EQ(outbox.dueQueries, 1);
    time.advance(1);
    EXPECT_EQ(outbox.dueQueries, 2);
    runTask(coordinator.dispose());
}

TEST_F(CoordinatorTest, DisposeWaitsForTheDrainAndStopsEverything)
{
    DurableOperationCoordinator coordinator(outbox, drain(), time, time);
    gate = std::make_shared<SharedPromise<>>();
    // Disposal is requested while a drain may still be held at the gate. Requests made after it
    // complete without starting a drain or a timer, so the count stays at one.
    auto running = coordinator.wake();
    auto disposing = coordinator.dispose();
    auto open = std::move(gate);
    open->setValue();
    runTask(std::move(disposing), &time);
    runTask(std::move(running), &time);
    runTask(coordinator.wake(), &time);
    runTask(coordinator.refresh(), &time);
    EXPECT_EQ(drains.size(), 1u);
    EXPECT_FALSE(coordinator.hasWakeTimer());
}

TEST(RecoveryCoordinatorTest, NextCycleOnlyWhenWantedOrFailed)
{
    FakeTime time;
    LogCapture logs;
    int passes = 0;
    std::function<QCoro::Task<bool>()> answer;
    DurableOperationRecoveryCoordinator coordinator([&]() -> QCoro::Task<bool> {
        ++passes;
        co_return co_await answer();
    }, time);
    answer = []() -> QCoro::Task<bool> { co_return false; };
    runTask(coordinator.wake(), &time, 1);
    EXPECT_FALSE(coordinator.hasTimer());
    // The co_return is never reached, but it makes the lambda a coroutine, so the exception
    // travels in the task instead of leaving the call itself.
    answer = []() -> QCoro::Task<bool> { throw std::runtime_error("x"); co_return true; };
    runTask(coordinator.wake(), &time, 1);
    EXPECT_TRUE(coordinator.hasTimer());
    EXPECT_EQ(logs.count("Durable operation recovery pass failed."), 1);
    answer = []() -> QCoro::Task<bool> { co_return true; };
    // Lets the cycle scheduled by the failed pass run as pass three. It returns true, so another
    // timer is set, which dispose() then drops.
    time.advance(900'000);
    EXPECT_EQ(passes, 3);
    EXPECT_TRUE(coordinator.hasTimer());
    runTask(coordinator.dispose());
    EXPECT_FALSE(coordinator.hasTimer());
}

class LeaseTest : public ::testing::Test {
protected:
    DurableOperation claimed()
    {
        DurableOperation op;
        op.id = "dop_a";
        op.kind = "session.delete";
        op.revision = 3;
        op.recoveryClaimExpiresAtMs = time.nowUtcMs() + 600'000;
        return op;
    }
    FakeTime time;
    ScriptedOutbox outbox;
    LogCapture logs;
};

TEST_F(LeaseTest, HeartbeatRenewsUntilTheClaimIsGone)
{
    bool held = true;
    outbox.renew = [&](qint64 revision, qint64 expiry) -> std::optional<DurableOperation> {
        if (!held)
            return std::nullopt;
        DurableOperation op = claimed();
        op.revision = revision + 1;
        op.recoveryClaimExpiresAtMs = expiry;
        return op;
    };
    // A heartbeat comes within 200,000 ms, well inside the claim's 600,000, and the lease adopts
    // the returned operation: revision 3 becomes 4. The next heartbeat gets nothing back, so the
    // lease logs the loss and 400,000 ms more add no attempt.
    DurableOperationRecoveryLease lease("t", claimed(), outbox, time, time);
    time.advance(200'000);
    ASSERT_EQ(outbox.renewExpiries.size(), 1u);
    EXPECT_EQ(lease.operation().revision, 4);
    held = false;
    time.advance(200'000);
    EXPECT_EQ(logs.count("Durable operation recovery heartbeat lost its claim."), 1);
    time.advance(400'000);
    EXPECT_EQ(outbox.renewExpiries.size(), 2u);
    EXPECT_FALSE(runTask(lease.renew()));
    EXPECT_FALSE(runTask(lease.stop()));
}

TEST_F(LeaseTest, RenewalsAlwaysMoveTheExpiryForward)
{
    outbox.renew = [&](qint64 revision, qint64 expiry) -> std::optional<DurableOperation> {
        DurableOperation op = claimed();
        op.revision = revision + 1;
        op.recoveryClaimExpiresAtMs = expiry;
        return op;
    };
    DurableOperationRecoveryLease lease("t", claimed(), outbox, time, time);
    // The clock isn't advanced between the two renewals, so the second expiry is pushed one
    // millisecond past the first to keep it moving.
    EXPECT_TRUE(runTask(lease.renew()));
    EXPECT_TRUE(runTask(lease.renew()));
    ASSERT_EQ(outbox.renewExpiries.size(), 2u);
    EXPECT_EQ(outbox.renewExpiries[1], outbox.renewExpiries[0] + 1);
    EXPECT_TRUE(runTask(lease.stop()));
    time.advance(400'000);
    EXPECT_EQ(outbox.renewExpiries.size(), 2u);
}

} // namespace
} // namespace quintrel
