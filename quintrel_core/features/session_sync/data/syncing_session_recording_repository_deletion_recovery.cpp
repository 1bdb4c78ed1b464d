// Dead-lettered deletions: each is claimed, the cloud probed, and the deletion completed,
// cancelled, repaired, retried or left to a person.

#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository_support.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_recovery_lease.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

namespace quintrel {

// ---- dead-letter recovery of deletions ------------------------------------------------------

namespace {

// Settles dead-lettered deletions by comparing what the cloud still holds with what is stored
// locally. The pass filters operations by owner, a catch-all wrapper keeps one failure from ending
// the pass, and the inner routine takes the cleanup reservation first, the outbox claim second,
// and only then probes the cloud. The lease passed down carries the claim token and current
// revision that guard the outbox writes. Outcome routines stop the lease before changing the
// outbox row, so a lost claim ends as unresolved and leaves that row alone. The constant below is
// the attempt limit handed to the outbox when a failure is counted.
constexpr int kSessionDeleteRecoveryAttemptLimit = 8;

// The probe failed; a cloud document that does not decode needs a person.
class SessionDeleteRecoveryProbeError : public std::runtime_error {
public:
    // Wraps the original exception so that the caller can report the real cause, while the type
    // itself tells a probe failure apart from a failure in a later step.
    SessionDeleteRecoveryProbeError(std::exception_ptr cause, bool manual)
        : std::runtime_error("The deletion probe failed.")
        , m_cause(std::move(cause))
        , m_manual(manual)
    {
    }
    std::exception_ptr cause() const { return m_cause; }
    bool requiresManualResolution() const { return m_manual; }

private:
    std::exception_ptr m_cause;
    // Chooses between two routes in the caller: true marks the operation for a person at once,
    // false counts one failed attempt.
    bool m_manual;
};

Json syncEngineRecoveryFields(const DurableOperation &operation)
{
    return Json {{"operationId", toStd(operation.id)}, {"phase", toStd(operation.phase)}};
}

// The payload's session as the handler reads it, or none when it does not decode.
std::optional<SessionRecordingSummary> syncEngineRecoveryPayloadSession(const DurableOperation &operation)
{
    try {
        return decodeSessionDeletePayload(operation).session;
    } catch (const DurableOperationPermanentFailure &) {
        // Only the permanent decoding failure becomes an empty result; other exceptions pass on to
        // the caller and are handled as a recovery failure.
        return std::nullopt;
    }
}

// Reads just the session id from the raw payload, so a payload that is too damaged to decode as a
// whole can still name its target. For example, a session object holding little more than the id
// "s1" still yields "s1", while an empty id counts as none.
std::optional<QString> syncEngineRecoveryPayloadSessionId(const DurableOperation &operation)
{
    // The key is checked first because the payload is const here, and indexing a const JSON object
    // needs the key to exist.
    if (!operation.payload.is_object() || !operation.payload.contains("session"))
        return std::nullopt;
    const auto id = syncEngineJsonText(operation.payload["session"], "id");
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

// Tests the type of a stored exception by rethrowing it, so classes derived from E match too. The
// pointer must not be null, since rethrowing a null exception_ptr is undefined.
template <typename E> bool syncEngineFailureIs(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Returns true when another pass is worth scheduling. Unresolved and retryScheduled results ask
// for one; completed, cancelled and manualResolutionRequired do not. With no signed-in user it
// returns false without reading the outbox.
QCoro::Task<bool> SyncingSessionRecordingRepository::reconcileSessionDeleteDeadLetters()
{
    const std::optional<QString> user = signedInUserId();
    if (!user)
        co_return false;
    co_await adoptActiveUser(*user);
    QStringList kinds;
    kinds << kSessionDeleteOperationKind << kVideoOffsetReconcileOperationKind;
    const auto deadLetters = co_await m_outbox.deadLetters(kinds);
    bool more = false;
    for (const DurableOperation &operation : deadLetters) {
        // Operations that need no resolution, or whose automatic attempts are exhausted, are
        // passed over and do not ask for another pass.
        if (!operation.requiresResolution || operation.recoveryExhaustedAtMs)
            continue;
        if (operation.kind == kVideoOffsetReconcileOperationKind) {
            const auto owner = syncEngineJsonText(operation.payload, "userId");
            // An operation without a userId is still handed to the reconciler; only a differing
            // owner or an absent reconciler makes it wait. Unlike a session deletion of another
            // user, a waiting one keeps the result true.
            if ((owner && owner != user) || !m_offsetReconciler) {
                more = true; // waits for its owner, or for the cloud half
                continue;
            }
            const bool awaited1 = co_await m_offsetReconciler->reconcileDeadLetter(operation);
            if (awaited1)
                more = true;
            continue;
        }
        // A key that cannot be read gives no identity and is deliberately let through, because the
        // inner routine then marks the operation for a person. Only a readable key naming another
        // user is skipped.
        const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey);
        if (identity && identity->first != user)
            continue;
        const SessionDeleteDeadLetterResolution resolution = co_await safelyReconcileSessionDeleteDeadLetter(operation);
        if (resolution == SessionDeleteDeadLetterResolution::unresolved
            || resolution == SessionDeleteDeadLetterResolution::retryScheduled)
            more = true;
    }
    co_return more;
}

// Turns any exception from the inner routine into a report and an unresolved result, so the loop
// goes on to the next operation and the pass is asked to run again.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::safelyReconcileSessionDeleteDeadLetter(
    DurableOperation operation)
{
    std::exception_ptr failure;
    try {
        co_return co_await reconcileSessionDeleteDeadLetter(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    Json fields = syncEngineRecoveryFields(operation);
    fields["errorType"] = syncEngineErrorType(failure);
    reportable(failure, QString(), fields, QStringLiteral("Terminal session deletion reconciliation failed."),
        QStringLiteral("session_delete_reconciliation_failed"));
    co_return SessionDeleteDeadLetterResolution::unresolved;
}

// Claims the operation at the revision the caller read, for claimLengthMs from now, and returns a
// null pointer when the outbox refuses. Callers must test for null before they use the lease.
QCoro::Task<std::unique_ptr<DurableOperationRecoveryLease>> SyncingSessionRecordingRepository::claimSessionDeleteRecovery(
    DurableOperation operation)
{
    const qint64 nowMs = m_clock.nowUtcMs();
    const QString token = newDurableOperationId(m_clock.nowUtcUs());
    const std::optional<DurableOperation> claimed = co_await m_outbox.claimRecovery(
        token, operation.revision, operation.id, nowMs + DurableOperationRecoveryLease::claimLengthMs, nowMs);
    if (!claimed)
        co_return std::unique_ptr<DurableOperationRecoveryLease>();
    // The lease is built on the claimed row and not on the operation passed in, so later guarded
    // writes use the revision that belongs to this claim.
    co_return std::make_unique<DurableOperationRecoveryLease>(token, *claimed, m_outbox, m_clock, m_timers);
}

// False means the claim was lost and the caller must stop without further changes. It is logged at
// debug level and is not counted as a failed attempt.
QCoro::Task<bool> SyncingSessionRecordingRepository::renewSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease)
{
    const bool awaited2 = co_await lease.renew();
    if (awaited2)
        co_return true;
    syncEngineLog().debug("Terminal session deletion recovery claim was superseded.", syncEngineRecoveryFields(lease.operation()));
    co_return false;
}

// The throwing form of the renewal, for the repair routine, whose return type has no room for a
// resolution. The exception is translated back to unresolved further up.
QCoro::Task<> SyncingSessionRecordingRepository::requireSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease)
{
    const bool awaited3 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited3)
        throw DurableOperationRecoveryClaimLost();
}

QCoro::Task<> SyncingSessionRecordingRepository::releaseSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease)
{
    // The claim is released in the outbox only when stopping the lease reports success; otherwise
    // the row is left untouched.
    const bool awaited4 = co_await lease.stop();
    if (awaited4)
        co_await m_outbox.releaseRecoveryClaim(
            lease.claimToken(), lease.operation().revision, lease.operation().id, m_clock.nowUtcMs());
}

