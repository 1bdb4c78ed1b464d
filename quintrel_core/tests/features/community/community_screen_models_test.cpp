/*
 * Drives the community view models against real repositories on one embedded store, so that what
 * one member writes reaches another member's model through its watches. ObservedProfiles sits
 * between a model and the real profile repository to record, hold or fail calls, and
 * ScriptedShares replaces the share repository where a test needs full control. Several tests
 * leave a task held at a gate, act while it waits, then release the gate and run the task to its
 * end. Others check that a disposed model neither changes nor notifies.
 */
#include "quintrel_core/features/community/presentation/community_profile_view_model.h"
#include "quintrel_core/features/community/presentation/community_screen_types.h"
#include "quintrel_core/features/community/presentation/community_view_model.h"
#include "quintrel_core/features/community/presentation/shared_view_model.h"

#include "quintrel_core/features/community/data/cloud_community_profile_repository.h"
#include "quintrel_core/features/community/data/cloud_data_share_repository.h"
#include "quintrel_core/features/community/data/cloud_friends_repository.h"
#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_core/tests/features/community/community_fixture.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>

namespace quintrel {
namespace {

using testing::AnswerGate;
using testing::CommunityScriptedFailure;

// The real profile repository with answers held, counted or failed on demand.
class ObservedProfiles final : public CommunityProfileRepository {
public:
    // Keeps a reference, so the inner repository has to outlive this object.
    explicit ObservedProfiles(CommunityProfileRepository &inner) : m_inner(inner) {}

    QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() override
    {
        // This is a plain function that forwards the inner task, so the scripted failure is thrown
        // by the call itself and not by awaiting the result.
        if (failLoads)
            throw CommunityScriptedFailure();
        return m_inner.loadMyProfile();
    }
    QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString uid) override
    {
        // Noted before the failure check, so that a lookup that fails is still seen to have been
        // made.
        loadedUids.append(uid);
        if (failingProfiles.contains(uid))
            throw CommunityScriptedFailure();
        return m_inner.loadProfile(uid);
    }
    Subscription watchMyProfile(ProfileListener onProfile, ErrorListener onError) override
    {
        ++watches;
        if (failWatch) {
            // The error is posted and not raised here, so the listener hears it after this call
            // has returned and the caller has its subscription. The lambda copies onError because
            // the parameter is gone by then.
            postToLoop([onError] { onError(std::make_exception_ptr(CommunityScriptedFailure())); });
            return {};
        }
        return m_inner.watchMyProfile(std::move(onProfile), std::move(onError));
    }
    QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString handle) override { return m_inner.findByHandle(handle); }
    QCoro::Task<bool> isHandleAvailable(QString handle) override
    {
        checked.append(handle);
        // Looked up before the first await, so removing the entry later does not free a call
        // already under way. A handle without an entry gives null and is not held.
        AnswerGate *gate = gates.value(handle);
        // The real answer is fetched first and then held at the gate. What is released later is
        // therefore an answer that was true when asked, as with a slow network.
        auto answer = co_await m_inner.isHandleAvailable(handle);
        if (gate)
            co_await gate->pass();
        if (failChecks)
            throw CommunityScriptedFailure();
        co_return answer;
    }
    QCoro::Task<CommunityProfile> saveProfile(QString displayName, QString handle, bool leaderboard, bool activity) override
    {
        // Counted on arrival, before the gate, so a second save that got this far would show even
        // while the first is held.
        ++saves;
        co_await saveGate.pass();
        // Read after the gate, so a test can still decide the outcome of a held save. On failure
        // the real repository is left untouched.
        if (failSaves)
            throw CommunityScriptedFailure();
        co_return co_await m_inner.saveProfile(displayName, handle, leaderboard, activity);
    }
    QCoro::Task<void> setLeaderboardOptIn(bool value) override
    {
        // arg() takes the bool as a number, so the entries read "leaderboard=0" or
        // "leaderboard=1".
        writes.append(QStringLiteral("leaderboard=%1").arg(value));
        co_await m_inner.setLeaderboardOptIn(value);
    }
    QCoro::Task<void> setActivityFeedOptIn(bool value) override
    {
        writes.append(QStringLiteral("activity=%1").arg(value));
        // Only this opt-in write obeys failSaves. The leaderboard write goes through, which lets a
        // test produce a save that half succeeds.
        if (failSaves)
            throw CommunityScriptedFailure();
        co_await m_inner.setActivityFeedOptIn(value);
    }

