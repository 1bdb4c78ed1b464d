#include "quintrel_core/features/account/data/unavailable_auth_repository.h"

namespace quintrel {

QCoro::Task<bool> UnavailableAuthRepository::ensureAnonymousSession() { co_return false; }

QCoro::Task<void> UnavailableAuthRepository::signOut() { co_return; }

QCoro::Task<AuthSession> UnavailableAuthRepository::signInWithCustomToken(QString)
{
    throw AuthUserFacingError(AuthUserError::signInUnavailable);
    co_return AuthSession {};
}

} // namespace quintrel
