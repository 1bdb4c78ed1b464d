#pragma once

// Works through a list with at most `concurrency` items in progress at once:
//
//   auto stillSignedIn = [this, uid] { return currentUid() == uid; };
//   auto drain = drainBounded(sessions, 6, [this](const CloudSession &s) { return pull(s); }, stillSignedIn);
//   co_await drain;
//
// Items start in list order. keepGoing runs before every item (the first included);
// once it answers false no new item starts, and those in progress are awaited. A failed
// item stops its own worker; the others carry on, and the drain then fails with the
// first failure. A concurrency below 1 is a caller error and throws
// std::invalid_argument at once.

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace quintrel {

namespace detail {

template <typename T>
struct DrainState {
    std::vector<T> items;
    std::size_t cursor = 0;
    std::function<QCoro::Task<>(const T &)> worker;
    std::function<bool()> keepGoing;
    std::exception_ptr firstError;
};

template <typename T>
QCoro::Task<> drainWorker(std::shared_ptr<DrainState<T>> state)
{
    try {
        while (state->keepGoing() && state->cursor < state->items.size()) {
            const T &item = state->items[state->cursor++];
            auto running = state->worker(item);
            co_await running;
        }
    } catch (...) {
        if (!state->firstError)
            state->firstError = std::current_exception();
    }
}

template <typename T>
QCoro::Task<> drainAll(std::shared_ptr<DrainState<T>> state, int concurrency)
{
    if (state->items.empty())
        co_return;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(concurrency), state->items.size());
    std::vector<QCoro::Task<>> workers;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers.push_back(drainWorker(state));
    for (auto &worker : workers)
        co_await worker;
    if (state->firstError)
        std::rethrow_exception(state->firstError);
}

} // namespace detail

template <typename T>
QCoro::Task<> drainBounded(std::vector<T> items, int concurrency, std::type_identity_t<std::function<QCoro::Task<>(const T &)>> worker,
                           std::function<bool()> keepGoing = [] { return true; })
{
    if (concurrency < 1)
        throw std::invalid_argument("drainBounded needs a concurrency of at least 1");
    auto state = std::make_shared<detail::DrainState<T>>();
    state->items = std::move(items);
    state->worker = std::move(worker);
    state->keepGoing = std::move(keepGoing);
    return detail::drainAll(std::move(state), concurrency);
}

template <typename T>
QCoro::Task<> drainBounded(const QList<T> &items, int concurrency, std::type_identity_t<std::function<QCoro::Task<>(const T &)>> worker,
                           std::function<bool()> keepGoing = [] { return true; })
{
    return drainBounded(std::vector<T>(items.begin(), items.end()), concurrency, std::move(worker), std::move(keepGoing));
}

} // namespace quintrel