    bool failLoads = false, failWatch = false, failChecks = false, failSaves = false;
    int watches = 0, saves = 0;
    QSet<QString> failingProfiles;
    QStringList loadedUids;
    // The gates belong to the tests and must outlive the calls they hold.
    QHash<QString, AnswerGate *> gates;
    AnswerGate saveGate;
    QStringList checked, writes;

private:
    CommunityProfileRepository &m_inner;
};

// Gives each member a full set of repositories over the shared store, like an app installed for
// each of them.
class CommunityScreenModelsTest : public ::testing::Test {
protected:
    // The order matters: observed, friends and shares are destroyed before profiles, which the
    // first two are built on.
    struct Install {
        std::unique_ptr<CloudCommunityProfileRepository> profiles;
        std::unique_ptr<ObservedProfiles> observed;
        std::unique_ptr<CloudFriendsRepository> friends;
        std::unique_ptr<CloudDataShareRepository> shares;
    };
    // Built on the first call for a uid. std::map does not move its entries, so a reference such
    // as "in" stays valid when another member's install is added afterwards.
    Install &install(const QString &uid)
    {
        auto &slot = m_installs[uid];
        if (!slot.profiles) {
            auto &member = m_world.member(uid);
            slot.profiles = std::make_unique<CloudCommunityProfileRepository>(*member.documents, member.auth, m_world.time);
            slot.observed = std::make_unique<ObservedProfiles>(*slot.profiles);
            // Friends gets the real profiles, not the observed ones, so the records in
            // ObservedProfiles hold just what the models asked for.
            slot.friends = std::make_unique<CloudFriendsRepository>(*member.documents, member.auth, *slot.profiles);
            slot.shares = std::make_unique<CloudDataShareRepository>(*member.documents, member.auth, *member.sessions, m_world.time);
        }
        return slot;
    }
    // The steps depend on each other: the owner asks, the viewer accepts, and then the owner
    // shares. pairIdFor sorts the two uids, so the viewer accepts the very request the owner made.
    void befriendAndShare(const QString &owner, const QString &viewer)
    {
        testing::runTask(install(owner).friends->sendRequest(viewer));
        testing::runTask(install(viewer).friends->acceptRequest(Friendship::pairIdFor(owner, viewer)));
        testing::runTask(install(owner).shares->setSharing(viewer, true));
    }

    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob"), carol = QStringLiteral("carol");
    testing::CommunityStore m_world;
    // Declared after m_world and so destroyed before it, because the repositories are built on its
    // members.
    std::map<QString, Install> m_installs;
};

TEST_F(CommunityScreenModelsTest, TheProfileFollowsTheAccountAndItsWatch)
{
    Install &in = install(alice);
    CommunityViewModel model(m_world.member(alice).auth, *in.observed);
    int notified = 0;
    auto listening = model.addListener([&] { ++notified; });
    // The account and the first profile answer arrive through the event loop, so the state is
    // waited for and not read straight after construction.
    ASSERT_TRUE(testing::waitUntil([&] { return model.isSignedIn() && !model.isLoading(); }));
    EXPECT_EQ(model.myUid(), alice);
    EXPECT_FALSE(model.profile());
    EXPECT_FALSE(model.loadFailed());

    // Saved behind the model's back through the inner repository, so the model can learn of it
    // only from its watch.
    testing::runTask(in.profiles->saveProfile(QStringLiteral("Alice"), QStringLiteral("alice_r"), true, true));
    ASSERT_TRUE(testing::waitUntil([&] { return model.profile().has_value(); }));
    EXPECT_EQ(model.profile()->handle, QStringLiteral("alice_r"));

    testing::runTask(m_world.member(alice).auth.signOut());
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isSignedIn(); }));
    EXPECT_FALSE(model.profile());
    EXPECT_FALSE(model.isLoading());
    // One watch from the first sign-in. Signing out must not begin another for an account that is
    // gone.
    EXPECT_EQ(in.observed->watches, 1);

    model.dispose();
    const int before = notified;
    // Signing in would normally change the model. Events are given time to run, so that a listener
    // still attached would be caught.
    m_world.member(alice).auth.signIn(alice);
    testing::waitForEvents(30);
    EXPECT_EQ(notified, before);
}

