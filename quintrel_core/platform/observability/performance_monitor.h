/*
 * Wraps a coroutine in a named trace: trace() asks the recorder for a running trace, awaits the
 * body, stops the trace and then hands on the body's value or exception. The recorder is looked up
 * once per call, so installing another one affects only later calls.
 */
#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace quintrel {

using TraceAttributes = std::vector<std::pair<QString, QString>>;
using TraceMetrics = std::vector<std::pair<QString, qint64>>;

// Owned by the trace() call that started it and then handed to stopTrace, which awaits stop()
// before letting it go.
class PerformanceTrace {
public:
    virtual ~PerformanceTrace() = default;
    virtual QCoro::Task<> stop() = 0;
};

class PerformanceTraceRecorder {
public:
    virtual ~PerformanceTraceRecorder() = default;
    // A running trace, or null when none could be started.
    virtual QCoro::Task<std::unique_ptr<PerformanceTrace>> start(const QString &name, const TraceAttributes &attributes,
                                                                 const TraceMetrics &metrics) = 0;
};

namespace detail {
template <typename T>
struct TaskValue;
// Gives the value type inside a task, int for QCoro::Task<int>. Only this form is defined, so a
// body that returns anything but a QCoro::Task does not compile.
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
} // namespace detail

// Runs long operations inside named traces once a recorder is installed; until then a trace
// only runs its body. A trace never changes the body's outcome.
class PerformanceMonitor {
public:
    static void installRecorder(std::shared_ptr<PerformanceTraceRecorder> recorder);
    static PerformanceTraceRecorder *recorder();

    template <typename Body>
    static auto trace(QString name, Body body, TraceAttributes attributes = {}, TraceMetrics metrics = {})
        -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<Body &>>::type>
    {
        using T = typename detail::TaskValue<std::invoke_result_t<Body &>>::type;
        // The shared copy keeps this recorder alive across the awaits below, even if another is
        // installed meanwhile.
        auto recorderRef = recorderShared();
        if (!recorderRef) {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                co_return;
            } else {
                co_return co_await body();
            }
        }
        std::unique_ptr<PerformanceTrace> running = co_await startTrace(*recorderRef, name, attributes, metrics);
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await body();
            } catch (...) {
                // Kept for later because C++ does not allow co_await inside a catch handler, and
                // the trace has to be stopped on failure too.
                failure = std::current_exception();
            }
            co_await stopTrace(std::move(running));
            if (failure)
                std::rethrow_exception(failure);
        } else {
            // The optional holds the value while the trace stops, without asking T for a default
            // constructor. It is filled whenever failure is null, so the final move is valid.
            std::optional<T> result;
            try {
                result.emplace(co_await body());
            } catch (...) {
                failure = std::current_exception();
            }
            co_await stopTrace(std::move(running));
            if (failure)
                std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }

    static QString traceName(const QString &text);
    static TraceAttributes sanitizeTraceAttributes(const TraceAttributes &attributes);
    static TraceMetrics sanitizeTraceMetrics(const TraceMetrics &metrics);

private:
    static std::shared_ptr<PerformanceTraceRecorder> recorderShared();
    static QCoro::Task<std::unique_ptr<PerformanceTrace>> startTrace(PerformanceTraceRecorder &recorder, const QString &name,
                                                                     const TraceAttributes &attributes, const TraceMetrics &metrics);
    static QCoro::Task<> stopTrace(std::unique_ptr<PerformanceTrace> trace);
};

} // namespace quintrel
