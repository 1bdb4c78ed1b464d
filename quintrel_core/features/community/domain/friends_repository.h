#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

// One entry of the signed-in member's friends list.
struct Friend {
    Friendship friendship;
    QString myUid;
    std::optional<CommunityProfile> profile; // none: no profile, or it did not load

    QString otherUid() const { return friendship.otherMember(myUid); }
    bool isIncoming() const { return friendship.isIncomingFor(myUid); }
    bool isOutgoing() const { return friendship.isOutgoingFor(myUid); }
    bool operator==(const Friend &) const = default;
};

class FriendsRepository {
public:
    using FriendsListener = std::function<void(const std::vector<Friend> &)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;

    virtual ~FriendsRepository() = default;

    // Writes fail with CommunityNotSignedInException when nobody is signed in.
    virtual QCoro::Task<void> sendRequest(QString otherUid) = 0;
    virtual QCoro::Task<void> acceptRequest(QString pairId) = 0;
    virtual QCoro::Task<void> removeFriend(QString pairId) = 0;
    // Every status; one empty list when signed out.
    [[nodiscard]] virtual Subscription watchFriends(FriendsListener onFriends, ErrorListener onError) = 0;
    virtual QCoro::Task<std::vector<Friend>> loadFriends() = 0;
    virtual QCoro::Task<QStringList> acceptedFriendUids() = 0;
};

} // namespace quintrel
