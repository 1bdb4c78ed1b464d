/*
 * Tests FriendsViewModel over the real cloud repositories, so a change made by one member reaches
 * another member's model through the shared store. Repositories, wrappers and model are built per
 * uid on first use. The model writes grants and looks up handles through two wrappers that can
 * count, refuse or hold calls. Changes by others arrive through watches at no fixed moment, so
 * tests wait for a state to appear, and call settle() before checking that something did not
 * happen. Call counts are running totals over a whole test.
 */
#include "quintrel_core/features/community/presentation/friends_view_model.h"

#include "quintrel_core/features/community/data/cloud_community_profile_repository.h"
#include "quintrel_core/features/community/data/cloud_data_share_repository.h"
#include "quintrel_core/features/community/data/cloud_friends_repository.h"
#include "quintrel_core/tests/features/community/community_fixture.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The real repository, counting grant writes and failing them on demand.
class ObservedShares final : public DataShareRepository {
public:
    explicit ObservedShares(DataShareRepository &inner) : m_inner(inner) {}
    QCoro::Task<void> setSharing(QString viewerUid, bool active) override
    {
        // Counted before the failure is thrown, so refused attempts count too. A refused attempt
        // never reaches the inner repository and leaves no grant document.
        ++setSharingCalls;
        if (failWrites)
            throw std::runtime_error("grant refused");
        co_await m_inner.setSharing(viewerUid, active);
    }
    Subscription watchOutgoingShares(GrantsListener onGrants, ErrorListener onError) override
    {
        return m_inner.watchOutgoingShares(std::move(onGrants), std::move(onError));
    }
    QCoro::Task<QStringList> loadInboundSharerUids() override { return m_inner.loadInboundSharerUids(); }
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) override
    {
        return m_inner.loadSharedSessions(ownerUid);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString ownerUid, QString sessionId) override
    {
        return m_inner.loadSharedSession(ownerUid, sessionId);
    }
    QCoro::Task<QByteArray> loadSharedTelemetry(QString ownerUid, SessionTelemetryStreamSummary stream) override
    {
        return m_inner.loadSharedTelemetry(ownerUid, stream);
    }
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) override
    {
        return m_inner.playbackDataSourceFor(ownerUid);
    }

    int setSharingCalls = 0;
    bool failWrites = false;

private:
    DataShareRepository &m_inner;
};

// The real repository, holding handle lookups at a gate so a test can act while one is in flight.
class GatedProfiles final : public CommunityProfileRepository {
public:
    explicit GatedProfiles(CommunityProfileRepository &inner) : m_inner(inner) {}
    QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() override { return m_inner.loadMyProfile(); }
    QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString uid) override { return m_inner.loadProfile(uid); }
    Subscription watchMyProfile(ProfileListener onProfile, ErrorListener onError) override
    {
        return m_inner.watchMyProfile(std::move(onProfile), std::move(onError));
    }
    QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString handle) override
    {
        lookedUp.append(handle);
        // The inner lookup finishes before the gate is reached, so a held call already has its
        // answer, and releasing the gate merely delivers it.
        auto finding = m_inner.findByHandle(handle);
        std::optional<CommunityProfile> found = co_await std::move(finding);
        co_await gate.pass();
        co_return found;
    }
    QCoro::Task<bool> isHandleAvailable(QString handle) override { return m_inner.isHandleAvailable(handle); }
    QCoro::Task<CommunityProfile> saveProfile(QString displayName, QString handle, bool leaderboard, bool feed) override
    {
        return m_inner.saveProfile(displayName, handle, leaderboard, feed);
    }
    QCoro::Task<void> setLeaderboardOptIn(bool value) override { return m_inner.setLeaderboardOptIn(value); }
    QCoro::Task<void> setActivityFeedOptIn(bool value) override { return m_inner.setActivityFeedOptIn(value); }

    QStringList lookedUp;
    testing::AnswerGate gate;

private:
    CommunityProfileRepository &m_inner;
};

