#pragma once

// Runs asynchronous tasks strictly one after another, in the order of run() calls:
//
//   auto write = m_queue.run([this, doc] { return writeDocument(doc); });
//   auto saved = co_await write;
//
// A task starts from the event loop, never inside run(), and only after the previous
// task has completed or failed; a failure reaches only its own caller. Dropping the
// returned task does not stop it. The queue may go before its tasks end.

#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quintrel {

namespace detail {

template <typename F>
using QueuedTask = std::invoke_result_t<F &>;

template <typename F>
QueuedTask<F> runAfter(SharedFuture<> previous, std::shared_ptr<SharedPromise<>> done, F task)
{
    using R = typename QueuedTask<F>::value_type;
    if (previous.isReady())
        co_await nextLoopTurn();
    else
        co_await previous; // never fails
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    try {
        auto running = task();
        if constexpr (std::is_void_v<R>) {
            co_await running;
            value = true;
        } else {
            value.emplace(co_await running);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The next task starts from the loop, so a long queue of quick tasks does not nest.
    postToLoop([done] { done->setValue(); });
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*value);
}

} // namespace detail

class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // task: a callable without arguments returning a QCoro::Task of any type.
    template <typename F>
    detail::QueuedTask<F> run(F task)
    {
        auto done = std::make_shared<SharedPromise<>>();
        SharedFuture<> previous = std::exchange(m_tail, done->future());
        return detail::runAfter(std::move(previous), std::move(done), std::move(task));
    }

    // True when every queued task has finished.
    bool isIdle() const { return m_tail.isReady(); }

private:
    SharedFuture<> m_tail = SharedFuture<>::ready();
};

} // namespace quintrel
