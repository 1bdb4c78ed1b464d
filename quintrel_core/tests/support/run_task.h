#pragma once

#include "quintrel_core/platform/fake_time.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quintrel::testing {

// Serves real events (sockets, worker threads) until done() holds; false after timeoutMs.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10'000)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs a task to completion on this thread's event loop; with a FakeTime, virtual time
// moves in steps of stepMs until the task is done (at most maxVirtualMs). While no
// virtual timer is pending it waits for real events instead (worker threads).
template <typename T>
T runTask(QCoro::Task<T> task, FakeTime *time = nullptr, qint64 stepMs = 1000, qint64 maxVirtualMs = 48LL * 3600 * 1000)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto driver = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                value = true;
            } else {
                value.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = driver();
    QElapsedTimer wall;
    wall.start();
    qint64 moved = 0;
    while (!done) {
        drainPostedEvents();
        if (done)
            break;
        if (time && time->pendingTimers() == 0) {
            // Nothing to fire in virtual time: the task waits on something real (a worker
            // thread, a socket), so wait for real events.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (wall.elapsed() > 30000)
                throw std::runtime_error("runTask: task still running after 30 s");
        } else if (time) {
            if (moved >= maxVirtualMs)
                throw std::runtime_error("runTask: task still running after the virtual time limit");
            time->advance(stepMs);
            moved += stepMs;
        } else {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (wall.elapsed() > 30000)
                throw std::runtime_error("runTask: task still running after 30 s");
        }
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace quintrel::testing
