/*
 * Renews one operation's recovery claim from a one-shot timer that each successful beat sets
 * again, and on demand through renew(). Both paths queue on a chain of futures, so one outbox call
 * runs at a time. The first refusal or exception marks the claim lost for good and ends the beats;
 * stop() ends them too and waits for renewals already queued.
 */
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_recovery_lease.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

namespace {

const QString kLeaseScope = QStringLiteral("durable_operations");

} // namespace

DurableOperationRecoveryLease::DurableOperationRecoveryLease(QString claimToken, DurableOperation operation,
                                                             DurableOperationOutbox &outbox, const Clock &clock,
                                                             TimerService &timers)
    : m_token(std::move(claimToken))
    , m_operation(std::move(operation))
    , m_outbox(outbox)
    , m_clock(clock)
    , m_timers(timers)
{
    scheduleHeartbeat();
}

void DurableOperationRecoveryLease::scheduleHeartbeat()
{
    if (!m_active || m_claimLost)
        return;
    m_heartbeat = m_timers.singleShot(heartbeatIntervalMs, [this] {
        m_heartbeat.release();
        heartbeat();
    });
}

QCoro::Task<> DurableOperationRecoveryLease::heartbeat()
{
    // The lease may be gone when renew() returns, so this watch and the log fields are taken
    // first; the failure path then logs without reading a member.
    const std::weak_ptr<bool> alive = m_alive;
    Json fields = Json::object();
    fields["kind"] = m_operation.kind.toStdString();
    fields["operationId"] = m_operation.id.toStdString();
    bool renewed = false;
    std::exception_ptr error;
    try {
        renewed = co_await renew();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        fields["errorType"] = logbridge::failureTypeName(error).toStdString();
        logbridge::write(LogLevel::error, kLeaseScope, QStringLiteral("Durable operation recovery heartbeat failed."), fields);
        co_return;
    }
    if (alive.expired())
        co_return;
    if (renewed)
        scheduleHeartbeat();
    else if (m_claimLost)
        logbridge::write(LogLevel::warning, kLeaseScope, QStringLiteral("Durable operation recovery heartbeat lost its claim."), fields);
}

QCoro::Task<bool> DurableOperationRecoveryLease::renew()
{
    if (!m_active || m_claimLost)
        co_return false;
    // Renewals never overlap: each waits for the one before it.
    SharedFuture<> previous = m_chain;
    auto mine = std::make_shared<SharedPromise<>>();
    m_chain = mine->future();
    co_await previous;
    bool renewed = false;
    std::exception_ptr error;
    try {
        renewed = co_await renewOnce();
    } catch (...) {
        error = std::current_exception();
    }
    // Set on failure as well, or later renewals and stop() would wait forever. It can resume a
    // stop() whose owner then destroys the lease, so only locals are used from here on.
    mine->setValue();
    if (error)
        std::rethrow_exception(error);
    co_return renewed;
}

QCoro::Task<bool> DurableOperationRecoveryLease::renewOnce()
{
    if (!m_active || m_claimLost)
        co_return false;
    const qint64 now = m_clock.nowUtcMs();
    qint64 expiry = now + claimLengthMs;
    // The expiry moves forward even if the clock was set back: with now at 1,000,000 and a
    // recorded expiry of 1,700,000, the plain sum of 1,600,000 would be earlier, so 1,700,001 is
    // sent.
    if (m_operation.recoveryClaimExpiresAtMs)
        expiry = std::max(expiry, *m_operation.recoveryClaimExpiresAtMs + 1);
    const QString token = m_token;
    const qint64 revision = m_operation.revision;
    const QString id = m_operation.id;
    std::optional<DurableOperation> renewed;
    try {
        renewed = co_await m_outbox.renewRecoveryClaim(token, revision, id, expiry, now);
    } catch (...) {
        m_claimLost = true;
        throw;
    }
    if (!renewed) {
        m_claimLost = true;
        co_return false;
    }
    m_operation = std::move(*renewed);
    co_return true;
}

QCoro::Task<bool> DurableOperationRecoveryLease::stop()
{
    // Cleared before the wait, so renewals still queued return false without calling the outbox.
    m_active = false;
    m_heartbeat.cancel();
    SharedFuture<> chain = m_chain;
    co_await chain;
    co_return !m_claimLost;
}

} // namespace quintrel
