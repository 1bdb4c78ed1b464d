/*
 * Collects error reports, analytics events and status keys, and passes them to a replaceable
 * backend while the user's consent allows it. One process-wide State holds the backend, the
 * consent callback, the clock and timers, and the App Check and auth statuses with the times they
 * were set. Failures are logged locally whatever the consent says; the reporting methods ask
 * reportsAllowed() before they write to the backend. Both statuses can be renewed through
 * registered refreshers, which share one coroutine that joins running attempts and spaces out new
 * ones.
 */
#include "quintrel_core/platform/observability/app_observability.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/observability/observability_backend.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"

namespace quintrel {

namespace {

// Bookkeeping for one status: the callable that renews it, when it was last tried, and the attempt
// that later callers join while it runs.
struct Refresher {
    std::function<QCoro::Task<>()> run;
    std::optional<qint64> lastAttemptMs;
    std::optional<SharedFuture<>> inFlight;
};

struct State {
    std::shared_ptr<ObservabilityBackend> backend = std::make_shared<NoopObservabilityBackend>();
    std::function<bool()> consent;
    const Clock *clock = nullptr;
    TimerService *timers = nullptr;

    QString appCheckStatus = QStringLiteral("unknown");
    std::optional<qint64> appCheckSetAtMs;
    QString appCheckCause;
    // Time and text of the latest "unavailable". A later "available" leaves it in place, so
    // reports can still mention a failure that has passed.
    std::optional<std::pair<qint64, QString>> lastAppCheckFailure;
    // Status and cause last handed to the custom keys, kept so that an unchanged pair is not
    // written again.
    std::optional<std::pair<QString, QString>> lastPublished;

    QString authStatus = QStringLiteral("unknown");
    std::optional<qint64> authSetAtMs;

