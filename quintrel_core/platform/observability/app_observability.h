#pragma once

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class ObservabilityBackend;
class TimerService;

// Process-wide hooks through which every subsystem reports non-fatal failures, records
// events and keeps crash-report context (custom keys, user id). Writes to the diagnostic log
// through the named loggers and hands the outside world to one installed back end. Nothing
// reaches the back end unless the user agreed to error reports. UI thread only.
class AppObservability {
public:
    static void setBackend(std::shared_ptr<ObservabilityBackend> backend);
    static ObservabilityBackend &backend();
    // Answers whether anything may be sent to the back end; unset means no.
    static void setReportConsent(std::function<bool()> consent);
    static bool reportsAllowed();
    // Time source and timers for ages and refresh time limits (system ones by default).
    static void configure(const Clock *clock, TimerService *timers);
    // Back to the state of a fresh run (tests).
    static void reset();

    static void recordNonFatal(const ErrorInfo &error, const QString &stackTrace, const QString &reason, const QString &scope,
                               const std::optional<QString> &crashReason = std::nullopt, const Json &parameters = Json::object());
    static void recordExpectedFailure(const ErrorInfo &error, const QString &reason, const QString &scope,
                                      const Json &parameters = Json::object());
    static void escalateForHandler(const ErrorInfo &error, const QString &stackTrace, const QString &reason);
    static void logEvent(const QString &name, const std::optional<Json> &parameters = std::nullopt);
    static void setCurrentRoute(const QString &label);
    static void setAppLifecycle(const QString &state);
    static void setTelemetryUserId(const std::optional<QString> &userId);

    static void setAppCheckTokenStatus(const QString &status, const std::optional<QString> &failureCause = std::nullopt);
    static QString appCheckTokenStatusForTesting();
    static qint64 appCheckTokenStatusAgeSeconds();
    static void publishAppCheckAge();
    static Json appCheckReportParameters();
    static bool appCheckRecentlyFailed();
    static QCoro::Task<> refreshAppCheckStatus();

    static void setAuthIdentityStatus(const QString &status);
    static QString authIdentityStatus();
    static qint64 authIdentityStatusAgeSeconds();
    // Sign-in changed: the status is unknown again and may be refreshed at once.
    static void resetAuthIdentityStatus();
    static QCoro::Task<> refreshAuthIdentityStatus();

    static void publishCloudFailureContext(const Json &parameters, const QString &reason, const QString &scope);

    static void setAppCheckStatusRefresher(std::function<QCoro::Task<>()> refresher);
    static void setAuthIdentityRefresher(std::function<QCoro::Task<>()> refresher);
    static void setAppCheckRecoveryHandler(std::function<void()> handler);

    static constexpr qint64 refreshIntervalMs = 60'000;
    static constexpr qint64 refreshTimeLimitMs = 5'000;
};

} // namespace quintrel
