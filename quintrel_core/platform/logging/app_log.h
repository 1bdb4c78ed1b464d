#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/diagnostic_log_level.h"
#include "quintrel_core/platform/logging/log_facility.h"

#include <QtCore/QString>

#include <optional>
#include <type_traits>

namespace quintrel {

struct ErrorInfo;
class Logger;

DiagnosticLogLevel toDiagnosticLevel(int recordLevel);
// The logging gate: whether this thread's diagnostic log takes entries of a level.
bool diagnosticLogEnabled(DiagnosticLogLevel level);
// The scope of a logger name: the name without "quintrel.", "app" for an empty name.
QString scopeOf(const QString &loggerName);

// Subscribes the record handler that turns every record into a diagnostic entry and hands
// reportable failures to the crash reporter. Installing again replaces the handler.
void installAppLogging();
void uninstallAppLogging();
bool isAppLoggingInstalled();

// One named logger. Messages are texts or producers (callables giving a QString) that run
// only when the level is enabled; fields are an optional JSON object. Keys that begin with
// "__" are internal and never stored or sent.
//
//   auto &log = AppLog::of("session_cloud_store");
//   log.debug([&] { return QStringLiteral("Pulled %1 rows").arg(n); }, {{"user", id}});
class AppLogger {
public:
    explicit AppLogger(QString scope);

    const QString &scope() const { return m_scope; }
    bool isEnabled(int recordLevel) const { return diagnosticLogEnabled(toDiagnosticLevel(recordLevel)); }

    template <typename M>
    void trace(M &&message, const Json &fields = noFields()) { event(RecordLevel::trace(), std::forward<M>(message), fields); }
    template <typename M>
    void debug(M &&message, const Json &fields = noFields()) { event(RecordLevel::debug(), std::forward<M>(message), fields); }
    template <typename M>
    void info(M &&message, const Json &fields = noFields()) { event(RecordLevel::info(), std::forward<M>(message), fields); }
    template <typename M>
    void warning(M &&message, const Json &fields = noFields()) { event(RecordLevel::warning(), std::forward<M>(message), fields); }
    template <typename M>
    void error(M &&message, const Json &fields = noFields()) { event(RecordLevel::error(), std::forward<M>(message), fields); }

    template <typename M>
    void event(RecordLevel level, M &&message, const Json &fields = noFields())
    {
        if (!isEnabled(level.value))
            return;
        write(level, textOf(std::forward<M>(message)), fields);
    }
    template <typename M>
    void event(int recordLevel, M &&message, const Json &fields = noFields())
    {
        event(RecordLevel::ofValue(recordLevel), std::forward<M>(message), fields);
    }

    // Logs a failure at error level with its error and stack trace, marked for the crash
    // reporter. The reason defaults to the message as given.
    void reportable(const ErrorInfo &error, const QString &stackTrace, const QString &message,
                    const std::optional<QString> &crashReason = std::nullopt, const Json &fields = noFields());

    static const Json &noFields();

private:
    template <typename M>
    static QString textOf(M &&message)
    {
        if constexpr (std::is_invocable_v<M>)
            return QString(message());
        else if constexpr (std::is_convertible_v<M, QString>)
            return QString(std::forward<M>(message));
        else
            return QString::number(message);
    }
    void write(RecordLevel level, const QString &message, const Json &fields);
    Logger &facilityLogger();

    QString m_scope;
    QString m_loggerName;
    Logger *m_logger = nullptr;
};

// The named loggers of this thread, one per scope, created on first use.
class AppLog {
public:
    static AppLogger &of(const QString &scope);
    static AppLogger &of(const char *scope) { return of(QString::fromUtf8(scope)); }
    // The query logging of the session database.
    static AppLogger &db() { return of("session_database_sql"); }
};

} // namespace quintrel
