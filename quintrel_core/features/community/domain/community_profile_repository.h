#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace quintrel {

// Members' public profiles and their unique handles.
class CommunityProfileRepository {
public:
    using ProfileListener = std::function<void(const std::optional<CommunityProfile> &)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;

    virtual ~CommunityProfileRepository() = default;

    // None when signed out.
    virtual QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() = 0;
    virtual QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString uid) = 0;
    // The signed-in member's profile, live; one none when signed out. Values come from the loop.
    [[nodiscard]] virtual Subscription watchMyProfile(ProfileListener onProfile, ErrorListener onError) = 0;
    virtual QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString handle) = 0;
    virtual QCoro::Task<bool> isHandleAvailable(QString handle) = 0;
    // Fails with CommunityNotSignedInException, CommunityInvalidArgumentException ("handle")
    // or HandleUnavailableException.
    virtual QCoro::Task<CommunityProfile> saveProfile(QString displayName, QString handle, bool leaderboardOptIn, bool activityFeedOptIn) = 0;
    virtual QCoro::Task<void> setLeaderboardOptIn(bool value) = 0;
    virtual QCoro::Task<void> setActivityFeedOptIn(bool value) = 0;
};

} // namespace quintrel
