#include "quintrel_core/platform/durable_operation_outbox/durable_operation_coordinator.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"
#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

namespace {

const QString kCoordinatorScope = QStringLiteral("durable_operations");

Json errorFields(const std::exception_ptr &error)
{
    Json fields = Json::object();
    fields["errorType"] = logbridge::failureTypeName(error).toStdString();
    return fields;
}

} // namespace

DurableOperationCoordinator::DurableOperationCoordinator(DurableOperationOutbox &outbox, Drain drain, const Clock &clock,
                                                         TimerService &timers)
    : m_outbox(outbox)
    , m_drain(std::move(drain))
    , m_clock(clock)
    , m_timers(timers)
    , m_kinds(DurableOperationProcessor::servedKinds())
    , m_runner([](const bool &a, const bool &b) { return a || b; },
               [this](bool includeDeferred) { return runDrain(includeDeferred); },
               [this] { return refreshNow(true); })
{
}

QCoro::Task<> DurableOperationCoordinator::refresh()
{
    // Tracked, so that dispose can wait for a due-time query still out at the outbox.
    std::erase_if(m_refreshes, [](const SharedFuture<> &running) { return running.isReady(); });
    SharedFuture<> running = SharedFuture<>::fromTask(refreshNow(false));
    if (!running.isReady())
        m_refreshes.push_back(running);
    co_await running;
}

QCoro::Task<> DurableOperationCoordinator::refreshNow(bool afterDrain)
{
    if (m_runner.isDisposed())
        co_return;
    const quint64 generation = ++m_generation;
    std::optional<qint64> due;
    std::exception_ptr error;
    try {
        due = co_await m_outbox.nextDueAt(m_kinds);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (!m_runner.isDisposed() && generation == m_generation) {
            logbridge::write(LogLevel::error, kCoordinatorScope, QStringLiteral("Durable operation deadline query failed."), errorFields(error));
            scheduleRefreshRetry();
        }
        co_return;
    }
    if (m_runner.isDisposed() || generation != m_generation)
        co_return;
    m_wakeTimer.cancel();
    if (!due)
        co_return;
    qint64 delay = *due - m_clock.nowUtcMs();
    if (delay > 0 || afterDrain) {
        if (delay <= 0)
            delay = minimumWakeDelayMs;
        m_wakeTimer = m_timers.singleShot(delay, [this] { wake(false); });
        Json fields = Json::object();
        fields["delaySeconds"] = delay / 1000;
        fields["kinds"] = m_kinds.size();
        logbridge::write(LogLevel::debug, kCoordinatorScope, QStringLiteral("Durable operation wake-up scheduled."), fields);
        co_return;
    }
    wake(false);
}

void DurableOperationCoordinator::scheduleRefreshRetry()
{
    if (m_runner.isDisposed())
        return;
    m_wakeTimer.cancel();
    m_wakeTimer = m_timers.singleShot(retryDelayMs, [this] { refresh(); });
}

QCoro::Task<> DurableOperationCoordinator::wake(bool includeDeferred)
{
    if (m_runner.isDisposed())
        co_return;
    if (m_drainRetryPending) {
        includeDeferred = includeDeferred || m_drainRetryIncludesDeferred;
        clearDrainRetry();
    }
    SharedFuture<> cycle = m_runner.request(includeDeferred);
    co_await cycle;
}

QCoro::Task<bool> DurableOperationCoordinator::runDrain(bool includeDeferred)
{
    m_wakeTimer.cancel();
    ++m_generation;
    std::exception_ptr error;
    try {
        co_await m_drain(includeDeferred);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return true;
    logbridge::write(LogLevel::error, kCoordinatorScope, QStringLiteral("Durable operation coordinator drain failed."), errorFields(error));
    bool flag = includeDeferred;
    m_runner.consumePendingRequest([&](bool pending) { flag = flag || pending; });
    scheduleDrainRetry(flag);
    co_return false;
}

void DurableOperationCoordinator::scheduleDrainRetry(bool includeDeferred)
{
    if (m_runner.isDisposed())
        return;
    m_drainRetryPending = true;
    m_drainRetryIncludesDeferred = m_drainRetryIncludesDeferred || includeDeferred;
    m_drainRetryTimer.cancel();
    m_drainRetryTimer = m_timers.singleShot(retryDelayMs, [this] {
        const bool flag = m_drainRetryIncludesDeferred;
        m_drainRetryPending = false;
        m_drainRetryIncludesDeferred = false;
        m_drainRetryTimer.release();
        wake(flag);
    });
}

void DurableOperationCoordinator::clearDrainRetry()
{
    m_drainRetryTimer.cancel();
    m_drainRetryPending = false;
    m_drainRetryIncludesDeferred = false;
}

QCoro::Task<> DurableOperationCoordinator::dispose()
{
    if (m_runner.isDisposed())
        co_return;
    SharedFuture<> running = m_runner.dispose();
    ++m_generation;
    m_wakeTimer.cancel();
    clearDrainRetry();
    co_await running;
    const std::vector<SharedFuture<>> refreshes = std::move(m_refreshes);
    m_refreshes.clear();
    for (const SharedFuture<> &refreshing : refreshes) {
        try {
            co_await refreshing;
        } catch (...) {
            // A failed query after dispose schedules nothing; its failure is of no use now.
        }
    }
}

DurableOperationRecoveryCoordinator::DurableOperationRecoveryCoordinator(Recovery recovery, TimerService &timers)
    : m_recovery(std::move(recovery))
    , m_timers(timers)
    , m_runner([](const bool &, const bool &) { return true; }, [this](bool) { return runRecovery(); }, [this] { return settle(); })
{
}

QCoro::Task<> DurableOperationRecoveryCoordinator::wake()
{
    if (m_runner.isDisposed())
        co_return;
    m_timer.cancel();
    SharedFuture<> cycle = m_runner.request(true);
    co_await cycle;
}

QCoro::Task<bool> DurableOperationRecoveryCoordinator::runRecovery()
{
    std::exception_ptr error;
    try {
        m_cycleWanted = co_await m_recovery();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        m_cycleWanted = true;
        logbridge::write(LogLevel::error, kCoordinatorScope, QStringLiteral("Durable operation recovery pass failed."), errorFields(error));
    }
    co_return true;
}

QCoro::Task<> DurableOperationRecoveryCoordinator::settle()
{
    if (m_runner.isDisposed() || !m_cycleWanted)
        co_return;
    m_timer = m_timers.singleShot(intervalMs, [this] { wake(); });
    Json fields = Json::object();
    fields["delaySeconds"] = intervalMs / 1000;
    logbridge::write(LogLevel::debug, kCoordinatorScope, QStringLiteral("Durable operation recovery wake-up scheduled."), fields);
}

QCoro::Task<> DurableOperationRecoveryCoordinator::dispose()
{
    if (m_runner.isDisposed())
        co_return;
    SharedFuture<> running = m_runner.dispose();
    m_timer.cancel();
    co_await running;
}

} // namespace quintrel
