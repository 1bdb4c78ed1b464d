#include "quintrel_core/platform/log_bridge.h"

#include <QtCore/QDebug>
#include <QtCore/QMutex>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace quintrel::logbridge {

namespace {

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

QString demangled(const char *name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = status == 0 && text ? QString::fromUtf8(text) : QString::fromUtf8(name);
    std::free(text);
    const qsizetype template_ = out.indexOf('<');
    const qsizetype colon = out.lastIndexOf("::", template_ < 0 ? -1 : template_ - out.size() - 1);
    return colon >= 0 ? out.mid(colon + 2) : out;
}

} // namespace

void write(LogRecord record)
{
    std::function<void(const LogRecord &)> s;
    {
        QMutexLocker lock(&mutex());
        s = sink();
        if (!s && static_cast<int>(record.level) > static_cast<int>(verbosity()))
            return;
    }
    if (s) {
        s(record);
        return;
    }
    qInfo().noquote() << '[' + record.scope + ']' << record.message << QString::fromStdString(record.fields.dump());
}

void reportable(const QString &scope, const std::exception_ptr &error, const QString &message, const QString &crashReason,
                Json fields)
{
    LogRecord record{LogLevel::error, scope, message, std::move(fields), true, crashReason};
    record.fields["error"] = failureText(error).toStdString();
    write(std::move(record));
}

void recordNonFatal(const std::exception_ptr &error, const QString &code, const QString &scope, Json parameters)
{
    const QString message = code + ". " + failureTypeName(error) + ": " + failureText(error);
    write(LogRecord{LogLevel::error, scope, message, parameters, true, code});
    Json eventParameters = Json::object();
    eventParameters["scope"] = scope.toStdString();
    eventParameters["error_type"] = failureTypeName(error).toStdString();
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        eventParameters[it.key()] = it.value();
    event(code, std::move(eventParameters));
}

void event(const QString &name, Json parameters)
{
    write(LogRecord{LogLevel::trace, QStringLiteral("analytics"), name, std::move(parameters)});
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
    if (!error)
        return QStringLiteral("Unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return demangled(typeid(e).name());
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
    if (!sink())
        verbosity() = LogLevel::debug;
}

void setVerbosityForTesting(LogLevel v)
{
    QMutexLocker lock(&mutex());
    verbosity() = v;
}

} // namespace quintrel::logbridge
