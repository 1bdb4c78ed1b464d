#pragma once

#include "quintrel_core/features/community/domain/friends_repository.h"

namespace quintrel {

class AuthRepository;
class CloudDocuments;
class CommunityProfileRepository;
struct CloudQuerySnapshot;

// Friendships in friendships/{pairId}, each resolved to the other member's profile.
// UI loop only.
class CloudFriendsRepository final : public FriendsRepository {
public:
    CloudFriendsRepository(CloudDocuments &documents, const AuthRepository &auth, CommunityProfileRepository &profiles);

    QCoro::Task<void> sendRequest(QString otherUid) override;
    // Accepts only a pending request that the other member sent.
    QCoro::Task<void> acceptRequest(QString pairId) override;
    // Also withdraws the remover's own data share toward the other member.
    QCoro::Task<void> removeFriend(QString pairId) override;
    Subscription watchFriends(FriendsListener onFriends, ErrorListener onError) override;
    QCoro::Task<std::vector<Friend>> loadFriends() override;
    QCoro::Task<QStringList> acceptedFriendUids() override;

private:
    std::optional<QString> currentUid() const;
    QString requireUid() const;
    QCoro::Task<std::vector<Friend>> resolve(CloudQuerySnapshot snapshot, QString myUid);

    CloudDocuments &m_documents;
    const AuthRepository &m_auth;
    CommunityProfileRepository &m_profiles;
};

} // namespace quintrel
