#pragma once

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

class Clock;

enum class DurableOperationSchedulingDisposition { deferred, failure };
enum class DurableOperationDisposition { completed, deferred };
enum class DurableOperationImmediateResult { completed, deferred, backingOff, deadLettered, superseded, alreadyRunning, notFound };

// One decoded outbox row. Times are UTC milliseconds since the epoch.
struct DurableOperation {
    QString id;
    QString kind;
    QString deduplicationKey;
    qint64 payloadVersion = 0;
    Json payload = Json::object();
    QString phase;
    qint64 revision = 0;
    qint64 attemptCount = 0;
    qint64 recoveryAttemptCount = 0;
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
    std::optional<qint64> lastAttemptAtMs;
    std::optional<qint64> nextAttemptAtMs;
    std::optional<DurableOperationSchedulingDisposition> schedulingDisposition;
    std::optional<QString> lastErrorCode;
    std::optional<qint64> deadLetteredAtMs;
    bool requiresResolution = false;
    std::optional<qint64> recoveryExhaustedAtMs;
    std::optional<QString> recoveryLastErrorCode;
    std::optional<QString> recoveryClaimToken;
    std::optional<qint64> recoveryClaimExpiresAtMs;
    // "durable_payload_decode_failed" or "durable_payload_not_object" when the payload was unreadable.
    std::optional<QString> payloadErrorCode;

    bool isLive() const { return !deadLetteredAtMs.has_value(); }
    bool isOutstanding() const { return isLive() || requiresResolution; }
    bool operator==(const DurableOperation &) const = default;
};

// Put off without spending an attempt.
class DurableOperationDeferred : public std::runtime_error {
public:
    explicit DurableOperationDeferred(const QString &reason)
        : std::runtime_error("DurableOperationDeferred: " + reason.toStdString()), m_reason(reason) {}
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// Can never succeed in its present form: the operation becomes a dead letter.
class DurableOperationPermanentFailure : public std::runtime_error {
public:
    DurableOperationPermanentFailure(const QString &code, bool requiresResolution)
        : std::runtime_error("DurableOperationPermanentFailure: " + code.toStdString())
        , m_code(code)
        , m_requiresResolution(requiresResolution) {}
    const QString &code() const { return m_code; }
    bool requiresResolution() const { return m_requiresResolution; }

private:
    QString m_code;
    bool m_requiresResolution;
};

// The row changed under the running handler.
class DurableOperationSuperseded : public std::runtime_error {
public:
    DurableOperationSuperseded() : std::runtime_error("DurableOperationSuperseded") {}
};

// A recovery routine's lease no longer holds its claim.
class DurableOperationRecoveryClaimLost : public std::runtime_error {
public:
    DurableOperationRecoveryClaimLost() : std::runtime_error("DurableOperationRecoveryClaimLost") {}
};

// The store the processor, coordinators and leases share. Every change takes the revision the
// caller last saw, applies only while the row still has it and raises it by one.
class DurableOperationOutbox {
public:
    virtual ~DurableOperationOutbox() = default;

    virtual QCoro::Task<std::optional<DurableOperation>> get(QString id) = 0;
    virtual QCoro::Task<std::vector<DurableOperation>> ready(QStringList kinds, int limit, qint64 nowMs) = 0;
    virtual QCoro::Task<std::vector<DurableOperation>> pending(QStringList kinds) = 0;
    virtual QCoro::Task<std::optional<qint64>> nextDueAt(QStringList kinds) = 0;
    virtual QCoro::Task<bool> defer(qint64 revision, QString id, qint64 nextAttemptAtMs, qint64 nowMs, QString reason) = 0;
    virtual QCoro::Task<bool> recordFailure(qint64 nowMs, QString errorCode, qint64 revision, QString id, qint64 nextAttemptAtMs) = 0;
    virtual QCoro::Task<bool> recordTerminalFailure(qint64 nowMs, QString errorCode, qint64 revision, QString id,
                                                    bool requiresResolution) = 0;
    virtual QCoro::Task<bool> remove(qint64 revision, QString id) = 0;
    virtual QCoro::Task<std::optional<DurableOperation>> checkpoint(qint64 revision, QString id, qint64 nowMs, QString targetPhase) = 0;
    virtual QCoro::Task<std::optional<DurableOperation>> renewRecoveryClaim(QString token, qint64 revision, QString id,
                                                                            qint64 newExpiryMs, qint64 nowMs) = 0;
};

// What a handler receives: the current operation, replaced after a checkpoint.
class DurableOperationContext {
public:
    DurableOperationContext(DurableOperation operation, DurableOperationOutbox &outbox, const Clock &clock)
        : m_operation(std::move(operation)), m_outbox(outbox), m_clock(clock) {}

    const DurableOperation &operation() const { return m_operation; }
    DurableOperationOutbox &outbox() { return m_outbox; }
    // Records that the remote part is done: the row moves to "local_pending".
    QCoro::Task<> checkpoint();

private:
    DurableOperation m_operation;
    DurableOperationOutbox &m_outbox;
    const Clock &m_clock;
};

struct DurableOperationProcessReport {
    int completed = 0;
    int deferred = 0;
    int failed = 0;
    int deadLettered = 0;
    int superseded = 0;
    bool operator==(const DurableOperationProcessReport &) const = default;
};

// "dop_", UTC microseconds in base 36, "_", a secure random number in base 36.
QString newDurableOperationId(qint64 nowUtcUs);
QString toBase36(quint64 value);

} // namespace quintrel