TEST_F(CommunityScreenModelsTest, AFailedWatchShowsTheFailureUntilARetryReadsTheProfile)
{
    Install &in = install(alice);
    testing::runTask(in.profiles->saveProfile(QStringLiteral("Alice"), QStringLiteral("alice_r"), true, true));
    // Set before the model exists, since the model starts its watch without being told to.
    in.observed->failWatch = true;
    CommunityViewModel model(m_world.member(alice).auth, *in.observed);
    ASSERT_TRUE(testing::waitUntil([&] { return model.loadFailed(); }));
    EXPECT_FALSE(model.isLoading());

    in.observed->failLoads = true;
    // A retry that fails must end the loading state again and leave the failure showing.
    testing::runTask(model.retryProfileLoad());
    EXPECT_TRUE(model.loadFailed());
    EXPECT_FALSE(model.isLoading());

    in.observed->failLoads = false;
    bool sawLoading = false;
    // Loading is over by the time the retry returns, so only a listener can witness it on the way.
    auto listening = model.addListener([&] { sawLoading = sawLoading || model.isLoading(); });
    // failWatch is still set, so the profile that appears must come from loadMyProfile and not
    // from a new watch.
    testing::runTask(model.retryProfileLoad());
    EXPECT_TRUE(sawLoading);
    EXPECT_FALSE(model.loadFailed());
    ASSERT_TRUE(model.profile());
    EXPECT_EQ(model.profile()->displayName, QStringLiteral("Alice"));
}

TEST_F(CommunityScreenModelsTest, TheHandleStatusBelongsToTheLatestTextOnly)
{
    Install &in = install(alice);
    testing::runTask(install(bob).profiles->saveProfile(QStringLiteral("Bob"), QStringLiteral("taken_one"), true, true));
    CommunityProfileViewModel model(*in.observed);

    // One text as typed, the status it should end in, and the normalised handle the repository
    // should be asked for.
    struct Case {
        const char *typed;
        HandleStatus status;
        const char *asked; // nullptr: the repository is not asked
    };
    // "@Fast_Lap" and "Fast_Lap" normalise to the same handle and each causes a question of its
    // own. Text that is blank counts as unknown, while "ab" is too short and invalid, and neither
    // reaches the repository.
    const Case cases[] = {
        {"@Fast_Lap", HandleStatus::available, "fast_lap"},
        {"Fast_Lap", HandleStatus::available, "fast_lap"},
        {"ab", HandleStatus::invalid, nullptr},
        {"   ", HandleStatus::unknown, nullptr},
        {"", HandleStatus::unknown, nullptr},
        {"Taken_One", HandleStatus::taken, "taken_one"},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so the list compared below holds the questions of that case
        // alone.
        in.observed->checked.clear();
        testing::runTask(model.checkHandle(QString::fromUtf8(c.typed)));
        EXPECT_EQ(model.handleStatus(), c.status) << c.typed;
        EXPECT_EQ(in.observed->checked, c.asked ? QStringList {QString::fromUtf8(c.asked)} : QStringList {}) << c.typed;
    }

    // An answer for "abc" that arrives after the member typed on to "ab" must not enable Save.
    AnswerGate slow;
    slow.hold();
    in.observed->gates.insert(QStringLiteral("abc"), &slow);
    auto first = model.checkHandle(QStringLiteral("abc"));
    // Waiting for the gate makes sure the answer for "abc" is already fetched and held before the
    // text changes.
    ASSERT_TRUE(testing::waitUntil([&] { return slow.waiting == 1; }));
    EXPECT_EQ(model.handleStatus(), HandleStatus::checking);
    testing::runTask(model.checkHandle(QStringLiteral("ab")));
    // Released before the task is run to its end, since the task could not finish while its gate
    // is held.
    slow.release();
    testing::runTask(std::move(first));
    EXPECT_EQ(model.handleStatus(), HandleStatus::invalid);

    // The same for a newer valid text: the older answer is dropped, the newer one stands.
    slow.hold();
    auto second = model.checkHandle(QStringLiteral("abc"));
    ASSERT_TRUE(testing::waitUntil([&] { return slow.waiting == 1; }));
    testing::runTask(model.checkHandle(QStringLiteral("taken_one")));
    slow.release();
    testing::runTask(std::move(second));
    // The older answer would have said available, as nobody holds "abc", so taken shows that it
    // was dropped.
    EXPECT_EQ(model.handleStatus(), HandleStatus::taken);

    in.observed->failChecks = true;
    testing::runTask(model.checkHandle(QStringLiteral("fresh_one")));
    // After a failed check the handle is neither free nor taken as far as the model knows.
    EXPECT_EQ(model.handleStatus(), HandleStatus::unknown);
}

