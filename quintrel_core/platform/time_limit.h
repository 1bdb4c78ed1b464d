#pragma once

// Waits for a task at most limitMs on the given timers:
//
//   auto reply = co_await withTimeLimit(fetch(), 15'000, timers);   // throws TimeoutError
//
// On time-out only the waiting stops: the task runs on to its end and its result is
// dropped. Work that must stop too takes a CancelToken.

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QtGlobal>

#include <stdexcept>

namespace quintrel {

class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(qint64 limitMs);
    qint64 limitMs() const { return m_limitMs; }

private:
    qint64 m_limitMs;
};

template <typename T>
QCoro::Task<T> withTimeLimit(SharedFuture<T> operation, qint64 limitMs, TimerService &timers)
{
    if (!operation.isReady()) {
        auto race = std::make_shared<SharedPromise<>>();
        auto first = race->future();
        operation.onComplete([race] { race->setValue(); });
        TimerHandle timer = timers.singleShot(limitMs, [race] { race->setValue(); });
        co_await first;
        if (!operation.isReady())
            throw TimeoutError(limitMs);
    }
    co_return co_await operation;
}

template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, qint64 limitMs, TimerService &timers)
{
    return withTimeLimit(SharedFuture<T>::fromTask(std::move(task)), limitMs, timers);
}

} // namespace quintrel
