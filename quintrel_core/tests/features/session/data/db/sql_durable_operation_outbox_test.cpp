/*
 * Tests the stored queue of durable operations and the processor that works through it, both on a
 * real database file. The outbox guards its changes with a revision: a caller passes the revision
 * it last saw, and a mismatch makes the call return false or empty and change nothing. OutboxTest
 * drives the outbox directly with times passed as plain numbers. ProcessorTest adds a processor on
 * a fake clock and checks how each handler outcome ends up in the row. A final test checks the
 * format of operation ids.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"

namespace quintrel {
namespace {

using testing::runTask;

class OutboxTest : public testing::DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since openDb depends on it; the outbox then works on
        // the database it returns.
        DatabaseFixture::SetUp();
        db = &openDb();
        outbox = std::make_unique<SqlDurableOperationOutbox>(*db);
    }
    // Returns the stored operation, which is the existing one and not a new row when an
    // outstanding operation has the same key. Kind, starting phase and payload version are fixed.
    DurableOperation enqueue(const QString &key, const QString &id, qint64 now = 1000, Json payload = Json::object())
    {
        return runTask(outbox->enqueue(key, id, "remote_pending", "session.delete", now, payload, 1));
    }
    // Dereferences the result, so it may only be used for a row that exists; absent rows are
    // checked through outbox->get.
    DurableOperation get(const QString &id) { return *runTask(outbox->get(id)); }
    // Reads the row again at the end, because the operation returned by enqueue shows the state
    // before the failure was recorded.
    DurableOperation deadLetter(const QString &key, const QString &id, bool requiresResolution)
    {
        const DurableOperation op = enqueue(key, id);
        EXPECT_TRUE(runTask(outbox->recordTerminalFailure(2000, "boom", op.revision, id, requiresResolution)));
        return get(id);
    }
    // Writes the column directly, past the outbox, to plant text that enqueue would not produce.
    // The revision stays as it was.
    void setPayload(const QString &id, const QString &json)
    {
        runTask(db->execute("UPDATE durable_operations SET payload_json = ? WHERE id = ?", {json, id}));
    }

    SessionDatabase *db = nullptr;
    std::unique_ptr<SqlDurableOperationOutbox> outbox;
    const QStringList kinds = DurableOperationProcessor::servedKinds();
};

TEST_F(OutboxTest, EnqueueDeduplicatesOutstandingIdentities)
{
    const DurableOperation first = enqueue("k", "dop_a", 1000, Json{{"localKey", "a"}});
    EXPECT_EQ(first.revision, 0);
    EXPECT_EQ(first.payload["localKey"], "a");
    // The second id is discarded: the caller gets the first operation back, with its original
    // payload and creation time.
    EXPECT_EQ(enqueue("k", "dop_b"), first);
    EXPECT_FALSE(runTask(outbox->get("dop_b")).has_value());
    EXPECT_TRUE(runTask(outbox->containsOutstanding("k", "session.delete")));

    // A dead letter that needs resolution still counts as outstanding, so it blocks a new
    // operation with the same key.
    deadLetter("held", "dop_c", true);
    EXPECT_EQ(enqueue("held", "dop_d").id, "dop_c");
    // One that needs no resolution does not block. The new operation takes its place with revision
    // 0, and the old row is deleted.
    deadLetter("gone", "dop_e", false);
    EXPECT_FALSE(runTask(outbox->containsOutstanding("gone", "session.delete")));
    const DurableOperation replaced = enqueue("gone", "dop_f");
    EXPECT_EQ(replaced.id, "dop_f");
    EXPECT_EQ(replaced.revision, 0);
    EXPECT_FALSE(runTask(outbox->get("dop_e")).has_value());
}

TEST_F(OutboxTest, UnreadablePayloadsStillDecode)
{
    enqueue("a", "dop_a");
    enqueue("b", "dop_b");
    // One payload is valid JSON of the wrong type and the other is cut off; each has its own error
    // code. Neither may make the row unreadable, because it must still be possible to dead-letter
    // it.
    setPayload("dop_a", "[1,2]");
    setPayload("dop_b", "{\"cut");
    EXPECT_EQ(get("dop_a").payloadErrorCode, QString("durable_payload_not_object"));
    EXPECT_EQ(get("dop_b").payloadErrorCode, QString("durable_payload_decode_failed"));
    EXPECT_TRUE(get("dop_b").payload.empty());
    EXPECT_EQ(get("dop_b").kind, "session.delete");
}

TEST_F(OutboxTest, ReadyAndNextDueAt)
{
    const DurableOperation a = enqueue("a", "dop_a", 1000);
    enqueue("b", "dop_b", 2000);
    // The last argument is the time of the next attempt, 500, which is earlier than the creation
    // times to make the order of the two visible.
    ASSERT_TRUE(runTask(outbox->recordFailure(3000, "x", a.revision, "dop_a", 500)));
    // A row never scheduled is due from its creation on, even when another is scheduled earlier.
    EXPECT_EQ(runTask(outbox->nextDueAt(kinds)), 2000);
    // At 499 only dop_b is ready: it was never scheduled, and its later creation time of 2000 does
    // not hold it back. At 500 dop_a joins it, so the due time itself counts as due.
    EXPECT_EQ(runTask(outbox->ready(kinds, 50, 499)).size(), 1u);
    EXPECT_EQ(runTask(outbox->ready(kinds, 50, 500)).size(), 2u);
    // An empty list of kinds matches nothing; it does not mean all kinds.
    EXPECT_TRUE(runTask(outbox->ready({}, 50, 500)).empty());
    runTask(outbox->remove(0, "dop_b"));
    // With the unscheduled row gone, the scheduled time is the answer.
    EXPECT_EQ(runTask(outbox->nextDueAt(kinds)), 500);
    EXPECT_FALSE(runTask(outbox->nextDueAt({"session.video.delete"})).has_value());
}

TEST_F(OutboxTest, StaleRevisionsChangeNothing)
{
    enqueue("a", "dop_a");
    // Succeeds and moves the revision from 0 to 1, so each later call that still passes 0 must be
    // refused.
    EXPECT_TRUE(runTask(outbox->defer(0, "dop_a", 5000, 1000, "handler_deferred")));
    EXPECT_FALSE(runTask(outbox->defer(0, "dop_a", 5000, 1000, "handler_deferred")));
    EXPECT_FALSE(runTask(outbox->recordFailure(1000, "x", 0, "dop_a", 5000)));
    EXPECT_FALSE(runTask(outbox->recordTerminalFailure(1000, "x", 0, "dop_a", true)));
    EXPECT_FALSE(runTask(outbox->remove(0, "dop_a")));
    const DurableOperation op = get("dop_a");
    EXPECT_EQ(op.revision, 1);
    // Deferring is not a failed attempt, and the refused calls left no trace, so the count stays
    // 0.
    EXPECT_EQ(op.attemptCount, 0);
    EXPECT_EQ(op.schedulingDisposition, DurableOperationSchedulingDisposition::deferred);
    EXPECT_EQ(op.lastErrorCode, QString("handler_deferred"));
}

TEST_F(OutboxTest, RecoveryClaimsHonourTokensAndExpiry)
{
    DurableOperation dead = deadLetter("a", "dop_a", true);
    // A claim needs a token that is not empty and an expiry later than now; the next call has an
    // expiry equal to now and is refused too.
    EXPECT_FALSE(runTask(outbox->claimRecovery("", dead.revision, "dop_a", 9000, 1000)).has_value());
    EXPECT_FALSE(runTask(outbox->claimRecovery("t1", dead.revision, "dop_a", 1000, 1000)).has_value());
    // Claimed at 1000 until 5000. Each successful step returns the updated row, whose revision the
    // next step has to pass.
    auto claimed = runTask(outbox->claimRecovery("t1", dead.revision, "dop_a", 5000, 1000));
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->recoveryClaimToken, QString("t1"));
    // Another claimant gets it only once the claim has expired, at exactly its expiry.
    EXPECT_FALSE(runTask(outbox->claimRecovery("t2", claimed->revision, "dop_a", 9000, 4999)).has_value());
    // Renewals must move the expiry strictly forward.
    EXPECT_FALSE(runTask(outbox->renewRecoveryClaim("t1", claimed->revision, "dop_a", 5000, 2000)).has_value());
    // Moves the expiry from 5000 to 6000, while the claim is still running.
    auto renewed = runTask(outbox->renewRecoveryClaim("t1", claimed->revision, "dop_a", 6000, 2000));
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(renewed->recoveryClaimExpiresAtMs, 6000);
    // At exactly 6000 the renewed claim has run out, so a different token may take the row.
    auto reclaimed = runTask(outbox->claimRecovery("t2", renewed->revision, "dop_a", 9000, 6000));
    ASSERT_TRUE(reclaimed.has_value());
    // Removing under an expired claim keeps the row.
    EXPECT_FALSE(runTask(outbox->removeClaimedRecovery("t2", reclaimed->revision, "dop_a", 9000)));
    // Releasing still works at 9500, after the expiry at 9000, as long as the token is the current
    // one.
    EXPECT_TRUE(runTask(outbox->releaseRecoveryClaim("t2", reclaimed->revision, "dop_a", 9500)));
    EXPECT_FALSE(get("dop_a").recoveryClaimToken.has_value());
}

TEST_F(OutboxTest, RecoveryIsExhaustedOnTheEighthFailure)
{
    DurableOperation op = deadLetter("a", "dop_a", true);
    for (int i = 1; i <= 8; ++i) {
        // Round 2 claims at 1002, although the claim of round 1 would have run until 10,001. A
        // recorded failure must therefore leave the row free to be claimed at once.
        auto claimed = runTask(outbox->claimRecovery("t", op.revision, "dop_a", 10'000 + i, 1000 + i));
        ASSERT_TRUE(claimed.has_value()) << i;
        // The final argument is the limit: failures 1 to 7 leave the row recoverable, and the
        // eighth sets the exhausted time.
        auto failed = runTask(outbox->recordRecoveryFailure(1000 + i, "t", "recovery_failed", claimed->revision, "dop_a", 8));
        ASSERT_TRUE(failed.has_value()) << i;
        EXPECT_EQ(failed->recoveryAttemptCount, i);
        EXPECT_EQ(failed->recoveryExhaustedAtMs.has_value(), i == 8) << i;
        // Carries the new revision into the next round; the old one would be refused.
        op = *failed;
    }
    // An exhausted row can no longer be claimed, even long before any time limit matters, but it
    // still blocks new operations with its key.
    EXPECT_FALSE(runTask(outbox->claimRecovery("t", op.revision, "dop_a", 99'000, 2000)).has_value());
    EXPECT_TRUE(runTask(outbox->containsOutstanding("a", "session.delete")));

    DurableOperation manual = deadLetter("b", "dop_b", true);
    auto claimed = runTask(outbox->claimRecovery("t", manual.revision, "dop_b", 9000, 1000));
    // Exhausts the row on the first claim, without eight failures, and keeps the given code as the
    // reason.
    auto exhausted = runTask(outbox->requireManualRecovery(1500, "t", "needs_user", claimed->revision, "dop_b"));
    ASSERT_TRUE(exhausted.has_value());
    EXPECT_EQ(exhausted->recoveryExhaustedAtMs, 1500);
    EXPECT_EQ(exhausted->recoveryLastErrorCode, QString("needs_user"));
}

TEST_F(OutboxTest, CheckpointRestartsTheRowInTheLocalPhase)
{
    DurableOperation op = enqueue("a", "dop_a");
    for (int i = 0; i < 3; ++i) {
        // Each failure changes the row, so the operation is read again before the next one. After
        // three rounds there are attempts, a due time and an error code for the checkpoint to
        // clear.
        ASSERT_TRUE(runTask(outbox->recordFailure(1000, "x", op.revision, "dop_a", 99'000)));
        op = get("dop_a");
    }
    FakeTime time;
    DurableOperationContext context(op, *outbox, time);
    // The checkpoint marks the remote part as done. Attempts made in that phase no longer count,
    // so the local phase starts with a full allowance.
    runTask(context.checkpoint());
    const DurableOperation moved = get("dop_a");
    EXPECT_EQ(moved.phase, "local_pending");
    EXPECT_EQ(moved.revision, op.revision + 1);
    EXPECT_EQ(moved.attemptCount, 0);
    EXPECT_FALSE(moved.nextAttemptAtMs.has_value());
    EXPECT_FALSE(moved.lastErrorCode.has_value());
    // The context adopts the updated row; with the old revision, any later write through it would
    // be refused.
    EXPECT_EQ(context.operation(), moved);
    runTask(context.checkpoint()); // already local: nothing is written
    EXPECT_EQ(get("dop_a").revision, moved.revision);

    DurableOperation other = enqueue("b", "dop_b");
    // The row disappears while the second context still holds it, so the checkpoint has nothing to
    // update and must throw instead of letting the handler go on.
    runTask(outbox->remove(other.revision, "dop_b"));
    DurableOperationContext stale(other, *outbox, time);
    EXPECT_THROW(runTask(stale.checkpoint()), DurableOperationSuperseded);
}

// The processor against the SQL outbox, on a clock that moves only when told.
class ProcessorTest : public OutboxTest {
protected:
    // The name matters: the processor stores the exception's type name as the error code, and a
    // test expects "Failure".
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("handler failed") {}
    };
    // An empty handler registers nothing, which gives a processor that has no handler for the
    // kind.
    DurableOperationProcessor makeProcessor(DurableOperationProcessor::Handler handler)
    {
        std::map<QString, DurableOperationProcessor::Handler> handlers;
        if (handler)
            handlers.emplace("session.delete", std::move(handler));
        // Runs when an operation has been removed from the outbox; the ids are collected in order,
        // so tests can check which operations finished and when.
        return DurableOperationProcessor(*outbox, std::move(handlers), [this](const DurableOperation &op) -> QCoro::Task<> {
            removed.push_back(op.id);
            co_return;
        }, time);
    }

    FakeTime time{1'000'000};
    std::vector<QString> removed;
    testing::LogCapture logs;
};

TEST_F(ProcessorTest, FailuresBackOffThenDeadLetterOnTheEighth)
{
    int calls = 0;
    auto processor = makeProcessor([&](DurableOperationContext &) -> QCoro::Task<DurableOperationDisposition> {
        ++calls;
        throw Failure();
        // Never reached, but a co_return is needed to make the lambda a coroutine. Without it the
        // exception would leave the call itself and not the returned task.
        co_return DurableOperationDisposition::completed;
    });
    enqueue("a", "dop_a", time.nowUtcMs());
    // Seconds to wait after each failure, doubling from 30 up to 1920.
    const qint64 delays[] = {30, 60, 120, 240, 480, 960, 1920};
    for (int attempt = 1; attempt <= 7; ++attempt) {
        const auto report = runTask(processor.processPending());
        EXPECT_EQ(report.failed, 1) << attempt;
        const DurableOperation op = get("dop_a");
        EXPECT_EQ(op.attemptCount, attempt);
        EXPECT_EQ(*op.nextAttemptAtMs - time.nowUtcMs(), delays[attempt - 1] * 1000) << attempt;
        // A direct request does not skip the waiting time. The handler is not run, which the total
        // of 8 calls at the end confirms.
        EXPECT_EQ(runTask(processor.processNow("dop_a")), DurableOperationImmediateResult::backingOff);
        // Moves the clock exactly to the due time, which is enough for the next pass to pick the
        // row up.
        time.jumpWallClock(*op.nextAttemptAtMs - time.nowUtcMs());
    }
    // The eighth failure is not scheduled again; it ends the operation.
    EXPECT_EQ(runTask(processor.processPending()).deadLettered, 1);
    const DurableOperation dead = get("dop_a");
    EXPECT_EQ(dead.attemptCount, 8);
    EXPECT_TRUE(dead.requiresResolution);
    EXPECT_EQ(dead.lastErrorCode, QString("Failure"));
    EXPECT_EQ(calls, 8);
    // A dead letter is reported as such without running the handler, so the call count stays at 8.
    EXPECT_EQ(runTask(processor.processNow("dop_a")), DurableOperationImmediateResult::deadLettered);
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(logs.count("Durable operation moved to terminal dead letter."), 1);
}

TEST_F(ProcessorTest, OutcomesMapOntoTheRow)
{
    // Selects what the handler does. It is captured by reference, so each assignment below applies
    // to the next run.
    QString next = "complete";
    auto processor = makeProcessor([&](DurableOperationContext &context) -> QCoro::Task<DurableOperationDisposition> {
        if (next == "defer")
            co_return DurableOperationDisposition::deferred;
        if (next == "signal")
            throw DurableOperationDeferred("owner_not_active");
        if (next == "permanent")
            throw DurableOperationPermanentFailure("session_delete_refused", false);
        if (next == "checkpoint-then-fail") {
            co_await context.checkpoint();
            throw Failure();
        }
        co_return DurableOperationDisposition::completed;
    });
    enqueue("a", "dop_a", time.nowUtcMs());

    next = "defer";
    EXPECT_EQ(runTask(processor.processNow("dop_a")), DurableOperationImmediateResult::deferred);
    DurableOperation op = get("dop_a");
    // Deferral waits a fixed hour, 3,600,000 ms, and does not use up an attempt.
    EXPECT_EQ(*op.nextAttemptAtMs, time.nowUtcMs() + 3'600'000);
    EXPECT_EQ(op.attemptCount, 0);
    // Deferred operations run in a pass that includes them, and at once on request.
    next = "signal";
    // The row is not due for an hour, so an ordinary pass leaves it alone; passing true takes it
    // regardless.
    EXPECT_EQ(runTask(processor.processPending()).deferred, 0);
    EXPECT_EQ(runTask(processor.processPending(true)).deferred, 1);
    EXPECT_EQ(get("dop_a").lastErrorCode, QString("owner_not_active"));

    next = "checkpoint-then-fail";
    // processNow passes the handler's exception on to its caller, but the failure is recorded in
    // the row first.
    EXPECT_THROW(runTask(processor.processNow("dop_a")), Failure);
    op = get("dop_a");
    EXPECT_EQ(op.phase, "local_pending");
    // The checkpoint reset the count before the failure, so this is attempt 1 of the local phase,
    // with the first delay of 30 seconds.
    EXPECT_EQ(op.attemptCount, 1);
    EXPECT_EQ(*op.nextAttemptAtMs, time.nowUtcMs() + 30'000);

    // Waits out the back-off, because a direct request would otherwise answer backingOff.
    time.jumpWallClock(30'000);
    next = "complete";
    EXPECT_EQ(runTask(processor.processNow("dop_a")), DurableOperationImmediateResult::completed);
    EXPECT_EQ(removed, std::vector<QString>{"dop_a"});
    // Completion deleted the row, so asking again finds nothing.
    EXPECT_EQ(runTask(processor.processNow("dop_a")), DurableOperationImmediateResult::notFound);

    enqueue("b", "dop_b", time.nowUtcMs());
    next = "permanent";
    EXPECT_THROW(runTask(processor.processNow("dop_b")), DurableOperationPermanentFailure);
    // The flag comes from the exception, here false. The row is dead-lettered on the first failure
    // and stays readable.
    EXPECT_FALSE(get("dop_b").requiresResolution);
    EXPECT_EQ(get("dop_b").lastErrorCode, QString("session_delete_refused"));
}

TEST_F(ProcessorTest, ConcurrentChangesSupersedeTheRun)
{
    auto processor = makeProcessor([&](DurableOperationContext &context) -> QCoro::Task<DurableOperationDisposition> {
        // Someone else touches the row while the handler works.
        const QString id = context.operation().id;
        // Raising the revision stands for another writer. The processor's own removal then carries
        // an old revision and fails, although the handler reports success.
        auto bump = db->execute("UPDATE durable_operations SET revision = revision + 1 WHERE id = ?", {id});
        co_await std::move(bump);
        co_return DurableOperationDisposition::completed;
    });
    enqueue("a", "dop_a", time.nowUtcMs());
    EXPECT_EQ(runTask(processor.processNow("dop_a")), DurableOperationImmediateResult::superseded);
    // The changed row must stay for whoever changed it, and the removal callback must not run.
    EXPECT_TRUE(runTask(outbox->get("dop_a")).has_value());
    EXPECT_TRUE(removed.empty());
}

TEST_F(ProcessorTest, SecondRunOfOneIdIsAlreadyRunning)
{
    SharedPromise<> gate;
    auto processor = makeProcessor([&](DurableOperationContext &) -> QCoro::Task<DurableOperationDisposition> {
        co_await gate.future();
        co_return DurableOperationDisposition::completed;
    });
    enqueue("a", "dop_a", time.nowUtcMs());
    // Both runs are started before either is awaited, and the gate keeps the first one from
    // finishing.
    auto first = processor.processNow("dop_a");
    auto second = processor.processNow("dop_a");
    // The second is awaited first, while the gate is still closed; awaiting the first here would
    // never return.
    EXPECT_EQ(runTask(std::move(second)), DurableOperationImmediateResult::alreadyRunning);
    gate.setValue();
    EXPECT_EQ(runTask(std::move(first)), DurableOperationImmediateResult::completed);
}

TEST_F(ProcessorTest, PayloadErrorsAndMissingHandlers)
{
    auto noHandlers = makeProcessor({});
    enqueue("a", "dop_a", time.nowUtcMs());
    // Without a handler the operation is put off and loses no attempt, so a later build or start
    // that has one can still run it.
    EXPECT_EQ(runTask(noHandlers.processPending()).deferred, 1);
    EXPECT_EQ(get("dop_a").lastErrorCode, QString("handler_unavailable"));
    EXPECT_EQ(logs.count("Durable operation deferred: no handler is registered."), 1);

    enqueue("b", "dop_b", time.nowUtcMs());
    setPayload("dop_b", "[]");
    // The payload is checked before the handler is looked up: dop_b is dead-lettered although no
    // handler exists. dop_a is still deferred and does not take part in this pass.
    EXPECT_EQ(runTask(noHandlers.processPending()).deadLettered, 1);
    EXPECT_EQ(get("dop_b").lastErrorCode, QString("durable_payload_not_object"));
    EXPECT_TRUE(get("dop_b").requiresResolution);
}

TEST_F(ProcessorTest, OrdinaryPassTakesTheFiftyOldest)
{
    auto processor = makeProcessor([](DurableOperationContext &) -> QCoro::Task<DurableOperationDisposition> {
        co_return DurableOperationDisposition::completed;
    });
    // Creation times run from 0 to 119, and the ids are padded to three digits so that the
    // expected ids are easy to derive from them.
    std::vector<SqlArgs> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back({QString("dop_%1").arg(i, 3, 10, QChar('0')), QString("k%1").arg(i), qint64(i)});
    // Inserts the rows in one batch, past the outbox. next_attempt_at_ms is left out, so the rows
    // count as never scheduled and are ready at once.
    runTask(db->batch({{"INSERT INTO durable_operations (id, kind, deduplication_key, payload_version, payload_json, phase, "
                        "created_at_ms, updated_at_ms) VALUES (?, 'session.delete', ?, 1, '{}', 'remote_pending', ?, 0)",
                        rows}}));
    // A pass stops at 50 rows, taken by creation time, so it ends with dop_049 and leaves the
    // other 70 for later passes.
    EXPECT_EQ(runTask(processor.processPending()).completed, 50);
    EXPECT_EQ(removed.front(), "dop_000");
    EXPECT_EQ(removed.back(), "dop_049");
}

TEST(DurableOperationIdTest, Format)
{
    // An id has three parts joined by underscores: a fixed prefix, the given time in base 36, and
    // a further base 36 number.
    const QString id = newDurableOperationId(1'700'000'000'123'456);
    const QStringList parts = id.split('_');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], "dop");
    bool ok = false;
    // Decoding must return the exact input, so no digits of the time may be lost.
    EXPECT_EQ(parts[1].toLongLong(&ok, 36), 1'700'000'000'123'456);
    EXPECT_TRUE(ok);
    // Only the form of the last part is checked, as its value is not known in advance.
    parts[2].toLongLong(&ok, 36);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace quintrel
