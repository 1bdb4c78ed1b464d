/*
 * Tests the gate that decides whether work on a session's videos may still go ahead after a
 * deletion. Each session has a generation that invalidation raises; tokens and leases remember the
 * generation they were issued under, and file paths are tagged with one as links are read, planned
 * or written. Comparing the two tells whether a token is current and which paths would be stale to
 * write. The caches behind this are bounded, and when something is forgotten the gate errs towards
 * calling it stale. Separately, run() queues coroutines so that one finishes before the next
 * starts.
 */
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using testing::runTask;

QString sessionKey(int i) { return QStringLiteral("s%1").arg(i); }

TEST(SessionVideoOperationGate, TokensGoStaleWhenTheirSessionIsInvalidated)
{
    SessionVideoOperationGate gate;
    const auto before = gate.issueMutationToken("a");
    // A session that was never invalidated is at generation 0, and merely issuing a token does not
    // raise it.
    EXPECT_EQ(before.generation, 0);
    const auto other = gate.issueMutationToken("b");
    gate.invalidateMutationTokens("a");
    EXPECT_FALSE(gate.mutationTokenIsCurrent("a", before));
    const auto after = gate.issueMutationToken("a");
    EXPECT_TRUE(gate.mutationTokenIsCurrent("a", after));
    EXPECT_FALSE(gate.mutationTokenIsCurrent("a", other)); // another session's token
    EXPECT_TRUE(gate.mutationTokenIsCurrent("b", other));
    gate.invalidateMutationTokens("a");
    EXPECT_GT(gate.issueMutationToken("a").generation, after.generation);
    EXPECT_TRUE(gate.hasDeletionHistory("a"));
    EXPECT_FALSE(gate.hasDeletionHistory("b"));
    // History and activity are separate questions: invalidating leaves a lasting trace, but does
    // not by itself count as a deletion in progress.
    EXPECT_FALSE(gate.getDeletionIsActive("a"));
    EXPECT_FALSE(gate.hasUnreplacedDeletion("a"));
}

TEST(SessionVideoOperationGate, NeverInvalidatedSessionsStayAtGenerationZeroWhateverComesAndGoes)
{
    SessionVideoOperationGate gate;
    const auto token = gate.issueMutationToken("quiet");
    // 600 other sessions pass through to put pressure on the cache. The quiet session's token must
    // survive that, since losing a cache entry is no evidence of a deletion.
    for (int i = 0; i < 600; ++i) {
        gate.invalidateMutationTokens(sessionKey(i));
        gate.issueMutationToken(sessionKey(i));
    }
    EXPECT_TRUE(gate.mutationTokenIsCurrent("quiet", token));
    EXPECT_LE(gate.cachedGenerationCount(), SessionVideoOperationGate::kMaxCachedGenerations);
}

TEST(SessionVideoOperationGate, EvictedGenerationComesBackNewerUnlessALeasePinsIt)
{
    SessionVideoOperationGate gate;
    gate.invalidateMutationTokens("evicted");
    gate.invalidateMutationTokens("leased");
    const auto evictedToken = gate.issueMutationToken("evicted");
    const auto lease = gate.beginMutationLease("leased");
    // 256 further sessions are enough to push out the entry for "evicted". Its real generation is
    // then unknown, so it returns with a newer one and the old token fails. The open lease keeps
    // the entry for "leased" in place, so its token stays current.
    for (int i = 0; i < 256; ++i)
        gate.invalidateMutationTokens(sessionKey(i));
    EXPECT_FALSE(gate.mutationTokenIsCurrent("evicted", evictedToken));
    EXPECT_TRUE(gate.mutationTokenIsCurrent("leased", lease.token));
    EXPECT_TRUE(gate.mutationLeaseIsActive(lease));
}

TEST(SessionVideoOperationGate, HistoryOverflowsAtTheDistinctSessionAfterItsBound)
{
    SessionVideoOperationGate gate;
    for (int i = 0; i < 4096; ++i)
        gate.invalidateMutationTokens(sessionKey(i));
    EXPECT_FALSE(gate.deletionHistoryOverflowed());
    EXPECT_FALSE(gate.hasDeletionHistory("never"));
    // The history holds 4096 distinct sessions, and this is number 4097. From here on the gate
    // cannot rule out a deletion for a session it does not know, so it answers yes even for
    // "never".
    gate.invalidateMutationTokens("one more");
    EXPECT_TRUE(gate.deletionHistoryOverflowed());
    EXPECT_TRUE(gate.hasDeletionHistory("never"));
    // Any uncached session now gets a fresh generation at its next lookup.
    EXPECT_GT(gate.issueMutationToken("never").generation, 0);
}

TEST(SessionVideoOperationGate, LeasesPlanDestinationsAndWithdrawThemOnRelease)
{
    SessionVideoOperationGate gate;
    // The read gives old.mp4 a committed tag. Planning over that path has to remember the tag, so
    // that it can be restored if the plan is given up.
    gate.recordLinkRead("a", {"/v/old.mp4"});
    const auto first = gate.beginMutationLease("a");
    const auto second = gate.beginMutationLease("a");
    gate.planDestination("a", "/v/new.mp4", first);
    gate.planDestination("a", "/v/old.mp4", first);
    gate.planDestination("a", "/v/old.mp4", second); // carries the first plan's previous tag
    // The second lease planned old.mp4 last and now owns that plan, so only new.mp4 counts as
    // somebody else's. Called without a lease, as below, the query lists both.
    EXPECT_EQ(gate.pathsPlannedByOtherLeases("a", second), QStringList{"/v/new.mp4"});
    EXPECT_EQ(gate.pathsPlannedByOtherLeases("a"), (QStringList{"/v/new.mp4", "/v/old.mp4"}));
    EXPECT_TRUE(gate.pathsPlannedByOtherLeases("b").isEmpty());

    // Releasing withdraws what this lease still owns, which is new.mp4 alone. A repeated release
    // reports false and changes nothing for the second lease.
    EXPECT_TRUE(gate.releaseMutationLease(first));
    EXPECT_FALSE(gate.releaseMutationLease(first));
    EXPECT_FALSE(gate.mutationLeaseIsActive(first));
    EXPECT_EQ(gate.pathsPlannedByOtherLeases("a"), QStringList{"/v/old.mp4"}); // the second's plan stays
    EXPECT_THROW(gate.planDestination("a", "/v/x.mp4", first), SessionVideoDeletionPendingError);

    gate.abandonPlannedPaths({"/v/old.mp4"});
    EXPECT_TRUE(gate.pathsPlannedByOtherLeases("a").isEmpty());
    // The committed tag of the read came back: a later invalidation makes it stale.
    gate.invalidateMutationTokens("a");
    // new.mp4 is not reported because its plan was withdrawn and it had no earlier tag to fall
    // back on.
    EXPECT_EQ(gate.staleLinkWritePaths("a", {"/v/old.mp4", "/v/new.mp4"}), QStringList{"/v/old.mp4"});
    EXPECT_TRUE(gate.releaseMutationLease(second));
}

TEST(SessionVideoOperationGate, CommittedPathsSurviveTheReleaseOfTheirLease)
{
    SessionVideoOperationGate gate;
    const auto lease = gate.beginMutationLease("a");
    gate.planDestination("a", "/v/copy.mp4", lease);
    // Recording the write turns the plan into a committed tag. Neither the release nor the abandon
    // call after it may remove that tag, or the later invalidation could not mark the copy as
    // stale.
    gate.recordLinkWrite("a", {"/v/copy.mp4"});
    EXPECT_TRUE(gate.releaseMutationLease(lease));
    gate.abandonPlannedPaths({"/v/copy.mp4"});
    gate.invalidateMutationTokens("a");
    EXPECT_EQ(gate.staleLinkWritePaths("a", {"/v/copy.mp4"}), QStringList{"/v/copy.mp4"});
}

TEST(SessionVideoOperationGate, AnInvalidatedLeaseCanNoLongerPlan)
{
    SessionVideoOperationGate gate;
    const auto lease = gate.beginMutationLease("a");
    gate.invalidateMutationTokens("a");
    // An invalidated lease still exists and still has to be released, but it has lost the right to
    // plan. Planning for "b" fails as well, because the lease was issued for "a".
    EXPECT_TRUE(gate.mutationLeaseIsActive(lease));
    EXPECT_THROW(gate.planDestination("a", "/v/p.mp4", lease), SessionVideoDeletionPendingError);
    EXPECT_THROW(gate.planDestination("b", "/v/p.mp4", lease), SessionVideoDeletionPendingError);
    EXPECT_TRUE(gate.pathsPlannedByOtherLeases("a").isEmpty());
}

TEST(SessionVideoOperationGate, ReadsReplaceUnplannedTagsAndStalenessIsPerSession)
{
    SessionVideoOperationGate gate;
    gate.recordLinkRead("a", {"/v/1.mp4", "/v/2.mp4", "/v/1.mp4"});
    gate.recordLinkRead("b", {"/v/b.mp4"});
    const auto lease = gate.beginMutationLease("a");
    gate.planDestination("a", "/v/planned.mp4", lease);
    gate.recordLinkRead("a", {}); // drops 1 and 2, keeps the planned path
    gate.invalidateMutationTokens("a");
    gate.invalidateMutationTokens("b");
    EXPECT_TRUE(gate.staleLinkWritePaths("a", {"/v/1.mp4", "/v/2.mp4"}).isEmpty());
    // The answer follows the input: a path given twice comes back twice, and b.mp4 is left out
    // because its tag belongs to the other session.
    EXPECT_EQ(gate.staleLinkWritePaths("a", {"/v/planned.mp4", "/v/planned.mp4", "/v/b.mp4"}),
              (QStringList{"/v/planned.mp4", "/v/planned.mp4"}));
    EXPECT_EQ(gate.staleLinkWritePaths("b", {"/v/b.mp4"}), QStringList{"/v/b.mp4"});

    // A write recorded after the invalidation carries the new generation, so it is not stale.
    gate.recordLinkWrite("a", {"/v/fresh.mp4"});
    EXPECT_TRUE(gate.staleLinkWritePaths("a", {"/v/fresh.mp4"}).isEmpty());
    // Once the storage is recorded as deleted, the session's path tags are gone and there is
    // nothing left to call stale.
    gate.recordVideoStorageDeleted("b");
    EXPECT_TRUE(gate.staleLinkWritePaths("b", {"/v/b.mp4"}).isEmpty());
}

TEST(SessionVideoOperationGate, PathTagsStayBoundedButPlannedOnesAreKept)
{
    SessionVideoOperationGate gate;
    const auto lease = gate.beginMutationLease("a");
    gate.planDestination("a", "/v/planned.mp4", lease);
    // 2000 reads, one path each, force old tags out. The planned path is older than all of them
    // and must still be there, because its lease is open.
    for (int i = 0; i < 2000; ++i)
        gate.recordLinkRead(sessionKey(i), {QStringLiteral("/v/%1.mp4").arg(i)});
    EXPECT_LE(gate.pathGenerationCount(), SessionVideoOperationGate::kMaxPathGenerations);
    gate.invalidateMutationTokens("a");
    EXPECT_EQ(gate.staleLinkWritePaths("a", {"/v/planned.mp4"}), QStringList{"/v/planned.mp4"});
}

// Logs its id before and after giving way to the event loop, so that two steps running at once
// would show up as mixed ids. The parameters are taken by value and live in the coroutine frame
// across the suspension.
QCoro::Task<int> gateStep(std::vector<int> *order, int id, bool fail)
{
    order->push_back(id);
    co_await nextLoopTurn();
    order->push_back(id);
    if (fail)
        throw std::runtime_error("step failed");
    co_return id;
}

TEST(SessionVideoOperationGate, RunExecutesActionsOneAtATimeInSubmissionOrder)
{
    SessionVideoOperationGate gate;
    std::vector<int> order;
    auto a = gate.run([&] { return gateStep(&order, 1, false); });
    auto b = gate.run([&] { return gateStep(&order, 2, true); });
    auto c = gate.run([&] { return gateStep(&order, 3, false); });
    // The last task is awaited first. It can finish only after the two before it, so this also
    // shows that the exception from the second step does not stop the queue; that exception stays
    // with its own task until it is awaited.
    EXPECT_EQ(runTask(std::move(c)), 3);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(a)), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 2, 3, 3}));
}

} // namespace
} // namespace quintrel
