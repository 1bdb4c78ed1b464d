#include "quintrel_core/platform/sync/sync_pass_scheduler.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/platform/time_limit.h"

namespace quintrel {

SyncPassScheduler::SyncPassScheduler(QString logScope, Pass pass, FailureReporter failureReporter, std::function<void()> onIdle,
                                     const Clock &clock, TimerService &timers)
    : m_scope(std::move(logScope))
    , m_pass(std::move(pass))
    , m_report(std::move(failureReporter))
    , m_onIdle(std::move(onIdle))
    , m_clock(clock)
    , m_timers(timers)
{
}

SyncPassScheduler::~SyncPassScheduler()
{
    *m_alive = false;
}

qint64 SyncPassScheduler::backoffDelayMs(int attempt, bool refused)
{
    static constexpr qint64 ordinary[] = {1'000, 2'000, 5'000, 15'000, 30'000, 60'000};
    static constexpr qint64 refusal[] = {30'000, 60'000, 120'000, 300'000, 300'000, 300'000};
    const int index = std::clamp(attempt, 1, 6) - 1;
    return refused ? refusal[index] : ordinary[index];
}

void SyncPassScheduler::schedule()
{
    if (m_disposed)
        return;
    m_pending = true;
    if (!m_retryArmed)
        startDraining();
}

void SyncPassScheduler::noteFailure(const std::exception_ptr &error)
{
    m_failed = true;
    if (isPermanentlyRefusedCloudFailure(error))
        m_refused = true;
}

void SyncPassScheduler::startDraining()
{
    if (m_drain.current())
        return; // the running drain re-checks pending after its pass
    auto future = m_drain.run([this] { return drainLoop(); });
    std::weak_ptr<bool> alive = m_alive;
    future.onComplete([this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        // The flight clears itself after this callback; decide on the next turn.
        if (m_pending && !m_retryArmed && !m_disposed) {
            postToLoop([this, alive] {
                if (!alive.expired() && *alive.lock() && m_pending && !m_retryArmed && !m_disposed)
                    startDraining();
            });
            return;
        }
        if (m_onIdle)
            m_onIdle();
    });
}

QCoro::Task<> SyncPassScheduler::drainLoop()
{
    std::weak_ptr<bool> alive = m_alive;
    while (m_pending && !m_retryArmed && !m_disposed) {
        const int generation = m_generation;
        m_pending = false;
        m_failed = false;
        m_refused = false;
        m_lastPassStartMs = m_clock.nowUtcMs();
        std::exception_ptr thrown;
        try {
            auto pass = m_pass();
            co_await pass;
        } catch (...) {
            thrown = std::current_exception();
        }
        if (alive.expired() || !*alive.lock())
            co_return;
        if (thrown) {
            m_failed = true;
            if (isPermanentlyRefusedCloudFailure(thrown))
                m_refused = true;
            if (m_report)
                m_report(thrown, QString());
        }
        if (m_failed) {
            if (!m_disposed && generation == m_generation) {
                m_pending = true;
                armBackoff();
            }
            break;
        }
        m_attempt = 0;
    }
}

void SyncPassScheduler::armBackoff()
{
    ++m_attempt;
    const qint64 delay = backoffDelayMs(m_attempt, m_refused);
    AppLog::of(m_scope).debug("Sync pass deferred after a failure", {{"attempt", m_attempt}, {"retryInMs", delay}, {"refused", m_refused}});
    m_retryArmed = true;
    std::weak_ptr<bool> alive = m_alive;
    m_retryTimer = m_timers.singleShot(delay, [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        m_retryArmed = false;
        if (m_pending && !m_disposed)
            startDraining();
    });
}

void SyncPassScheduler::resetBackoff()
{
    m_attempt = 0;
    ++m_generation;
    if (!m_retryArmed)
        return;
    m_retryTimer.cancel();
    m_retryArmed = false;
    if (m_pending && !m_disposed)
        startDraining();
}

void SyncPassScheduler::cancelPending()
{
    m_pending = false;
    ++m_generation;
    m_attempt = 0;
    m_retryTimer.cancel();
    m_retryArmed = false;
}

void SyncPassScheduler::scheduleOnResume()
{
    if (m_lastPassStartMs) {
        const qint64 elapsed = m_clock.nowUtcMs() - *m_lastPassStartMs;
        if (elapsed >= 0 && elapsed < resumeSkipWindowMs) {
            AppLog::of(m_scope).debug("Resume sync skipped: a pass ran recently", {{"elapsedMs", elapsed}});
            return;
        }
    }
    AppLog::of(m_scope).debug("Resume sync requested");
    schedule();
}

void SyncPassScheduler::dispose()
{
    m_disposed = true;
    ++m_generation;
    m_retryTimer.cancel();
    m_retryArmed = false;
}

FirestoreStreamRestarter::FirestoreStreamRestarter(Operation disableNetwork, Operation enableNetwork, TimerService &timers, qint64 cooldownMs)
    : m_disable(std::move(disableNetwork))
    , m_enable(std::move(enableNetwork))
    , m_timers(timers)
    , m_cooldownMs(cooldownMs)
{
}

FirestoreStreamRestarter::~FirestoreStreamRestarter()
{
    *m_alive = false;
}

void FirestoreStreamRestarter::requestRestart()
{
    m_wanted = true;
    check();
}

void FirestoreStreamRestarter::check()
{
    if (!m_wanted || m_running)
        return;
    if (m_cooling) {
        AppLog::of("app_check").debug("Firestore stream restart held for its cooldown.");
        return;
    }
    restart();
}

QCoro::Task<> FirestoreStreamRestarter::restart()
{
    std::weak_ptr<bool> alive = m_alive;
    m_running = true;
    m_wanted = false;
    m_cooling = true;
    m_cooldown = m_timers.singleShot(m_cooldownMs, [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        m_cooling = false;
        check();
    });
    auto &log = AppLog::of("app_check");
    if (!m_offline) {
        log.info("Restarting Firestore streams to pick up the App Check token.");
        m_offline = true;
        QString failure;
        try {
            auto disable = withTimeLimit(m_disable(), operationTimeLimitMs, m_timers);
            co_await disable;
        } catch (...) {
            failure = ErrorInfo::current().typeName;
        }
        if (alive.expired() || !*alive.lock())
            co_return;
        if (!failure.isNull())
            log.warning("Could not disable the Firestore network for a restart.", {{"type", toStd(failure)}});
    }
    std::optional<ErrorInfo> enableFailure;
    try {
        auto enable = withTimeLimit(m_enable(), operationTimeLimitMs, m_timers);
        co_await enable;
    } catch (...) {
        enableFailure = ErrorInfo::current();
    }
    if (alive.expired() || !*alive.lock())
        co_return;
    if (!enableFailure) {
        m_offline = false;
        m_enableFailureReported = false;
    } else {
        m_wanted = true;
        const Json fields = {{"type", toStd(enableFailure->typeName)}};
        if (!m_enableFailureReported) {
            m_enableFailureReported = true;
            log.warning("Could not enable the Firestore network after a restart; retrying.", fields);
            AppObservability::recordNonFatal(*enableFailure, {}, QStringLiteral("firestore_stream_restart_enable_failed"), QStringLiteral("app_check"));
        } else {
            log.debug("Firestore network still not enabled after a restart.", fields);
        }
    }
    m_running = false;
    check();
}

} // namespace quintrel
