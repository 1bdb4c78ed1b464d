#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace quintrel {

// Runs a task to its end in a nested event loop of this thread and returns its value, or throws
// what it threw. QCoro's own waitFor never leaves its loop when the task throws.
template <typename T>
T waitForTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    bool done = false;
    QEventLoop loop;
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
        loop.quit();
    };
    auto running = driver();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace quintrel
