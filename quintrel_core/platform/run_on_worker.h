#pragma once

// Runs a function on a worker thread of the pool and resumes the caller on its own
// event loop with the result, or with the function's exception rethrown.
//
//   auto job = [bytes = std::move(bytes)] { return decode(bytes); };
//   auto table = co_await runOnWorker(std::move(job));
//
// The function gets only values moved in or immutable shared data, and touches no
// state of the caller's loop.
//
// g++ 12 destroys the captures of a lambda written inside a co_await expression twice
// (a double free). Never write `co_await f([x] {...})`: name the lambda, or create the
// task, in a statement of its own first.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

namespace quintrel {

namespace detail {
QCoro::Task<> runJobOnWorker(std::function<void()> job, QThreadPool *pool);
}

// pool: nullptr for the global pool.
template <typename F>
auto runOnWorker(F fn, QThreadPool *pool = nullptr) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    auto shared = std::make_shared<F>(std::move(fn));
    if constexpr (std::is_void_v<R>) {
        auto job = detail::runJobOnWorker([shared] { (*shared)(); }, pool);
        co_await job;
    } else {
        auto result = std::make_shared<std::optional<R>>();
        auto job = detail::runJobOnWorker([shared, result] { result->emplace((*shared)()); }, pool);
        co_await job;
        co_return std::move(**result);
    }
}

} // namespace quintrel