// Asks the cloud for the state of the deletion and converts every failure into one exception type.
// The deferral is logged here; whether it counts as an attempt or goes to a person is decided by
// the caller.
QCoro::Task<CloudSessionDeletionState> SyncingSessionRecordingRepository::probeSessionDeleteRecovery(
    DurableOperation operation, QString owner, QString sessionId)
{
    std::exception_ptr failure;
    try {
        // The lambda holds references to this coroutine's parameters, which stay alive because the
        // traced task is awaited before the coroutine returns.
        auto body = [this, &sessionId, &owner] { return m_cloud->probeSessionDeletion(sessionId, owner); };
        auto tracing = PerformanceMonitor::trace(QStringLiteral("session_delete_reconciliation_probe"),
            std::move(body), {{QStringLiteral("phase"), operation.phase}});
        co_return co_await std::move(tracing);
    } catch (...) {
        failure = std::current_exception();
    }
    Json fields = syncEngineRecoveryFields(operation);
    fields["errorType"] = syncEngineErrorType(failure);
    syncEngineLog().warning("Terminal session deletion reconciliation was deferred.", fields);
    // A document in a bad format would read the same on the next try, so it is flagged for a
    // person; other causes, such as a network error, remain retryable.
    throw SessionDeleteRecoveryProbeError(failure, syncEngineFailureIs<CloudSessionFormatError>(failure));
}

