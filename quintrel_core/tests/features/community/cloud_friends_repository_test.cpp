/*
 * Runs several members' friends repositories against one shared store, so that what one member
 * writes is what another loads or watches. The fixture builds a member's repositories the first
 * time they are asked for and hands back the same ones afterwards. A pair of members has one
 * document under friendships/, with the two uids in sorted order in its id, so requests from
 * either side meet in alice__bob. The tests check both the lists a member gets and the stored
 * document itself.
 */
#include "quintrel_core/features/community/data/cloud_community_profile_repository.h"
#include "quintrel_core/features/community/data/cloud_friends_repository.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/tests/features/community/community_fixture.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::failureOf;

class CloudFriendsRepositoryTest : public ::testing::Test {
protected:
    // The friends repository is built on *profiles. Members are destroyed in reverse order, so
    // friends goes first and never outlives it.
    struct Repos {
        std::unique_ptr<CloudCommunityProfileRepository> profiles;
        std::unique_ptr<CloudFriendsRepository> friends;
    };
    CloudFriendsRepository &friends(const QString &uid)
    {
        // A std::map does not move its nodes, so this reference and the ones handed out earlier
        // stay valid when another member is added.
        auto &slot = m_repos[uid];
        if (!slot.friends) {
            auto &member = m_world.member(uid);
            slot.profiles = std::make_unique<CloudCommunityProfileRepository>(*member.documents, member.auth, m_world.time);
            slot.friends = std::make_unique<CloudFriendsRepository>(*member.documents, member.auth, *slot.profiles);
        }
        return *slot.friends;
    }

    testing::CommunityStore m_world;
    // Declared after m_world because the repositories are built on its documents, auth and time,
    // and so must be destroyed before it.
    std::map<QString, Repos> m_repos;
};

TEST_F(CloudFriendsRepositoryTest, ARequestAnsweredFromTheOtherSideBecomesAFriendship)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    m_world.seed(QStringLiteral("profiles/bob"), {{"uid", "bob"}, {"displayName", "Bob"}, {"handle", "bobby"}});
    testing::runTask(friends(alice).sendRequest(bob));
    const auto asked = testing::runTask(friends(alice).loadFriends());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].isOutgoing());
    EXPECT_EQ(asked[0].profile->displayName, QStringLiteral("Bob"));
    EXPECT_TRUE(testing::runTask(friends(bob).loadFriends())[0].isIncoming());
    EXPECT_TRUE(testing::runTask(friends(bob).acceptedFriendUids()).isEmpty());

    // A request toward someone who has already asked counts as the answer: it turns the pending
    // pair to accepted and adds respondedAt, with no call to acceptRequest().
    testing::runTask(friends(bob).sendRequest(alice));
    const auto pair = m_world.read(QStringLiteral("friendships/alice__bob"));
    EXPECT_EQ(pair->value("status", ""), "accepted");
    EXPECT_TRUE(pair->contains("respondedAt"));
    // Asking again once the pair is accepted must change nothing, so the whole document is
    // compared and not only its status.
    testing::runTask(friends(alice).sendRequest(bob));
    EXPECT_EQ(m_world.read(QStringLiteral("friendships/alice__bob")), pair);
    EXPECT_EQ(testing::runTask(friends(bob).acceptedFriendUids()), QStringList {alice});
    EXPECT_EQ(failureOf(friends(alice).sendRequest(alice)), QStringLiteral("Cannot friend yourself (otherUid): alice"));
}

TEST_F(CloudFriendsRepositoryTest, SimultaneousRequestsEndInOneFriendship)
{
    // Both calls are made before either result is awaited. Whichever request lands second has to
    // find the first one and accept it, not overwrite it with a new pending one.
    auto first = friends(QStringLiteral("alice")).sendRequest(QStringLiteral("bob"));
    auto second = friends(QStringLiteral("bob")).sendRequest(QStringLiteral("alice"));
    testing::runTask(std::move(first));
    testing::runTask(std::move(second));
    EXPECT_EQ(m_world.read(QStringLiteral("friendships/alice__bob"))->value("status", ""), "accepted");
}

