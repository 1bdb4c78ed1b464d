#pragma once

#include <coroutine>
#include <functional>

namespace quintrel {

// Queues fn on the event loop of the calling thread; it runs once the current call
// stack has unwound, after everything posted before it.
void postToLoop(std::function<void()> fn);

// `co_await nextLoopTurn();` suspends and resumes from the event loop, so the code
// after it never runs inside the caller's current call.
struct NextLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline NextLoopTurn nextLoopTurn() { return {}; }

} // namespace quintrel
