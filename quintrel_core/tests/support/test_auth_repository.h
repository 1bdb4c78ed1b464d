/*
 * Holds an account state that tests change by hand and that listeners follow. signIn and signOut
 * both go through publish, which stores the state before it calls the listeners, so currentSession
 * already agrees inside a callback.
 */
#pragma once

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <memory>
#include <vector>

namespace quintrel::testing {

// An account repository whose session the test sets. Like the real one, it delivers the
// current state to a new listener posted, and later changes synchronously.
class TestAuthRepository final : public AuthRepository {
public:
    AuthState currentSession() const override { return m_state; }
    AuthStateStream authStateChanges() override
    {
        return AuthStateStream([this](AuthStateListener listener) {
            auto shared = std::make_shared<AuthStateListener>(std::move(listener));
            m_listeners.push_back(shared);
            // Captured at subscription, so the posted call carries the state of that moment even
            // if publish runs before the loop does.
            const AuthState first = m_state;
            postToLoop([shared, first] { shared->onState(first); });
            return Subscription([this, shared] { std::erase(m_listeners, shared); });
        });
    }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override
    {
        publish(std::nullopt);
        co_return;
    }
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { co_return AuthSession {}; }

    void signIn(const QString &uid)
    {
        publish(AuthSession {uid, std::nullopt, std::nullopt, {AuthProviderType::google}, true});
    }
    void publish(const AuthState &state)
    {
        m_state = state;
        // Walks a copy, because a listener may subscribe or unsubscribe while it is called; the
        // copied shared pointers also keep a removed listener alive until the round ends.
        for (const auto &listener : std::vector(m_listeners))
            listener->onState(m_state);
    }

private:
    AuthState m_state;
    std::vector<std::shared_ptr<AuthStateListener>> m_listeners;
};

} // namespace quintrel::testing
