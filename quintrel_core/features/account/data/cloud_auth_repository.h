#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/platform/cloud/cloud_user.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/single_flight.h"

#include <memory>
#include <optional>

namespace quintrel {

class CloudIdentity;
class TimerService;
struct ErrorInfo;

// The account repository over the backend's identity service. Custom-token sign-in,
// sign-out and anonymous provisioning run one at a time in call order; concurrent
// ensureAnonymousSession calls share one run. Logs to the scope "auth". The identity and
// the timers must outlive it and every stream it hands out; it lives for the run, so it
// outlives the calls it runs.
class CloudAuthRepository final : public AuthRepository {
public:
    // How long the first ensureAnonymousSession waits for a persisted identity to come back.
    static constexpr qint64 restoreWaitMs = 5000;

    CloudAuthRepository(CloudIdentity &identity, TimerService &timers);

    AuthState currentSession() const override;
    // Equivalent consecutive states (see equivalentAuthIdentity) are delivered once.
    AuthStateStream authStateChanges() override;
    QCoro::Task<bool> ensureAnonymousSession() override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<AuthSession> signInWithCustomToken(QString token) override;

private:
    QCoro::Task<bool> runEnsureAnonymousSession();
    QCoro::Task<std::optional<CloudUser>> waitForRestoredUser();
    QCoro::Task<AnonymousProvisioningOutcome> provisionAnonymousSession();
    QCoro::Task<AuthSession> customTokenSignIn(QString token);
    QCoro::Task<void> platformSignOut();
    void reportAnonymousFailure(
        const ErrorInfo &error, Json parameters, AnonymousProvisioningOutcome outcome, bool unattested);
    bool finishAnonymous(AnonymousProvisioningOutcome outcome);

    CloudIdentity &m_identity;
    TimerService &m_timers;
    SingleFlight<bool> m_anonymousFlight;
    SerialQueue m_queue;
    bool m_restoreAwaited = false;
    bool m_failureReported = false;
};

} // namespace quintrel