// Checks that the operation still qualifies, takes the cleanup reservation and the claim, runs the
// claimed work, and maps what it throws to a resolution. An operation of another user is left
// unresolved and unclaimed.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::reconcileSessionDeleteDeadLetter(
    DurableOperation operation)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    const std::optional<QString> user = signedInUserId();
    if (operation.isLive() || !operation.requiresResolution || !user)
        co_return Resolution::unresolved;
    const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey);
    if (!identity) {
        Json fields {{"operationId", toStd(operation.id)}, {"errorType", "DurableOperationPermanentFailure"}};
        syncEngineLog().warning("Terminal session deletion cannot be reconciled: identity unreadable.", fields);
        // Marking for a person needs a claim token, so a claim is taken even here. No cleanup
        // reservation is made because an unreadable identity gives no session key to reserve.
        std::unique_ptr<DurableOperationRecoveryLease> lease = co_await claimSessionDeleteRecovery(operation);
        if (!lease)
            co_return Resolution::unresolved;
        co_return co_await requireManualSessionDeleteRecovery(*lease, QStringLiteral("session_delete_recovery_identity_unreadable"));
    }
    const QString owner = identity->first;
    const QString key = identity->second;
    if (owner != user)
        co_return Resolution::unresolved;
    // The reservation is made before the attempt to acquire it, under the same key and operation
    // id. If it cannot be acquired now, the routine leaves before claiming, so nothing has to be
    // undone in the outbox.
    m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
    std::optional<SessionVideoCleanupLease> cleanup = m_cleanupGuard.tryAcquireReservedCleanup(key, operation.id);
    if (!cleanup)
        co_return Resolution::unresolved;
    std::unique_ptr<DurableOperationRecoveryLease> lease = co_await claimSessionDeleteRecovery(operation);
    if (!lease)
        co_return Resolution::unresolved;

    // C++ forbids co_await inside a catch handler, so the exception is stored and the recovery
    // steps that must await run after the handler has ended.
    std::exception_ptr failure;
    Resolution resolution = Resolution::unresolved;
    try {
        resolution = co_await reconcileClaimedSessionDelete(*lease, owner, key, operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Recording the failure may fail too; the claim is released and that failure reported.
        std::exception_ptr recordingFailure;
        try {
            // Another holder may now own the operation, so nothing is recorded against it and no
            // attempt is counted.
            if (syncEngineFailureIs<DurableOperationRecoveryClaimLost>(failure)) {
                resolution = Resolution::unresolved;
            } else if (syncEngineFailureIs<SessionDeleteRecoveryProbeError>(failure)) {
                std::exception_ptr cause;
                bool manual = false;
                try {
                    // Rethrown only to copy the cause and the flag out of the wrapper; the
                    // awaiting calls follow outside this inner handler.
                    std::rethrow_exception(failure);
                } catch (const SessionDeleteRecoveryProbeError &probe) {
                    cause = probe.cause();
                    manual = probe.requiresManualResolution();
                }
                const QString code = QStringLiteral("session_delete_recovery_probe_failed");
                if (manual)
                    resolution = co_await requireManualSessionDeleteRecovery(*lease, code, cause);
                else
                    resolution = co_await recordSessionDeleteRecoveryFailure(*lease, cause, code);
            } else if (const auto refused = syncEnginePermanentDeleteCode(failure)) {
                // Swaps the prefix by cutting its 15 characters and adding the recovery one: a
                // code such as session_delete_denied would become session_delete_recovery_denied.
                // The cut goes by length, so it relies on the code starting with that prefix.
                const QString code = QStringLiteral("session_delete_recovery_") + refused->mid(QStringLiteral("session_delete_").size());
                resolution = co_await requireManualSessionDeleteRecovery(*lease, code, failure);
            } else {
                resolution = co_await recordSessionDeleteRecoveryFailure(
                    *lease, failure, QStringLiteral("session_delete_recovery_failed"));
            }
        } catch (...) {
            recordingFailure = std::current_exception();
        }
        if (recordingFailure) {
            // The claim is given up before rethrowing so that it does not stay held until it runs
            // out. The wrapper then reports this second failure in place of the first.
            co_await releaseSessionDeleteRecoveryClaim(*lease);
            std::rethrow_exception(recordingFailure);
        }
    }
    // Only an unresolved result still has a claim to give back. The other results come from
    // routines that have already removed or updated the claimed row.
    if (resolution == Resolution::unresolved)
        co_await releaseSessionDeleteRecoveryClaim(*lease);
    co_return resolution;
}

