#pragma once

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/wait_for_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel::testing {

// Sleeps until an event arrives, at most maxMs, and serves it. processEvents with a time limit
// never waits for events: it would spin a core while a test waits on a worker or a child.
inline void waitForEvents(int maxMs)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Serves real events (sockets, worker threads) until done() holds; false after timeoutMs.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10'000)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > timeoutMs)
            return false;
        waitForEvents(20);
    }
    return true;
}

// Runs a task to completion on this thread's event loop; with a FakeTime, virtual time
// moves in steps of stepMs until the task is done (at most maxVirtualMs). While no
// virtual timer is pending it waits for real events instead (worker threads).
// A hang still fails inside ctest's limit (below half of it, so the test reports); real work
// on a loaded machine (sound searches, large downloads, a sanitized import beside a whole
// ctest -j) can take many times a quiet machine's 30 s.
inline constexpr qint64 kRealTimeLimitMs = 240'000;

template <typename T>
T runTask(QCoro::Task<T> task, FakeTime *time = nullptr, qint64 stepMs = 1000, qint64 maxVirtualMs = 48LL * 3600 * 1000)
{
    // The driver owns its state and the task, so giving up below leaves it nothing freed to
    // write to when the task resumes later.
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    auto state = std::make_shared<State>();
    auto driver = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
                s->value = true;
            } else {
                s->value.emplace(co_await inner);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    };
    auto running = driver(std::move(task), state);
    const bool &done = state->done;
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
            waitForEvents(50);
            if (wall.elapsed() > kRealTimeLimitMs)
                throw std::runtime_error("runTask: task still running after 240 s");
        } else if (time) {
            if (moved >= maxVirtualMs)
                throw std::runtime_error("runTask: task still running after the virtual time limit");
            time->advance(stepMs);
            moved += stepMs;
        } else {
            waitForEvents(50);
            if (wall.elapsed() > kRealTimeLimitMs)
                throw std::runtime_error("runTask: task still running after 240 s");
        }
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Runs a task to its end on this thread's event loop, however long it takes: benchmarks, whose
// encodes outlast any test limit. The loop sleeps between events.
template <typename T>
T serveTask(QCoro::Task<T> task)
{
    return waitForTask(std::move(task));
}

} // namespace quintrel::testing
