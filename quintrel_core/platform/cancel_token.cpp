/*
 * A source and its tokens share one State, which holds the cancelled flag and the callbacks by id;
 * cancel() sets the flag and runs the callbacks in order of registration.
 */
#include "quintrel_core/platform/cancel_token.h"

#include <cstdint>
#include <map>

namespace quintrel {

struct CancelToken::State {
    bool cancelled = false;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

bool CancelToken::isCancelled() const
{
    return m_state && m_state->cancelled;
}

Subscription CancelToken::onCancel(std::function<void()> callback) const
{
    if (!m_state)
        return {};
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const auto id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    // Held weakly, so a leftover subscription does not keep the state alive.
    std::weak_ptr<State> weak = m_state;
    return Subscription([weak, id] {
        if (auto state = weak.lock())
            state->callbacks.erase(id);
    });
}

CancelSource::CancelSource()
    : m_state(std::make_shared<CancelToken::State>())
{
}

void CancelSource::cancel()
{
    if (m_state->cancelled)
        return;
    // Set before the callbacks run, so one registered from inside a callback is called at once.
    // Moving the map out keeps the loop unaffected by changes to the registrations.
    m_state->cancelled = true;
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancelSource::isCancelled() const
{
    return m_state->cancelled;
}

} // namespace quintrel