// Gathers local evidence, defers to a running video export, and then lets the probed cloud state
// choose the outcome. It expects a held claim, and on an unresolved return leaves the release to
// its caller.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::reconcileClaimedSessionDelete(
    DurableOperationRecoveryLease &lease, QString owner, QString localKey, DurableOperation operation)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    std::optional<SessionRecordingSummary> local;
    {
        // The block limits the lock to the lookup. The same mutex is taken again further down this
        // chain when a repair is stored, so it must not still be held during the cloud work.
        auto storeLock = co_await m_storeMutex.lock();
        const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
        local = syncEngineFind(sessions, localKey);
    }
    const std::optional<SessionRecordingSummary> payloadSession = syncEngineRecoveryPayloadSession(operation);
    // The stored session takes precedence over the payload, which may be out of date. If neither
    // exists, there is nothing to test for an export and the check is skipped.
    std::optional<SessionRecordingSummary> exportCheck = payloadSession;
    if (local)
        exportCheck = local;
    bool exporting = false;
    if (exportCheck)
        exporting = co_await hasActiveVideoExportForSession(*exportCheck);
    if (exporting) {
        syncEngineLog().debug("Terminal session deletion deferred for an active video export.",
            {{"operationId", toStd(operation.id)}});
        co_return Resolution::unresolved;
    }
    std::optional<QString> sessionId;
    if (local)
        sessionId = local->id;
    else
        sessionId = syncEngineRecoveryPayloadSessionId(operation);
    if (!sessionId) {
        syncEngineLog().warning("Terminal session deletion cannot be reconciled: target id missing.",
            syncEngineRecoveryFields(operation));
        co_return co_await requireManualSessionDeleteRecovery(lease, QStringLiteral("session_delete_recovery_target_missing"));
    }
    const bool awaited5 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited5)
        co_return Resolution::unresolved;
    // The signed-in user can change during the awaits above, and the probe must not run for an
    // owner who is no longer active.
    if (!isActiveUserFor(owner))
        co_return Resolution::unresolved;
    const CloudSessionDeletionState state = co_await probeSessionDeleteRecovery(lease.operation(), owner, *sessionId);
    switch (state) {
    case CloudSessionDeletionState::deleted:
        co_return co_await completeClaimedSessionDeleteRecovery(lease, local, owner, *sessionId);
    case CloudSessionDeletionState::present:
        co_return co_await cancelClaimedSessionDeleteRecovery(
            lease, localKey, "Terminal session deletion cancelled: server data remains intact.");
    case CloudSessionDeletionState::presentWithMissingTelemetry:
        co_return co_await recoverPartiallyDeletedCloudSession(lease, owner, localKey, local, *sessionId);
    // Leaves the switch to repeat the remote delete. No repaired summary exists on this path, so
    // the target comes from the local copy or the payload.
    case CloudSessionDeletionState::tombstoneMissing:
        break;
    }
    co_return co_await retryPartiallyDeletedCloudSessionDelete(lease, owner, local, *sessionId, std::nullopt);
}