// Alice and Bob, two installs on one embedded backend, each with a friends model.
class FriendsViewModelTest : public ::testing::Test {
protected:
    // Member order matters: each object is declared after those it refers to, so destruction runs
    // from the subscription and model back to the repositories. The count belongs to the install,
    // not the model, and goes on when the model is replaced.
    struct Install {
        std::unique_ptr<CloudCommunityProfileRepository> profiles;
        std::unique_ptr<CloudFriendsRepository> friends;
        std::unique_ptr<CloudDataShareRepository> shares;
        std::unique_ptr<ObservedShares> observed;
        std::unique_ptr<GatedProfiles> gated;
        std::unique_ptr<FriendsViewModel> model;
        int notifications = 0;
        Subscription listening;
    };
    Install &install(const QString &uid)
    {
        auto &slot = m_installs[uid];
        if (!slot.friends) {
            auto &member = m_world.member(uid);
            slot.profiles = std::make_unique<CloudCommunityProfileRepository>(*member.documents, member.auth, m_world.time);
            slot.friends = std::make_unique<CloudFriendsRepository>(*member.documents, member.auth, *slot.profiles);
            slot.shares = std::make_unique<CloudDataShareRepository>(*member.documents, member.auth, *member.sessions, m_world.time);
            slot.observed = std::make_unique<ObservedShares>(*slot.shares);
            slot.gated = std::make_unique<GatedProfiles>(*slot.profiles);
        }
        return slot;
    }
    // Returns once both the friends and the sharing state have loaded, so a test never reads a
    // half-loaded model. After model.reset() the next call builds a fresh model on the same
    // repositories, like an app restart over unchanged data.
    FriendsViewModel &model(const QString &uid)
    {
        Install &in = install(uid);
        if (!in.model) {
            in.model = std::make_unique<FriendsViewModel>(*in.friends, *in.observed, uid, *in.gated);
            // The listener captures a reference to the map entry. That holds because std::map does
            // not move its elements when other installs are added.
            in.listening = in.model->addListener([&in] { ++in.notifications; });
            EXPECT_TRUE(testing::waitUntil([&in] { return !in.model->isLoading() && in.model->sharingLoaded(); }));
        }
        return *in.model;
    }
    // Gives late events time to arrive before a check that nothing changed, since there is no
    // condition to wait for in that case.
    void settle() { testing::waitForEvents(50); }

    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    testing::CommunityStore m_world;
    std::map<QString, Install> m_installs;
};

TEST_F(FriendsViewModelTest, BefriendingBackAcceptsAndEachSideGrantsSharingOnce)
{
    EXPECT_EQ(testing::runTask(model(bob).befriend(alice)), BefriendOutcome::requestSent);
    ASSERT_TRUE(testing::waitUntil([&] { return model(alice).incomingRequests().size() == 1; }));
    EXPECT_EQ(model(alice).relationshipWith(bob), FriendRelationship::requestReceived);
    EXPECT_EQ(model(bob).relationshipWith(alice), FriendRelationship::requestSent);

    // Alice already holds Bob's request, so the same call that sent a request for Bob accepts it
    // here, without a second request going the other way.
    EXPECT_EQ(testing::runTask(model(alice).befriend(bob)), BefriendOutcome::accepted);
    // Grants have a direction, with the owner first and the viewer second: alice__bob is what
    // Alice shares with Bob, bob__alice the reverse. Each side writes its own, so both documents
    // must appear.
    ASSERT_TRUE(testing::waitUntil([&] {
        return model(alice).acceptedFriends().size() == 1 && model(bob).acceptedFriends().size() == 1
            && m_world.read(QStringLiteral("dataShares/alice__bob")) && m_world.read(QStringLiteral("dataShares/bob__alice"));
    }));
    EXPECT_TRUE(model(alice).isSharingWith(bob));
    EXPECT_TRUE(model(bob).isSharingWith(alice));
    // Later updates of either watch start no second grant.
    testing::runTask(install(alice).profiles->saveProfile(QStringLiteral("Alice"), QStringLiteral("alice_k"), true, true));
    settle();
    EXPECT_EQ(install(alice).observed->setSharingCalls, 1);
    EXPECT_EQ(install(bob).observed->setSharingCalls, 1);

    // Switched off, it stays off for a new model of the same member.
    testing::runTask(model(alice).setSharing(bob, false));
    EXPECT_FALSE(model(alice).isSharingWith(bob));
    // The new model has nothing but the stored grant to go by. If it took the switched-off grant
    // for a missing one, it would grant again and the count would reach 3.
    m_installs[alice].model.reset();
    EXPECT_FALSE(model(alice).isSharingWith(bob));
    settle();
    EXPECT_EQ(install(alice).observed->setSharingCalls, 2);
    // The fallback is true, so a document that lacks the field fails the check. Revoking has to
    // leave an explicit false behind.
    EXPECT_EQ(m_world.read(QStringLiteral("dataShares/alice__bob"))->value("active", true), false);

    // Removed and befriended again, the revoked grant keeps sharing off.
    testing::runTask(model(alice).remove(QStringLiteral("alice__bob")));
    // Both sides must have seen the removal first, as Bob's model could otherwise still count
    // Alice as a friend when he asks again.
    ASSERT_TRUE(testing::waitUntil([&] { return model(alice).acceptedFriends().empty() && model(bob).acceptedFriends().empty(); }));
    EXPECT_EQ(testing::runTask(model(bob).befriend(alice)), BefriendOutcome::requestSent);
    ASSERT_TRUE(testing::waitUntil([&] { return model(alice).incomingRequests().size() == 1; }));
    EXPECT_EQ(testing::runTask(model(alice).befriend(bob)), BefriendOutcome::accepted);
    ASSERT_TRUE(testing::waitUntil([&] { return model(alice).acceptedFriends().size() == 1; }));
    settle();
    EXPECT_FALSE(model(alice).isSharingWith(bob));
    // Still the first default grant and the one switch-off. Neither the removal nor the second
    // acceptance wrote to the grant.
    EXPECT_EQ(install(alice).observed->setSharingCalls, 2);
    EXPECT_EQ(m_world.read(QStringLiteral("dataShares/alice__bob"))->value("active", true), false);
}

