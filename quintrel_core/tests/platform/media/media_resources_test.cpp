/*
 * Checks three pieces of media bookkeeping without playing any media: an arbiter that hands out
 * one foreground lease at a time, a count of live players per role, and a coalescer that drops
 * seeks overtaken by newer ones. The player test changes counts reached through static calls,
 * which the file panel guard reads through a probe, so it closes what it opens. The other two
 * tests own their objects and run straight through, with no wait between steps.
 */
#include "quintrel_core/platform/media/live_media_players.h"
#include "quintrel_core/platform/media/seek_coalescer.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"

#include <gtest/gtest.h>

#include <deque>

namespace quintrel {
namespace {

TEST(FifoVideoMediaResourceArbiter, GrantsOneLeaseAtATimeInOrder)
{
    FifoVideoMediaResourceArbiter arbiter;
    auto first = arbiter.reserveForeground(nullptr);
    auto second = arbiter.reserveForeground(nullptr);
    auto third = arbiter.reserveForeground(nullptr);
    ASSERT_TRUE(first->lease().isReady());
    EXPECT_FALSE(second->lease().isReady());

    // Cancelling a waiting reservation fails its wait and leaves the holder alone.
    second->cancel();
    // Cancelling twice must count once, and it must not hand the lease to the third while the
    // first still holds it.
    second->cancel();
    ASSERT_TRUE(second->lease().hasFailed());
    EXPECT_EQ(first->state(), ForegroundReservation::State::granted);
    EXPECT_FALSE(third->lease().isReady());

    // Cancelling the granted one releases its lease and grants the next; a second release does nothing.
    first->cancel();
    EXPECT_TRUE(third->lease().isReady());
    EXPECT_EQ(third->state(), ForegroundReservation::State::granted);
    auto late = arbiter.reserveForeground(nullptr);
    // The third holds the lease now. If a repeated cancel released whatever lease was out, the
    // late reservation would become ready here.
    first->cancel();
    EXPECT_FALSE(late->lease().isReady());
    EXPECT_TRUE(arbiter.hasForegroundIntentForTesting());
    third->cancel();
    late->cancel();
    EXPECT_FALSE(arbiter.hasForegroundIntentForTesting());
}

TEST(LiveMediaPlayers, CountsByRoleAsTheFilePanelGuardSeesThem)
{
    const QString role = QStringLiteral("stage_test");
    const auto &playersByRole = NativeFilePanelHangGuard::instance().probes().livePlayersByRole;
    ASSERT_TRUE(playersByRole);
    LiveMediaPlayers::opened(role);
    LiveMediaPlayers::opened(role);
    EXPECT_EQ(LiveMediaPlayers::byRole().at(role), 2);
    EXPECT_EQ(playersByRole().value(role), 2);
    LiveMediaPlayers::closed(role);
    LiveMediaPlayers::closed(role);
    EXPECT_FALSE(LiveMediaPlayers::byRole().count(role));
    EXPECT_FALSE(playersByRole().contains(role));
    // Two opens and three closes: the surplus close must not leave an entry of -1.
    LiveMediaPlayers::closed(role);
    EXPECT_FALSE(LiveMediaPlayers::byRole().count(role));
}

TEST(SeekCoalescer, PerformsOnlyTheLatestTargetAfterTheRunningSeek)
{
    std::vector<qint64> performed;
    // One promise per started seek, oldest in front, so the test decides when a seek ends.
    std::deque<std::shared_ptr<SharedPromise<>>> running;
    SeekCoalescer coalescer([&](qint64 target) -> QCoro::Task<> {
        performed.push_back(target);
        auto promise = std::make_shared<SharedPromise<>>();
        running.push_back(promise);
        auto future = promise->future();
        co_await future;
    });
    auto a = coalescer.seek(0);
    auto b = coalescer.seek(1'000'000);
    auto c = coalescer.seek(2'000'000);
    auto d = coalescer.seek(3'000'000);
    // Ending the seek to 0 starts the next one inside this call, and it goes straight to
    // 3'000'000.
    running.front()->setValue();
    running.pop_front();
    EXPECT_EQ(performed, (std::vector<qint64>{0, 3'000'000}));
    EXPECT_FALSE(d.isReady());
    EXPECT_TRUE(coalescer.isBusy());
    running.front()->setValue();
    // The callers of the two skipped targets are completed too, otherwise they would wait for a
    // seek that is not coming.
    for (const auto &f : {a, b, c, d})
        EXPECT_TRUE(f.isReady());
    EXPECT_FALSE(coalescer.isBusy());

    coalescer.close();
    // After close a seek completes at once and performs nothing, so the count stays at 2.
    EXPECT_TRUE(coalescer.seek(5).isReady());
    EXPECT_EQ(performed.size(), 2u);
}

} // namespace
} // namespace quintrel