TEST_F(CommunityScreenModelsTest, SavingRunsOnceAndReportsTakenHandlesApartFromFailures)
{
    Install &in = install(alice);
    testing::runTask(install(bob).profiles->saveProfile(QStringLiteral("Bob"), QStringLiteral("bobby"), true, true));
    CommunityProfileViewModel model(*in.observed);

    in.observed->saveGate.hold();
    // A QCoro task starts running when it is called, so this save is already at the gate and
    // isSaving() holds without awaiting anything.
    auto first = model.save(true, QStringLiteral("Alice"), QStringLiteral("@Alice_R"), false);
    EXPECT_TRUE(model.isSaving());
    // A save during another returns empty at once. The count of 1 below shows that it did not
    // reach the repository.
    EXPECT_FALSE(testing::runTask(model.save(true, QStringLiteral("Alice"), QStringLiteral("alice_r"), false)));
    in.observed->saveGate.release();
    const auto saved = testing::runTask(std::move(first));
    ASSERT_TRUE(saved);
    // Typed as "@Alice_R" and stored in its normalised form.
    EXPECT_EQ(saved->handle, QStringLiteral("alice_r"));
    EXPECT_EQ(saved->leaderboardOptIn, false);
    EXPECT_EQ(in.observed->saves, 1);
    EXPECT_FALSE(model.isSaving());

    EXPECT_FALSE(testing::runTask(model.save(true, QStringLiteral("Alice"), QStringLiteral("Bobby"), true)));
    // "Bobby" normalises to the handle bob already has. This is told through the handle status,
    // and saveFailed stays clear for other failures.
    EXPECT_EQ(model.handleStatus(), HandleStatus::taken);
    EXPECT_FALSE(model.saveFailed());

    in.observed->failSaves = true;
    // "other_one" is free, so the failure cannot be mistaken for a taken handle.
    EXPECT_FALSE(testing::runTask(model.save(true, QStringLiteral("Alice"), QStringLiteral("other_one"), true)));
    EXPECT_TRUE(model.saveFailed());
    EXPECT_FALSE(model.isSaving());
}