    Refresher appCheckRefresher;
    Refresher authRefresher;
    std::function<void()> recoveryHandler;
};

// Built on first use and never moved, so references to its members stay valid even when reset()
// assigns a new State. Nothing is locked, so callers are expected to share one thread.
State &state()
{
    static State s;
    return s;
}

const Clock &clock()
{
    static const SystemClock system;
    return state().clock ? *state().clock : system;
}

TimerService &timers()
{
    static QtTimerService qt;
    return state().timers ? *state().timers : qt;
}

qint64 nowMs() { return clock().nowUtcMs(); }

QString boundAnalyticsValue(const QString &text) { return text.left(100); }

QString valueText(const Json &value)
{
    // Strings are taken out directly because dump() would put JSON quotes around them.
    if (value.is_string())
        return fromStd(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return fromStd(value.dump());
}

// Texts that leave the machine carry no paths, names or numbers.
ErrorInfo reportable(const ErrorInfo &error)
{
    ErrorInfo out = error;
    out.text = diagnosticMessageTemplate(error.text);
    return out;
}

void setCustomKey(const QString &key, const Json &value)
{
    if (AppObservability::reportsAllowed())
        state().backend->setCustomKey(key, value);
}

void sendError(const ErrorInfo &error, const QString &stackTrace, const QString &reason)
{
    if (AppObservability::reportsAllowed())
        state().backend->recordError(reportable(error), stackTrace, diagnosticMessageTemplate(reason));
}

// The caller's parameters are copied last, so one named "scope" or "error_type" replaces the value
// set here. Anything but a JSON object is ignored.
Json eventParameters(const QString &scope, const QString &type, const Json &parameters)
{
    Json out = Json::object();
    out["scope"] = toStd(scope);
    out["error_type"] = toStd(type);
    if (parameters.is_object()) {
        for (auto it = parameters.begin(); it != parameters.end(); ++it)
            out[it.key()] = it.value();
    }
    return out;
}

// Gives -1 for a status that was never set, which keeps it apart from one set just now (0). Part
// seconds are dropped: 1999 ms gives 1.
qint64 ageSeconds(const std::optional<qint64> &setAtMs)
{
    if (!setAtMs)
        return -1;
    return (nowMs() - *setAtMs) / 1000;
}

// Runs the refresher unless it is missing, already running, or either the status or the last
// attempt is newer than the interval. Callers that arrive during an attempt wait for that same
// attempt. Failures never reach them: they have to read the status afterwards.
QCoro::Task<> refresh(Refresher &refresher, const std::optional<qint64> &statusSetAtMs)
{
    if (!refresher.run)
        co_return;
    if (refresher.inFlight) {
        auto running = *refresher.inFlight;
        co_await running;
        co_return;
    }
    const qint64 now = nowMs();
    if (statusSetAtMs && now - *statusSetAtMs < AppObservability::refreshIntervalMs)
        co_return;
    if (refresher.lastAttemptMs && now - *refresher.lastAttemptMs < AppObservability::refreshIntervalMs)
        co_return;
    // Noted before the run, so an attempt that fails or times out also counts against the
    // interval.
    refresher.lastAttemptMs = now;
    // The coroutine gets its own copy of the callable, which therefore outlives a setter that
    // replaces the refresher during the run.
    auto run = refresher.run;
    auto guarded = [](std::function<QCoro::Task<>()> run) -> QCoro::Task<> {
        try {
            // run() is called inside the try, so an exception thrown before its first suspension
            // is swallowed as well.
            co_await withTimeLimit(run(), AppObservability::refreshTimeLimitMs, timers());
        } catch (...) {
            // The status stays as it was; the next attempt is a minute away.
        }
    };
    auto future = SharedFuture<>::fromTask(guarded(run));
    refresher.inFlight = future;
    co_await future;
    // A setter or reset() may have replaced the refresher during the wait. Comparing the futures
    // keeps this call from clearing an attempt that belongs to the new one.
    if (refresher.inFlight && *refresher.inFlight == future)
        refresher.inFlight.reset();
}

} // namespace

void AppObservability::setBackend(std::shared_ptr<ObservabilityBackend> backend)
{
    // Null becomes the no-op backend, so the pointer can be dereferenced without a check
    // elsewhere.
    state().backend = backend ? std::move(backend) : std::make_shared<NoopObservabilityBackend>();
}

ObservabilityBackend &AppObservability::backend() { return *state().backend; }

void AppObservability::setReportConsent(std::function<bool()> consent) { state().consent = std::move(consent); }

bool AppObservability::reportsAllowed()
{
    // Without a callback the answer is no. It is asked again on each call, so withdrawn consent
    // takes effect with the next report.
    const auto &consent = state().consent;
    return consent && consent();
}

void AppObservability::configure(const Clock *clock, TimerService *timers)
{
    // Both pointers are borrowed and must outlive their use here; null goes back to the system
    // clock or the Qt timers.
    state().clock = clock;
    state().timers = timers;
}

void AppObservability::reset()
{
    state() = State{};
}

void AppObservability::recordNonFatal(const ErrorInfo &error, const QString &stackTrace, const QString &reason, const QString &scope,
                                      const std::optional<QString> &crashReason, const Json &parameters)
{
    const QString type = error.typeName;
    const QString message = redactBackendErrors(reason + QStringLiteral(". ") + type + QStringLiteral(": ") + error.text);
    // crashReason replaces the reason in the crash report only; the log message and the event name
    // keep the plain one.
    const QString reasonText = crashReason.value_or(reason);
    AppLog::of(scope).reportable(error, stackTrace, message, reasonText, parameters);
    // Only when app logging is not installed does this method write the diagnostic record and send
    // the error itself.
    if (!isAppLoggingInstalled()) {
        std::optional<Json> fields;
        if (parameters.is_object() && !parameters.empty()) {
            const auto redacted = redactBackendErrorFields(parameters);
            fields = redacted ? *redacted : parameters;
        }
        DiagnosticLog::instance().addRecord(scope, DiagnosticLogLevel::error, message, fields);
        sendError(error, stackTrace, reasonText);
    }
    logEvent(reason, eventParameters(scope, type, parameters));
}

// For failures that are part of normal running: a warning and an event, with no error report sent
// from here.
void AppObservability::recordExpectedFailure(const ErrorInfo &error, const QString &reason, const QString &scope, const Json &parameters)
{
    const QString type = error.typeName;
    const QString message = reason + QStringLiteral(": ") + type + QStringLiteral(": ") + error.text;
    AppLog::of(scope).warning(message, parameters);
    logEvent(reason, eventParameters(scope, type, parameters));
}

void AppObservability::escalateForHandler(const ErrorInfo &error, const QString &stackTrace, const QString &reason)
{
    sendError(error, stackTrace, reason);
}

void AppObservability::logEvent(const QString &name, const std::optional<Json> &parameters)
{
    if (reportsAllowed())
        state().backend->logEvent(name, parameters);
}

void AppObservability::setCurrentRoute(const QString &label) { setCustomKey(QStringLiteral("current_route"), toStd(label)); }

void AppObservability::setAppLifecycle(const QString &lifecycle) { setCustomKey(QStringLiteral("app_lifecycle"), toStd(lifecycle)); }

void AppObservability::setTelemetryUserId(const std::optional<QString> &userId)
{
    if (reportsAllowed())
        state().backend->setTelemetryUserId(userId);
}

void AppObservability::setAppCheckTokenStatus(const QString &status, const std::optional<QString> &failureCause)
{
    auto &s = state();
    const qint64 now = nowMs();
    // Must be worked out before the status is overwritten below. Only a step from "unavailable" to
    // "available" counts, so the first "available" after "unknown" does not call the recovery
    // handler.
    const bool restored = s.appCheckStatus == QLatin1String("unavailable") && status == QLatin1String("available");
    s.appCheckStatus = status;
    s.appCheckSetAtMs = now;
    s.appCheckCause = failureCause.value_or(QString());
    if (status == QLatin1String("unavailable")) {
        const QString text = s.appCheckCause.isEmpty() ? status : s.appCheckCause;
        s.lastAppCheckFailure = std::make_pair(now, text);
        setCustomKey(QStringLiteral("app_check_last_failure"), toStd(isoUtcTextFromUs(now * 1000) + u' ' + text));
    }
    if (restored && s.recoveryHandler)
        s.recoveryHandler();
    // Read after the handler has run: if it set another status, that newer one is compared here,
    // not the one passed in.
    const auto pair = std::make_pair(s.appCheckStatus, s.appCheckCause);
    // A repeated status still renews its set time above; only the two key writes are skipped.
    if (s.lastPublished && *s.lastPublished == pair)
        return;
    s.lastPublished = pair;
    setCustomKey(QStringLiteral("app_check_token"), toStd(s.appCheckStatus));
    setCustomKey(QStringLiteral("app_check_error"), toStd(s.appCheckCause));
}

QString AppObservability::appCheckTokenStatusForTesting() { return state().appCheckStatus; }

qint64 AppObservability::appCheckTokenStatusAgeSeconds() { return ageSeconds(state().appCheckSetAtMs); }

void AppObservability::publishAppCheckAge() { setCustomKey(QStringLiteral("app_check_age_s"), appCheckTokenStatusAgeSeconds()); }

Json AppObservability::appCheckReportParameters()
{
    const auto &s = state();
    Json out = Json::object();
    out["app_check"] = toStd(s.appCheckStatus);
    out["app_check_age_s"] = appCheckTokenStatusAgeSeconds();
    if (!s.appCheckCause.isEmpty())
        out["app_check_cause"] = toStd(boundAnalyticsValue(s.appCheckCause));
    if (s.lastAppCheckFailure) {
        out["app_check_last_failure"] = toStd(boundAnalyticsValue(s.lastAppCheckFailure->second));
        out["app_check_last_failure_age_s"] = (nowMs() - s.lastAppCheckFailure->first) / 1000;
    }
    return out;
}

bool AppObservability::appCheckRecentlyFailed()
{
    const auto &failure = state().lastAppCheckFailure;
    // The limit is inclusive: a failure 60,000 ms old still counts, one of 60,001 ms does not.
    // Recovery in between changes nothing.
    return failure && nowMs() - failure->first <= 60'000;
}

QCoro::Task<> AppObservability::refreshAppCheckStatus()
{
    co_await refresh(state().appCheckRefresher, state().appCheckSetAtMs);
}

void AppObservability::setAuthIdentityStatus(const QString &status)
{
    state().authStatus = status;
    state().authSetAtMs = nowMs();
}

QString AppObservability::authIdentityStatus() { return state().authStatus; }

qint64 AppObservability::authIdentityStatusAgeSeconds() { return ageSeconds(state().authSetAtMs); }

void AppObservability::resetAuthIdentityStatus()
{
    state().authStatus = QStringLiteral("unknown");
    // Both times that hold back refresh() are cleared, so the next refresh can start at once. An
    // attempt still running is not cancelled; the next caller joins it.
    state().authSetAtMs.reset();
    state().authRefresher.lastAttemptMs.reset();
}

QCoro::Task<> AppObservability::refreshAuthIdentityStatus()
{
    co_await refresh(state().authRefresher, state().authSetAtMs);
}

// Packs one failure into a single line such as "sync/failed error_code=busy attempt=2", replacing
// the line before it. Only the listed keys are taken, and since the text is cut at 200 characters,
// the later ones are lost first.
void AppObservability::publishCloudFailureContext(const Json &parameters, const QString &reason, const QString &scope)
{
    QString text = scope + u'/' + reason;
    static const char *const keys[] = {"error_code", "auth_identity", "auth_identity_age_s", "has_user", "session_id",
                                       "stream_id", "parked", "attempt", "pending_count", "storage_error_code"};
    for (const char *key : keys) {
        const Json *value = parameters.is_object() ? jsonField(parameters, key) : nullptr;
        if (!value || value->is_null())
            continue;
        // An age of 0 is left out, while -1, the mark for a status never set, is written.
        if (std::string_view(key) == "auth_identity_age_s" && value->is_number() && value->get<double>() == 0)
            continue;
        text += u' ' + QString::fromLatin1(key) + u'=' + valueText(*value);
    }
    setCustomKey(QStringLiteral("last_cloud_failure"), toStd(text.left(200)));
}

void AppObservability::setAppCheckStatusRefresher(std::function<QCoro::Task<>()> refresher)
{
    // The whole record is replaced, so the old callable's last attempt does not delay the new one,
    // though a recently set status still does. An empty function turns refreshing off.
    state().appCheckRefresher = Refresher{std::move(refresher), std::nullopt, std::nullopt};
}

void AppObservability::setAuthIdentityRefresher(std::function<QCoro::Task<>()> refresher)
{
    state().authRefresher = Refresher{std::move(refresher), std::nullopt, std::nullopt};
}

void AppObservability::setAppCheckRecoveryHandler(std::function<void()> handler)
{
    state().recoveryHandler = std::move(handler);
}

} // namespace quintrel
