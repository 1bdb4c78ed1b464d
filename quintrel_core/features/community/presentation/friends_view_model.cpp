/*
 * Keeps one member's friend list and outgoing data shares in step with two repository watches, and
 * runs the changes a screen asks for as coroutines. The watches feed onFriends() and onSharing(),
 * which replace the held state, try the default sharing grants and notify listeners. A friendship
 * change shows up when the watch delivers the new list, while a sharing switch is shown at once
 * and rolled back on failure. Coroutines that touch the model after a wait hold a weak copy of
 * m_alive and stop once it has expired.
 */
#include "quintrel_core/features/community/presentation/friends_view_model.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

namespace {

AppLogger &friendsLog() { return AppLog::of(QStringLiteral("community_friends")); }

Json failureFields(const QString &typeName) { return Json {{"errorType", toStd(typeName)}}; }

// The failure being handled; call inside a catch block.
Json currentFailureFields() { return failureFields(ErrorInfo::current().typeName); }

// ErrorInfo::current() reads the exception being handled, so a stored one is rethrown to make it
// current. The pointer must not be null: std::rethrow_exception has no defined behaviour for that.
Json failureFields(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return currentFailureFields();
    }
}

std::vector<Friend> friendsWhere(const std::vector<Friend> &friends, const std::function<bool(const Friend &)> &keep)
{
    std::vector<Friend> kept;
    std::copy_if(friends.begin(), friends.end(), std::back_inserter(kept), keep);
    return kept;
}

} // namespace

QString nameOf(FriendRelationship relationship)
{
    switch (relationship) {
    case FriendRelationship::none: return QStringLiteral("none");
    case FriendRelationship::requestSent: return QStringLiteral("requestSent");
    case FriendRelationship::requestReceived: return QStringLiteral("requestReceived");
    case FriendRelationship::friends: return QStringLiteral("friends");
    case FriendRelationship::unavailable: break;
    }
    return QStringLiteral("unavailable");
}

FriendRelationship relationshipIn(const std::vector<Friend> &friends, const QString &myUid, const QString &uid)
{
    if (uid.isEmpty() || uid == myUid)
        return FriendRelationship::unavailable;
    const auto found = std::find_if(friends.begin(), friends.end(), [&](const Friend &f) { return f.otherUid() == uid; });
    if (found == friends.end())
        return FriendRelationship::none;
    // A blocked entry reads the same as a uid that can't be befriended. A pending one leaves the
    // switch and is told apart by direction: incoming gives requestReceived, the rest requestSent.
    switch (found->friendship.status) {
    case FriendStatus::blocked: return FriendRelationship::unavailable;
    case FriendStatus::accepted: return FriendRelationship::friends;
    case FriendStatus::pending: break;
    }
    return found->isIncoming() ? FriendRelationship::requestReceived : FriendRelationship::requestSent;
}

FriendsViewModel::FriendsViewModel(FriendsRepository &friends, DataShareRepository &shares, QString myUid,
    CommunityProfileRepository &profiles)
    : m_friendsRepository(friends)
    , m_shares(shares)
    , m_profiles(profiles)
    , m_myUid(std::move(myUid))
{
    startWatches();
}

FriendsViewModel::~FriendsViewModel() = default;

std::vector<Friend> FriendsViewModel::acceptedFriends() const
{
    return friendsWhere(m_friends, [](const Friend &f) { return f.friendship.status == FriendStatus::accepted; });
}

std::vector<Friend> FriendsViewModel::incomingRequests() const
{
    return friendsWhere(m_friends, [](const Friend &f) { return f.isIncoming(); });
}

std::vector<Friend> FriendsViewModel::outgoingRequests() const
{
    return friendsWhere(m_friends, [](const Friend &f) { return f.isOutgoing(); });
}

void FriendsViewModel::startWatches()
{
    m_friendsWatch = m_friendsRepository.watchFriends([this](const std::vector<Friend> &list) { onFriends(list); },
        [this](std::exception_ptr failure) {
            m_loading = false;
            // Stops default grants until a new list arrives, and makes befriend() read the list
            // itself. m_friends keeps its last entries, so the getters go on answering from them.
            m_friendsLoaded = false;
            m_friendsLoadFailed = true;
            friendsLog().warning(QStringLiteral("Friends watch failed"), failureFields(failure));
            notifyListeners();
        });
    m_sharesWatch = m_shares.watchOutgoingShares([this](const QMap<QString, bool> &map) { onSharing(map); },
        [this](std::exception_ptr failure) {
            // Without a current share map, a friend whose sharing was switched off could look
            // ungranted, so grants wait for the next delivery.
            m_sharingLoaded = false;
            m_sharingLoadFailed = true;
            friendsLog().warning(QStringLiteral("Outgoing shares watch failed"), failureFields(failure));
            notifyListeners();
        });
}

