#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace quintrel {

// Publishes a signed-in session only once the attestation wait for it has ended, so every
// cloud store that reacts to it starts attested; a sign-out or a stream error is published
// at once. A newer state drops a publication still waiting. Sign-in, sign-out and anonymous
// provisioning go straight to the inner repository, which must outlive this one.
class AttestedAuthRepository final : public AuthRepository {
public:
    using AttestationWait = CloudAttestationWait;

    AttestedAuthRepository(AuthRepository &inner, AttestationWait attestationWait, AuthState initialSession);

    AuthState currentSession() const override { return m_published; }
    // Equivalent consecutive states (see equivalentAuthSession) are delivered once.
    AuthStateStream authStateChanges() override;
    QCoro::Task<bool> ensureAnonymousSession() override { return m_inner.ensureAnonymousSession(); }
    QCoro::Task<void> signOut() override { return m_inner.signOut(); }
    QCoro::Task<AuthSession> signInWithCustomToken(QString token) override
    {
        return m_inner.signInWithCustomToken(std::move(token));
    }

private:
    struct ChannelEvent {
        AuthState state;
        std::exception_ptr error;
    };

    void onInnerState(const AuthState &state);
    void onInnerError(std::exception_ptr error);
    QCoro::Task<> publishAfterAttestation(AuthSession session, quint64 generation);

    AuthRepository &m_inner;
    AttestationWait m_attestationWait;
    AuthState m_published;
    BroadcastStream<ChannelEvent> m_channel {Delivery::Synchronous};
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Subscription m_innerSubscription;
};

} // namespace quintrel
