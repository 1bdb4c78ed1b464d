#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <exception>
#include <functional>

namespace quintrel {

// The data layer's logging seam: records go to the named loggers (AppLog) on the
// application's main thread, so records written on the database thread reach the one
// diagnostic log too. Tests can capture records instead.
enum class LogLevel { error, warning, info, debug, trace };

struct LogRecord {
    LogLevel level = LogLevel::info;
    QString scope;
    QString message;
    Json fields = Json::object();
    bool reportable = false;
    QString crashReason;
    std::exception_ptr error;
};

namespace logbridge {

void write(LogRecord record);
inline void write(LogLevel level, const QString &scope, const QString &message, Json fields = Json::object())
{
    write(LogRecord{level, scope, message, std::move(fields)});
}
// A failure worth a crash report.
void reportable(const QString &scope, const std::exception_ptr &error, const QString &message, const QString &crashReason,
                Json fields = Json::object());
// A non-fatal failure under a snake_case code.
void recordNonFatal(const std::exception_ptr &error, const QString &code, const QString &scope, Json parameters = Json::object());
void event(const QString &name, Json parameters = Json::object());
bool isEnabled(LogLevel level);
bool verbosityIsTrace();

// The type name of a failure, without namespaces ("SqliteException").
QString failureTypeName(const std::exception_ptr &error);
QString failureText(const std::exception_ptr &error);

// Tests capture records and events; an empty function restores the default.
void setSinkForTesting(std::function<void(const LogRecord &)> sink);
void setVerbosityForTesting(LogLevel verbosity);

} // namespace logbridge
} // namespace quintrel