void FriendsViewModel::onFriends(const std::vector<Friend> &friends)
{
    m_friends = friends;
    m_loading = false;
    m_friendsLoadFailed = false;
    m_friendsLoaded = true;
    // Both handlers call this because the watches may deliver in either order. Whichever comes
    // second finds both flags set and does the granting.
    grantDefaultSharing();
    notifyListeners();
}

void FriendsViewModel::onSharing(const QMap<QString, bool> &sharing)
{
    // What the repository last reported. setSharing() writes its unconfirmed value to m_sharing
    // alone and goes back to this copy on failure.
    m_confirmedSharing = sharing;
    m_sharing = sharing;
    m_sharingLoaded = true;
    m_sharingLoadFailed = false;
    grantDefaultSharing();
    notifyListeners();
}

void FriendsViewModel::grantDefaultSharing()
{
    if (!m_friendsLoaded || !m_sharingLoaded)
        return;
    // With A and B accepted, C pending and a share map of {A: false}, the loop grants to B alone:
    // A has an entry, though off, and C isn't accepted yet.
    for (const Friend &f : m_friends) {
        if (f.friendship.status != FriendStatus::accepted)
            continue;
        const QString uid = f.otherUid();
        // A revoked grant is a share document too: the member switched it off.
        if (m_sharing.contains(uid) || m_defaultGrants.contains(uid))
            continue;
        // Marked before the call, so another delivery during the write doesn't start a second
        // grant for this friend. isSharingWith() also reads the mark and answers true while no
        // share entry has arrived.
        m_defaultGrants.insert(uid);
        // Not awaited: a QCoro task starts at once and goes on after its handle is dropped, so the
        // coroutine takes the token and its own copy of the uid.
        grantDefault(this, m_alive, uid);
    }
}

QCoro::Task<> FriendsViewModel::grantDefault(FriendsViewModel *model, std::weak_ptr<bool> alive, QString viewerUid)
{
    friendsLog().info(QStringLiteral("Granting default data sharing to a new friend."));
    DataShareRepository &shares = model->m_shares;
    try {
        co_await shares.setSharing(viewerUid, true);
    } catch (...) {
        const Json fields = currentFailureFields();
        friendsLog().warning(QStringLiteral("Default data sharing grant failed"), fields);
        // The model may have been destroyed during the wait, so its pointer isn't used before this
        // check.
        if (alive.expired())
            co_return;
        // Dropping the mark lets a later delivery from either watch try again.
        model->m_defaultGrants.remove(viewerUid);
        model->notifyListeners();
    }
}

FriendRelationship FriendsViewModel::relationshipWith(const QString &uid) const
{
    return relationshipIn(m_friends, m_myUid, uid);
}

QCoro::Task<AddFriendOutcome> FriendsViewModel::sendRequest(QString uid)
{
    if (uid == m_myUid)
        co_return AddFriendOutcome::self;
    try {
        co_await m_friendsRepository.sendRequest(uid);
    } catch (...) {
        friendsLog().warning(QStringLiteral("Send friend request failed"), currentFailureFields());
        co_return AddFriendOutcome::error;
    }
    co_return AddFriendOutcome::sent;
}

QCoro::Task<BefriendOutcome> FriendsViewModel::befriend(QString uid)
{
    // One flag covers befriend() and addByHandle(), so the two can't send at the same time. No
    // wait lies between this check and setting the flag.
    if (m_sending) {
        friendsLog().debug(QStringLiteral("Befriend skipped: a request is already sending."));
        co_return BefriendOutcome::busy;
    }
    const std::weak_ptr<bool> alive = m_alive;
    m_sending = true;
    notifyListeners();
    AddFriendOutcome sent = AddFriendOutcome::error;
    FriendRelationship before = relationshipWith(uid);
    try {
        if (!m_friendsLoaded) {
            try {
                // Without a loaded list, an incoming request would look like none, and the result
                // would be requestSent in place of accepted. The list read here serves this answer
                // alone and isn't stored in m_friends.
                const std::vector<Friend> loaded = co_await m_friendsRepository.loadFriends();
                if (alive.expired())
                    co_return BefriendOutcome::failed;
                before = relationshipIn(loaded, m_myUid, uid);
            } catch (...) {
                friendsLog().warning(QStringLiteral("Friend list read before befriending failed"), currentFailureFields());
                if (alive.expired())
                    co_return BefriendOutcome::failed;
                before = relationshipWith(uid);
            }
        }
        friendsLog().info(QStringLiteral("Befriending from a leaderboard row."), Json {{"relationship", toStd(nameOf(before))}});
        sent = co_await sendRequest(uid);
    } catch (...) {
        friendsLog().warning(QStringLiteral("Send friend request failed"), currentFailureFields());
    }
    // A model disposed meanwhile (the page closed) is left as it is.
    if (!alive.expired()) {
        m_sending = false;
        notifyListeners();
    }
    if (sent != AddFriendOutcome::sent)
        co_return BefriendOutcome::failed;
    // The relationship was taken before sending, as the list may change afterwards. If uid had
    // asked first, a successful send counts as accepting; from none, the same send gives
    // requestSent.
    co_return before == FriendRelationship::requestReceived ? BefriendOutcome::accepted : BefriendOutcome::requestSent;
}

