#pragma once

#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <memory>

namespace quintrel {

// Keeps a recovery claim on one dead letter alive with a heartbeat while recovery works on it.
class DurableOperationRecoveryLease {
public:
    static constexpr qint64 claimLengthMs = 600'000;
    static constexpr qint64 heartbeatIntervalMs = 200'000;

    DurableOperationRecoveryLease(QString claimToken, DurableOperation operation, DurableOperationOutbox &outbox,
                                  const Clock &clock, TimerService &timers);

    const QString &claimToken() const { return m_token; }
    const DurableOperation &operation() const { return m_operation; }
    // The owner changed the row itself.
    void setOperation(DurableOperation operation) { m_operation = std::move(operation); }
    bool isClaimLost() const { return m_claimLost; }

    // True when the claim is still held and now lasts 600 s from now.
    QCoro::Task<bool> renew();
    // True when the claim was held throughout.
    QCoro::Task<bool> stop();

private:
    QCoro::Task<bool> renewOnce();
    QCoro::Task<> heartbeat();
    void scheduleHeartbeat();

    QString m_token;
    DurableOperation m_operation;
    DurableOperationOutbox &m_outbox;
    const Clock &m_clock;
    TimerService &m_timers;
    TimerHandle m_heartbeat;
    SharedFuture<> m_chain = SharedFuture<>::ready();
    bool m_active = true;
    bool m_claimLost = false;
    // The owner may destroy the lease as soon as the last renewal resumes its stop().
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
