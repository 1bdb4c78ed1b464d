#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"

namespace quintrel {

// The account repository of local mode, when the backend did not start: nobody is ever
// signed in and custom-token sign-in is refused with signInUnavailable.
class UnavailableAuthRepository final : public AuthRepository {
public:
    AuthState currentSession() const override { return std::nullopt; }
    // A single none, then the end.
    AuthStateStream authStateChanges() override { return AuthStateStream::single(std::nullopt); }
    // No backend, so no identity can exist.
    QCoro::Task<bool> ensureAnonymousSession() override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<AuthSession> signInWithCustomToken(QString token) override;
};

} // namespace quintrel