TEST_F(CommunityScreenModelsTest, OptInsAreWrittenOnlyWhenChangedAndAFailureIsReported)
{
    Install &in = install(alice);
    testing::runTask(in.profiles->saveProfile(QStringLiteral("Alice"), QStringLiteral("alice_r"), true, true));
    CommunityProfileViewModel model(*in.observed);

    // nullopt means that the opt-in was not changed. With nothing to write, the save succeeds
    // without touching the repository.
    EXPECT_TRUE(testing::runTask(model.saveOptIns(std::nullopt, std::nullopt)));
    EXPECT_TRUE(in.observed->writes.isEmpty());

    EXPECT_TRUE(testing::runTask(model.saveOptIns(false, false)));
    // The leaderboard is written first, and the partial failure below depends on that order.
    EXPECT_EQ(in.observed->writes, (QStringList {QStringLiteral("leaderboard=0"), QStringLiteral("activity=0")}));

    // The activity write fails after the leaderboard one went through: that one stays.
    in.observed->failSaves = true;
    EXPECT_FALSE(testing::runTask(model.saveOptIns(true, true)));
    EXPECT_TRUE(model.saveFailed());
    EXPECT_FALSE(model.isSaving());
    // Read from the real repository to see what was stored. Both flags were false before this
    // save, so true for the leaderboard proves that its write went through.
    const auto stored = testing::runTask(in.profiles->loadMyProfile());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->leaderboardOptIn);
    EXPECT_FALSE(stored->activityFeedOptIn);
}

TEST_F(CommunityScreenModelsTest, SharersAreListedInOrderEvenWithoutAProfile)
{
    testing::runTask(install(bob).profiles->saveProfile(QStringLiteral("Bob"), QStringLiteral("bobby"), true, true));
    befriendAndShare(bob, alice);
    befriendAndShare(carol, alice);
    Install &in = install(alice);
    // Carol never saved a profile, and looking hers up throws as well, so she stands for the worst
    // case of a sharer without a name.
    in.observed->failingProfiles.insert(carol);
    SharedViewModel model(*in.shares, *in.observed);
    // The model counts as loading from the start, before load() is called, so a screen need not
    // show an empty list first.
    EXPECT_TRUE(model.isLoading());
    testing::runTask(model.load());
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.loadFailed());
    ASSERT_EQ(model.friends().size(), 2u);
    QStringList uids;
    for (const SharedFriend &f : model.friends())
        uids.append(f.uid);
    EXPECT_EQ(QSet<QString>(uids.begin(), uids.end()), (QSet<QString> {bob, carol}));
    // Only bob has a profile. A failed lookup costs carol her name but not her place in the list,
    // nor does it make the load as a whole fail.
    for (const SharedFriend &f : model.friends())
        EXPECT_EQ(f.profile.has_value(), f.uid == bob) << f.uid.toStdString();
    // Bob shares but has recorded nothing, which is an empty answer and not an error.
    EXPECT_TRUE(testing::runTask(model.loadSharedSessions(bob)).empty());
}

// A friend who accepts and shares after the list was loaded, and later stops: the list
// follows both while the model lives, within the inbound cache's minute, and a retry agrees.
TEST_F(CommunityScreenModelsTest, TheSharersFollowGrantsGivenAndRevokedAfterTheLoad)
{
    testing::runTask(install(bob).profiles->saveProfile(QStringLiteral("Bob"), QStringLiteral("bobby"), true, true));
    Install &in = install(alice);
    SharedViewModel model(*in.shares, *in.observed);
    int notified = 0;
    auto listening = model.addListener([&] { ++notified; });
    // The first load finds nobody, so whatever is listed later was added by the model following
    // the grants.
    testing::runTask(model.load());
    ASSERT_TRUE(model.friends().empty());

    befriendAndShare(bob, alice);
    // load() is not called here: the new grant has to arrive through the model's watch, together
    // with bob's profile.
    ASSERT_TRUE(testing::waitUntil([&] { return model.friends().size() == 1; }));
    EXPECT_EQ(model.friends().front().uid, bob);
    ASSERT_TRUE(model.friends().front().profile);
    EXPECT_EQ(model.friends().front().profile->displayName, QStringLiteral("Bob"));
    EXPECT_FALSE(model.isLoading());
    // Loading again must agree with what the watch brought, and must not list bob twice.
    testing::runTask(model.load());
    ASSERT_EQ(model.friends().size(), 1u);

    testing::runTask(install(bob).shares->setSharing(alice, false));
    // Taking the grant back has to travel the same way, without a load.
    ASSERT_TRUE(testing::waitUntil([&] { return model.friends().empty(); }));
    testing::runTask(model.load());
    EXPECT_TRUE(model.friends().empty());

    // Disposed, it hears no grant any more; a live model beside it does.
    model.dispose();
    const int before = notified;
    // That nothing happened cannot be waited for. Once the witness lists bob, the grant has been
    // delivered, so the disposed model would have had its chance to react.
    SharedViewModel witness(*in.shares, *in.observed);
    testing::runTask(install(bob).shares->setSharing(alice, true));
    ASSERT_TRUE(testing::waitUntil([&] { return witness.friends().size() == 1; }));
    EXPECT_EQ(notified, before);
    EXPECT_TRUE(model.friends().empty());
    witness.dispose();
}

