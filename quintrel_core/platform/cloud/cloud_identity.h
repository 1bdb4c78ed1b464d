#pragma once

#include "quintrel_core/platform/cloud/cloud_user.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

// The backend's identity service. Failures are CloudBackendException with plugin
// cloud_plugin::auth() and the service's code ("invalid-custom-token", ...).
class CloudIdentity {
public:
    using UserListener = std::function<void(const std::optional<CloudUser> &)>;

    virtual ~CloudIdentity() = default;

    // Synchronous; none when signed out.
    virtual std::optional<CloudUser> currentUser() const = 0;
    // Delivers the current user at once, then every sign-in, sign-out and change of the
    // user record, until the subscription ends.
    [[nodiscard]] virtual Subscription subscribeUserChanges(UserListener listener) = 0;

    virtual QCoro::Task<CloudUser> signInAnonymously() = 0;
    virtual QCoro::Task<CloudUser> signInWithCustomToken(QString token) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    // Fails with "no-current-user" when signed out; forceRefresh mints a new token even
    // while the cached one is valid.
    virtual QCoro::Task<CloudIdToken> idToken(bool forceRefresh = false) = 0;
};

} // namespace quintrel
