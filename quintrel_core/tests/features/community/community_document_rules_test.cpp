// Who may do what with the community's documents, as one table run against the embedded
// backend and against the hosted document database's emulator with the hosted rules file.

#include "quintrel_core/features/community/data/cloud_activity_feed_repository.h"
#include "quintrel_core/features/community/data/cloud_leaderboard_repository.h"
#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_rest_service.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/hosted_emulators.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace quintrel {
namespace {

// as() returns a default QString when nothing was thrown, so comparing with this expects the call
// to succeed.
const QString kAllowed;
const QString kDenied = cloud_code::permissionDenied();

// Alice and Bob are accepted friends and Alice shares with Bob; Dave asked Alice and waits;
// Alice also shares with Carol, who is no friend of hers. Each backend is one world.
class CommunityWorld {
public:
    virtual ~CommunityWorld() = default;
    virtual void seed(const QString &path, Json data) = 0;
    // The code the call fails with, "" when it succeeds.
    QString as(const QString &uid, const std::function<QCoro::Task<void>(CloudDocuments &)> &call)
    {
        // The caller stays set after the call returns. A listener opened inside the call therefore
        // goes on speaking as that member until the next as().
        m_caller = uid.isEmpty() ? CloudCaller::nobody() : CloudCaller::user(uid);
        try {
            testing::runTask(call(documents()));
        } catch (const CloudBackendException &e) {
            // Only backend exceptions become a code. Any other exception leaves as() and fails the
            // test.
            return e.code();
        }
        return {};
    }

protected:
    virtual CloudDocuments &documents() = 0;
    // Each derived constructor calls this last, once its client exists. The base constructor could
    // not do it, because seed() is virtual and the derived override is not yet reachable there.
    void seedAll()
    {
        seed("profiles/alice", {{"uid", "alice"}, {"displayName", "Alice"}, {"handle", "fast"}, {"leaderboardOptIn", true}});
        seed("handles/fast", {{"uid", "alice"}});
        seed("friendships/alice__bob", {{"members", {"alice", "bob"}}, {"requestedBy", "alice"}, {"status", "accepted"}});
        seed("friendships/alice__dave", {{"members", {"alice", "dave"}}, {"requestedBy", "dave"}, {"status", "pending"}});
        seed("dataShares/alice__bob", {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", true}});
        seed("dataShares/alice__carol", {{"ownerUid", "alice"}, {"viewerUid", "carol"}, {"active", true}});
        // The same session is stored as a full document and as an index entry, because the table
        // checks reading the one and listing the other.
        seed("users/alice/sessions/s1", {{"id", "s1"}});
        seed("users/alice/sessionIndex/s1", {{"id", "s1"}});
        // One public row of Carol's and one private row of Bob's. Bob is Alice's friend but not
        // Carol's, so the private row tells a friend from a stranger.
        seed("leaderboardEntries/public", {{"uid", "carol"}, {"isPublic", true}});
        seed("leaderboardEntries/bobs", {{"uid", "bob"}, {"isPublic", false}});
        seed("activityEvents/bob__s", {{"authorUid", "bob"}});
    }

    // Clients do not keep a copy of this. The callbacks they are given read it when an identity is
    // needed, so assigning it changes who the next request speaks for.
    CloudCaller m_caller = CloudCaller::backend();
};

// Talks to the embedded store directly, with no network or tokens between: the store asks a
// callback who is calling and applies the standard access rules.
class LocalCommunityWorld final : public CommunityWorld {
public:
    LocalCommunityWorld()
    {
        m_store = LocalCloudDocumentStore::open(m_dir.path() + QStringLiteral("/documents.sqlite"), CloudAccessRules::standard(), m_time);
        // The hooks go in before seedAll(), so they are in place when the first document is
        // written.
        m_store->installHooks(communityDocumentHooks());
        m_docs = m_store->documentsFor([this] { return m_caller; });
        seedAll();
    }
    void seed(const QString &path, Json data) override
    {
        // Writes as the backend and then puts the earlier caller back. runTask() waits for the
        // write, so the caller does not change while it is under way. Restoring matters when a
        // test seeds while a member's listener is open.
        const CloudCaller caller = std::exchange(m_caller, CloudCaller::backend());
        testing::runTask(m_docs->set(DocumentRef::at(path), std::move(data)));
        m_caller = caller;
    }

private:
    CloudDocuments &documents() override { return *m_docs; }

    // Declared first so that it is destroyed last: the client goes, then the store closes its
    // file, and only then is the directory removed.
    QTemporaryDir m_dir;
    FakeTime m_time;
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::unique_ptr<CloudDocuments> m_docs;
};

// The hosted document database's emulator with the hosted rules file, one project per world.
// Seeding speaks as the backend and keeps the friend lists as its producers do.
class HostedCommunityWorld final : public CommunityWorld {
public:
    explicit HostedCommunityWorld(const testing::HostedEmulators &emulators)
    {
        HostedCloudDocuments::Options options;
        options.endpoint = QUrl(emulators.documents);
        // Twelve random hex digits give each world its own project, so documents from one table
        // case cannot show up in another on the same emulator.
        options.projectId = QStringLiteral("demo-community-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // The shortest interval the client allows, so that listeners notice a change soon and the
        // waits in the tests stay short.
        options.pollIntervalMs = HostedCloudDocuments::kMinPollIntervalMs;
        // The project id is copied into the lambda because options, which holds the lambda itself,
        // is moved into the client below. The privileged caller is checked first: the token
        // "owner" makes the emulator skip its rules, which seeding needs. A caller without a uid
        // sends no token at all.
        options.idToken = [this, project = options.projectId]() -> QCoro::Task<std::optional<QString>> {
            if (m_caller.privileged)
                co_return QStringLiteral("owner");
            if (!m_caller.uid)
                co_return std::nullopt;
            co_return unsignedIdToken(project, *m_caller.uid);
        };
        m_docs = std::make_unique<HostedCloudDocuments>(std::move(options), m_http, m_timers);
        seedAll();
    }
    void seed(const QString &path, Json data) override
    {
        const CloudCaller caller = std::exchange(m_caller, CloudCaller::backend());
        const bool friendship = path.startsWith(QLatin1String("friendships/"));
        // Collects the members of the stored version and of the new one, so a uid that drops out
        // of a pair also gets its list rewritten. When alice__bob goes from accepted to pending,
        // both Alice and Bob are touched and each loses the other.
        QSet<QString> touched;
        if (friendship) {
            // A path seeded for the first time gets an empty object, which has no members and so
            // adds nobody to touched.
            Json &stored = m_friendships.try_emplace(path, Json::object()).first->second;
            for (const Json *pair : {&stored, &data}) {
                for (const QString &uid : jsonStringList(*pair, "members").value_or(QStringList()))
                    touched.insert(uid);
            }
            // Has to come before data is moved into the write below, and before writeFriendList(),
            // which works from m_friendships and not from the emulator.
            stored = data;
        }
        testing::runTask(m_docs->set(DocumentRef::at(path), std::move(data)));
        // Still runs as the backend; the earlier caller is restored only after the lists are
        // written.
        for (const QString &uid : touched)
            writeFriendList(uid);
        m_caller = caller;
    }

private:
    CloudDocuments &documents() override { return *m_docs; }

    // The emulator reads a token it cannot verify as the account it names.
    static QString unsignedIdToken(const QString &project, const QString &uid)
    {
        // The parts of a token are base64url without the trailing padding, as the JWT format asks.
        const auto part = [](const Json &json) {
            return QByteArray::fromStdString(json.dump()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Issuer and audience both name the project, so a token fits only the world it was made
        // for. The uid is given as sub and again as user_id, and the token is valid for an hour
        // from now.
        const Json claims = {{"iss", toStd(QStringLiteral("https://securetoken.google.com/") + project)}, {"aud", toStd(project)},
            {"auth_time", now}, {"iat", now}, {"exp", now + 3600}, {"sub", toStd(uid)}, {"user_id", toStd(uid)},
            {"firebase", {{"identities", Json::object()}, {"sign_in_provider", "custom"}}}};
        // Header and claims are followed by a last dot with nothing after it: the signature part
        // is empty, matching the algorithm "none".
        return QString::fromLatin1(part({{"alg", "none"}, {"typ", "JWT"}}) + '.' + part(claims) + '.');
    }
    // What the backend's producer keeps: the member's accepted friends.
    void writeFriendList(const QString &uid)
    {
        QStringList friends;
        for (const auto &[path, data] : m_friendships) {
            const auto members = jsonStringList(data, "members");
            // Only an accepted pair of exactly two members makes a friend. An accepted document
            // naming alice, eve and bob is passed over for all three, which the table's case about
            // a friendship of three members depends on.
            if (members && members->size() == 2 && members->contains(uid) && jsonString(data, "status") == QLatin1String("accepted"))
                friends.append((*members)[0] == uid ? (*members)[1] : (*members)[0]);
        }
        friends.sort();
        Json uids = Json::array();
        for (const QString &f : friends)
            uids.push_back(toStd(f));
        // Replaces the whole list each time, so a friend who no longer counts disappears. A member
        // without accepted friends gets an empty array, not a missing document.
        testing::runTask(m_docs->set(DocumentRef::at(QStringLiteral("friendLists/") + uid), {{"uids", uids}}));
    }

    // The client is built on the network manager and the timers, so both are declared before it
    // and outlive it.
    QNetworkAccessManager m_http;
    QtTimerService m_timers;
    std::unique_ptr<HostedCloudDocuments> m_docs;
    std::map<QString, Json> m_friendships;
};

// The embedded backend as other installs on this computer reach it: the hosted protocol's
// client over the loopback service, each member with an ID token the backend signed.
class ServedCommunityWorld final : public CommunityWorld {
public:
    ServedCommunityWorld()
    {
        // The backend has to be running before the client is set up, since the endpoint is taken
        // from its config.
        m_backend = LocalCloudBackend::start(m_dir.path(), CloudBackendConfig {}, m_clock);
        m_backend->installDocumentHooks(communityDocumentHooks());
        HostedCloudDocuments::Options options;
        options.endpoint = QUrl(m_backend->config().callableOrigin);
        options.projectId = QString::fromLatin1(LocalCloudRestService::kProjectId);
        options.pollIntervalMs = HostedCloudDocuments::kMinPollIntervalMs;
        // Makes a new token at each call, signed with the backend's own signer and stamped with
        // the current time. There is no branch for the privileged caller because seeding does not
        // pass through this client.
        options.idToken = [this]() -> QCoro::Task<std::optional<QString>> {
            if (!m_caller.uid)
                co_return std::nullopt;
            CloudUser user;
            user.uid = *m_caller.uid;
            co_return mintLocalIdToken(m_backend->signer(), user, m_clock.nowUtcMs()).raw;
        };
        m_docs = std::make_unique<HostedCloudDocuments>(std::move(options), m_http, m_timers);
        seedAll();
    }
    void seed(const QString &path, Json data) override
    {
        // Goes to the backend's own documents and past the served client, so m_caller need not
        // change and an open listener keeps its identity.
        testing::runTask(m_backend->backendDocuments().set(DocumentRef::at(path), std::move(data)));
    }

private:
    CloudDocuments &documents() override { return *m_docs; }

    // As in the local world, the directory is declared first and removed last, after the client
    // and the backend that works in it are gone.
    QTemporaryDir m_dir;
    SystemClock m_clock;
    QNetworkAccessManager m_http;
    QtTimerService m_timers;
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<HostedCloudDocuments> m_docs;
};

enum class RulesBackend { Local, Hosted, Served };

class CommunityDocumentRules : public ::testing::TestWithParam<RulesBackend> {
protected:
    void SetUp() override
    {
        // Only the hosted variant needs emulators from outside; the other two start everything
        // they use themselves.
        if (GetParam() == RulesBackend::Hosted) {
            QUINTREL_REQUIRE_HOSTED_EMULATORS(emulators);
            m_emulators = emulators;
        }
    }
    // Each call builds a new, fully seeded world, so what one case writes or removes does not
    // reach the next.
    std::unique_ptr<CommunityWorld> world()
    {
        if (m_emulators)
            return std::make_unique<HostedCommunityWorld>(*m_emulators);
        if (GetParam() == RulesBackend::Served)
            return std::make_unique<ServedCommunityWorld>();
        return std::make_unique<LocalCommunityWorld>();
    }

    // Set for the hosted parameter only, so it also serves as the sign that hostedCode applies.
    std::optional<testing::HostedEmulators> m_emulators;
};

using Call = std::function<QCoro::Task<void>(CloudDocuments &)>;

// These helpers capture their arguments by value, because the calls are stored in the table and
// run long after the helper has returned.
Call getDoc(QString path)
{
    // A coroutine lambda reads its captures from the lambda object, which has to live until the
    // coroutine ends. That holds here because as() waits for the task while the stored call still
    // exists. Awaiting inside also drops the snapshot, so a read fits the Task<void> signature.
    return [path](CloudDocuments &d) -> QCoro::Task<void> { co_await d.get(DocumentRef::at(path)); };
}
Call setDoc(QString path, Json data, CloudSetMode mode = CloudSetMode::Overwrite)
{
    // No coroutine is needed: set() already returns a Task<void>, which is passed on as it is.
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
// Takes a function that builds the query, so each run makes a query of its own.
Call runQuery(std::function<CloudQuery()> query)
{
    return [query](CloudDocuments &d) -> QCoro::Task<void> { co_await d.query(query()); };
}
CloudQuery in(const char *collection) { return CloudQuery(CollectionRef::at(QString::fromUtf8(collection))); }

TEST_P(CommunityDocumentRules, EveryCollectionOpensExactlyItsGrantedAccess)
{
    // Carol's valid request to Alice. The refused requests that follow it in the table each change
    // one thing about it: who asked, the status, the number of members or which members are named.
    const Json pending = {{"members", {"alice", "carol"}}, {"requestedBy", "carol"}, {"status", "pending"}};
    // The name is printed when a case fails. An optional step may change the seeded world before
    // the call, and hostedCode replaces the expected code where the hosted service answers
    // differently.
    struct Case {
        const char *name;
        QString uid;
        Call call;
        QString code;
        std::function<void(CommunityWorld &)> before = {};
        // The hosted service refuses what its rules refuse, signed in or not.
        std::optional<QString> hostedCode = {};
    };
    // Queries are judged by what they ask for, not by the rows they would find. Alice's board
    // naming Carol is refused although Carol's only row is public, because nothing in the query
    // limits it to public rows. The global board for track "t" is allowed although no seeded row
    // matches it. Refused cases often stand next to an allowed one that differs in the caller or
    // in a single field, which shows what the refusal depends on.
    const std::vector<Case> cases = {
        {"anyone signed in reads a profile", "carol", getDoc("profiles/alice"), kAllowed},
        {"nobody signed in reads nothing", "", getDoc("profiles/alice"), cloud_code::unauthenticated(), {}, kDenied},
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
        {"a friendship of three members befriends nobody", "alice",
            runQuery([] { return in("activityEvents").whereIn("authorUid", {"eve"}); }), kDenied,
            [](CommunityWorld &w) {
                // Accepted, and requested by Eve herself: apart from the third member this would
                // be a friendship, and the query for her events would be allowed.
                w.seed("friendships/alice__eve", {{"members", {"alice", "eve", "bob"}}, {"requestedBy", "eve"}, {"status", "accepted"}});
            }},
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
        // A new world for each case: one case removes handles/fast and another accepts Dave's
        // request, and either would change the answer to other cases.
        const auto w = world();
        if (c.before)
            c.before(*w);
        // Someone not signed in gets unauthenticated from the embedded backend, directly or
        // served, but permission denied from the hosted one.
        const QString code = m_emulators && c.hostedCode ? *c.hostedCode : c.code;
        EXPECT_EQ(w->as(c.uid, c.call), code) << c.name;
    }
}

TEST_P(CommunityDocumentRules, ListenersFollowTheRulesAtEverySnapshot)
{
    const auto w = world();
    CommunityWorld &world = *w;
    // The counter and the error list are declared before the subscription, so they outlive the
    // callbacks that write to them.
    int snapshots = 0;
    std::vector<QString> errors;
    Subscription listening;
    // The call only opens the listener and returns. Bob stays the caller afterwards, and so the
    // listener is checked as Bob each time.
    world.as(QStringLiteral("bob"), [&](CloudDocuments &d) -> QCoro::Task<void> {
        listening = d.listenDocument(DocumentRef::at(QStringLiteral("users/alice/sessions/s1")),
            [&](const CloudDocumentSnapshot &) { ++snapshots; }, [&](const CloudBackendException &e) { errors.push_back(e.code()); });
        co_return;
    });
    // Waits for the first snapshot before the grant is revoked, which proves that Bob could read
    // the session and that the later error comes from the revoke.
    ASSERT_TRUE(testing::waitUntil([&] { return snapshots == 1; }));
    // The revoke alone ends the friend's listener; the owner need not write the session again.
    world.seed(QStringLiteral("dataShares/alice__bob"), {{"ownerUid", "alice"}, {"viewerUid", "bob"}, {"active", false}});
    ASSERT_TRUE(testing::waitUntil([&] { return !errors.empty(); }));
    // Exactly one error arrives and no second snapshot: the listener ends with the refusal and
    // does not deliver the session again.
    EXPECT_EQ(errors, std::vector<QString> {kDenied});
    EXPECT_EQ(snapshots, 1);
}

TEST_P(CommunityDocumentRules, BoardsAndFeedsOverThirtyMembersReadOneFriendList)
{
    const auto w = world();
    QStringList friends;
    // Creates f00 to f30, one friend more than fits in a chunk of 30. Their rows are private, so
    // Alice can read them only through the friendships.
    for (int i = 0; i < 31; ++i) {
        const QString uid = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        friends.append(uid);
        w->seed(QStringLiteral("friendships/alice__") + uid, {{"members", {"alice", toStd(uid)}}, {"requestedBy", "alice"}, {"status", "accepted"}});
        w->seed(QStringLiteral("activityEvents/") + uid + QStringLiteral("__s"),
            {{"authorUid", toStd(uid)}, {"displayName", "F"}, {"sessionId", "s"}, {"trackId", "t"}, {"occurredAt", toJson(CloudTimestamp {1'000'000 + i})}});
        w->seed(QStringLiteral("leaderboardEntries/") + uid, {{"uid", toStd(uid)}, {"displayName", "F"}, {"trackId", "t"}, {"layoutId", "l"},
            {"bestLapMs", 60'000 + i}, {"sessionId", "s"}, {"isPublic", false}});
    }
    FakeTime time;
    // as() returns only a code, so the lambda passes the sizes out through these two variables.
    size_t rows = 0, events = 0;
    // The member and 30 friends: a chunk of 30 and one of 1; the feed: one chunk of 30.
    const QStringList boardUids = QStringList {QStringLiteral("alice")} + friends.mid(0, 30);
    // f00 to f29; f30 is a friend as well but is in neither list.
    const QStringList authors = friends.mid(0, 30);
    // Both repositories are built inside the call on the documents it is given, so all their reads
    // are made as Alice.
    auto readBoth = [&](CloudDocuments &d) -> QCoro::Task<void> {
        CloudLeaderboardRepository boards(d, time);
        const std::vector<LeaderboardEntry> board = co_await boards.loadFriendsLeaderboard(QStringLiteral("t"), QStringLiteral("l"), boardUids);
        rows = board.size();
        CloudActivityFeedRepository feed(d);
        const ActivityFeedPage page = co_await feed.loadFeed(authors);
        events = page.events.size();
    };
    EXPECT_EQ(w->as(QStringLiteral("alice"), readBoth), kAllowed);
    // The board asks for 31 uids, but Alice has no row on this track, which leaves her 30 friends.
    EXPECT_EQ(rows, 30u);
    // All 30 authors have one event each, and a page holds 20 of them.
    EXPECT_EQ(events, 20u);
    // f00 shares a friend with f01 and f02, namely Alice, but is no friend of theirs. Friendship
    // does not carry over from one pair to the next.
    EXPECT_EQ(w->as(QStringLiteral("f00"), runQuery([] { return in("activityEvents").whereIn("authorUid", {"f01", "f02"}); })), kDenied);
}

INSTANTIATE_TEST_SUITE_P(Local, CommunityDocumentRules, ::testing::Values(RulesBackend::Local));
INSTANTIATE_TEST_SUITE_P(Hosted, CommunityDocumentRules, ::testing::Values(RulesBackend::Hosted));
INSTANTIATE_TEST_SUITE_P(Served, CommunityDocumentRules, ::testing::Values(RulesBackend::Served));

} // namespace
} // namespace quintrel
