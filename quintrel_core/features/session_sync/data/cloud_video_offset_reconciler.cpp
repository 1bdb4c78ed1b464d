/*
 * Clears a session's video offset in the cloud once the local offset is zero, working from
 * operations kept in a durable outbox. Normal delivery and dead-letter recovery both go through
 * run, which decodes the payload, checks the signed-in user and the local session, and only then
 * calls the cloud store. How run ends is its message: completed, deferred, permanently failed, or
 * the cloud error passed on. Recovery wraps it in a claim and a lease, and turns that ending into
 * a release, a removal or a counted failure.
 */
#include "quintrel_core/features/session_sync/data/cloud_video_offset_reconciler.h"

#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_recovery_lease.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

namespace quintrel {

namespace {

void offsetReconcileLog(LogLevel level, const QString &message, Json fields = Json::object())
{
    logbridge::write(level, QStringLiteral("sessions_sync"), message, std::move(fields));
}

// The storage key finds the local session, while the session id names the cloud one. The expected
// offset and alignment id go to the cloud call unchanged, as the values this operation was queued
// against.
struct VideoOffsetReconcilePayload {
    QString sessionId;
    QString userId;
    QString storageKey;
    qint64 expectedOffsetMs = 0;
    std::optional<QString> expectedAlignmentId;
};

// Checks the version before the shape, since the fields only have meaning for a known version.
// Both faults are permanent failures, because a retry would read the same payload again.
VideoOffsetReconcilePayload decodeVideoOffsetReconcilePayload(const DurableOperation &operation)
{
    if (operation.payloadVersion != CloudVideoOffsetReconciler::kPayloadVersion)
        throw DurableOperationPermanentFailure(QStringLiteral("video_offset_reconcile_payload_version_unsupported"), true);
    const Json &payload = operation.payload;
    const auto invalid = [] {
        return DurableOperationPermanentFailure(QStringLiteral("video_offset_reconcile_payload_invalid"), true);
    };
    if (!payload.is_object())
        throw invalid();
    const auto sessionId = jsonString(payload, "sessionId");
    const auto userId = jsonString(payload, "userId");
    const auto storageKey = jsonString(payload, "storageKey");
    const Json *offset = jsonField(payload, "expectedOffsetMs");
    // The offset must be stored as a JSON integer: 1500 passes, while 1500.5 or the string "1500"
    // is rejected instead of being rounded or converted.
    if (!sessionId || !userId || !storageKey || !offset || !offset->is_number_integer())
        throw invalid();
    // An absent alignment id and an explicit null both mean there is none. Another non-string type
    // makes the payload invalid.
    const Json *alignment = jsonField(payload, "expectedVideoAlignmentId");
    if (alignment && !alignment->is_null() && !alignment->is_string())
        throw invalid();
    return VideoOffsetReconcilePayload {*sessionId, *userId, *storageKey, offset->get<qint64>(),
        alignment && alignment->is_string() ? std::optional<QString>(fromStd(alignment->get<std::string>())) : std::nullopt};
}

// Names only the two outcomes that reach the default branch in run; cleared and superseded have
// messages of their own there.
const char *videoOffsetOutcomeName(CloudVideoOffsetReconciliation outcome)
{
    return outcome == CloudVideoOffsetReconciliation::missing ? "missing" : "alreadyClear";
}

} // namespace

CloudVideoOffsetReconciler::CloudVideoOffsetReconciler(CloudSessionRecordingStore &cloud,
    SqlDurableOperationOutbox &outbox, SignedInUser signedInUser, LocalSessions localSessions, Reportable reportable,
    const Clock &clock, TimerService &timers)
    : m_cloud(cloud)
    , m_outbox(outbox)
    , m_signedInUser(std::move(signedInUser))
    , m_localSessions(std::move(localSessions))
    , m_reportable(std::move(reportable))
    , m_clock(clock)
    , m_timers(timers)
{
}

QCoro::Task<DurableOperationDisposition> CloudVideoOffsetReconciler::reconcile(DurableOperationContext &context)
{
    co_return co_await run(context.operation());
}

QCoro::Task<DurableOperationDisposition> CloudVideoOffsetReconciler::run(DurableOperation operation)
{
    const VideoOffsetReconcilePayload payload = decodeVideoOffsetReconcilePayload(operation);
    const Json sessionField {{"session", toStd(payload.sessionId)}};
    // Another user being signed in, or nobody, says nothing against the operation, so it is
    // deferred rather than failed.
    if (m_signedInUser() != payload.userId)
        throw DurableOperationDeferred(QStringLiteral("owner_not_active"));
    const QList<SessionRecordingSummary> sessions = co_await m_localSessions();
    // Points into the sessions list above, which has to outlive it.
    const SessionRecordingSummary *local = nullptr;
    for (const auto &session : sessions) {
        if (session.storageKey() == payload.storageKey) {
            local = &session;
            break;
        }
    }
    // With the local session gone there is nothing to reconcile, so the operation completes
    // instead of being retried forever.
    if (!local) {
        offsetReconcileLog(LogLevel::debug, QStringLiteral("Dropped a cloud video offset patch for a session that is gone."), sessionField);
        co_return DurableOperationDisposition::completed;
    }
    // The patch is only right while the local offset is still zero. If it is now 250, the user has
    // aligned a video again, and clearing the cloud value would undo that.
    if (local->videoTelemetryOffsetMs != 0) {
        offsetReconcileLog(LogLevel::info, QStringLiteral("Dropped a cloud video offset patch: the session has been re-aligned."), sessionField);
        co_return DurableOperationDisposition::completed;
    }
    CloudVideoOffsetReconciliation outcome = CloudVideoOffsetReconciliation::missing;
    std::exception_ptr failure;
    try {
        outcome = co_await m_cloud.reconcileClearedVideoOffset(payload.expectedOffsetMs, payload.expectedAlignmentId,
            payload.sessionId, m_clock.nowUtc(), payload.userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Transient errors are rethrown untouched, so whoever awaits run sees the original cloud
        // failure and not a permanent one.
        if (isExpectedTransientCloudFailure(failure)) {
            offsetReconcileLog(LogLevel::debug, QStringLiteral("Deferred clearing a cloud video offset: no usable link."),
                {{"session", toStd(payload.sessionId)},
                    {"code", toStd(cloudFailureCode(failure).value_or(QStringLiteral("unknown")))}});
            std::rethrow_exception(failure);
        }
        // A refusal by the access rules would come back the same on each retry, so it is turned
        // into a permanent failure. Errors that match neither case pass through as they are.
        if (cloudFailureCode(failure) == QStringLiteral("cloud_firestore/permission-denied")) {
            offsetReconcileLog(LogLevel::warning, QStringLiteral("Clearing a cloud video offset was refused by the rules."), sessionField);
            throw DurableOperationPermanentFailure(QStringLiteral("video_offset_reconcile_refused"), true);
        }
        std::rethrow_exception(failure);
    }
    // Every outcome completes the operation, including superseded: the cloud then holds a newer
    // alignment, which must be left alone.
    switch (outcome) {
    case CloudVideoOffsetReconciliation::cleared:
        offsetReconcileLog(LogLevel::info, QStringLiteral("Recorded a deleted video on the cloud session."), sessionField);
        break;
    case CloudVideoOffsetReconciliation::superseded:
        offsetReconcileLog(LogLevel::info, QStringLiteral("Left a cloud video offset another device has since re-aligned."), sessionField);
        break;
    default:
        offsetReconcileLog(LogLevel::debug, QStringLiteral("No cloud video offset to clear."),
            {{"session", toStd(payload.sessionId)}, {"outcome", videoOffsetOutcomeName(outcome)}});
        break;
    }
    co_return DurableOperationDisposition::completed;
}

// Returns false once the operation needs no further recovery, because it was removed or has used
// up its attempts, and true while it may still be there to try.
QCoro::Task<bool> CloudVideoOffsetReconciler::reconcileDeadLetter(DurableOperation operation)
{
    const qint64 nowMs = m_clock.nowUtcMs();
    const QString token = newDurableOperationId(m_clock.nowUtcUs());
    // The claim is made against the revision the caller saw and expires after claimLengthMs.
    // Without it the operation is left untouched, since it may have changed or be claimed
    // elsewhere.
    const std::optional<DurableOperation> claimed = co_await m_outbox.claimRecovery(
        token, operation.revision, operation.id, nowMs + DurableOperationRecoveryLease::claimLengthMs, nowMs);
    if (!claimed)
        co_return true;
    DurableOperationRecoveryLease lease(token, *claimed, m_outbox, m_clock, m_timers);
    const Json operationField {{"operationId", toStd(operation.id)}};
    std::exception_ptr failure;
    std::optional<QString> deferredReason;
    try {
        // The disposition is ignored, as a normal return already means the work is done.
        co_await run(*claimed);
    } catch (const DurableOperationDeferred &deferred) {
        deferredReason = deferred.reason();
    } catch (...) {
        failure = std::current_exception();
    }
    // The lease is stopped before the result is recorded, and tells whether the claim was held
    // throughout. The calls below take the revision from the lease, because the operation argument
    // still carries the one from before the claim.
    const bool kept = co_await lease.stop();
    // A deferral gives the claim back without recording a failure, so waiting for the right user
    // never uses up the attempt limit.
    if (deferredReason) {
        if (kept)
            co_await m_outbox.releaseRecoveryClaim(token, lease.operation().revision, operation.id, m_clock.nowUtcMs());
        offsetReconcileLog(LogLevel::debug, QStringLiteral("Deferred a cloud video offset patch without spending an attempt."),
            {{"operationId", toStd(operation.id)}, {"reason", toStd(*deferredReason)}});
        co_return true;
    }
    // With the claim lost, another worker may own the operation, so neither success nor failure is
    // written.
    if (!kept)
        co_return true;
    if (!failure) {
        const bool removed
            = co_await m_outbox.removeClaimedRecovery(token, lease.operation().revision, operation.id, m_clock.nowUtcMs());
        // The removal did not take effect, so the operation is reported as still present, although
        // the cloud call itself succeeded.
        if (!removed)
            co_return true;
        offsetReconcileLog(LogLevel::info, QStringLiteral("Cleared a cloud video offset on recovery."), operationField);
        co_return false;
    }
    // A permanent failure supplies its own code, and anything else keeps this general one. Both
    // kinds are counted in the same way below.
    QString code = QStringLiteral("video_offset_reconcile_failed");
    try {
        std::rethrow_exception(failure);
    } catch (const DurableOperationPermanentFailure &permanent) {
        code = permanent.code();
    } catch (...) {
    }
    // Adds one failed attempt, up to kRecoveryAttemptLimit. Only when the returned record carries
    // an exhaustion time is the failure reported and the operation given up; an empty result
    // counts as still retryable.
    const std::optional<DurableOperation> counted = co_await m_outbox.recordRecoveryFailure(
        m_clock.nowUtcMs(), token, code, lease.operation().revision, operation.id, kRecoveryAttemptLimit);
    if (counted && counted->recoveryExhaustedAtMs) {
        if (m_reportable)
            m_reportable(failure, operationField, QStringLiteral("Clearing a cloud video offset exhausted its recovery."),
                QStringLiteral("video_offset_reconcile_recovery_exhausted"));
        co_return false;
    }
    offsetReconcileLog(LogLevel::debug, QStringLiteral("Clearing a cloud video offset will be retried."), operationField);
    co_return true;
}

} // namespace quintrel