TEST_F(CommunityScreenModelsTest, AFailedSharerLoadKeepsTheLastList)
{
    // The scripted shares never push anything, so the list changes only through load() and the
    // effect of each load can be seen on its own.
    testing::ScriptedShares shares;
    shares.sharers = {bob};
    ObservedProfiles profiles(*install(alice).profiles);
    SharedViewModel model(shares, profiles);
    testing::runTask(model.load());
    // Bob has not saved a profile in this test and is listed all the same.
    ASSERT_EQ(model.friends().size(), 1u);
    shares.failSharers = true;
    testing::runTask(model.load());
    EXPECT_TRUE(model.loadFailed());
    EXPECT_FALSE(model.isLoading());
    // A failed reload reports itself through loadFailed() and must not empty the list that is
    // already on the screen.
    EXPECT_EQ(model.friends().size(), 1u);

    shares.failingOwners.insert(bob);
    // A failure to load one friend's sessions is passed on to the caller as an exception.
    EXPECT_THROW(testing::runTask(model.loadSharedSessions(bob)), CommunityScriptedFailure);

    // Sharers that answer after disposal: no profile is asked for and nothing changes.
    shares.failSharers = false;
    shares.sharers = {carol};
    shares.sharersGate.hold();
    // The load runs as far as the gate during this call, so the disposal on the next line falls in
    // the middle of it.
    auto late = model.load();
    model.dispose();
    shares.sharersGate.release();
    testing::runTask(std::move(late));
    // Carol is the answer that came too late. The missing lookup shows that the load stopped
    // before asking for profiles, and the list still holds bob.
    EXPECT_FALSE(profiles.loadedUids.contains(carol));
    ASSERT_EQ(model.friends().size(), 1u);
    EXPECT_EQ(model.friends().front().uid, bob);
}

// Passing nullopt clears the lap and does not mean keep it. withLap gives back a changed copy, as
// it can be called on the const "cleared" below.
TEST(OpenSharedSession, WithLapReplacesOnlyTheLap)
{
    SessionLapSummary third;
    third.number = 3;
    SessionLapSummary fourth;
    fourth.number = 4;
    OpenSharedSession open;
    open.ownerUid = QStringLiteral("bob");
    open.ownerName = QStringLiteral("Bob");
    open.session.id = QStringLiteral("s1");
    open.lap = third;
    const OpenSharedSession cleared = open.withLap(std::nullopt);
    EXPECT_FALSE(cleared.lap);
    EXPECT_EQ(cleared.ownerUid, open.ownerUid);
    EXPECT_EQ(cleared.ownerName, open.ownerName);
    EXPECT_EQ(cleared.session, open.session);
    // A session without a lap takes a new one the same way, here the lap numbered 4.
    EXPECT_EQ(cleared.withLap(fourth).lap->number, 4);
}

} // namespace
} // namespace quintrel
