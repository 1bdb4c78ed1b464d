#pragma once

#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/platform/subscription.h"

#include <exception>
#include <functional>

namespace quintrel {

struct AuthStateListener {
    std::function<void(const AuthState &)> onState;
    // Both optional. An error does not end the stream.
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
};

// A stream of account states. Each listen() starts its own source; the first state arrives
// from the event loop, never inside listen(). Dropping the subscription stops delivery.
//
//   m_auth = repository.authStateChanges().listen({[this](const AuthState &s) { ... }});
class AuthStateStream {
public:
    using Source = std::function<Subscription(AuthStateListener)>;
    using Equivalence = bool (*)(const AuthState &, const AuthState &);

    explicit AuthStateStream(Source source)
        : m_source(std::move(source))
    {
    }

    [[nodiscard]] Subscription listen(AuthStateListener listener) const { return m_source(std::move(listener)); }

    // Drops a state equivalent to the one delivered just before it; errors pass through.
    AuthStateStream distinct(Equivalence equivalent) const;

    // One state, then the end.
    static AuthStateStream single(AuthState state);

private:
    Source m_source;
};

} // namespace quintrel
