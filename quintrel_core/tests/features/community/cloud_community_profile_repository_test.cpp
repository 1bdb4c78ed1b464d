/*
 * Drives the community profile repository for several members who share one world, and checks both
 * what the calls return and which profile and handle documents they leave behind. Each test asks
 * repo() for a member's repository, built on first use over that member's documents and sign-in
 * state and the common clock, so a write by one member can be read by another. Calls expected to
 * fail go through failureOf, whose text is compared and is empty on success. The cache test moves
 * the shared clock by hand instead of waiting.
 */
#include "quintrel_core/features/community/data/cloud_community_profile_repository.h"

#include "quintrel_core/features/community/domain/community_exceptions.h"
#include "quintrel_core/tests/features/community/community_fixture.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::failureOf;

class CloudCommunityProfileRepositoryTest : public ::testing::Test {
protected:
    CloudCommunityProfileRepository &repo(const QString &uid)
    {
        // operator[] inserts a null pointer for a new uid, so the check below means "not built
        // yet". Keeping the instance matters: a repository rebuilt per call would lose its cache.
        // The returned reference stays valid as more members are added, since map nodes do not
        // move.
        auto &slot = m_repos[uid];
        if (!slot) {
            auto &member = m_world.member(uid);
            slot = std::make_unique<CloudCommunityProfileRepository>(*member.documents, member.auth, m_world.time);
        }
        return *slot;
    }
    CommunityProfile save(const QString &uid, const char *handle)
    {
        return testing::runTask(repo(uid).saveProfile(uid.toUpper(), QString::fromUtf8(handle), true, false));
    }

    testing::CommunityStore m_world;
    // Declared after m_world, so the repositories are destroyed before the members they were built
    // from.
    std::map<QString, std::unique_ptr<CloudCommunityProfileRepository>> m_repos;
};

