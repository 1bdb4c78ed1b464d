/*
 * Takes log records and analytics events from any thread and passes them to the app's loggers on
 * the main thread, or to a test sink when one is set. Errors go through reportable or
 * recordNonFatal, which build a record and call write. The sink and the verbosity are shared by
 * all callers and are touched only under one mutex.
 */
#include "quintrel_core/platform/log_bridge.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QThread>

namespace quintrel::logbridge {

namespace {

// Held in a function, as are the sink and the verbosity, so that each is built on first use and
// logging from another file's static initialiser works.
QMutex &mutex()
{
    static QMutex m;
    return m;
}
std::function<void(const LogRecord &)> &sink()
{
    static std::function<void(const LogRecord &)> s;
    return s;
}
LogLevel &verbosity()
{
    static LogLevel v = LogLevel::debug;
    return v;
}

RecordLevel recordLevelOf(LogLevel level)
{
    switch (level) {
    case LogLevel::error: return RecordLevel::error();
    case LogLevel::warning: return RecordLevel::warning();
    case LogLevel::info: return RecordLevel::info();
    case LogLevel::debug: return RecordLevel::debug();
    case LogLevel::trace: return RecordLevel::trace();
    }
    return RecordLevel::info();
}

void deliver(const LogRecord &record)
{
    AppLogger &log = AppLog::of(record.scope);
    // A reportable record goes out with its error and crash reason, and its level is not
    // consulted.
    if (record.reportable) {
        const ErrorInfo info{record.error, failureTypeName(record.error), failureText(record.error)};
        log.reportable(info, QString(), record.message,
                       record.crashReason.isEmpty() ? std::nullopt : std::optional<QString>(record.crashReason), record.fields);
        return;
    }
    log.event(recordLevelOf(record.level), record.message, record.fields);
}

// The named loggers and the diagnostic log live on the main thread.
template <typename F>
void onMainThread(F &&work)
{
    auto *app = QCoreApplication::instance();
    // Without an application object there is no main thread to post to, so the work runs at once
    // on the caller's thread. From other threads it is queued and runs only when the main event
    // loop gets to it.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::forward<F>(work), Qt::QueuedConnection);
}

} // namespace

void write(LogRecord record)
{
    std::function<void(const LogRecord &)> s;
    {
        QMutexLocker lock(&mutex());
        // The sink is copied and called after the lock is released, because the mutex is not
        // recursive and a sink that logs would otherwise deadlock.
        s = sink();
        // A higher number means a more verbose level. The filter is skipped while a sink is set,
        // so tests see every record.
        if (!s && static_cast<int>(record.level) > static_cast<int>(verbosity()))
            return;
    }
    if (s) {
        s(record);
        return;
    }
    onMainThread([record = std::move(record)] { deliver(record); });
}

void reportable(const QString &scope, const std::exception_ptr &error, const QString &message, const QString &crashReason,
                Json fields)
{
    LogRecord record{LogLevel::error, scope, message, std::move(fields), true, crashReason, error};
    record.fields["error"] = failureText(error).toStdString();
    write(std::move(record));
}

// Reports one failure twice: as a reportable log record with the code as crash reason, and as an
// analytics event named after the code.
void recordNonFatal(const std::exception_ptr &error, const QString &code, const QString &scope, Json parameters)
{
    const QString message = code + ". " + failureTypeName(error) + ": " + failureText(error);
    write(LogRecord{LogLevel::error, scope, message, parameters, true, code, error});
    Json eventParameters = Json::object();
    eventParameters["scope"] = scope.toStdString();
    eventParameters["error_type"] = failureTypeName(error).toStdString();
    // Copied last, so a caller's own "scope" or "error_type" replaces the value set above.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        eventParameters[it.key()] = it.value();
    event(code, std::move(eventParameters));
}

void event(const QString &name, Json parameters)
{
    bool captured;
    {
        QMutexLocker lock(&mutex());
        captured = static_cast<bool>(sink());
    }
    // With a sink, events become trace records of the scope "analytics" and do not reach
    // AppObservability.
    if (captured) {
        write(LogRecord{LogLevel::trace, QStringLiteral("analytics"), name, std::move(parameters)});
        return;
    }
    onMainThread([name, parameters = std::move(parameters)] { AppObservability::logEvent(name, parameters); });
}

bool isEnabled(LogLevel level)
{
    QMutexLocker lock(&mutex());
    return static_cast<int>(level) <= static_cast<int>(verbosity());
}

bool verbosityIsTrace()
{
    QMutexLocker lock(&mutex());
    return verbosity() == LogLevel::trace;
}

QString failureTypeName(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!error)
        return QStringLiteral("Unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Caught by reference, so typeid gives the type actually thrown, such as
        // std::out_of_range, and not std::exception.
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}

QString failureText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

void setSinkForTesting(std::function<void(const LogRecord &)> s)
{
    QMutexLocker lock(&mutex());
    sink() = std::move(s);
    // Removing the sink also restores the default verbosity, so one test's setting does not carry
    // into the next.
    if (!sink())
        verbosity() = LogLevel::debug;
}

void setVerbosityForTesting(LogLevel v)
{
    QMutexLocker lock(&mutex());
    verbosity() = v;
}

} // namespace quintrel::logbridge
