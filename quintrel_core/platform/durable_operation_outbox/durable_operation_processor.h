#pragma once

#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"

#include <functional>
#include <map>
#include <set>

namespace quintrel {

// Runs due durable operations through their kind's handler and maps every outcome onto the row.
class DurableOperationProcessor {
public:
    using Handler = std::function<QCoro::Task<DurableOperationDisposition>(DurableOperationContext &)>;
    using PostRemovalHook = std::function<QCoro::Task<>(const DurableOperation &)>;

    static constexpr qint64 retryBaseDelayMs = 30'000;
    static constexpr qint64 retryCapMs = 3'600'000;
    static constexpr qint64 deferralDelayMs = 3'600'000;
    static constexpr int attemptLimit = 8;
    static constexpr int batchLimit = 50;

    DurableOperationProcessor(DurableOperationOutbox &outbox, std::map<QString, Handler> handlers, PostRemovalHook postRemoval,
                              const Clock &clock);

    // The kinds the processor and the drain coordinator serve.
    static const QStringList &servedKinds();
    static qint64 retryDelayMs(int attempt);

    QCoro::Task<DurableOperationProcessReport> processPending(bool includeDeferred = false);
    // Runs one operation now; a failure of its handler reaches the caller once the row was updated.
    QCoro::Task<DurableOperationImmediateResult> processNow(QString id);

private:
    enum class ProcessResult { completed, deferred, failed, deadLettered, superseded, alreadyRunning };

    QCoro::Task<ProcessResult> process(DurableOperation operation, bool surfaceFailures);
    QCoro::Task<ProcessResult> handleFailure(const DurableOperation &started, const DurableOperation &current,
                                             std::exception_ptr error, bool surfaceFailures);
    QCoro::Task<bool> recordTerminal(const DurableOperation &started, const DurableOperation &current, QString code,
                                     bool requiresResolution, std::exception_ptr error);
    QCoro::Task<bool> deferOperation(const DurableOperation &current, QString reason);

    DurableOperationOutbox &m_outbox;
    const std::map<QString, Handler> m_handlers;
    PostRemovalHook m_postRemoval;
    const Clock &m_clock;
    std::set<QString> m_running;
};

} // namespace quintrel