TEST_F(CloudCommunityProfileRepositoryTest, SavingClaimsTheHandleAndReleasesTheOldOne)
{
    // Spaces and the leading @ are dropped. The claim key is lower-cased to fast_driver, while the
    // display form keeps its capitals.
    const auto saved = save(QStringLiteral("alice"), "  @Fast_Driver ");
    EXPECT_EQ(saved.handle, QStringLiteral("fast_driver"));
    EXPECT_EQ(saved.handleDisplay, QStringLiteral("Fast_Driver"));
    const auto stored = m_world.read(QStringLiteral("profiles/alice"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("handleDisplay", ""), "Fast_Driver");
    EXPECT_TRUE(stored->contains("createdAt"));
    EXPECT_EQ(m_world.read(QStringLiteral("handles/fast_driver"))->value("uid", ""), "alice");

    // Old and new handle are the same key here, so releasing the old one must not delete the claim
    // just confirmed. Changing to "quick" does free it.
    save(QStringLiteral("alice"), "Fast_Driver");
    EXPECT_TRUE(m_world.read(QStringLiteral("handles/fast_driver")));
    save(QStringLiteral("alice"), "quick");
    EXPECT_FALSE(m_world.read(QStringLiteral("handles/fast_driver")));
    EXPECT_EQ(m_world.read(QStringLiteral("handles/quick"))->value("uid", ""), "alice");
    EXPECT_EQ(testing::runTask(repo(QStringLiteral("bob")).findByHandle(QStringLiteral("  @Quick")))->uid, QStringLiteral("alice"));
    // A lone "@" leaves no handle to look up and gives an empty result.
    EXPECT_FALSE(testing::runTask(repo(QStringLiteral("bob")).findByHandle(QStringLiteral("@"))));
}

TEST_F(CloudCommunityProfileRepositoryTest, AHeldHandleIsRefusedAndOnlyOneRacerWinsIt)
{
    save(QStringLiteral("alice"), "fast");
    // "FAST" collides with "fast" because claims ignore case. The refusal must also leave no
    // profile for Bob behind.
    EXPECT_EQ(failureOf(repo(QStringLiteral("bob")).saveProfile(QStringLiteral("Bob"), QStringLiteral("FAST"), true, true)),
        QStringLiteral("HandleUnavailableException(fast)"));
    EXPECT_FALSE(m_world.read(QStringLiteral("profiles/bob")));
    EXPECT_EQ(failureOf(repo(QStringLiteral("bob")).saveProfile(QStringLiteral("Bob"), QStringLiteral("ab"), true, true)),
        QStringLiteral("Invalid Community handle (handle): ab"));

    // Both saves are created before either is awaited, so the test does not fix who wins.
    auto carol = repo(QStringLiteral("carol")).saveProfile(QStringLiteral("Carol"), QStringLiteral("racer"), true, true);
    auto dave = repo(QStringLiteral("dave")).saveProfile(QStringLiteral("Dave"), QStringLiteral("racer"), true, true);
    const QString carolOutcome = failureOf(std::move(carol));
    const QString daveOutcome = failureOf(std::move(dave));
    // An empty text counts as 1, so a sum of 1 rules out both two winners and two losers.
    EXPECT_EQ(int(carolOutcome.isEmpty()) + int(daveOutcome.isEmpty()), 1) << carolOutcome.toStdString() << daveOutcome.toStdString();
    const QString winner = carolOutcome.isEmpty() ? QStringLiteral("carol") : QStringLiteral("dave");
    EXPECT_EQ(m_world.read(QStringLiteral("handles/racer"))->value("uid", ""), toStd(winner));
}

TEST_F(CloudCommunityProfileRepositoryTest, AStaleOldHandleHeldBySomeoneElseIsNotReleased)
{
    save(QStringLiteral("bob"), "bobby");
    // Alice's profile still names a handle that Bob holds now.
    m_world.seed(QStringLiteral("profiles/alice"), {{"uid", "alice"}, {"displayName", "Alice"}, {"handle", "bobby"}});
    // Alice's save would normally release "bobby", the old handle in her profile, but that handle
    // document names Bob as its holder and has to survive.
    save(QStringLiteral("alice"), "alice");
    EXPECT_EQ(m_world.read(QStringLiteral("handles/bobby"))->value("uid", ""), "bob");
    EXPECT_EQ(m_world.read(QStringLiteral("profiles/alice"))->value("handle", ""), "alice");
}

TEST_F(CloudCommunityProfileRepositoryTest, AvailabilityAndSignedOutCalls)
{
    save(QStringLiteral("alice"), "fast");
    auto &bob = repo(QStringLiteral("bob"));
    // A malformed handle is reported as unavailable here, whereas saveProfile fails on it.
    EXPECT_FALSE(testing::runTask(bob.isHandleAvailable(QStringLiteral("ab"))));
    EXPECT_TRUE(testing::runTask(bob.isHandleAvailable(QStringLiteral("free_one"))));
    EXPECT_FALSE(testing::runTask(bob.isHandleAvailable(QStringLiteral("fast"))));
    // A handle counts as available to the member who already holds it.
    EXPECT_TRUE(testing::runTask(repo(QStringLiteral("alice")).isHandleAvailable(QStringLiteral("@Fast"))));

    // Signing out makes the writes fail, but loading one's own profile just yields none.
    m_world.member(QStringLiteral("bob")).auth.publish(std::nullopt);
    EXPECT_EQ(failureOf(bob.setLeaderboardOptIn(true)), QStringLiteral("CommunityNotSignedInException"));
    EXPECT_EQ(failureOf(bob.saveProfile(QStringLiteral("Bob"), QStringLiteral("bob"), true, true)), QStringLiteral("CommunityNotSignedInException"));
    EXPECT_FALSE(testing::runTask(bob.loadMyProfile()));
}

TEST_F(CloudCommunityProfileRepositoryTest, OtherProfilesComeFromACacheThatOptInsPatch)
{
    auto &alice = repo(QStringLiteral("alice"));
    EXPECT_FALSE(testing::runTask(alice.loadProfile(QStringLiteral("bob"))));
    save(QStringLiteral("bob"), "bobby");
    EXPECT_FALSE(testing::runTask(alice.loadProfile(QStringLiteral("bob")))) << "an absent profile is cached";
    // One millisecond past the lifetime, so the cached absence has expired wherever the exact
    // boundary lies.
    m_world.time.advance(CloudCommunityProfileRepository::kCacheTtlMs + 1);
    EXPECT_TRUE(testing::runTask(alice.loadProfile(QStringLiteral("bob"))));

    save(QStringLiteral("alice"), "fast");
    // The clock is not advanced afterwards, so the next load must show the new value without
    // waiting for expiry.
    testing::runTask(alice.setLeaderboardOptIn(false));
    EXPECT_FALSE(testing::runTask(alice.loadMyProfile())->leaderboardOptIn);
    EXPECT_EQ(m_world.read(QStringLiteral("profiles/alice"))->value("leaderboardOptIn", true), false);
}

} // namespace
} // namespace quintrel
