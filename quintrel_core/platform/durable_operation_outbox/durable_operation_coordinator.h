#pragma once

#include "quintrel_core/platform/durable_operation_outbox/coalescing_async_runner.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"
#include "quintrel_core/platform/timer_service.h"

namespace quintrel {

// Sleeps until the outbox's next due time, then drains; a failed drain or due-time query
// is retried after 60 s. dispose waits for every pass and due-time query still running.
class DurableOperationCoordinator {
public:
    using Drain = std::function<QCoro::Task<>(bool includeDeferred)>;
    static constexpr qint64 minimumWakeDelayMs = 1000;
    static constexpr qint64 retryDelayMs = 60'000;

    DurableOperationCoordinator(DurableOperationOutbox &outbox, Drain drain, const Clock &clock, TimerService &timers);

    QCoro::Task<> refresh();
    QCoro::Task<> wake(bool includeDeferred = false);
    QCoro::Task<> dispose();

    bool hasWakeTimer() const { return m_wakeTimer.isActive(); }
    bool hasDrainRetry() const { return m_drainRetryPending; }

private:
    QCoro::Task<> refreshNow(bool afterDrain);
    QCoro::Task<bool> runDrain(bool includeDeferred);
    void scheduleRefreshRetry();
    void scheduleDrainRetry(bool includeDeferred);
    void clearDrainRetry();

    DurableOperationOutbox &m_outbox;
    Drain m_drain;
    const Clock &m_clock;
    TimerService &m_timers;
    QStringList m_kinds;
    TimerHandle m_wakeTimer;
    TimerHandle m_drainRetryTimer;
    bool m_drainRetryPending = false;
    bool m_drainRetryIncludesDeferred = false;
    quint64 m_generation = 0;
    std::vector<SharedFuture<>> m_refreshes;
    CoalescingAsyncRunner<bool> m_runner;
};

// Runs the dead-letter recovery on request, and again every 900 s while it says more is left.
class DurableOperationRecoveryCoordinator {
public:
    using Recovery = std::function<QCoro::Task<bool>()>;
    static constexpr qint64 intervalMs = 900'000;

    DurableOperationRecoveryCoordinator(Recovery recovery, TimerService &timers);

    QCoro::Task<> wake();
    QCoro::Task<> dispose();
    bool hasTimer() const { return m_timer.isActive(); }

private:
    QCoro::Task<bool> runRecovery();
    QCoro::Task<> settle();

    Recovery m_recovery;
    TimerService &m_timers;
    TimerHandle m_timer;
    bool m_cycleWanted = false;
    CoalescingAsyncRunner<bool> m_runner;
};

} // namespace quintrel
