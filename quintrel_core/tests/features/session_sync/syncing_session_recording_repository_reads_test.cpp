/*
 * Checks what loadSessions returns for the signed-in account and which sync passes a load sets
 * off. One engine goes through a first load, a load after a complete pull, a load with its due
 * session parked, and a load after sign-out, so the steps depend on their order.
 */
#include "quintrel_core/tests/features/session_sync/sync_engine_test.h"

namespace quintrel::testing {
namespace {

TEST_F(SyncEngineTest, LoadShowsOnlyTheAccountsSessionsAndAsksForPasses)
{
    auto mine = sampleSession("mine");
    auto owed = sampleSession("owed");
    owed.telemetryStreams[0].storagePath.reset(); // a stream still needs its upload
    store(mine, QString("me"));
    store(owed, QString("me"));
    store(sampleSession("theirs"), QString("other"));
    // Neither of these two has an owner. The copy marked as cloud-saved must be hidden, while the
    // unsynced one belongs to this device and stays visible.
    store(sampleSession("orphan-saved"));
    store(unsynced("orphan-local"));
    // Every stream gets a storage path before the session is stored again, so nothing is left to
    // upload and it reads as saved, unlike "owed".
    for (auto &stream : mine.telemetryStreams)
        stream.storagePath = "users/me/" + stream.streamId;
    store(mine, QString("me"));
    makeEngine();
    signIn("me");

    testing::LogCapture logs;
    const auto list = runTask(engine->loadSessions());
    QHash<QString, SessionRecordingSummary> byId;
    for (const auto &s : list)
        byId.insert(s.id, s);
    ASSERT_EQ(byId.size(), 5);
    EXPECT_FALSE(isAccountHiddenSession(byId["mine"]));
    EXPECT_EQ(byId["mine"].firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(byId["owed"].firebaseSaveState, SessionFirebaseSaveState::pending);
    EXPECT_TRUE(isAccountHiddenSession(byId["theirs"]));
    EXPECT_TRUE(isAccountHiddenSession(byId["orphan-saved"]));
    EXPECT_FALSE(isAccountHiddenSession(byId["orphan-local"]));
    // Hidden sessions are marked and not removed: five come back, "theirs" and "orphan-saved" are
    // hidden, and three remain.
    EXPECT_EQ(accountVisibleSessions(list).size(), 3);
    EXPECT_TRUE(engine->isVisibleToCurrentAccount(mine));
    EXPECT_FALSE(engine->isVisibleToCurrentAccount(sampleSession("theirs")));

    // The first load asks for a pass with a cloud pull.
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));
    EXPECT_TRUE(body.passes.front());
    runTask(engine->loadSessions());
    // The second load hides the same two copies but does not repeat the line.
    EXPECT_EQ(logs.count("Account-hid 2 local session copy(ies) owned by another account for active user me."), 1);

    // After a complete pull only due sessions ask, and without a pull.
    engine->noteFullPullLanded(QDateTime::fromMSecsSinceEpoch(time.nowUtcMs(), Qt::UTC));
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    body.passes.clear();
    runTask(engine->loadSessions());
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));
    EXPECT_FALSE(body.passes.front());

    // Five failed cloud saves park the owed session.
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    body.passes.clear();
    for (int i = 0; i < 5; ++i)
        engine->noteCloudSaveFailure("owed");
    runTask(engine->loadSessions());
    settle();
    EXPECT_TRUE(body.passes.empty());

    // Signed out, owned sessions are hidden too.
    auth.publish(std::nullopt);
    settle();
    const auto signedOut = runTask(engine->loadSessions());
    // Only "orphan-local" is left, the one session with neither an owner nor a cloud-saved state.
    EXPECT_EQ(accountVisibleSessions(signedOut).size(), 1);
    EXPECT_FALSE(engine->isVisibleToCurrentAccount(mine));
}

} // namespace
} // namespace quintrel::testing
