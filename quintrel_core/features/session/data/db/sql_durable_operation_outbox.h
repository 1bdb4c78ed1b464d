/*
 * Declares an outbox whose methods are coroutines over a session database. Reads give whole
 * operations, and the revision in them is the ticket for the next write. Normal processing and the
 * recovery of dead letters share the same rows, the latter with a claim token on top of the
 * revision.
 */
#pragma once

#include "quintrel_core/platform/sqlite/sql_value.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"

namespace quintrel {

class SessionDatabase;
class SqlRow;

// The durable outbox over the durable_operations table. Every write is conditional on the
// revision its caller read; the class keeps no state of its own.
class SqlDurableOperationOutbox final : public DurableOperationOutbox {
public:
    // Holds a reference, so the database must outlive this object and its unfinished tasks.
    explicit SqlDurableOperationOutbox(SessionDatabase &database) : m_db(database) {}

    // Static, so rows can be decoded without an outbox, as the helpers in the source file do.
    static DurableOperation decode(const SqlRow &row);

    // Gives the operation that holds the (kind, key) identity after the call.
    QCoro::Task<DurableOperation> enqueue(QString deduplicationKey, QString id, QString initialPhase, QString kind, qint64 nowMs,
                                          Json payload, qint64 payloadVersion);
    QCoro::Task<std::optional<DurableOperation>> get(QString id) override;
    // An empty list of kinds gives an empty result in this and the other queries that take kinds.
    QCoro::Task<std::vector<DurableOperation>> ready(QStringList kinds, int limit, qint64 nowMs) override;
    QCoro::Task<std::vector<DurableOperation>> pending(QStringList kinds) override;
    QCoro::Task<std::vector<DurableOperation>> outstanding(QStringList kinds);
    QCoro::Task<bool> containsOutstanding(QString deduplicationKey, QString kind);
    QCoro::Task<std::vector<DurableOperation>> deadLetters(QStringList kinds);
    QCoro::Task<std::optional<qint64>> nextDueAt(QStringList kinds) override;

    // For these writes false means that no row had this id and revision. After true the row is at
    // revision + 1, or gone in the case of remove, so the old revision cannot be used again.
    QCoro::Task<bool> defer(qint64 revision, QString id, qint64 nextAttemptAtMs, qint64 nowMs, QString reason) override;
    QCoro::Task<bool> recordFailure(qint64 nowMs, QString errorCode, qint64 revision, QString id, qint64 nextAttemptAtMs) override;
    QCoro::Task<bool> recordTerminalFailure(qint64 nowMs, QString errorCode, qint64 revision, QString id,
                                            bool requiresResolution) override;
    QCoro::Task<bool> remove(qint64 revision, QString id) override;
    QCoro::Task<std::optional<DurableOperation>> checkpoint(qint64 revision, QString id, qint64 nowMs, QString targetPhase) override;

    // An empty result means the claim was not obtained. The token is chosen by the caller and
    // should differ between holders, because it alone tells their claims apart.
    QCoro::Task<std::optional<DurableOperation>> claimRecovery(QString token, qint64 revision, QString id, qint64 expiryMs,
                                                               qint64 nowMs);
    QCoro::Task<std::optional<DurableOperation>> renewRecoveryClaim(QString token, qint64 revision, QString id,
                                                                    qint64 newExpiryMs, qint64 nowMs) override;
    QCoro::Task<bool> releaseRecoveryClaim(QString token, qint64 revision, QString id, qint64 nowMs);
    QCoro::Task<std::optional<DurableOperation>> recordRecoveryFailure(qint64 nowMs, QString token, QString errorCode,
                                                                       qint64 revision, QString id, int recoveryAttemptLimit);
    QCoro::Task<std::optional<DurableOperation>> requireManualRecovery(qint64 nowMs, QString token, QString errorCode,
                                                                       qint64 revision, QString id);
    QCoro::Task<bool> removeClaimedRecovery(QString token, qint64 revision, QString id, qint64 nowMs);

private:
    QCoro::Task<std::vector<DurableOperation>> list(QString condition, QStringList kinds, SqlArgs leadingArgs, QString order,
                                                    int limit);
    // The two argument lists belong to the update and to the read, each in the order of its own
    // marks.
    QCoro::Task<std::optional<DurableOperation>> updateAndReadBack(std::string update, SqlArgs args, std::string readBack,
                                                                   SqlArgs readArgs);

    SessionDatabase &m_db;
};

} // namespace quintrel