TEST_F(CloudFriendsRepositoryTest, OnlyTheMemberAskedAccepts)
{
    testing::runTask(friends(QStringLiteral("alice")).sendRequest(QStringLiteral("bob")));
    // Alice made the request, so her own acceptance fails with a message from the repository.
    // Carol is no member of the pair and gets the permission code instead.
    EXPECT_EQ(failureOf(friends(QStringLiteral("alice")).acceptRequest(QStringLiteral("alice__bob"))),
        QStringLiteral("No pending request from the other member (pairId): alice__bob"));
    EXPECT_EQ(failureOf(friends(QStringLiteral("carol")).acceptRequest(QStringLiteral("alice__bob"))), cloud_code::permissionDenied());
    EXPECT_EQ(m_world.read(QStringLiteral("friendships/alice__bob"))->value("status", ""), "pending");
    testing::runTask(friends(QStringLiteral("bob")).acceptRequest(QStringLiteral("alice__bob")));
    EXPECT_EQ(m_world.read(QStringLiteral("friendships/alice__bob"))->value("status", ""), "accepted");
    // The id names Bob, but no such document exists, which is reported as not found and not as a
    // missing permission.
    EXPECT_EQ(failureOf(friends(QStringLiteral("bob")).acceptRequest(QStringLiteral("bob__zed"))), cloud_code::notFound());
}

TEST_F(CloudFriendsRepositoryTest, RemovingDeletesOnlyTheFriendshipAndBothGrantsStay)
{
    testing::runTask(friends(QStringLiteral("alice")).sendRequest(QStringLiteral("bob")));
    testing::runTask(friends(QStringLiteral("bob")).sendRequest(QStringLiteral("alice")));
    // A grant's id is owner then viewer, so the two directions are separate documents, and ending
    // the friendship touches neither.
    m_world.seed(QStringLiteral("dataShares/alice__bob"), {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", true}});
    m_world.seed(QStringLiteral("dataShares/bob__alice"), {{"ownerUid", "bob"}, {"viewerUid", "alice"}, {"active", true}});
    testing::runTask(friends(QStringLiteral("alice")).removeFriend(QStringLiteral("alice__bob")));
    EXPECT_FALSE(m_world.read(QStringLiteral("friendships/alice__bob")));
    EXPECT_TRUE(m_world.read(QStringLiteral("dataShares/alice__bob")));
    EXPECT_TRUE(m_world.read(QStringLiteral("dataShares/bob__alice")));
}

TEST_F(CloudFriendsRepositoryTest, BadFriendshipsAreLeftOutAndTheListStaysLive)
{
    // Three members make this no valid pair. It is dropped from the list without failing the load,
    // so the first list arrives empty.
    m_world.seed(QStringLiteral("friendships/alice__zed"), {{"members", {"alice", "eve", "zed"}}, {"requestedBy", "zed"}, {"status", "pending"}});
    std::vector<std::vector<Friend>> lists;
    // The subscription is declared after lists, so it ends before the vector its callback writes
    // to is destroyed.
    Subscription watching = friends(QStringLiteral("alice")).watchFriends([&](const std::vector<Friend> &f) { lists.push_back(f); }, {});
    ASSERT_TRUE(testing::waitUntil([&] { return lists.size() == 1; }));
    EXPECT_TRUE(lists[0].empty());
    testing::runTask(friends(QStringLiteral("bob")).sendRequest(QStringLiteral("alice")));
    ASSERT_TRUE(testing::waitUntil([&] { return lists.size() == 2; }));
    ASSERT_EQ(lists[1].size(), 1u);
    EXPECT_TRUE(lists[1][0].isIncoming());
    // Bob has no profile document here. His request is still listed, with the profile left unset.
    EXPECT_FALSE(lists[1][0].profile);

    // Publishing no user signs Carol out: sending then fails, while loading gives an empty list.
    m_world.member(QStringLiteral("carol")).auth.publish(std::nullopt);
    EXPECT_EQ(failureOf(friends(QStringLiteral("carol")).sendRequest(QStringLiteral("alice"))), QStringLiteral("CommunityNotSignedInException"));
    EXPECT_TRUE(testing::runTask(friends(QStringLiteral("carol")).loadFriends()).empty());
}

} // namespace
} // namespace quintrel
