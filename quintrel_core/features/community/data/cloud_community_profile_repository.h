/*
 * Declares the profile repository, whose public methods work for the signed-in member or for a
 * given uid or handle. Reads and writes meet in one cache, and the private helpers settle who is
 * signed in before that cache is used.
 */
#pragma once

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/platform/read_through_cache.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AuthRepository;
class CloudDocuments;
class Clock;

// Profiles in profiles/{uid}, handle claims in handles/{handle}; other members' profiles
// go through a cache of ten minutes that an account change clears. UI loop only.
class CloudCommunityProfileRepository final : public CommunityProfileRepository {
public:
    static constexpr qint64 kCacheTtlMs = 600'000;

    // documents and auth are kept as references and must outlive the repository.
    CloudCommunityProfileRepository(CloudDocuments &documents, const AuthRepository &auth, const Clock &clock);

    QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() override;
    QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString uid) override;
    Subscription watchMyProfile(ProfileListener onProfile, ErrorListener onError) override;
    QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString handle) override;
    QCoro::Task<bool> isHandleAvailable(QString handle) override;
    QCoro::Task<CommunityProfile> saveProfile(QString displayName, QString handle, bool leaderboardOptIn, bool activityFeedOptIn) override;
    QCoro::Task<void> setLeaderboardOptIn(bool value) override;
    QCoro::Task<void> setActivityFeedOptIn(bool value) override;

private:
    std::optional<QString> currentUid() const;
    // Throws CommunityNotSignedInException where currentUid would return nullopt; the writing
    // methods rely on it.
    QString requireUid() const;
    void forgetCacheOnAccountChange();
    QCoro::Task<void> setOptIn(const char *field, bool value);

    CloudDocuments &m_documents;
    const AuthRepository &m_auth;
    // A cached nullopt is an entry of its own: the uid was looked up and gave no profile.
    ReadThroughCache<QString, std::optional<CommunityProfile>> m_cache;
    // The account the cache was last checked against; empty means signed out or not checked yet.
    std::optional<QString> m_lastUid;
};

} // namespace quintrel
