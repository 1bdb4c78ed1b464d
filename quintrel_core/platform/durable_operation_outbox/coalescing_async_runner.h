#pragma once

#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Runs one pass at a time; requests that arrive during a pass fold into one follow-up pass.
// settle runs after a pass that finished normally when nothing more is pending.
template <typename T>
class CoalescingAsyncRunner {
public:
    using Merge = std::function<T(const T &, const T &)>;
    using Run = std::function<QCoro::Task<bool>(T)>;
    using Settle = std::function<QCoro::Task<>()>;

    CoalescingAsyncRunner(Merge merge, Run run, Settle settle)
        : m_merge(std::move(merge)), m_run(std::move(run)), m_settle(std::move(settle)) {}

    // Completes when the cycle that takes this request has ended.
    SharedFuture<> request(T value)
    {
        if (m_disposed)
            return SharedFuture<>::ready();
        m_pending = m_pending ? m_merge(*m_pending, value) : value;
        if (m_active)
            return m_active->future();
        m_active = std::make_shared<SharedPromise<>>();
        SharedFuture<> future = m_active->future();
        cycle(m_active); // runs on; the task frees itself when it ends
        return future;
    }

    SharedFuture<> dispose()
    {
        m_disposed = true;
        return m_active ? m_active->future() : SharedFuture<>::ready();
    }

    bool isDisposed() const { return m_disposed; }

    void consumePendingRequest(const std::function<void(T)> &take)
    {
        if (!m_pending)
            return;
        T value = *m_pending;
        m_pending.reset();
        take(value);
    }

private:
    QCoro::Task<> cycle(std::shared_ptr<SharedPromise<>> promise)
    {
        try {
            while (!m_disposed) {
                if (m_pending) {
                    T value = *m_pending;
                    m_pending.reset();
                    const bool finished = co_await m_run(value);
                    if (finished)
                        continue;
                } else {
                    co_await m_settle();
                }
                if (!m_pending)
                    break;
            }
        } catch (...) {
            // run and settle handle their own failures; nobody awaits the cycle itself.
        }
        if (m_active == promise)
            m_active.reset();
        promise->setValue();
    }

    Merge m_merge;
    Run m_run;
    Settle m_settle;
    std::shared_ptr<SharedPromise<>> m_active;
    std::optional<T> m_pending;
    bool m_disposed = false;
};

} // namespace quintrel