// Finishes what the deletion left undone once the cloud confirms it: the note goes first, the
// local copy next and the outbox row last. A stop partway leaves the row in place, so a later pass
// can probe again and resume.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::completeClaimedSessionDeleteRecovery(
    DurableOperationRecoveryLease &lease, std::optional<SessionRecordingSummary> local, QString owner, QString sessionId)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    const bool awaited6 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited6)
        co_return Resolution::unresolved;
    // Only the id is filled in, as there may be no local summary to supply the rest.
    SessionRecordingSummary noteTarget;
    noteTarget.id = sessionId;
    bool noteFailed = false;
    try {
        co_await deleteNoteOfDeletedSession(noteTarget, owner);
    } catch (...) {
        noteFailed = true;
    }
    // The local copy and the row are kept when the note could not be deleted, so that the whole
    // step is tried again.
    if (noteFailed)
        co_return Resolution::unresolved;
    if (local)
        co_await deleteLocalSession(*local);
    const bool awaited7 = co_await lease.stop();
    if (!awaited7)
        co_return Resolution::unresolved;
    const DurableOperation operation = lease.operation();
    // Removal is tied to the token and revision of the claim; if it is refused, the follow-up work
    // and the completed result are withheld.
    const bool awaited8 = co_await m_outbox.removeClaimedRecovery(lease.claimToken(), operation.revision, operation.id, m_clock.nowUtcMs());
    if (!awaited8)
        co_return Resolution::unresolved;
    co_await afterSuccessfulSessionDeleteRemoval(operation);
    if (!local)
        notifySessionsChanged();
    syncEngineLog().info("Terminal session deletion reconciled as remotely deleted.", syncEngineRecoveryFields(operation));
    co_return Resolution::completed;
}

// Drops the deletion and keeps the session. It is used when the cloud copy is intact, or has been
// repaired and then confirmed by a probe.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::cancelClaimedSessionDeleteRecovery(
    DurableOperationRecoveryLease &lease, QString localKey, const char *message)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    const bool awaited9 = co_await lease.stop();
    if (!awaited9)
        co_return Resolution::unresolved;
    const DurableOperation operation = lease.operation();
    const bool awaited10 = co_await m_outbox.removeClaimedRecovery(lease.claimToken(), operation.revision, operation.id, m_clock.nowUtcMs());
    if (!awaited10)
        co_return Resolution::unresolved;
    // The key is unmarked only after the row is gone, because until then the deletion is still
    // pending. Listeners are notified afterwards and so see the session without the mark.
    m_deletingKeys.remove(localKey);
    co_await afterSuccessfulSessionDeleteRemoval(operation);
    notifySessionsChanged();
    syncEngineLog().warning(QString::fromLatin1(message), syncEngineRecoveryFields(operation));
    co_return Resolution::cancelled;
}

