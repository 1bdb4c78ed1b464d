#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

namespace {

const QString kProcessorScope = QStringLiteral("durable_operations");

Json idFields(const DurableOperation &operation)
{
    Json fields = Json::object();
    fields["kind"] = operation.kind.toStdString();
    fields["operationId"] = operation.id.toStdString();
    return fields;
}

// Keeps an id in the running set for as long as a run lasts, however it ends.
struct RunningEntry {
    std::set<QString> &running;
    QString id;
    ~RunningEntry() { running.erase(id); }
};

} // namespace

DurableOperationProcessor::DurableOperationProcessor(DurableOperationOutbox &outbox, std::map<QString, Handler> handlers,
                                                     PostRemovalHook postRemoval, const Clock &clock)
    : m_outbox(outbox)
    , m_handlers(std::move(handlers))
    , m_postRemoval(std::move(postRemoval))
    , m_clock(clock)
{
}

const QStringList &DurableOperationProcessor::servedKinds()
{
    static const QStringList kinds{QStringLiteral("session.delete"), QStringLiteral("session.video.offset.reconcile")};
    return kinds;
}

qint64 DurableOperationProcessor::retryDelayMs(int attempt)
{
    const int exponent = std::min(std::max(attempt - 1, 0), 16);
    return std::min(retryBaseDelayMs * (qint64(1) << exponent), retryCapMs);
}

QCoro::Task<DurableOperationProcessReport> DurableOperationProcessor::processPending(bool includeDeferred)
{
    const qint64 now = m_clock.nowUtcMs();
    const QStringList kinds = servedKinds();
    std::vector<DurableOperation> batch;
    if (!includeDeferred) {
        batch = co_await m_outbox.ready(kinds, batchLimit, now);
    } else {
        std::vector<DurableOperation> all = co_await m_outbox.pending(kinds);
        for (auto &operation : all) {
            const bool deferred = operation.schedulingDisposition == DurableOperationSchedulingDisposition::deferred;
            const bool due = !operation.nextAttemptAtMs || *operation.nextAttemptAtMs <= now;
            if (deferred || due)
                batch.push_back(std::move(operation));
        }
    }
    DurableOperationProcessReport report;
    for (auto &operation : batch) {
        const ProcessResult result = co_await process(std::move(operation), false);
        switch (result) {
        case ProcessResult::completed: ++report.completed; break;
        case ProcessResult::deferred: ++report.deferred; break;
        case ProcessResult::failed: ++report.failed; break;
        case ProcessResult::deadLettered: ++report.deadLettered; break;
        case ProcessResult::superseded: ++report.superseded; break;
        case ProcessResult::alreadyRunning: break;
        }
    }
    co_return report;
}

QCoro::Task<DurableOperationImmediateResult> DurableOperationProcessor::processNow(QString id)
{
    std::optional<DurableOperation> operation = co_await m_outbox.get(id);
    if (!operation)
        co_return DurableOperationImmediateResult::notFound;
    if (operation->schedulingDisposition == DurableOperationSchedulingDisposition::failure && operation->nextAttemptAtMs
        && *operation->nextAttemptAtMs > m_clock.nowUtcMs())
        co_return DurableOperationImmediateResult::backingOff;
    const ProcessResult result = co_await process(std::move(*operation), true);
    switch (result) {
    case ProcessResult::completed: co_return DurableOperationImmediateResult::completed;
    case ProcessResult::deferred: co_return DurableOperationImmediateResult::deferred;
    case ProcessResult::deadLettered: co_return DurableOperationImmediateResult::deadLettered;
    case ProcessResult::superseded: co_return DurableOperationImmediateResult::superseded;
    case ProcessResult::alreadyRunning: co_return DurableOperationImmediateResult::alreadyRunning;
    case ProcessResult::failed: break;
    }
    throw std::logic_error("Immediate durable operation failure was not surfaced.");
}

QCoro::Task<bool> DurableOperationProcessor::deferOperation(const DurableOperation &current, QString reason)
{
    const qint64 now = m_clock.nowUtcMs();
    const qint64 revision = current.revision;
    const QString id = current.id;
    co_return co_await m_outbox.defer(revision, id, now + deferralDelayMs, now, reason);
}

QCoro::Task<bool> DurableOperationProcessor::recordTerminal(const DurableOperation &started, const DurableOperation &current,
                                                            QString code, bool requiresResolution, std::exception_ptr error)
{
    const qint64 now = m_clock.nowUtcMs();
    const qint64 revision = current.revision;
    const QString id = current.id;
    const bool applied = co_await m_outbox.recordTerminalFailure(now, code, revision, id, requiresResolution);
    if (applied) {
        Json fields = idFields(started);
        fields["phase"] = current.phase.toStdString();
        fields["attempt"] = current.attemptCount + 1;
        fields["errorCode"] = code.toStdString();
        fields["requiresResolution"] = requiresResolution;
        logbridge::reportable(kProcessorScope, error, QStringLiteral("Durable operation moved to terminal dead letter."),
                              QStringLiteral("durable_operation_dead_lettered"), fields);
    }
    co_return applied;
}

