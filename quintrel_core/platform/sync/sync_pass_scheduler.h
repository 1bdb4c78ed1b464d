#pragma once

#include "quintrel_core/platform/single_flight.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;

// Decides when a store's sync passes run: requests coalesce while a pass runs, a failed
// pass is retried after a growing delay (longer when the backend refused outright), and a
// resumed application skips a pass when one started shortly before. UI loop only.
class SyncPassScheduler {
public:
    using Pass = std::function<QCoro::Task<>()>;
    using FailureReporter = std::function<void(std::exception_ptr error, const QString &stackTrace)>;

    SyncPassScheduler(QString logScope, Pass pass, FailureReporter failureReporter, std::function<void()> onIdle, const Clock &clock,
                      TimerService &timers);
    ~SyncPassScheduler();
    SyncPassScheduler(const SyncPassScheduler &) = delete;
    SyncPassScheduler &operator=(const SyncPassScheduler &) = delete;

    void schedule();
    // For a pass that handled a failure itself without throwing.
    void noteFailure(const std::exception_ptr &error);
    void resetBackoff();
    void cancelPending();
    void scheduleOnResume();
    void dispose();
    // The pass now running, for an owner that must wait for it before it goes.
    std::optional<SharedFuture<>> runningPass() const { return m_drain.current(); }

    int attempt() const { return m_attempt; }
    bool retryArmed() const { return m_retryArmed; }
    bool passRequested() const { return m_pending; }
    static qint64 backoffDelayMs(int attempt, bool refused);

    static constexpr qint64 resumeSkipWindowMs = 300'000;

private:
    void startDraining();
    QCoro::Task<> drainLoop();
    void armBackoff();

    QString m_scope;
    Pass m_pass;
    FailureReporter m_report;
    std::function<void()> m_onIdle;
    const Clock &m_clock;
    TimerService &m_timers;
    SingleFlight<void> m_drain;
    std::optional<qint64> m_lastPassStartMs;
    bool m_pending = false;
    bool m_failed = false;
    bool m_refused = false;
    int m_generation = 0;
    int m_attempt = 0;
    TimerHandle m_retryTimer;
    bool m_retryArmed = false;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Restarts the document store's live listeners (offline, then online again) so that they
// pick up a new App Check token, at most once per cooldown. Never throws to its caller.
class FirestoreStreamRestarter {
public:
    using Operation = std::function<QCoro::Task<>()>;

    FirestoreStreamRestarter(Operation disableNetwork, Operation enableNetwork, TimerService &timers, qint64 cooldownMs = 60'000);
    ~FirestoreStreamRestarter();

    void requestRestart();
    bool networkTakenOffline() const { return m_offline; }

    static constexpr qint64 operationTimeLimitMs = 10'000;

private:
    void check();
    QCoro::Task<> restart();

    Operation m_disable;
    Operation m_enable;
    TimerService &m_timers;
    qint64 m_cooldownMs;
    bool m_running = false;
    bool m_wanted = false;
    bool m_offline = false;
    bool m_enableFailureReported = false;
    TimerHandle m_cooldown;
    bool m_cooling = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