// Tries to rebuild the missing telemetry from the local copy, which saves the session, before
// falling back to finishing the delete. Without a local copy it goes straight to the fallback.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::recoverPartiallyDeletedCloudSession(
    DurableOperationRecoveryLease &lease, QString owner, QString localKey, std::optional<SessionRecordingSummary> local,
    QString sessionId)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    std::optional<SessionCloudSaveResult> repair;
    QDateTime repairedAt;
    if (local) {
        std::exception_ptr failure;
        try {
            repairedAt = m_clock.nowUtc();
            repair = co_await repairPartiallyDeletedCloudSession(lease, owner, *local);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (syncEngineFailureIs<DurableOperationRecoveryClaimLost>(failure))
                co_return Resolution::unresolved;
            // A held transfer is noted and left unresolved, without counting an attempt or falling
            // back to deletion, since the repair may still succeed once the hold ends.
            if (syncEngineFailureIs<TelemetryTransferHeldError>(failure)) {
                noteTelemetryHeld(TelemetryTransferHolds::Kind::deleteRepair);
                co_return Resolution::unresolved;
            }
            Json fields = syncEngineRecoveryFields(lease.operation());
            fields["errorType"] = syncEngineErrorType(failure);
            syncEngineLog().warning("Terminal session deletion cloud repair was unavailable.", fields);
            // Other repair failures are not final: clearing the result sends control past the
            // verification to the repeated delete below.
            repair.reset();
        }
    }
    if (repair) {
        const bool awaited11 = co_await renewSessionDeleteRecoveryClaim(lease);
        if (!awaited11)
            co_return Resolution::unresolved;
        // The upload's own success is not taken as proof; the cloud is probed again and only the
        // state present cancels the deletion.
        const CloudSessionDeletionState state = co_await probeSessionDeleteRecovery(lease.operation(), owner, sessionId);
        if (state == CloudSessionDeletionState::present) {
            const bool awaited12 = co_await renewSessionDeleteRecoveryClaim(lease);
            if (!awaited12)
                co_return Resolution::unresolved;
            // The repair is stored before the outbox row is removed. If the work stops in between,
            // the next pass finds the cloud copy present and cancels then.
            co_await persistSessionDeleteCloudRepair(*local, owner, *repair, repairedAt);
            co_return co_await cancelClaimedSessionDeleteRecovery(
                lease, localKey, "Terminal session deletion cancelled after verified cloud repair.");
        }
        if (state == CloudSessionDeletionState::deleted)
            co_return co_await completeClaimedSessionDeleteRecovery(lease, local, owner, sessionId);
    }
    std::optional<SessionRecordingSummary> preferred;
    // The summary returned by the cloud save describes the newly written copy, so it is a better
    // delete target than the older local one.
    if (repair)
        preferred = repair->summary;
    co_return co_await retryPartiallyDeletedCloudSessionDelete(lease, owner, local, sessionId, preferred);
}

