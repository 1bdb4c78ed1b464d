#pragma once

#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <optional>

namespace quintrel {

class AuthRepository;

// Follows the account repository for screens of the shared core: the current session, and a
// notification on every account change. The repository must outlive it. UI thread only.
class AuthViewModel final : public ChangeNotifier {
public:
    explicit AuthViewModel(AuthRepository &repository);
    ~AuthViewModel() override;

    const std::optional<AuthSession> &session() const { return m_session; }
    bool isSignedIn() const { return m_session && m_session->hasUsableSession(); }
    void dispose() override;

private:
    void setSession(const AuthState &state);

    std::optional<AuthSession> m_session;
    Subscription m_subscription;
    bool m_disposed = false;
};

} // namespace quintrel
