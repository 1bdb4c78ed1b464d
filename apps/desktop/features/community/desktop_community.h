#pragma once

#include "quintrel_core/features/community/data/community_repositories.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

class CloudUnitPreferences;

// The community of this run; start-up builds it only when the cloud backend is ready.
class DesktopCommunity {
public:
    DesktopCommunity(CommunityRepositories repositories, CloudUnitPreferences *units, CloudAttestationWait ensureAttested,
        std::function<void()> invalidateUnits);

    const CommunityRepositories &repositories() const { return m_repositories; }
    CloudUnitPreferences *units() const { return m_units; }
    // Makes the next unit read fetch the account settings again.
    void invalidateUnits() const;

    // Returns once the community may read from the cloud; a failed attestation wait is
    // logged and the community goes on unattested. Never fails.
    QCoro::Task<void> prepare() const;
    // The signed-in member's profile display name, live once the community may read (none
    // without a profile); a failing watch leaves the last name. Cancelling stops it.
    Subscription watchMemberName(std::function<void(const std::optional<QString> &)> onName) const;

private:
    CommunityRepositories m_repositories;
    CloudUnitPreferences *m_units = nullptr;
    CloudAttestationWait m_ensureAttested;
    std::function<void()> m_invalidateUnits;
};

} // namespace quintrel
