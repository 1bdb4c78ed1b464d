#pragma once

// Mutual exclusion between coroutines on one event loop.
//
//   AsyncMutex::Lock lock = co_await m_mutex.lock();   // released when `lock` goes
//
// Waiters get the mutex in the order they asked (no barging); the next one resumes from
// the event loop after the holder unlocks. Not re-entrant: locking again while holding
// the lock waits forever.

#include <coroutine>
#include <deque>
#include <memory>

namespace quintrel {

class AsyncMutex {
    struct State {
        bool locked = false;
        std::deque<std::coroutine_handle<>> waiters;
    };

public:
    class Lock {
    public:
        Lock() = default;
        Lock(Lock &&other) noexcept : m_state(std::move(other.m_state)) {}
        Lock &operator=(Lock &&other) noexcept
        {
            if (this != &other) {
                unlock();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        ~Lock() { unlock(); }

        void unlock();
        bool ownsLock() const { return m_state != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Lock(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    class LockAwaiter {
    public:
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        [[nodiscard]] Lock await_resume() { return Lock(m_state); }

    private:
        friend class AsyncMutex;
        explicit LockAwaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
        mutable bool m_acquired = false;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    [[nodiscard]] LockAwaiter lock() { return LockAwaiter(m_state); }
    bool isLocked() const { return m_state->locked; }
    int waiterCountForTesting() const { return static_cast<int>(m_state->waiters.size()); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quintrel