// Uploads the cloud-backed streams again from local files and then saves the metadata. It returns
// none when no stream has a storage path, and throws when a file is missing or does not match, so
// that damaged data does not replace the cloud copy.
QCoro::Task<std::optional<SessionCloudSaveResult>> SyncingSessionRecordingRepository::repairPartiallyDeletedCloudSession(
    DurableOperationRecoveryLease &lease, QString owner, SessionRecordingSummary local)
{
    const QList<SessionTelemetryStreamSummary> streams = local.normalizedTelemetryStreams();
    const bool cloudBacked = std::any_of(streams.begin(), streams.end(),
        [](const SessionTelemetryStreamSummary &stream) { return stream.storagePath && !stream.storagePath->isEmpty(); });
    if (!cloudBacked)
        co_return std::nullopt;
    co_await requireSessionDeleteRecoveryClaim(lease);
    TelemetryPrepareStats stats;
    const QDateTime repairedAt = m_clock.nowUtc();
    const QString key = local.storageKey();
    QList<SessionTelemetryStreamSummary> repairedStreams;
    for (const auto &stream : streams) {
        // A stream without a storage path was not in the cloud, so it is carried over unchanged
        // and keeps its place in the list.
        if (!stream.storagePath || stream.storagePath->isEmpty()) {
            repairedStreams.push_back(stream);
            continue;
        }
        // The cloud copy is rebuilt only from local files that still match their record.
        const std::optional<SessionTelemetryUpload> upload = co_await prepareTelemetryUpload(local, stream, stats);
        if (!upload)
            throw SessionSyncStateError("A cloud-backed telemetry stream has no local payload.");
        // Size is checked only where one is recorded: a recorded 2048 bytes against a 2000-byte
        // file throws. With no recorded size, a stream with 10 samples and an empty file still
        // throws, while one with zero samples may be empty.
        if ((stream.fileSizeBytes && upload->length != *stream.fileSizeBytes)
            || (stream.sampleCount && *stream.sampleCount > 0 && upload->length == 0))
            throw SessionSyncStateError("A cloud-backed telemetry stream has invalid local byte length.");
        if (stream.checksumSha256 && upload->checksum != *stream.checksumSha256)
            throw SessionSyncStateError("A cloud-backed telemetry stream failed local checksum validation.");
        // Renewed before each upload because preparing and sending earlier streams can take long
        // enough for the claim to be lost.
        co_await requireSessionDeleteRecoveryClaim(lease);
        repairedStreams.push_back(co_await uploadTelemetryStream(key, local.id, *upload, repairedAt, owner));
    }
    logTelemetryPrepared(local, stats);
    SessionRecordingSummary repaired = local;
    repaired.telemetryStreams = repairedStreams;
    co_await requireSessionDeleteRecoveryClaim(lease);
    // Ownership is checked after the last upload and just before the metadata is written, since
    // the awaits above leave time for it to change.
    if (!canUseSessionForUser(key, owner))
        throw SessionOwnershipChangedError();
    auto body = [this, &repaired, &repairedAt, &owner] {
        return m_cloud->saveSession(false, repaired, repairedAt, owner, {});
    };
    auto tracing = PerformanceMonitor::trace(QStringLiteral("session_delete_reconciliation_metadata_repair"),
        std::move(body), {{QStringLiteral("phase"), lease.operation().phase}});
    co_return co_await std::move(tracing);
}

// Records the repaired session as saved, in both the local store and the sync state, so that it is
// not left pending for upload. The store lock is held for the whole sequence.
QCoro::Task<> SyncingSessionRecordingRepository::persistSessionDeleteCloudRepair(
    SessionRecordingSummary local, QString owner, SessionCloudSaveResult repair, QDateTime repairedAt)
{
    auto storeLock = co_await m_storeMutex.lock();
    // Read again under the lock because the session may have been removed during the repair;
    // returning here avoids bringing it back.
    const std::optional<SessionRecordingSummary> stored = co_await loadLocalCopy(local.storageKey());
    if (!stored)
        co_return;
    SessionRecordingSummary saved = repair.summary;
    // The cloud summary need not carry this device's key, so the stored one is put back before
    // storageKey is used for the sync state below.
    saved.localKey = stored->localKey;
    saved.firebaseSaveState = SessionFirebaseSaveState::saved;
    saved.firebaseSavedAt = repairedAt;
    co_await m_local.saveSession(saved);
    const QString key = saved.storageKey();
    co_await m_syncState.rememberSessionCloudHash(key, saved.id, repair.summaryHash, owner);
    co_await m_syncState.removePending(key);
    m_cloudSaveFailures.remove(key);
}

