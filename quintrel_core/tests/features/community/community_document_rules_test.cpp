// Who may do what with the community's documents on the embedded backend, as one table.

#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

const QString kAllowed;
const QString kDenied = cloud_code::permissionDenied();

// Alice and Bob are accepted friends and Alice shares with Bob; Dave asked Alice and waits;
// Alice also shares with Carol, who is no friend of hers.
class CommunityWorld {
public:
    CommunityWorld()
    {
        m_store = LocalCloudDocumentStore::open(m_dir.path() + QStringLiteral("/documents.sqlite"), CloudAccessRules::standard(), m_time);
        m_store->installHooks(communityDocumentHooks());
        m_docs = m_store->documentsFor([this] { return m_caller; });
        seed("profiles/alice", {{"uid", "alice"}, {"displayName", "Alice"}, {"handle", "fast"}, {"leaderboardOptIn", true}});
        seed("handles/fast", {{"uid", "alice"}});
        seed("friendships/alice__bob", {{"members", {"alice", "bob"}}, {"requestedBy", "alice"}, {"status", "accepted"}});
        seed("friendships/alice__dave", {{"members", {"alice", "dave"}}, {"requestedBy", "dave"}, {"status", "pending"}});
        seed("dataShares/alice__bob", {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", true}});
        seed("dataShares/alice__carol", {{"ownerUid", "alice"}, {"viewerUid", "carol"}, {"active", true}});
        seed("users/alice/sessions/s1", {{"id", "s1"}});
        seed("users/alice/sessionIndex/s1", {{"id", "s1"}});
        seed("leaderboardEntries/public", {{"uid", "carol"}, {"isPublic", true}});
        seed("leaderboardEntries/bobs", {{"uid", "bob"}, {"isPublic", false}});
        seed("activityEvents/bob__s", {{"authorUid", "bob"}});
    }

    void seed(const QString &path, Json data)
    {
        const CloudCaller caller = std::exchange(m_caller, CloudCaller::backend());
        testing::runTask(m_docs->set(DocumentRef::at(path), std::move(data)));
        m_caller = caller;
    }
    // The code the call fails with, "" when it succeeds.
    QString as(const QString &uid, const std::function<QCoro::Task<void>(CloudDocuments &)> &call)
    {
        m_caller = uid.isEmpty() ? CloudCaller::nobody() : CloudCaller::user(uid);
        try {
            testing::runTask(call(*m_docs));
        } catch (const CloudBackendException &e) {
            return e.code();
        }
        return {};
    }

private:
    QTemporaryDir m_dir;
    FakeTime m_time;
    CloudCaller m_caller = CloudCaller::backend();
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::unique_ptr<CloudDocuments> m_docs;
};

using Call = std::function<QCoro::Task<void>(CloudDocuments &)>;

Call getDoc(QString path)
{
    return [path](CloudDocuments &d) -> QCoro::Task<void> { co_await d.get(DocumentRef::at(path)); };
}
Call setDoc(QString path, Json data, CloudSetMode mode = CloudSetMode::Overwrite)
{
    return [path, data, mode](CloudDocuments &d) { return d.set(DocumentRef::at(path), data, mode); };
}
Call updateDoc(QString path, std::vector<CloudFieldUpdate> fields)
{
    return [path, fields](CloudDocuments &d) { return d.update(DocumentRef::at(path), fields); };
}
Call removeDoc(QString path)
{
    return [path](CloudDocuments &d) { return d.remove(DocumentRef::at(path)); };
}
Call runQuery(std::function<CloudQuery()> query)
{
    return [query](CloudDocuments &d) -> QCoro::Task<void> { co_await d.query(query()); };
}
CloudQuery in(const char *collection) { return CloudQuery(CollectionRef::at(QString::fromUtf8(collection))); }

TEST(CommunityDocumentRules, EveryCollectionOpensExactlyItsGrantedAccess)
{
    const Json pending = {{"members", {"alice", "carol"}}, {"requestedBy", "carol"}, {"status", "pending"}};
    struct Case {
        const char *name;
        QString uid;
        Call call;
        QString code;
        std::function<void(CommunityWorld &)> before = {};
    };
    const std::vector<Case> cases = {
        {"anyone signed in reads a profile", "carol", getDoc("profiles/alice"), kAllowed},
        {"nobody signed in reads nothing", "", getDoc("profiles/alice"), cloud_code::unauthenticated()},
        {"a member writes their profile", "alice", setDoc("profiles/alice", {{"uid", "alice"}}, CloudSetMode::Merge), kAllowed},
        {"nobody writes another's profile", "bob", setDoc("profiles/alice", {{"uid", "bob"}}, CloudSetMode::Merge), kDenied},
        {"profiles are not listed", "bob", runQuery([] { return in("profiles"); }), kDenied},

        {"a free handle is claimed with one's own uid", "bob", setDoc("handles/bobby", {{"uid", "bob"}}), kAllowed},
        {"a handle is not claimed for someone else", "bob", setDoc("handles/bobby", {{"uid", "alice"}}), kDenied},
        {"a held handle is not taken over", "bob", setDoc("handles/fast", {{"uid", "bob"}}), kDenied},
        {"only the holder lets a handle go", "bob", removeDoc("handles/fast"), kDenied},
        {"the holder lets it go", "alice", removeDoc("handles/fast"), kAllowed},

        {"a member asks for a friendship", "carol", setDoc("friendships/alice__carol", pending), kAllowed},
        {"nobody asks in another's name", "carol",
            setDoc("friendships/alice__carol", {{"members", {"alice", "carol"}}, {"requestedBy", "alice"}, {"status", "pending"}}), kDenied},
        {"a request starts pending", "carol",
            setDoc("friendships/alice__carol", {{"members", {"alice", "carol"}}, {"requestedBy", "carol"}, {"status", "accepted"}}), kDenied},
        {"a pair holds two members", "carol",
            setDoc("friendships/alice__carol", {{"members", {"alice", "carol", "eve"}}, {"requestedBy", "carol"}, {"status", "pending"}}), kDenied},
        {"the pair id names the members", "carol",
            setDoc("friendships/alice__carol", {{"members", {"bob", "carol"}}, {"requestedBy", "carol"}, {"status", "pending"}}), kDenied},
        {"the requester cannot accept their own request", "dave", updateDoc("friendships/alice__dave", {{"status", "accepted"}}), kDenied},
        {"the member asked accepts", "alice", updateDoc("friendships/alice__dave", {{"status", "accepted"}}), kAllowed},
        {"an accepted friendship is not accepted again", "bob", updateDoc("friendships/alice__bob", {{"status", "accepted"}}), kDenied},
        {"a member removes a friendship", "bob", removeDoc("friendships/alice__bob"), kAllowed},
        {"an outsider removes none", "carol", removeDoc("friendships/alice__bob"), kDenied},
        {"a member lists their friendships", "bob",
            runQuery([] { return in("friendships").whereArrayContains("members", "bob"); }), kAllowed},
        {"nobody lists another's friendships", "carol",
            runQuery([] { return in("friendships").whereArrayContains("members", "bob"); }), kDenied},
        {"an outsider reads no friendship", "carol", getDoc("friendships/alice__bob"), kDenied},

        {"the owner grants", "alice", setDoc("dataShares/alice__eve", {{"ownerUid", "alice"}, {"viewerUid", "eve"}, {"active", true}}), kAllowed},
        {"the viewer grants nothing to themselves", "bob",
            setDoc("dataShares/alice__bob", {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", true}}), kDenied},
        {"a grant's id names its viewer", "alice",
            setDoc("dataShares/alice__bob", {{"ownerUid", "alice"}, {"viewerUid", "carol"}, {"active", true}}), kDenied},
        {"a viewer lists the grants toward them", "bob",
            runQuery([] { return in("dataShares").whereEqualTo("viewerUid", "bob").whereEqualTo("active", true); }), kAllowed},
        {"nobody lists another's grants", "carol", runQuery([] { return in("dataShares").whereEqualTo("ownerUid", "alice"); }), kDenied},

        {"a granted friend reads a session", "bob", getDoc("users/alice/sessions/s1"), kAllowed},
        {"a granted friend lists the index", "bob", runQuery([] { return in("users/alice/sessionIndex"); }), kAllowed},
        {"a friend writes no shared session", "bob", setDoc("users/alice/sessions/s1", {{"id", "s1"}}), kDenied},
        {"a grant without a friendship opens nothing", "carol", getDoc("users/alice/sessions/s1"), kDenied},
        {"a revoked grant opens nothing", "bob", getDoc("users/alice/sessions/s1"), kDenied,
            [](CommunityWorld &w) { w.seed("dataShares/alice__bob", {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", false}}); }},
        {"a friendship not yet accepted opens nothing", "bob", runQuery([] { return in("users/alice/sessionIndex"); }), kDenied,
            [](CommunityWorld &w) { w.seed("friendships/alice__bob", {{"members", {"alice", "bob"}}, {"requestedBy", "alice"}, {"status", "pending"}}); }},
        {"a grant opens no other part of the owner's tree", "bob", getDoc("users/alice/settings/units"), kDenied},

        {"a public row is read by anyone", "carol", getDoc("leaderboardEntries/public"), kAllowed},
        {"a private row is read by a friend", "alice", getDoc("leaderboardEntries/bobs"), kAllowed},
        {"a private row is not read by others", "carol", getDoc("leaderboardEntries/bobs"), kDenied},
        {"the global board asks for public rows", "carol",
            runQuery([] { return in("leaderboardEntries").whereEqualTo("trackId", "t").whereEqualTo("isPublic", true); }), kAllowed},
        {"a friends board of friends", "alice",
            runQuery([] { return in("leaderboardEntries").whereIn("uid", {"alice", "bob"}); }), kAllowed},
        {"a friends board naming a stranger", "alice",
            runQuery([] { return in("leaderboardEntries").whereIn("uid", {"alice", "carol"}); }), kDenied},
        {"a board without filters", "alice", runQuery([] { return in("leaderboardEntries"); }), kDenied},
        {"members write no rows", "alice", setDoc("leaderboardEntries/mine", {{"uid", "alice"}, {"isPublic", true}}), kDenied},

        {"friends' events", "alice", runQuery([] { return in("activityEvents").whereIn("authorUid", {"bob"}); }), kAllowed},
        {"a pending friend's events", "alice", runQuery([] { return in("activityEvents").whereIn("authorUid", {"dave"}); }), kDenied},
        {"a stranger's event", "carol", getDoc("activityEvents/bob__s"), kDenied},
        {"members write no events", "bob", setDoc("activityEvents/bob__x", {{"authorUid", "bob"}}), kDenied},

        {"a member asks for a backfill", "alice",
            setDoc("leaderboardBackfillRequests/alice", {{"schemaVersion", 1}, {"requestedAt", cloudServerTimestamp()}}), kAllowed},
        {"a member writes no status", "alice",
            setDoc("leaderboardBackfillRequests/alice", {{"schemaVersion", 1}, {"status", "complete"}, {"statusSchemaVersion", 2}}), kDenied},
        {"nobody asks for another", "bob", setDoc("leaderboardBackfillRequests/alice", {{"schemaVersion", 1}}), kDenied},
        {"a member reads their request", "alice", getDoc("leaderboardBackfillRequests/alice"), kAllowed},
    };
    for (const auto &c : cases) {
        CommunityWorld world;
        if (c.before)
            c.before(world);
        EXPECT_EQ(world.as(c.uid, c.call), c.code) << c.name;
    }
}

TEST(CommunityDocumentRules, ListenersFollowTheRulesAtEverySnapshot)
{
    CommunityWorld world;
    int snapshots = 0;
    std::vector<QString> errors;
    Subscription listening;
    world.as(QStringLiteral("bob"), [&](CloudDocuments &d) -> QCoro::Task<void> {
        listening = d.listenDocument(DocumentRef::at(QStringLiteral("users/alice/sessions/s1")),
            [&](const CloudDocumentSnapshot &) { ++snapshots; }, [&](const CloudBackendException &e) { errors.push_back(e.code()); });
        co_return;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return snapshots == 1; }));
    world.seed(QStringLiteral("dataShares/alice__bob"), {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", false}});
    world.seed(QStringLiteral("users/alice/sessions/s1"), {{"id", "s1"}, {"laps", 2}});
    ASSERT_TRUE(testing::waitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<QString> {kDenied});
    EXPECT_EQ(snapshots, 1);
}

} // namespace
} // namespace quintrel
