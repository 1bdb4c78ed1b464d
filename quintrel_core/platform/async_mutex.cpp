#include "quintrel_core/platform/async_mutex.h"

#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

bool AsyncMutex::LockAwaiter::await_ready() const noexcept
{
    // Only an idle mutex with nobody queued is taken at once, so waiters keep their turn.
    if (!m_state->locked && m_state->waiters.empty()) {
        m_state->locked = true;
        m_acquired = true;
    }
    return m_acquired;
}

void AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_state->waiters.push_back(handle);
}

void AsyncMutex::Lock::unlock()
{
    if (!m_state)
        return;
    auto state = std::move(m_state);
    m_state = nullptr;
    if (state->waiters.empty()) {
        state->locked = false;
        return;
    }
    // The mutex stays locked and passes to the first waiter; it resumes from the loop,
    // not inside this unlock (which may run in a destructor).
    auto next = state->waiters.front();
    state->waiters.pop_front();
    postToLoop([next] { next.resume(); });
}

} // namespace quintrel
