#pragma once

// One asynchronous result that any number of callers await; each gets a copy of the
// value, or the same failure rethrown.
//
//   SharedPromise<Catalog> promise;
//   SharedFuture<Catalog> future = promise.future();
//   ... Catalog c = co_await future;        // in as many coroutines as needed
//   promise.setValue(catalog);
//
//   auto shared = SharedFuture<Catalog>::fromTask(loadCatalog());   // share a running task
//
// Waiters resume inside setValue/setError, after the onComplete callbacks, in the
// order they started waiting. Single event loop only.
//
// g++ 12: a lambda with captures written inside a co_await expression has its captures
// destroyed twice. Name the lambda (or create the task) in a statement of its own.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace quintrel {

// A SharedPromise dropped before it completed fails its future with this.
class BrokenPromiseError : public std::logic_error {
public:
    BrokenPromiseError() : std::logic_error("The operation was abandoned before it completed") {}
};

namespace detail {

template <typename T>
struct SharedState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> callbacks;
    std::vector<std::coroutine_handle<>> waiters;

    bool isReady() const { return value.has_value() || error != nullptr; }
    void finish()
    {
        auto callbacks = std::move(this->callbacks);
        auto waiters = std::move(this->waiters);
        this->callbacks.clear();
        this->waiters.clear();
        for (auto &callback : callbacks)
            callback();
        for (auto waiter : waiters)
            waiter.resume();
    }
};

} // namespace detail

template <typename T>
class SharedPromise;

template <typename T = void>
class SharedFuture {
public:
    using value_type = T;

    // An invalid future; only assignment and isValid() may be used on it.
    SharedFuture() = default;

    // Runs the task to its end whatever happens to the returned future.
    static SharedFuture fromTask(QCoro::Task<T> task);
    static SharedFuture ready(typename detail::SharedState<T>::Stored value = {})
    {
        SharedFuture future(std::make_shared<detail::SharedState<T>>());
        future.m_state->value.emplace(std::move(value));
        return future;
    }
    static SharedFuture failed(std::exception_ptr error)
    {
        SharedFuture future(std::make_shared<detail::SharedState<T>>());
        future.m_state->error = std::move(error);
        return future;
    }

    bool isValid() const { return m_state != nullptr; }
    bool isReady() const { return m_state->isReady(); }
    bool hasFailed() const { return m_state->error != nullptr; }

    // Calls back once the result is there (at once if it already is). Callbacks must not throw.
    void onComplete(std::function<void()> callback) const
    {
        if (m_state->isReady())
            callback();
        else
            m_state->callbacks.push_back(std::move(callback));
    }

    // Same operation, not same value.
    bool operator==(const SharedFuture &other) const { return m_state == other.m_state; }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<detail::SharedState<T>> state;
            bool await_ready() const noexcept { return state->isReady(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{m_state};
    }

    // A task that awaits this future, for APIs that take a QCoro::Task.
    QCoro::Task<T> toTask() const
    {
        auto self = *this;
        co_return co_await self;
    }

private:
    friend class SharedPromise<T>;
    explicit SharedFuture(std::shared_ptr<detail::SharedState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::SharedState<T>> m_state;
};

template <typename T = void>
class SharedPromise {
public:
    SharedPromise() : m_state(std::make_shared<detail::SharedState<T>>()) {}
    SharedPromise(SharedPromise &&) noexcept = default;
    SharedPromise &operator=(SharedPromise &&other) noexcept
    {
        if (this != &other) {
            abandon();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    SharedPromise(const SharedPromise &) = delete;
    SharedPromise &operator=(const SharedPromise &) = delete;
    ~SharedPromise() { abandon(); }

    SharedFuture<T> future() const { return SharedFuture<T>(m_state); }
    bool isReady() const { return m_state && m_state->isReady(); }

    // The first completion wins; later ones answer false and change nothing.
    template <typename... Args>
    bool setValue(Args &&...args)
    {
        if (!m_state || m_state->isReady())
            return false;
        auto state = m_state;
        state->value.emplace(std::forward<Args>(args)...);
        state->finish();
        return true;
    }
    bool setError(std::exception_ptr error)
    {
        if (!m_state || m_state->isReady())
            return false;
        auto state = m_state;
        state->error = std::move(error);
        state->finish();
        return true;
    }

private:
    void abandon()
    {
        if (m_state && !m_state->isReady())
            setError(std::make_exception_ptr(BrokenPromiseError()));
    }

    std::shared_ptr<detail::SharedState<T>> m_state;
};

namespace detail {

template <typename T>
QCoro::Task<> completeFromTask(QCoro::Task<T> task, SharedPromise<T> promise)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            promise.setValue();
        } else {
            promise.setValue(co_await task);
        }
    } catch (...) {
        promise.setError(std::current_exception());
    }
}

} // namespace detail

template <typename T>
SharedFuture<T> SharedFuture<T>::fromTask(QCoro::Task<T> task)
{
    SharedPromise<T> promise;
    auto future = promise.future();
    // Detached: the coroutine owns the task and the promise until the task ends.
    detail::completeFromTask<T>(std::move(task), std::move(promise));
    return future;
}

} // namespace quintrel