// Repeats the remote delete with the best metadata available: the repaired summary, then the local
// copy, then the payload. With none of these it needs a person, as an id alone is not enough for
// this call.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::retryPartiallyDeletedCloudSessionDelete(
    DurableOperationRecoveryLease &lease, QString owner, std::optional<SessionRecordingSummary> local, QString sessionId,
    std::optional<SessionRecordingSummary> preferred)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    std::optional<SessionRecordingSummary> target = preferred;
    if (!target)
        target = local;
    if (!target)
        target = syncEngineRecoveryPayloadSession(lease.operation());
    if (!target) {
        syncEngineLog().warning("Terminal session deletion remains locked: neither cloud repair nor idempotent delete "
                                "recovery has sufficient local metadata.",
            syncEngineRecoveryFields(lease.operation()));
        co_return co_await requireManualSessionDeleteRecovery(
            lease, QStringLiteral("session_delete_recovery_metadata_unavailable"));
    }
    const bool held = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!held || !isActiveUserFor(owner))
        co_return Resolution::unresolved;
    auto retry = [this, &target, &owner] { return m_cloud->deleteSession(*target, owner); };
    auto retrying = PerformanceMonitor::trace(QStringLiteral("session_delete_reconciliation_remote_retry"),
        std::move(retry), {{QStringLiteral("phase"), lease.operation().phase}});
    // An exception from the delete is not caught here; it reaches the claimed routine's caller,
    // which counts the attempt or marks the operation for a person.
    co_await std::move(retrying);
    const bool awaited13 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited13)
        co_return Resolution::unresolved;
    const CloudSessionDeletionState state = co_await probeSessionDeleteRecovery(lease.operation(), owner, sessionId);
    // Success is judged by the probe and not by the delete call returning. Any other state leaves
    // the local copy in place and the operation open for the next pass.
    if (state != CloudSessionDeletionState::deleted)
        co_return Resolution::unresolved;
    co_return co_await completeClaimedSessionDeleteRecovery(lease, local, owner, sessionId);
}

// Marks the claimed operation for a person under the given code and tells listeners. The error may
// be null, as it is when an identity, target or metadata is missing and nothing was thrown.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::requireManualSessionDeleteRecovery(
    DurableOperationRecoveryLease &lease, QString code, std::exception_ptr error)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    const bool awaited14 = co_await lease.stop();
    if (!awaited14)
        co_return Resolution::unresolved;
    const DurableOperation operation = lease.operation();
    const std::optional<DurableOperation> marked = co_await m_outbox.requireManualRecovery(
        m_clock.nowUtcMs(), lease.claimToken(), code, operation.revision, operation.id);
    if (!marked)
        co_return Resolution::unresolved;
    // The lease takes over the updated row, so that later use of its operation sees the new
    // revision.
    lease.setOperation(*marked);
    Json fields = syncEngineRecoveryFields(*marked);
    fields["recoveryErrorCode"] = toStd(code);
    if (error)
        reportable(error, QString(), fields, QStringLiteral("Terminal session deletion requires manual resolution."),
            QStringLiteral("session_delete_manual_resolution_required"));
    else
        logbridge::write(LogLevel::error, kSyncEngineScope, QStringLiteral("Terminal session deletion requires manual resolution."), fields);
    notifySessionsChanged();
    co_return Resolution::manualResolutionRequired;
}

// Counts one failed attempt and reports whether automatic recovery goes on. The limit of 8 is
// passed to the outbox, and this routine relies on recoveryExhaustedAtMs in the returned row
// instead of comparing counts itself.
QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::recordSessionDeleteRecoveryFailure(
    DurableOperationRecoveryLease &lease, std::exception_ptr failure, QString code)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    const bool awaited15 = co_await lease.stop();
    if (!awaited15)
        co_return Resolution::unresolved;
    const DurableOperation operation = lease.operation();
    const std::optional<DurableOperation> counted = co_await m_outbox.recordRecoveryFailure(m_clock.nowUtcMs(),
        lease.claimToken(), code, operation.revision, operation.id, kSessionDeleteRecoveryAttemptLimit);
    if (!counted)
        co_return Resolution::unresolved;
    lease.setOperation(*counted);
    Json fields = syncEngineRecoveryFields(*counted);
    fields["recoveryAttemptCount"] = counted->recoveryAttemptCount;
    fields["recoveryErrorCode"] = toStd(code);
    // While no exhaustion time is set, a warning and retryScheduled are enough. Once it is set,
    // the failure is reported, and the pass skips the operation from then on.
    if (!counted->recoveryExhaustedAtMs) {
        syncEngineLog().warning("Terminal session deletion reconciliation will retry.", fields);
        co_return Resolution::retryScheduled;
    }
    reportable(failure, QString(), fields, QStringLiteral("Terminal session deletion exhausted automatic reconciliation."),
        QStringLiteral("session_delete_recovery_exhausted"));
    notifySessionsChanged();
    co_return Resolution::manualResolutionRequired;
}

} // namespace quintrel
