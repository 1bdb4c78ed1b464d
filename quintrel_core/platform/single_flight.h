#pragma once

// Lets concurrent callers share one running call of an action:
//
//   SharedFuture<Session> s = m_signIn.run([this] { return signInAnonymously(); });
//   Session session = co_await s;
//
// While an operation runs, run() returns it without calling the action; once it has
// completed (value or failure), the next run() calls the action again. Every sharer
// gets the same value or the same failure. Nothing is cancelled or timed out.

#include "quintrel_core/platform/shared_future.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace quintrel {

template <typename T>
class SingleFlight {
public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    // action: a callable without arguments returning QCoro::Task<T>. A synchronous throw
    // of the action reaches the caller and stores nothing.
    template <typename F>
    SharedFuture<T> run(F &&action)
    {
        if (m_state->inFlight)
            return *m_state->inFlight;
        auto future = SharedFuture<T>::fromTask(action());
        const auto id = ++m_state->lastId;
        m_state->inFlight = future;
        std::weak_ptr<State> weak = m_state;
        future.onComplete([weak, id] {
            auto state = weak.lock();
            if (state && state->lastId == id)
                state->inFlight.reset();
        });
        return future;
    }

    std::optional<SharedFuture<T>> current() const { return m_state->inFlight; }
    bool isRunning() const { return m_state->inFlight.has_value(); }

private:
    struct State {
        std::optional<SharedFuture<T>> inFlight;
        std::uint64_t lastId = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quintrel