TEST_F(FriendsViewModelTest, AddingByHandleSendsToTheClaimantOnly)
{
    testing::runTask(install(bob).profiles->saveProfile(QStringLiteral("Bob"), QStringLiteral("bobby"), true, true));
    testing::runTask(install(alice).profiles->saveProfile(QStringLiteral("Alice"), QStringLiteral("alice_k"), true, true));
    // Alice's own handle is found despite the capitals, so this ends as self and not as notFound.
    EXPECT_EQ(testing::runTask(model(alice).addByHandle(QStringLiteral("ALICE_K"))), AddFriendOutcome::self);
    EXPECT_EQ(testing::runTask(model(alice).addByHandle(QStringLiteral("nobody_here"))), AddFriendOutcome::notFound);

    // One request at a time: while a lookup is held, both kinds are turned away.
    GatedProfiles &lookups = *install(alice).gated;
    lookups.gate.hold();
    // Taken before the lookup starts, so the single notification counted below is the one for
    // sending being switched on.
    int before = install(alice).notifications;
    auto sending = model(alice).addByHandle(QStringLiteral(" Bobby "));
    EXPECT_TRUE(model(alice).isSending());
    EXPECT_EQ(testing::runTask(model(alice).befriend(bob)), BefriendOutcome::busy);
    EXPECT_EQ(testing::runTask(model(alice).addByHandle(QStringLiteral("bobby"))), AddFriendOutcome::error);
    // Turned away without a notification of their own.
    EXPECT_EQ(install(alice).notifications - before, 1);
    lookups.gate.release();
    // Of the two attempts made meanwhile, the one by handle never got as far as a lookup, so
    // "bobby" is absent from the list checked below.
    EXPECT_EQ(testing::runTask(std::move(sending)), AddFriendOutcome::sent);
    EXPECT_FALSE(model(alice).isSending());
    // The text goes to the repository as typed; it normalises the handle itself.
    EXPECT_EQ(lookups.lookedUp, (QStringList {QStringLiteral("ALICE_K"), QStringLiteral("nobody_here"), QStringLiteral(" Bobby ")}));
    ASSERT_TRUE(testing::waitUntil([&] { return model(bob).relationshipWith(alice) == FriendRelationship::requestReceived; }));
}