QCoro::Task<AddFriendOutcome> FriendsViewModel::addByHandle(QString handle)
{
    if (m_sending)
        co_return AddFriendOutcome::error;
    const std::weak_ptr<bool> alive = m_alive;
    m_sending = true;
    notifyListeners();
    // Stands when the lookup succeeds without finding a profile.
    AddFriendOutcome outcome = AddFriendOutcome::notFound;
    std::optional<CommunityProfile> profile;
    bool lookedUp = false;
    try {
        profile = co_await m_profiles.findByHandle(handle);
        lookedUp = true;
    } catch (...) {
        friendsLog().warning(QStringLiteral("Friend lookup failed"), currentFailureFields());
        outcome = AddFriendOutcome::error;
    }
    if (alive.expired())
        co_return AddFriendOutcome::error;
    if (lookedUp && profile)
        outcome = co_await sendRequest(profile->uid);
    // The request's real outcome is returned even if the model is gone; just the flag and the
    // notice are skipped.
    if (alive.expired())
        co_return outcome;
    m_sending = false;
    notifyListeners();
    co_return outcome;
}

QCoro::Task<> FriendsViewModel::accept(QString pairId) { return changeFriendship(std::move(pairId), FriendshipChange::accept); }

QCoro::Task<> FriendsViewModel::remove(QString pairId) { return changeFriendship(std::move(pairId), FriendshipChange::remove); }

QCoro::Task<> FriendsViewModel::changeFriendship(QString pairId, FriendshipChange change)
{
    // A second change to the same pair returns at once without an error, while changes to other
    // pairs may run alongside.
    if (m_pendingFriendships.contains(pairId))
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    m_pendingFriendships.insert(pairId);
    m_mutationFailure.reset();
    notifyListeners();
    try {
        if (change == FriendshipChange::accept)
            co_await m_friendsRepository.acceptRequest(pairId);
        else
            co_await m_friendsRepository.removeFriend(pairId);
    } catch (...) {
        if (alive.expired())
            co_return;
        const bool accepting = change == FriendshipChange::accept;
        m_mutationFailure = accepting ? FriendsMutationFailure::accept : FriendsMutationFailure::remove;
        friendsLog().warning(accepting ? QStringLiteral("Accept request failed") : QStringLiteral("Remove friend failed"),
            currentFailureFields());
    }
    if (alive.expired())
        co_return;
    // Reached on success and on a handled failure alike, or the pair would stay blocked. m_friends
    // isn't edited here; the watch brings the new list.
    m_pendingFriendships.remove(pairId);
    notifyListeners();
}

QCoro::Task<> FriendsViewModel::setSharing(QString friendUid, bool share)
{
    if (m_pendingSharing.contains(friendUid))
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    m_pendingSharing.insert(friendUid);
    m_mutationFailure.reset();
    m_sharing.insert(friendUid, share);
    notifyListeners();
    try {
        co_await m_shares.setSharing(friendUid, share);
    } catch (...) {
        if (alive.expired())
            co_return;
        // With {A: true} confirmed, switching A off shows false at once, and a failure puts true
        // back. Without a confirmed entry the key is removed, so isSharingWith() falls back to the
        // default-grant mark instead of reading a stale value.
        if (m_confirmedSharing.contains(friendUid))
            m_sharing.insert(friendUid, m_confirmedSharing.value(friendUid));
        else
            m_sharing.remove(friendUid);
        m_mutationFailure = FriendsMutationFailure::sharing;
        friendsLog().warning(QStringLiteral("Set sharing failed"), currentFailureFields());
    }
    if (alive.expired())
        co_return;
    m_pendingSharing.remove(friendUid);
    notifyListeners();
}

bool FriendsViewModel::isSharingWith(const QString &friendUid) const
{
    const auto found = m_sharing.constFind(friendUid);
    return found != m_sharing.constEnd() ? found.value() : m_defaultGrants.contains(friendUid);
}

void FriendsViewModel::clearMutationFailure()
{
    if (!m_mutationFailure)
        return;
    m_mutationFailure.reset();
    notifyListeners();
}

QCoro::Task<> FriendsViewModel::retry()
{
    // m_defaultGrants is kept, so a friend already granted isn't granted again. Both loaded flags
    // drop, which holds grants back until the two new watches have delivered.
    m_loading = true;
    m_friendsLoadFailed = false;
    m_friendsLoaded = false;
    m_sharingLoaded = false;
    m_sharingLoadFailed = false;
    notifyListeners();
    m_friendsWatch.cancel();
    m_sharesWatch.cancel();
    // A listener notified above may have disposed the model, and new watches would then start
    // after dispose() had cancelled the old ones.
    if (!isDisposed())
        startWatches();
    co_return;
}

void FriendsViewModel::dispose()
{
    // Dropped first, so a coroutine that resumes from here on finds its token expired.
    m_alive.reset();
    m_friendsWatch.cancel();
    m_sharesWatch.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel
