/*
 * Passes errors, events, keys, the user id and performance traces on to the crash-report client.
 * Each backend call builds its data and hands it over inside a try block, so a throwing client
 * cannot break the code being observed. None of these tasks waits on another one. A trace lives as
 * a client transaction from start() until stop() finishes it. The options set up here also install
 * a hook that edits events before they are sent.
 */
#include "quintrel_core/platform/observability/sentry_observability_backend.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/observability/crash_report_client.h"

namespace quintrel {

namespace {

// Strings are taken out directly because dump() would keep their JSON quotes: "abc" gives abc,
// while 12 gives 12 and null gives null.
QString textOf(const Json &value)
{
    if (value.is_string())
        return fromStd(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return fromStd(value.dump());
}

class TransactionTrace final : public PerformanceTrace {
public:
    explicit TransactionTrace(std::unique_ptr<CrashReportTransaction> transaction) : m_transaction(std::move(transaction)) {}
    QCoro::Task<> stop() override
    {
        // A failure to finish must not surface in the code that was being timed.
        try {
            m_transaction->finish();
        } catch (...) {
        }
        co_return;
    }

private:
    std::unique_ptr<CrashReportTransaction> m_transaction;
};

} // namespace

std::optional<QString> CrashReportEvent::tag(const QString &key) const
{
    // Tags are a list, not a map, so when a key occurs twice the first entry wins.
    for (const auto &[k, v] : tags) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

void configureDesktopSentry(CrashReportOptions &options, const QString &endpoint)
{
    options.endpoint = endpoint;
    options.environment = QStringLiteral("production");
    // A rate of 0.1 keeps about one trace in ten.
    options.tracesSampleRate = 0.1;
    options.lifecycleBreadcrumbs = true;
    options.maxBreadcrumbs = 200;
    options.beforeSend = stripAccountFromLoggedErrors;
}

std::optional<CrashReportEvent> stripAccountFromLoggedErrors(CrashReportEvent event)
{
    // An event without this tag yields nullopt, which equals neither string, so it keeps its user
    // id.
    const auto source = event.tag(QStringLiteral("source"));
    if (source == QStringLiteral("diagnostic_log") || source == QStringLiteral("file_panel"))
        event.userId.reset();
    return event;
}

QCoro::Task<> SentryObservabilityBackend::recordError(ErrorInfo error, QString stackTrace, QString reason)
{
    try {
        CrashReportEvent event;
        event.kind = CrashReportEvent::Kind::exception;
        event.error = std::move(error);
        event.stackTrace = std::move(stackTrace);
        event.level = QStringLiteral("error");
        // An empty reason adds no tag; a longer one is cut, so 260 characters lose their last 60.
        if (!reason.isEmpty())
            event.tags.emplace_back(QStringLiteral("reason"), reason.left(200));
        m_client.capture(event);
    } catch (...) {
    }
    co_return;
}

QCoro::Task<> SentryObservabilityBackend::logEvent(QString name, std::optional<Json> parameters)
{
    try {
        m_client.addBreadcrumb({name, QStringLiteral("app.event"), std::move(parameters), m_clock.nowUtcUs(), QStringLiteral("info")});
    } catch (...) {
    }
    co_return;
}

QCoro::Task<> SentryObservabilityBackend::setCustomKey(QString key, Json value)
{
    try {
        // The cut comes after conversion, so the text of a large object may end in the middle of
        // its JSON.
        m_client.setTag(key, textOf(value).left(200));
    } catch (...) {
    }
    co_return;
}

QCoro::Task<> SentryObservabilityBackend::setTelemetryUserId(std::optional<QString> userId)
{
    try {
        m_client.setUser(userId);
    } catch (...) {
    }
    co_return;
}

QCoro::Task<std::unique_ptr<PerformanceTrace>> SentryPerformanceTraceRecorder::start(const QString &name, const TraceAttributes &attributes,
                                                                                     const TraceMetrics &metrics)
{
    try {
        // An empty consent function counts as refusal; calling it would throw. Callers get a null
        // trace on refusal, on failure and when the client gives no transaction, so they must
        // check for null.
        if (!m_consent || !m_consent())
            co_return std::unique_ptr<PerformanceTrace>();
        auto transaction = m_client.startTransaction(PerformanceMonitor::traceName(name), QStringLiteral("app.trace"));
        if (!transaction)
            co_return std::unique_ptr<PerformanceTrace>();
        for (const auto &[key, value] : PerformanceMonitor::sanitizeTraceAttributes(attributes))
            transaction->setData(key, toStd(value));
        for (const auto &[key, value] : PerformanceMonitor::sanitizeTraceMetrics(metrics))
            transaction->setData(key, value);
        // The trace takes over the transaction, which ends when stop() is called.
        co_return std::make_unique<TransactionTrace>(std::move(transaction));
    } catch (...) {
        co_return std::unique_ptr<PerformanceTrace>();
    }
}

} // namespace quintrel
