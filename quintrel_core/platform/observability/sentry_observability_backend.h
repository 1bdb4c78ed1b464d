#pragma once

#include "quintrel_core/platform/observability/observability_backend.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <functional>

namespace quintrel {

class Clock;
class CrashReportClient;

// The observability back end over the crash-reporting client; every client failure is swallowed.
class SentryObservabilityBackend final : public ObservabilityBackend {
public:
    SentryObservabilityBackend(CrashReportClient &client, const Clock &clock) : m_client(client), m_clock(clock) {}
    QCoro::Task<> recordError(ErrorInfo error, QString stackTrace, QString reason) override;
    QCoro::Task<> logEvent(QString name, std::optional<Json> parameters) override;
    QCoro::Task<> setCustomKey(QString key, Json value) override;
    QCoro::Task<> setTelemetryUserId(std::optional<QString> userId) override;

private:
    CrashReportClient &m_client;
    const Clock &m_clock;
};

// Turns each performance trace into one crash-report transaction with sanitised data, only
// while the consent check (read at every trace) allows reports.
class SentryPerformanceTraceRecorder final : public PerformanceTraceRecorder {
public:
    SentryPerformanceTraceRecorder(CrashReportClient &client, std::function<bool()> consent)
        : m_client(client)
        , m_consent(std::move(consent))
    {
    }
    QCoro::Task<std::unique_ptr<PerformanceTrace>> start(const QString &name, const TraceAttributes &attributes,
                                                         const TraceMetrics &metrics) override;

private:
    CrashReportClient &m_client;
    std::function<bool()> m_consent;
};

} // namespace quintrel
