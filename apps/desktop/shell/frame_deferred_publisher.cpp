/*
 * Keeps the newest function in a state that the queued call co-owns, so that call can still run
 * after the publisher is destroyed.
 */
#include "apps/desktop/shell/frame_deferred_publisher.h"

#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

void FrameDeferredPublisher::publish(std::function<void()> fn)
{
    if (m_state->disposed)
        return;
    m_state->pending = std::move(fn);
    if (m_state->scheduled)
        return;
    m_state->scheduled = true;
    postToLoop([state = m_state] {
        state->scheduled = false;
        if (state->disposed)
            return;
        // Emptied before the call: a publish made inside fn then queues its own turn and is not
        // wiped afterwards.
        auto fn = std::move(state->pending);
        state->pending = nullptr;
        if (fn)
            fn();
    });
}

void FrameDeferredPublisher::dispose()
{
    m_state->disposed = true;
    m_state->pending = nullptr;
}

} // namespace quintrel
