/*
 * Supplies the de-duplicating wrapper and the one-state stream. Both keep their state in shared
 * pointers created per listen(), so subscriptions do not affect one another.
 */
#include "quintrel_core/features/account/domain/auth_state_stream.h"

#include "quintrel_core/platform/post_to_loop.h"

#include <memory>

namespace quintrel {

AuthStateStream AuthStateStream::distinct(Equivalence equivalent) const
{
    return AuthStateStream([source = m_source, equivalent](AuthStateListener listener) {
        // The outer optional means nothing was delivered yet, the inner one means nobody is signed
        // in; thus a first state of none still gets through.
        auto last = std::make_shared<std::optional<AuthState>>();
        AuthStateListener filtered = listener;
        filtered.onState = [last, equivalent, onState = std::move(listener.onState)](const AuthState &state) {
            if (*last && equivalent(**last, state))
                return;
            *last = state;
            onState(state);
        };
        return source(std::move(filtered));
    });
}

AuthStateStream AuthStateStream::single(AuthState state)
{
    return AuthStateStream([state = std::move(state)](AuthStateListener listener) {
        auto active = std::make_shared<bool>(true);
        postToLoop([active, state, listener = std::move(listener)] {
            if (!*active)
                return;
            listener.onState(state);
            // The listener may have cancelled inside onState, so the flag is read again.
            if (*active && listener.onDone)
                listener.onDone();
        });
        return Subscription([active] { *active = false; });
    });
}

} // namespace quintrel
