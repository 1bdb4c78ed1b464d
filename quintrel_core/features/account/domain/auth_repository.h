#pragma once

#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/features/account/domain/auth_state_stream.h"
#include "quintrel_core/features/account/domain/auth_user_error.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

namespace quintrel {

// Signs in with a backend custom token, as an approved desktop link hands one over.
class CustomTokenAuthenticator {
public:
    virtual ~CustomTokenAuthenticator() = default;
    // The usable session; fails with AuthUserFacingError or AuthSignInCancelledError, other
    // failures pass through unchanged.
    virtual QCoro::Task<AuthSession> signInWithCustomToken(QString token) = 0;
};

// Who is signed in. Only usable sessions are ever reported.
class AuthRepository : public CustomTokenAuthenticator {
public:
    virtual AuthState currentSession() const = 0;
    // A new stream per call: the current state first, then one state per change.
    virtual AuthStateStream authStateChanges() = 0;
    // True when a backend identity of any kind exists or was made; never fails.
    virtual QCoro::Task<bool> ensureAnonymousSession() = 0;
    virtual QCoro::Task<void> signOut() = 0;
};

enum class AnonymousProvisioningOutcome { ready, retryable, permanent };

QString nameOf(AnonymousProvisioningOutcome outcome);

} // namespace quintrel
