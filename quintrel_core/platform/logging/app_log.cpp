/*
 * Carries records from the named loggers into this thread's diagnostic log. An AppLogger redacts
 * the message and fields, then logs them through the facility with a payload that points at the
 * fields. installAppLogging subscribes handleRecord at the root logger, which turns each record it
 * gets into an entry and hands escalated errors to AppObservability. Field keys beginning with
 * "__" carry the escalation request from reportable to the handler and are stripped before
 * storage. The subscription and both caches are thread-local, so installing affects the calling
 * thread's log.
 */
#include "quintrel_core/platform/logging/app_log.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QHash>

#include <memory>
#include <unordered_map>

namespace quintrel {

namespace {

thread_local LogSubscription t_handler;

Json handlerFields(const Json *fields, const LoggerRecord &record, DiagnosticLogLevel level)
{
    Json out = Json::object();
    if (fields && fields->is_object()) {
        // Looks for internal keys first, so that ordinary fields are copied whole and the
        // key-by-key loop runs just for records that carry markers.
        const bool internal = std::any_of(fields->items().begin(), fields->items().end(),
                                          [](const auto &item) { return item.key().rfind("__", 0) == 0; });
        if (!internal) {
            out = *fields; // one sized copy
        } else {
            for (auto it = fields->begin(); it != fields->end(); ++it) {
                if (it.key().rfind("__", 0) != 0)
                    out[it.key()] = it.value();
            }
        }
    }
    // Several record levels fold into one diagnostic level, so the original name is kept when the
    // number is not the canonical one. It replaces a caller's field of the same name.
    if (record.level.value != canonicalRecordLevel(level))
        out["srcLevel"] = record.level.name;
    return out;
}

// Scopes are few; sharing their texts saves an allocation per record.
const QString &cachedScopeOf(const QString &loggerName)
{
    thread_local QHash<QString, QString> cache;
    auto it = cache.constFind(loggerName);
    if (it == cache.cend())
        it = cache.insert(loggerName, scopeOf(loggerName));
    // The reference points into the hash, so use it before another insertion can move the entry.
    return *it;
}

void handleRecord(const LoggerRecord &record)
{
    try {
        const Json *fields = record.payload ? record.payload->fields : nullptr;
        const QString &message = record.payload ? record.payload->message : record.message;
        bool escalated = false;
        if (fields && fields->is_object()) {
            const Json *flag = jsonField(*fields, "__escalate");
            escalated = flag && flag->is_boolean() && flag->get<bool>();
        }
        const DiagnosticLogLevel level = toDiagnosticLevel(record.level.value);
        Json entryFields = handlerFields(fields, record, level);
        // The entry is added before the crash report is made. An empty object becomes no fields at
        // all.
        DiagnosticLog::instance().addRecord(cachedScopeOf(record.loggerName), level, message,
                                            entryFields.empty() ? std::nullopt : std::optional<Json>(std::move(entryFields)));
        // The fields pointer can be followed here without a test: escalated is set only after
        // fields proved to be an object.
        if (escalated && record.error) {
            QString reason = message;
            if (const Json *r = jsonField(*fields, "__reportReason"); r && r->is_string())
                reason = fromStd(r->get<std::string>());
            AppObservability::escalateForHandler(*record.error, record.stackTrace, reason);
        }
    } catch (...) {
        // A record never makes the logging call fail.
    }
}

} // namespace

// Each bound is the lowest value of its band: 950 gives warning, 799 gives debug and 499 gives
// trace.
DiagnosticLogLevel toDiagnosticLevel(int recordLevel)
{
    if (recordLevel >= 1000)
        return DiagnosticLogLevel::error;
    if (recordLevel >= 900)
        return DiagnosticLogLevel::warning;
    if (recordLevel >= 800)
        return DiagnosticLogLevel::info;
    if (recordLevel >= 500)
        return DiagnosticLogLevel::debug;
    return DiagnosticLogLevel::trace;
}

bool diagnosticLogEnabled(DiagnosticLogLevel level)
{
    return DiagnosticLog::instance().isEnabled(level);
}

QString scopeOf(const QString &loggerName)
{
    if (loggerName.isEmpty())
        return QStringLiteral("app");
    // Undoes the prefix that the AppLogger constructor adds; 9 is the length of "quintrel.", so
    // "quintrel.sync" gives "sync".
    if (loggerName.startsWith(QLatin1String("quintrel.")))
        return loggerName.mid(9);
    return loggerName;
}

void installAppLogging()
{
    // Ends an earlier subscription first, so that a repeated install does not store each record
    // twice.
    uninstallAppLogging();
    Logger &root = LogFacility::current().root();
    auto &log = DiagnosticLog::instance();
    root.setLevel(recordThreshold(log.verbosity()));
    // Keeps the root threshold in step with later verbosity changes, including an expired
    // override; otherwise the facility would go on filtering by the old level.
    log.setVerbosityChangeCallback([](DiagnosticLogVerbosity verbosity) {
        LogFacility::current().root().setLevel(recordThreshold(verbosity));
    });
    t_handler = root.onRecord(handleRecord);
}

void uninstallAppLogging()
{
    t_handler.cancel();
    DiagnosticLog::instance().setVerbosityChangeCallback(nullptr);
}

bool isAppLoggingInstalled()
{
    return t_handler.isActive();
}

AppLogger::AppLogger(QString scope) : m_scope(std::move(scope)), m_loggerName(QStringLiteral("quintrel.") + m_scope) {}

const Json &AppLogger::noFields()
{
    // A null value, not an empty object: write and reportable test is_object, so it counts as no
    // fields.
    static const Json none;
    return none;
}

// The logger is looked up once and kept, so the facility current at the first write serves this
// object from then on.
Logger &AppLogger::facilityLogger()
{
    if (!m_logger)
        m_logger = &LogFacility::current().logger(m_loggerName);
    return *m_logger;
}

void AppLogger::write(RecordLevel level, const QString &message, const Json &fields)
{
    const QString text = redactBackendErrors(message);
    // The payload's fields point at a local or at the caller's object, so a handler must copy
    // whatever it keeps beyond the call.
    LogPayload payload{text, nullptr};
    std::optional<Json> redacted;
    if (fields.is_object() && !fields.empty()) {
        redacted = redactBackendErrorFields(fields);
        payload.fields = redacted ? &*redacted : &fields;
    }
    facilityLogger().log(level, text, &payload);
}

void AppLogger::reportable(const ErrorInfo &error, const QString &stackTrace, const QString &message,
                           const std::optional<QString> &crashReason, const Json &fields)
{
    Json copy = Json::object();
    if (fields.is_object()) {
        const auto redacted = redactBackendErrorFields(fields);
        copy = redacted ? *redacted : fields;
    }
    // Set after the caller's fields are copied, so these two keys win over fields of the same
    // name.
    copy["__escalate"] = true;
    copy["__reportReason"] = toStd(crashReason.value_or(message));
    const QString text = redactBackendErrors(message);
    LogPayload payload{text, &copy};
    facilityLogger().log(RecordLevel::error(), text, &payload, &error, stackTrace);
}

AppLogger &AppLog::of(const QString &scope)
{
    // Loggers are not removed from the map, so a returned reference holds until the thread ends.
    // It must not be passed to a thread that may outlive this one.
    thread_local std::unordered_map<QString, std::unique_ptr<AppLogger>> cache;
    auto it = cache.find(scope);
    if (it == cache.end())
        it = cache.emplace(scope, std::make_unique<AppLogger>(scope)).first;
    return *it->second;
}

} // namespace quintrel
