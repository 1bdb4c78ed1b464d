#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quintrel {

class AuthRepository;
class AuthViewModel;
class CommunityProfileRepository;

// The signed-in member's community profile, bound to account changes: a new account drops the
// old profile and watches the new one. UI thread only; logs to "community"; no operation
// throws. The repositories must outlive it.
class CommunityViewModel final : public ChangeNotifier {
public:
    CommunityViewModel(AuthRepository &auth, CommunityProfileRepository &profiles);
    ~CommunityViewModel() override;

    bool isSignedIn() const;
    std::optional<QString> myUid() const;
    const std::optional<CommunityProfile> &profile() const { return m_profile; }
    bool isLoading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }

    QCoro::Task<> refreshProfile();
    // Shows the loading state while it reads the profile again.
    QCoro::Task<> retryProfileLoad();
    void dispose() override;

private:
    void bindProfile();

    CommunityProfileRepository &m_profiles;
    std::unique_ptr<AuthViewModel> m_auth;
    std::optional<CommunityProfile> m_profile;
    bool m_loading = false;
    bool m_loadFailed = false;
    std::optional<QString> m_boundUid;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Subscription m_authChanges;
    Subscription m_profileWatch;
};

} // namespace quintrel