QCoro::Task<DurableOperationProcessor::ProcessResult> DurableOperationProcessor::process(DurableOperation operation,
                                                                                           bool surfaceFailures)
{
    if (!m_running.insert(operation.id).second)
        co_return ProcessResult::alreadyRunning;
    RunningEntry entry{m_running, operation.id};
    if (operation.deadLetteredAtMs)
        co_return ProcessResult::deadLettered;
    if (operation.payloadErrorCode) {
        std::exception_ptr error = std::make_exception_ptr(DurableOperationPermanentFailure(*operation.payloadErrorCode, true));
        co_return co_await handleFailure(operation, operation, error, surfaceFailures);
    }
    const auto handler = m_handlers.find(operation.kind);
    if (handler == m_handlers.end()) {
        std::exception_ptr error;
        bool applied = false;
        try {
            applied = co_await deferOperation(operation, QStringLiteral("handler_unavailable"));
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            co_return co_await handleFailure(operation, operation, error, surfaceFailures);
        if (!applied)
            co_return ProcessResult::superseded;
        logbridge::write(LogLevel::warning, kProcessorScope, QStringLiteral("Durable operation deferred: no handler is registered."),
                         idFields(operation));
        co_return ProcessResult::deferred;
    }

    DurableOperationContext context(operation, m_outbox, m_clock);
    std::exception_ptr error;
    std::optional<DurableOperationDisposition> disposition;
    try {
        disposition = co_await handler->second(context);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error && disposition == DurableOperationDisposition::deferred) {
        bool applied = false;
        try {
            applied = co_await deferOperation(context.operation(), QStringLiteral("handler_deferred"));
        } catch (...) {
            error = std::current_exception();
        }
        if (!error)
            co_return applied ? ProcessResult::deferred : ProcessResult::superseded;
    } else if (!error) {
        const DurableOperation current = context.operation();
        bool applied = false;
        try {
            applied = co_await m_outbox.remove(current.revision, current.id);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            if (!applied)
                co_return ProcessResult::superseded;
            std::exception_ptr hookError;
            if (m_postRemoval) {
                try {
                    co_await m_postRemoval(current);
                } catch (...) {
                    hookError = std::current_exception();
                }
            }
            if (hookError)
                logbridge::reportable(kProcessorScope, hookError, QStringLiteral("Durable operation post-removal hook failed."),
                                      QStringLiteral("durable_operation_removal_hook_failed"), idFields(operation));
            logbridge::write(LogLevel::info, kProcessorScope, QStringLiteral("Durable operation completed."), idFields(operation));
            co_return ProcessResult::completed;
        }
    }
    co_return co_await handleFailure(operation, context.operation(), error, surfaceFailures);
}

QCoro::Task<DurableOperationProcessor::ProcessResult> DurableOperationProcessor::handleFailure(const DurableOperation &started,
                                                                                                 const DurableOperation &current,
                                                                                                 std::exception_ptr error,
                                                                                                 bool surfaceFailures)
{
    enum class Signal { permanent, superseded, deferred, other } signal = Signal::other;
    QString code;
    bool requiresResolution = false;
    try {
        std::rethrow_exception(error);
    } catch (const DurableOperationPermanentFailure &failure) {
        signal = Signal::permanent;
        code = failure.code();
        requiresResolution = failure.requiresResolution();
    } catch (const DurableOperationSuperseded &) {
        signal = Signal::superseded;
    } catch (const DurableOperationDeferred &deferred) {
        signal = Signal::deferred;
        code = deferred.reason();
    } catch (...) {
    }
    if (signal == Signal::permanent) {
        const bool applied = co_await recordTerminal(started, current, code, requiresResolution, error);
        if (!applied)
            co_return ProcessResult::superseded;
        if (surfaceFailures)
            std::rethrow_exception(error);
        co_return ProcessResult::deadLettered;
    }
    if (signal == Signal::superseded) {
        logbridge::write(LogLevel::debug, kProcessorScope, QStringLiteral("Stale durable operation execution stopped."), idFields(started));
        co_return ProcessResult::superseded;
    }
    if (signal == Signal::deferred) {
        const bool applied = co_await deferOperation(current, code);
        if (!applied)
            co_return ProcessResult::superseded;
        Json fields = idFields(started);
        fields["reason"] = code.toStdString();
        logbridge::write(LogLevel::debug, kProcessorScope, QStringLiteral("Durable operation deferred."), fields);
        co_return ProcessResult::deferred;
    }
    const QString type = logbridge::failureTypeName(error);
    const int attempt = static_cast<int>(current.attemptCount) + 1;
    if (attempt >= attemptLimit) {
        const bool applied = co_await recordTerminal(started, current, type, true, error);
        if (!applied)
            co_return ProcessResult::superseded;
        if (surfaceFailures)
            std::rethrow_exception(error);
        co_return ProcessResult::deadLettered;
    }
    const qint64 now = m_clock.nowUtcMs();
    const qint64 delay = retryDelayMs(attempt);
    const qint64 revision = current.revision;
    const QString id = current.id;
    const bool applied = co_await m_outbox.recordFailure(now, type, revision, id, now + delay);
    if (!applied)
        co_return ProcessResult::superseded;
    Json fields = idFields(started);
    fields["phase"] = current.phase.toStdString();
    fields["attempt"] = attempt;
    fields["retryDelaySeconds"] = delay / 1000;
    fields["errorType"] = type.toStdString();
    logbridge::write(LogLevel::error, kProcessorScope, QStringLiteral("Durable operation failed and remains queued."), fields);
    if (surfaceFailures)
        std::rethrow_exception(error);
    co_return ProcessResult::failed;
}

} // namespace quintrel