TEST_F(FriendsViewModelTest, FailedChangesAreReportedAndUndone)
{
    testing::runTask(model(alice).befriend(bob));
    ASSERT_TRUE(testing::waitUntil([&] { return model(alice).outgoingRequests().size() == 1; }));
    const QString pair = Friendship::pairIdFor(alice, bob);

    // Nobody accepts their own request.
    int before = install(alice).notifications;
    testing::runTask(model(alice).accept(pair));
    EXPECT_EQ(model(alice).mutationFailure(), FriendsMutationFailure::accept);
    EXPECT_FALSE(model(alice).isFriendshipPending(pair));
    // The failed accept notifies twice. Of the two clears, only the first has a failure to remove
    // and notifies, which makes 3 in all.
    EXPECT_EQ(install(alice).notifications - before, 2);
    model(alice).clearMutationFailure();
    model(alice).clearMutationFailure();
    EXPECT_FALSE(model(alice).mutationFailure());
    EXPECT_EQ(install(alice).notifications - before, 3);

    // A grant that fails leaves no default behind, and a failed switch removes its shown value.
    install(bob).observed->failWrites = true;
    testing::runTask(model(bob).accept(pair));
    // At least one call, not exactly one, because a later update may try the failed grant again.
    ASSERT_TRUE(testing::waitUntil([&] { return model(bob).acceptedFriends().size() == 1 && install(bob).observed->setSharingCalls >= 1; }));
    settle();
    EXPECT_FALSE(model(bob).isSharingWith(alice));
    // The friendship is accepted although its grant failed. The default grant was not asked for by
    // the member, so its failure is not reported, unlike that of the explicit switch below.
    EXPECT_FALSE(model(bob).mutationFailure());
    testing::runTask(model(bob).setSharing(alice, true));
    EXPECT_EQ(model(bob).mutationFailure(), FriendsMutationFailure::sharing);
    EXPECT_FALSE(model(bob).isSharingWith(alice));
    EXPECT_FALSE(model(bob).isSharingPending(alice));
    // The next update tries the default grant again.
    install(bob).observed->failWrites = false;
    testing::runTask(model(bob).retry());
    ASSERT_TRUE(testing::waitUntil([&] { return m_world.read(QStringLiteral("dataShares/bob__alice")).has_value(); }));
    EXPECT_TRUE(model(bob).isSharingWith(alice));
}

TEST_F(FriendsViewModelTest, RelationshipsAndDisposal)
{
    // Seeded before Alice's model exists, so the record is part of its first load. Its status is
    // neither pending nor accepted, which makes Carol unavailable, whereas Bob, with no record at
    // all, gives none.
    m_world.seed(QStringLiteral("friendships/alice__carol"), {{"members", {"alice", "carol"}}, {"requestedBy", "carol"}, {"status", "blocked"}});
    FriendsViewModel &a = model(alice);
    const struct {
        QString uid;
        FriendRelationship expected;
    } cases[] = {
        {QString(), FriendRelationship::unavailable},
        {alice, FriendRelationship::unavailable},
        {QStringLiteral("carol"), FriendRelationship::unavailable},
        {bob, FriendRelationship::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(a.relationshipWith(c.uid), c.expected) << c.uid.toStdString();

    a.dispose();
    const int before = install(alice).notifications;
    // Goes straight to Bob's repository, so the store does change while Alice's disposed model has
    // to stay silent.
    testing::runTask(install(bob).friends->sendRequest(alice));
    testing::runTask(a.setSharing(bob, true));
    settle();
    EXPECT_EQ(install(alice).notifications, before);
    // The one entry is Carol's blocked record, so friends() is not limited to accepted ones. Bob's
    // request came after dispose and is not added.
    EXPECT_TRUE(a.friends().size() == 1);

    // A lookup that answers after its model was disposed (the page closed) sends nothing.
    const QString dave = QStringLiteral("dave");
    testing::runTask(install(alice).profiles->saveProfile(QStringLiteral("Alice"), QStringLiteral("alice_k"), true, true));
    FriendsViewModel &d = model(dave);
    install(dave).gated->gate.hold();
    // The lookup has found Alice by the time the gate opens. The model must therefore check for
    // disposal after the lookup and before sending, or the request would still be written for a
    // closed page.
    auto late = d.addByHandle(QStringLiteral("alice_k"));
    d.dispose();
    install(dave).gated->gate.release();
    EXPECT_EQ(testing::runTask(std::move(late)), AddFriendOutcome::error);
    settle();
    EXPECT_FALSE(m_world.read(QStringLiteral("friendships/") + Friendship::pairIdFor(alice, dave)));
}

} // namespace
} // namespace quintrel
