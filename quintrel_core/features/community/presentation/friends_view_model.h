#pragma once

#include "quintrel_core/features/community/domain/befriend_outcome.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class CommunityProfileRepository;
class DataShareRepository;

enum class FriendRelationship { none, requestSent, requestReceived, friends, unavailable };
enum class AddFriendOutcome { sent, notFound, self, error };
enum class FriendsMutationFailure { accept, remove, sharing };

QString nameOf(FriendRelationship relationship);
// The member's relation to uid as the given list shows it.
FriendRelationship relationshipIn(const std::vector<Friend> &friends, const QString &myUid, const QString &uid);

// The signed-in member's friendships and outgoing data shares, live, and the changes the
// friends and leaderboard screens ask for. Every accepted friend toward whom the member owns
// no share document gets sharing switched on, once per model. UI thread only; logs to
// "community_friends"; no operation throws. The repositories must outlive it, and it must
// outlive the operations its callers await; default grants it starts itself may finish later.
class FriendsViewModel final : public ChangeNotifier {
public:
    FriendsViewModel(FriendsRepository &friends, DataShareRepository &shares, QString myUid,
        CommunityProfileRepository &profiles);
    ~FriendsViewModel() override;

    const std::vector<Friend> &friends() const { return m_friends; }
    std::vector<Friend> acceptedFriends() const;
    std::vector<Friend> incomingRequests() const;
    std::vector<Friend> outgoingRequests() const;
    bool isLoading() const { return m_loading; }
    bool friendsLoadFailed() const { return m_friendsLoadFailed; }
    bool sharingLoaded() const { return m_sharingLoaded; }
    bool sharingLoadFailed() const { return m_sharingLoadFailed; }
    bool isSending() const { return m_sending; }
    std::optional<FriendsMutationFailure> mutationFailure() const { return m_mutationFailure; }

    FriendRelationship relationshipWith(const QString &uid) const;
    QCoro::Task<BefriendOutcome> befriend(QString uid);
    QCoro::Task<AddFriendOutcome> addByHandle(QString handle);
    QCoro::Task<> accept(QString pairId);
    QCoro::Task<> remove(QString pairId);
    bool isFriendshipPending(const QString &pairId) const { return m_pendingFriendships.contains(pairId); }
    QCoro::Task<> setSharing(QString friendUid, bool share);
    bool isSharingWith(const QString &friendUid) const;
    bool isSharingPending(const QString &friendUid) const { return m_pendingSharing.contains(friendUid); }
    void clearMutationFailure();
    QCoro::Task<> retry();
    void dispose() override;

private:
    enum class FriendshipChange { accept, remove };

    void startWatches();
    void onFriends(const std::vector<Friend> &friends);
    void onSharing(const QMap<QString, bool> &sharing);
    void grantDefaultSharing();
    static QCoro::Task<> grantDefault(FriendsViewModel *model, std::weak_ptr<bool> alive, QString viewerUid);
    QCoro::Task<AddFriendOutcome> sendRequest(QString uid);
    QCoro::Task<> changeFriendship(QString pairId, FriendshipChange change);

    FriendsRepository &m_friendsRepository;
    DataShareRepository &m_shares;
    CommunityProfileRepository &m_profiles;
    QString m_myUid;
    std::vector<Friend> m_friends;
    bool m_loading = true;
    bool m_friendsLoadFailed = false;
    bool m_friendsLoaded = false;
    bool m_sharingLoaded = false;
    bool m_sharingLoadFailed = false;
    bool m_sending = false;
    std::optional<FriendsMutationFailure> m_mutationFailure;
    QMap<QString, bool> m_sharing;
    QMap<QString, bool> m_confirmedSharing;
    QSet<QString> m_defaultGrants;
    QSet<QString> m_pendingFriendships;
    QSet<QString> m_pendingSharing;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Last, so they go first and no delivery reaches a half-destroyed model.
    Subscription m_friendsWatch;
    Subscription m_sharesWatch;
};

} // namespace quintrel
