/*
 * Exercises the guard that keeps video cleanups of a session apart from other changes to the same
 * session's videos. A cleanup can go in two steps, first a reservation under an operation id and a
 * time, then a lease once that operation is at the head of its session's queue. Plain cleanups and
 * video mutations take a lease directly and are refused while a reservation exists. A refused
 * acquire yields an empty optional, and a lease gives its hold back on release() or when it is
 * destroyed. Each test builds its own guard, so no state passes between them.
 */
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

const QString kSessionA = QStringLiteral("session-a");
const QString kSessionB = QStringLiteral("session-b");

TEST(SessionVideoCleanupExportGuard, ReservedCleanupsRunOldestFirstWithTiesByOperationId)
{
    SessionVideoCleanupExportGuard guard;
    // The later operation is reserved first on purpose: 1000 puts op-t2 ahead of op-t1 at 2000,
    // whatever the order of the calls.
    ASSERT_TRUE(guard.reserveCleanup(kSessionA, QStringLiteral("op-t1"), 2000));
    ASSERT_TRUE(guard.reserveCleanup(kSessionA, QStringLiteral("op-t2"), 1000));
    EXPECT_FALSE(guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-t1")));
    auto lease = guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-t2"));
    ASSERT_TRUE(lease);
    EXPECT_FALSE(guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-t2"))) << "already running";
    lease->release();
    // Releasing the lease only ends the run. op-t2 stays at the head of the queue until its
    // reservation is dropped too, and only then is op-t1 admitted.
    guard.releaseCleanupReservation(kSessionA, QStringLiteral("op-t2"));
    EXPECT_TRUE(guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-t1")));

    SessionVideoCleanupExportGuard ties;
    // Both times are 1000, so the id decides: op-a goes before op-b although it was reserved
    // second.
    ties.reserveCleanup(kSessionA, QStringLiteral("op-b"), 1000);
    ties.reserveCleanup(kSessionA, QStringLiteral("op-a"), 1000);
    EXPECT_FALSE(ties.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-b")));
    EXPECT_TRUE(ties.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-a")));
}

TEST(SessionVideoCleanupExportGuard, ReservingTwiceKeepsTheFirstTimeAndBlankNamesAreRefused)
{
    SessionVideoCleanupExportGuard guard;
    EXPECT_TRUE(guard.reserveCleanup(kSessionA, QStringLiteral("op-1"), 1000));
    EXPECT_TRUE(guard.reserveCleanup(kSessionA, QStringLiteral("op-2"), 2000));
    // The repeated call succeeds but does not move op-1 to 3000. If it did, op-2 at 2000 would be
    // first and the acquire below would fail.
    EXPECT_TRUE(guard.reserveCleanup(kSessionA, QStringLiteral("op-1"), 3000));
    EXPECT_TRUE(guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-1")));

    EXPECT_FALSE(guard.reserveCleanup(QStringLiteral("  "), QStringLiteral("op-3"), 0));
    EXPECT_FALSE(guard.reserveCleanup(kSessionB, QStringLiteral("\t"), 0));
    EXPECT_FALSE(guard.isCleanupActive(QStringLiteral(" ")));
    EXPECT_FALSE(guard.tryAcquireCleanup(QString()));
    EXPECT_FALSE(guard.tryAcquireVideoMutation(QStringLiteral(" ")));
    // The refused calls must leave nothing behind, so just the two valid ids are listed, with op-1
    // counted once.
    EXPECT_EQ(guard.cleanupReservationIds(), (QSet<QString> {QStringLiteral("op-1"), QStringLiteral("op-2")}));
}

TEST(SessionVideoCleanupExportGuard, CleanupsAndMutationsOfOneSessionExcludeEachOther)
{
    SessionVideoCleanupExportGuard guard;

    // A reservation alone blocks plain cleanups and mutations, though nothing runs yet.
    guard.reserveCleanup(kSessionA, QStringLiteral("op-1"), 1000);
    EXPECT_TRUE(guard.isCleanupActive(kSessionA));
    EXPECT_FALSE(guard.tryAcquireCleanup(kSessionA));
    EXPECT_FALSE(guard.tryAcquireVideoMutation(kSessionA));
    guard.releaseCleanupReservation(kSessionA, QStringLiteral("op-1"));
    EXPECT_FALSE(guard.hasAnyCleanupReservation(kSessionA));

    // Two mutations need two releases before a cleanup can start.
    auto first = guard.tryAcquireVideoMutation(kSessionA);
    auto second = guard.tryAcquireVideoMutation(kSessionA);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(guard.tryAcquireCleanup(kSessionA));
    first->release();
    first->release(); // a second release must not count down the other mutation
    EXPECT_FALSE(guard.tryAcquireCleanup(kSessionA));
    // Reserving is allowed while a mutation still runs; it is the acquire that has to wait. The
    // reservation is withdrawn again because it would block the plain cleanup tried further down.
    guard.reserveCleanup(kSessionA, QStringLiteral("op-2"), 1000);
    EXPECT_FALSE(guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-2"))) << "a mutation is running";
    guard.releaseCleanupReservation(kSessionA, QStringLiteral("op-2"));
    second->release();

    auto cleanup = guard.tryAcquireCleanup(kSessionA);
    ASSERT_TRUE(cleanup);
    EXPECT_TRUE(guard.isCleanupActive(kSessionA));
    EXPECT_FALSE(guard.tryAcquireCleanup(kSessionA));
    EXPECT_FALSE(guard.tryAcquireVideoMutation(kSessionA));
    EXPECT_TRUE(guard.tryAcquireVideoMutation(kSessionB)) << "other sessions are not affected";
    cleanup->release();
    cleanup->release();
    EXPECT_FALSE(guard.isCleanupActive(kSessionA));
    EXPECT_TRUE(guard.tryAcquireVideoMutation(kSessionA));
}

TEST(SessionVideoCleanupExportGuard, LeasesReleaseWhenDroppedAndOutliveTheGuard)
{
    SessionVideoCleanupExportGuard guard;
    {
        auto mutation = guard.tryAcquireVideoMutation(kSessionA);
        ASSERT_TRUE(mutation);
        // Moving hands over the duty to release. The source reports itself released, so its
        // destructor cannot end the mutation that the new lease still holds until the scope
        // closes.
        auto moved = std::move(*mutation);
        EXPECT_TRUE(mutation->isReleased());
        EXPECT_FALSE(moved.isReleased());
        EXPECT_FALSE(guard.tryAcquireCleanup(kSessionA));
    }
    EXPECT_TRUE(guard.tryAcquireCleanup(kSessionA)) << "the dropped mutation released itself";

    // The lease is declared outside the scope so that it survives its guard. Releasing it
    // afterwards must still work, which means a lease may not rely on the guard object being
    // alive.
    std::optional<SessionVideoCleanupLease> orphan;
    {
        SessionVideoCleanupExportGuard shortLived;
        orphan = shortLived.tryAcquireCleanup(kSessionB);
    }
    ASSERT_TRUE(orphan);
    orphan->release();
    EXPECT_TRUE(orphan->isReleased());
}

TEST(SessionVideoCleanupExportGuard, AReservedCleanupLeaseOnlyEndsTheCleanupItsOperationHolds)
{
    SessionVideoCleanupExportGuard guard;
    guard.reserveCleanup(kSessionA, QStringLiteral("op-1"), 1000);
    auto lease = guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-1"));
    ASSERT_TRUE(lease);
    // Unlike a plain cleanup, the session stays blocked after this release because the reservation
    // still stands. The same operation can therefore acquire again without a new reservation.
    lease->release();
    EXPECT_TRUE(guard.hasAnyCleanupReservation(kSessionA)) << "the reservation stays until it is released";
    EXPECT_TRUE(guard.isCleanupActive(kSessionA));
    EXPECT_TRUE(guard.tryAcquireReservedCleanup(kSessionA, QStringLiteral("op-1")));
}

TEST(SessionVideoCleanupExportGuard, ReconcilingReleasesStaleReservationsOfEverySession)
{
    SessionVideoCleanupExportGuard guard;
    guard.reserveCleanup(kSessionA, QStringLiteral("a"), 1000);
    guard.reserveCleanup(kSessionB, QStringLiteral("a"), 1000);
    guard.reserveCleanup(kSessionB, QStringLiteral("b"), 2000);
    guard.reserveCleanup(kSessionB, QStringLiteral("c"), 3000);

    // Ids in the second set but not in the first are released, in each session that holds them:
    // "a" goes from both sessions, "b" stays because the first set names it, and "c" stays because
    // neither set does. With "a" gone, "b" at 2000 is next in line for session B.
    guard.reconcileCleanupReservations({QStringLiteral("b")}, {QStringLiteral("a"), QStringLiteral("b")});

    EXPECT_FALSE(guard.hasAnyCleanupReservation(kSessionA));
    EXPECT_EQ(guard.cleanupReservationIds(), (QSet<QString> {QStringLiteral("b"), QStringLiteral("c")}))
        << "unknown ids are left alone";
    EXPECT_TRUE(guard.tryAcquireReservedCleanup(kSessionB, QStringLiteral("b")));
}

} // namespace
} // namespace quintrel
