/*
 * Holds back each session the inner repository reports until the attestation wait has ended, then
 * stores it in m_published and sends it through m_channel. Sign-outs and errors skip the wait.
 * Each inner event takes a new generation number, which a waiting coroutine compares with its own
 * before it publishes. New listeners get the current state through the event loop, unless the
 * channel reaches them first.
 */
#include "quintrel_core/features/account/data/attested_auth_repository.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/shared_future.h"

namespace quintrel {

AttestedAuthRepository::AttestedAuthRepository(
    AuthRepository &inner, AttestationWait attestationWait, AuthState initialSession)
    : m_inner(inner)
    , m_attestationWait(std::move(attestationWait))
    , m_published(std::move(initialSession))
{
    m_innerSubscription = m_inner.authStateChanges().listen({
        [this](const AuthState &state) { onInnerState(state); },
        [this](std::exception_ptr error) { onInnerError(std::move(error)); },
    });
}

void AttestedAuthRepository::onInnerState(const AuthState &state)
{
    // Taken before the branch, so a sign-out also outdates a session still waiting.
    const quint64 generation = ++m_generation;
    if (!state) {
        m_published.reset();
        m_channel.publish({std::nullopt, nullptr});
        return;
    }
    SharedFuture<>::fromTask(publishAfterAttestation(*state, generation));
}

void AttestedAuthRepository::onInnerError(std::exception_ptr error)
{
    // Without this step a session still waiting would be published after the error had cleared the
    // state.
    ++m_generation;
    m_published.reset();
    m_channel.publish({std::nullopt, std::move(error)});
}

QCoro::Task<> AttestedAuthRepository::publishAfterAttestation(AuthSession session, quint64 generation)
{
    // The repository may be destroyed during the wait, so this local weak pointer is what can
    // still be checked afterwards.
    std::weak_ptr<bool> alive = m_alive;
    std::optional<ErrorInfo> failure;
    try {
        auto attested = m_attestationWait();
        co_await attested;
    } catch (...) {
        failure = ErrorInfo::current();
    }
    if (failure) {
        // Withholding the session would leave the user signed out; the stores cope unattested.
        AppLog::of("desktop.appcheck")
            .warning(QStringLiteral("Attestation wait failed before publishing the authenticated session; continuing "
                                    "unattested."),
                {{"error", toStd(failure->typeName)}});
    }
    // The alive check comes first because m_generation is a member. Example: a sign-in takes
    // generation 1 and a sign-out takes 2 during its wait; 1 != 2, so the old session is dropped.
    if (alive.expired() || generation != m_generation)
        co_return;
    m_published = session;
    m_channel.publish({m_published, nullptr});
}

AuthStateStream AttestedAuthRepository::authStateChanges()
{
    return AuthStateStream([this](AuthStateListener listener) {
        struct ListenerState {
            AuthStateListener listener;
            Subscription channel;
            bool firstDelivered = false;
            bool active = true;
        };
        auto state = std::make_shared<ListenerState>();
        state->listener = std::move(listener);
        std::weak_ptr<ListenerState> weak = state;
        // The callback holds the state weakly, since the state owns this subscription and a strong
        // capture would form a cycle.
        state->channel = m_channel.subscribe([weak](const ChannelEvent &event) {
            auto s = weak.lock();
            if (!s || !s->active)
                return;
            if (event.error) {
                if (s->listener.onError)
                    s->listener.onError(event.error);
                // firstDelivered stays as it was: after an early error the posted first event
                // still delivers the current state.
                return;
            }
            // The channel carries the published state, so it can stand in for the first event.
            s->firstDelivered = true;
            s->listener.onState(event.state);
        });
        std::weak_ptr<bool> alive = m_alive;
        postToLoop([this, weak, alive] {
            auto s = weak.lock();
            if (!s || !s->active || s->firstDelivered || alive.expired())
                return;
            s->firstDelivered = true;
            s->listener.onState(m_published);
        });
        // This closure keeps the listener state alive; the channel callback and the posted call
        // hold it weakly.
        return Subscription([state] {
            state->active = false;
            state->channel.cancel();
        });
    }).distinct(&equivalentAuthSession);
}

} // namespace quintrel
