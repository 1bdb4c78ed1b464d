/*
 * Moves one document per pair of members from absent to pending to accepted, or removes it.
 * Sending and accepting read the document inside a transaction before writing, so the decision
 * rests on the state being changed. loadFriends and watchFriends share one path: a query snapshot
 * goes to resolve, which decodes the friendships and joins each with the other member's profile.
 * The writing methods throw when nobody is signed in, while the reading ones answer empty.
 */
#include "quintrel_core/features/community/data/cloud_friends_repository.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/community/data/community_documents.h"
#include "quintrel_core/features/community/domain/community_exceptions.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/serial_queue.h"

namespace quintrel {

namespace {

AppLogger &cfFriendsLog()
{
    return AppLog::of("community_friends");
}

DocumentRef cfFriendshipDocument(const QString &pairId)
{
    return DocumentRef::at(QStringLiteral("friendships/") + pairId);
}

// Matches the member's friendships whatever their status and whoever asked; acceptedFriendUids
// adds its own status filter.
CloudQuery cfMyFriendships(const QString &uid)
{
    return CloudQuery(CollectionRef::at(QStringLiteral("friendships"))).whereArrayContains(QStringLiteral("members"), toStd(uid));
}

// Empty covers both a document without data and data that does not decode as a friendship.
std::optional<Friendship> cfDecodeSnapshot(const CloudDocumentSnapshot &snapshot)
{
    return snapshot.data ? decodeFriendship(snapshot.ref.id(), *snapshot.data) : std::nullopt;
}

// An exception_ptr gives no direct access to its message, so the exception is thrown again and
// caught by type. The second handler covers things thrown that do not derive from std::exception.
QString cfFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// A failed load becomes an empty profile, so one failure does not cost resolve the whole list:
// that friend is still listed, without a profile.
QCoro::Task<std::optional<CommunityProfile>> cfProfileOrNone(CommunityProfileRepository &profiles, QString uid)
{
    std::exception_ptr error;
    try {
        co_return co_await profiles.loadProfile(uid);
    } catch (...) {
        error = std::current_exception();
    }
    cfFriendsLog().warning(QStringLiteral("Failed to resolve friend profile: ") + cfFailureText(error));
    co_return std::nullopt;
}

} // namespace

CloudFriendsRepository::CloudFriendsRepository(CloudDocuments &documents, const AuthRepository &auth, CommunityProfileRepository &profiles)
    : m_documents(documents)
    , m_auth(auth)
    , m_profiles(profiles)
{
}

std::optional<QString> CloudFriendsRepository::currentUid() const
{
    const AuthState state = m_auth.currentSession();
    if (!state || state->uid.isEmpty())
        return std::nullopt;
    return state->uid;
}

// The writing methods use this throwing form; the reading ones call currentUid and treat a missing
// uid as an empty result.
QString CloudFriendsRepository::requireUid() const
{
    auto uid = currentUid();
    if (!uid)
        throw CommunityNotSignedInException();
    return *uid;
}

QCoro::Task<void> CloudFriendsRepository::sendRequest(QString otherUid)
{
    const QString uid = requireUid();
    if (otherUid == uid)
        throw CommunityInvalidArgumentException(QStringLiteral("otherUid"), QStringLiteral("Cannot friend yourself"), otherUid);
    const QString pairId = Friendship::pairIdFor(uid, otherUid);
    // Sorting gives the pair one stored order whoever asks. If u2 asks u1, members is [u1, u2] and
    // requestedBy is u2. cruleFriendshipRule refuses a new document whose members are not in
    // ascending order.
    QStringList members {uid, otherUid};
    members.sort();
    auto body = [uid, otherUid, pairId, members](CloudTransaction &tx) -> QCoro::Task<void> {
        const DocumentRef ref = cfFriendshipDocument(pairId);
        const CloudDocumentSnapshot snapshot = co_await tx.get(ref);
        const auto existing = cfDecodeSnapshot(snapshot);
        // No friendship yet creates a pending one, and a pending request from the other member is
        // accepted. In the remaining cases, the caller's own pending request or a friendship
        // already accepted, nothing is written, so sending twice changes nothing.
        if (!existing) {
            tx.set(ref, Json {{"schemaVersion", 1}, {"members", {toStd(members[0]), toStd(members[1])}}, {"requestedBy", toStd(uid)},
                            {"status", "pending"}, {"requestedAt", cloudServerTimestamp()}, {"updatedAt", cloudServerTimestamp()}});
        } else if (existing->status == FriendStatus::pending && existing->requestedBy == otherUid) {
            // Both asked, so they are friends.
            tx.update(ref, {{QStringLiteral("status"), "accepted"}, {QStringLiteral("respondedAt"), cloudServerTimestamp()},
                               {QStringLiteral("updatedAt"), cloudServerTimestamp()}});
        }
    };
    co_await m_documents.runTransaction(body);
    cfFriendsLog().info(QStringLiteral("Sent or accepted a friend request."));
}

QCoro::Task<void> CloudFriendsRepository::acceptRequest(QString pairId)
{
    const QString uid = requireUid();
    auto body = [uid, pairId](CloudTransaction &tx) -> QCoro::Task<void> {
        const DocumentRef ref = cfFriendshipDocument(pairId);
        const CloudDocumentSnapshot snapshot = co_await tx.get(ref);
        // A missing document is reported as a backend "not found", while one that exists but
        // cannot be accepted by this member is an invalid argument, so callers can tell the two
        // apart.
        if (!snapshot.exists())
            throw CloudBackendException(cloud_plugin::documents(), cloud_code::notFound(), QStringLiteral("No friendship to accept."));
        // Accepting one's own request would befriend someone who never agreed.
        const auto friendship = cfDecodeSnapshot(snapshot);
        // Membership is tested on its own, so a uid outside the pair is turned away whatever
        // isIncomingFor reports.
        if (!friendship || !friendship->isIncomingFor(uid) || !friendship->members.contains(uid))
            throw CommunityInvalidArgumentException(QStringLiteral("pairId"), QStringLiteral("No pending request from the other member"), pairId);
        tx.update(ref, {{QStringLiteral("status"), "accepted"}, {QStringLiteral("respondedAt"), cloudServerTimestamp()},
                           {QStringLiteral("updatedAt"), cloudServerTimestamp()}});
    };
    co_await m_documents.runTransaction(body);
    cfFriendsLog().info(QStringLiteral("Accepted a friend request."));
}

QCoro::Task<void> CloudFriendsRepository::removeFriend(QString pairId)
{
    // Called for its exception when signed out; the uid itself is not needed, because pairId
    // already names the document.
    requireUid();
    // Only the friendship goes: a grant the member switched off must stay off if the two
    // befriend again, and the rules refuse an ex-friend's reads without an accepted friendship.
    co_await m_documents.remove(cfFriendshipDocument(pairId));
    cfFriendsLog().info(QStringLiteral("Removed a friendship."));
}

// Snapshot and uid are taken by value because the coroutine carries on after its first suspension,
// when a caller's snapshot may already be gone.
QCoro::Task<std::vector<Friend>> CloudFriendsRepository::resolve(CloudQuerySnapshot snapshot, QString myUid)
{
    std::vector<Friendship> friendships;
    for (const auto &document : snapshot.documents) {
        if (auto friendship = cfDecodeSnapshot(document))
            friendships.push_back(std::move(*friendship));
    }
    // Every profile load starts before the first is awaited.
    std::vector<QCoro::Task<std::optional<CommunityProfile>>> loads;
    loads.reserve(friendships.size());
    for (const auto &friendship : friendships)
        loads.push_back(cfProfileOrNone(m_profiles, friendship.otherMember(myUid)));
    std::vector<Friend> friends;
    friends.reserve(friendships.size());
    // loads[i] was made from friendships[i], so the two vectors must keep the same order and
    // length. The result follows the snapshot's order, not the order in which the profiles arrive.
    for (size_t i = 0; i < friendships.size(); ++i) {
        auto profile = co_await loads[i];
        friends.push_back(Friend {std::move(friendships[i]), myUid, std::move(profile)});
    }
    co_return friends;
}

Subscription CloudFriendsRepository::watchFriends(FriendsListener onFriends, ErrorListener onError)
{
    const auto uid = currentUid();
    // One flag silences every later callback of this watch: the empty answer when signed out,
    // snapshots waiting in the queue, a resolve under way, and errors.
    auto alive = std::make_shared<bool>(true);
    if (!uid) {
        postToLoop([alive, onFriends] {
            if (*alive)
                onFriends({});
        });
        return Subscription([alive] { *alive = false; });
    }
    // Snapshots are resolved one at a time, in order.
    auto queue = std::make_shared<SerialQueue>();
    Subscription listening = m_documents.listenQuery(
        cfMyFriendships(*uid),
        [this, alive, queue, onFriends, myUid = *uid](const CloudQuerySnapshot &snapshot) {
            // Profile loads vary in time. Without the queue, an older snapshot with three friends
            // could finish after a newer one with two and bring the removed friend back on screen.
            queue->run([this, alive, onFriends, snapshot, myUid]() -> QCoro::Task<void> {
                if (!*alive)
                    co_return;
                auto friends = co_await resolve(snapshot, myUid);
                // Checked again because the watch may have been cancelled while the profiles were
                // loading.
                if (*alive)
                    onFriends(friends);
            });
        },
        [alive, onError](const CloudBackendException &e) {
            if (*alive && onError)
                onError(std::make_exception_ptr(e));
        });
    // The cancel callback shares ownership of the listening subscription and so can cancel it
    // later. Cancelling alone would not stop a resolve that has already begun, which is why the
    // flag is lowered as well, and first.
    auto holder = std::make_shared<Subscription>(std::move(listening));
    return Subscription([alive, holder] {
        *alive = false;
        holder->cancel();
    });
}

QCoro::Task<std::vector<Friend>> CloudFriendsRepository::loadFriends()
{
    const auto uid = currentUid();
    if (!uid)
        co_return {};
    const CloudQuerySnapshot snapshot = co_await m_documents.query(cfMyFriendships(*uid));
    co_return co_await resolve(snapshot, *uid);
}

// Returns uids only, so unlike loadFriends it starts no profile loads.
QCoro::Task<QStringList> CloudFriendsRepository::acceptedFriendUids()
{
    const auto uid = currentUid();
    if (!uid)
        co_return {};
    const CloudQuerySnapshot snapshot
        = co_await m_documents.query(cfMyFriendships(*uid).whereEqualTo(QStringLiteral("status"), "accepted"));
    QStringList uids;
    for (const auto &document : snapshot.documents) {
        // The membership test ensures that otherMember is asked only about a uid that belongs to
        // the pair.
        if (const auto friendship = cfDecodeSnapshot(document); friendship && friendship->members.contains(*uid))
            uids.append(friendship->otherMember(*uid));
    }
    co_return uids;
}

} // namespace quintrel
