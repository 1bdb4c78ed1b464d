#pragma once

#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_user_changes.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quintrel {

class Clock;
class SecretFileStore;
class TimerService;

// The identity service of a hosted project over its REST protocols: sign-up and custom-token
// sign-in at the identity toolkit ("<identity>/v1/accounts:..."), ID token refresh at the
// secure-token service ("<secureToken>/v1/token"), the account lookup for the user record.
// The refresh token and the user record live in the secret file "hosted_identity" (mode
// 0600), so a sign-in survives a restart; the ID token stays in memory. Neither is ever
// logged. Failures are CloudBackendException of cloud_plugin::auth() with the identity
// codes ("invalid-custom-token", "user-disabled", "network-request-failed", ...). Lives on
// one event loop and is called only from it.
class HostedCloudIdentity final : public CloudIdentity {
public:
    struct Options {
        QUrl identityEndpoint;    // "https://identitytoolkit.example" or the emulator's base
        QUrl secureTokenEndpoint; // "https://securetoken.example" or the emulator's base
        QString apiKey;
        qint64 requestTimeoutMs = 30'000;
        // The attestation token the host holds now; none sends the request unattested.
        CloudTokenSource attestationToken;
    };
    static constexpr const char *kSecretName = "hosted_identity";
    // A cached ID token is used while it has longer than this to live.
    static constexpr qint64 kRefreshMarginMs = 5 * 60 * 1000;
    static constexpr qint64 kReplyMaxBytes = 1024 * 1024;

    HostedCloudIdentity(Options options, SecretFileStore &secrets, QNetworkAccessManager &http, TimerService &timers,
        const Clock &clock);
    ~HostedCloudIdentity() override;

    std::optional<CloudUser> currentUser() const override;
    [[nodiscard]] Subscription subscribeUserChanges(UserListener listener) override;
    // Gives the signed-in anonymous user again rather than making another.
    QCoro::Task<CloudUser> signInAnonymously() override;
    QCoro::Task<CloudUser> signInWithCustomToken(QString token) override;
    QCoro::Task<void> signOut() override;
    // Refreshes through the secure-token service when forced or near expiry; concurrent
    // callers share one refresh. A refresh the service refuses for good (expired, disabled
    // or deleted account) signs the user out.
    QCoro::Task<CloudIdToken> idToken(bool forceRefresh = false) override;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// The identity code for the service's error text ("INVALID_CUSTOM_TOKEN : ...").
QString hostedIdentityCodeOf(const QString &serviceError);

} // namespace quintrel
