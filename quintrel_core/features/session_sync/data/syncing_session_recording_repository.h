#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session_sync/domain/session_recording_cloud_store.h"
#include "quintrel_core/features/session_sync/domain/telemetry_transfer_holds.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/async_mutex.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/cloud/cloud_attestation_wait.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace quintrel {

class AuthRepository;
class Clock;
class DesktopSessionMirrorRepository;
class DurableOperationCoordinator;
class DurableOperationProcessor;
class DurableOperationRecoveryCoordinator;
class DurableOperationRecoveryLease;
class SessionSyncStateStore;
class SessionTelemetryPayloadStore;
class SessionVideoCleanupExportGuard;
class SqlDurableOperationOutbox;
class SyncPassScheduler;

// The user is no longer the active, signed-in owner of the session.
class SessionOwnershipChangedError : public std::runtime_error {
public:
    SessionOwnershipChangedError()
        : std::runtime_error("The session is no longer owned by the active user.")
    {
    }
};

// A telemetry object could not be uploaded; carries the cause and what was being sent.
class TelemetryUploadFailureError : public std::runtime_error {
public:
    TelemetryUploadFailureError(
        std::exception_ptr cause, QString causeStackTrace, QString streamId, qint64 byteCount, qint64 elapsedMs);
    std::exception_ptr cause() const { return m_cause; }
    const QString &causeStackTrace() const { return m_causeStackTrace; }
    const QString &streamId() const { return m_streamId; }
    qint64 byteCount() const { return m_byteCount; }
    qint64 elapsedMs() const { return m_elapsedMs; }

private:
    std::exception_ptr m_cause;
    QString m_causeStackTrace;
    QString m_streamId;
    qint64 m_byteCount = 0;
    qint64 m_elapsedMs = 0;
};

// A deletion or save refused for the account state ("Sign in to delete ...").
class SessionSyncStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one session push measures while preparing its streams; the stopwatch runs only while
// a stream is being prepared.
struct TelemetryPrepareStats {
    qint64 elapsedMs = 0;
    int streamCount = 0;
    qint64 payloadBytes = 0;
    qint64 compressedBytes = 0;
};

// The stored copy's video alignment wins over an incoming one; an alignment whose publish
// is still owed is never overwritten by a save that did not pass the video gate.
SessionRecordingSummary keepStoredVideoAlignment(
    const SessionRecordingSummary &session, const std::optional<SessionRecordingSummary> &stored);

// "..." and the last 8 characters of a longer user id, for log texts.
QString describeSyncUser(const QString &userId);

// Keys and payload of the "session.delete" outbox operation.
inline const QString kSessionDeleteOperationKind = QStringLiteral("session.delete");
inline const QString kVideoOffsetReconcileOperationKind = QStringLiteral("session.video.offset.reconcile");
QString sessionDeleteDeduplicationKey(const QString &ownerUserId, const QString &localKey);
Json encodeSessionDeletePayload(const QString &ownerUserId, const SessionRecordingSummary &session);

// The owner and session of a "session.delete" operation, the session under the local key the
// deletion was queued for; fails with `DurableOperationPermanentFailure` naming what is wrong.
struct SessionDeletePayload {
    QString ownerUserId;
    SessionRecordingSummary session;
};
SessionDeletePayload decodeSessionDeletePayload(const DurableOperation &operation);

// How one reconciliation of a dead-lettered deletion ended.
enum class SessionDeleteDeadLetterResolution { completed, cancelled, manualResolutionRequired, retryScheduled, unresolved };

// Runs the "session.video.offset.reconcile" operations; the cloud half supplies it. Without
// one such operations defer.
class SessionVideoOffsetReconciler {
public:
    virtual ~SessionVideoOffsetReconciler() = default;
    virtual QCoro::Task<DurableOperationDisposition> reconcile(DurableOperationContext &context) = 0;
    // Retries one dead letter of the kind under a recovery claim; answers whether another
    // recovery cycle is needed.
    virtual QCoro::Task<bool> reconcileDeadLetter(DurableOperation operation) = 0;
};

// The per-user session sync engine of the desktop library: every change lands in the local
// store first, is marked in the sync-state store for the signed-in owner and reaches the
// cloud through scheduled passes. UI loop only.
class SyncingSessionRecordingRepository final : public SessionStreamSource {
public:
    // Receives the outcome of every cloud pull for the active user: an error (or none) and
    // its stack trace (or none).
    using CloudPullOutcome = std::function<void(std::exception_ptr error, std::optional<QString> stackTrace)>;
    // Which sessions an export is using now; none when that cannot be known.
    using ExportSnapshotLoader = std::function<QCoro::Task<std::optional<QSet<QString>>>()>;

    // `cloudStore` may be null (no cloud on this install); `attestation` may be empty.
    SyncingSessionRecordingRepository(AuthRepository &auth, SessionRecordingCloudStore *cloudStore,
        DesktopSessionMirrorRepository &local, CloudPullOutcome cloudPullOutcome, SqlDurableOperationOutbox &outbox,
        CloudAttestationWait attestation, SessionSyncStateStore &syncState, SessionTelemetryPayloadStore &payloads,
        SessionVideoCleanupExportGuard &cleanupGuard, SessionVideoOperationGate &videoGate, const Clock &clock,
        TimerService &timers);
    ~SyncingSessionRecordingRepository() override;
    SyncingSessionRecordingRepository(const SyncingSessionRecordingRepository &) = delete;
    SyncingSessionRecordingRepository &operator=(const SyncingSessionRecordingRepository &) = delete;

    // The cloud half's pass body and offset reconciler; absent, passes only keep bookkeeping.
    void setSyncPassBody(SessionSyncPassBody *body) { m_passBody = body; }
    void setVideoOffsetReconciler(SessionVideoOffsetReconciler *reconciler) { m_offsetReconciler = reconciler; }

    BroadcastStream<std::monostate> &sessionChanges() { return m_sessionChanges; }
    BroadcastStream<bool> &sessionSyncingChanges() { return m_syncingChanges; }

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions();
    bool isVisibleToCurrentAccount(const SessionRecordingSummary &session) const;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionCopy(const SessionRecordingSummary &session);
    QCoro::Task<> saveVideoSyncOffset(const SessionRecordingSummary &session, SessionVideoMutationToken token);
    QCoro::Task<> saveSessionNotes(const SessionRecordingSummary &session, std::optional<QString> notes);
    QCoro::Task<> saveImportedSession(const SessionRecordingSummary &session);
    // Queues a cloud deletion durably (or deletes a never-synced session locally at once).
    QCoro::Task<> deleteSession(const SessionRecordingSummary &session);
    QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(const SessionRecordingSummary &session);

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
        ErasedSessionComputation compute, LoadedSessionOptions options) override;

    void attachVideoExportActivity(BroadcastStream<std::monostate> &activity, ExportSnapshotLoader loader);
    QCoro::Task<> startDurableWork();
    // One pass of its own, queued on the sync mutex behind earlier passes and deletions; fails
    // with that pass's error. Calls are not merged with one another.
    QCoro::Task<> synchronize(bool includeCloudPull);
    QCoro::Task<> refreshSessionsFromCloud() { return synchronize(true); }
    void beginShutdown();
    QCoro::Task<> dispose();

    std::optional<QDateTime> lastFullPullAt() const { return m_lastFullPullAt; }
    bool hasLandedFullPull() const { return m_firstFullPullLanded; }

    // For the cloud half's pass body.
    void noteFullPullLanded(const QDateTime &at);
    void setCompletePullTime(std::optional<QDateTime> at) { m_lastFullPullAt = std::move(at); }
    // The deletion replay and the outbox refresh of a pass; the caller holds the sync mutex.
    QCoro::Task<> processPendingSessionDeletions();
    QCoro::Task<> refreshDurableOperations();
    // Outstanding "session.delete" operations as (owner, local key, cloud session id).
    struct PendingSessionDeletion {
        QString ownerUserId;
        QString localKey;
        std::optional<QString> cloudSessionId;
    };
    QCoro::Task<QList<PendingSessionDeletion>> pendingSessionDeletions();
    QCoro::Task<bool> isSessionDeletionOutstanding(QString localKey) { return hasOutstandingSessionDeletion(localKey); }
    bool canUseSessionForUser(const QString &localKey, const QString &userId) const;
    bool mayPushWholeDocumentOf(const QString &localKey) const { return mayPushWholeDocument(localKey); }
    QCoro::Task<bool> hasRunningVideoExport(SessionRecordingSummary session)
    {
        return hasActiveVideoExportForSession(std::move(session));
    }
    void notifySessionsChangedFromPass() { notifySessionsChanged(); }
    void recordPassNonFatal(std::exception_ptr error, const QString &stackTrace, const QString &reason,
        const Json &parameters = Json::object())
    {
        recordNonFatal(std::move(error), stackTrace, reason, parameters);
    }
    bool isShuttingDown() const { return m_shuttingDown; }
    std::optional<QString> signedInUser() const { return signedInUserId(); }
    // Save attempts of a session (whole-document saves and alignment publishes); 5 parks it.
    int saveAttempts(const QString &localKey) const { return m_cloudSaveFailures.value(localKey); }
    void setSaveAttempts(const QString &localKey, int count) { m_cloudSaveFailures.insert(localKey, count); }
    void clearSaveAttempts(const QString &localKey) { m_cloudSaveFailures.remove(localKey); }
    // Sessions whose monotonic field was adopted from the cloud after a denied save.
    QSet<QString> &adoptedMonotonicFields() { return m_deniedCloudSaveKeys; }
    // Failed pulls per cloud session id and when the next may be tried (UTC ms).
    int pullAttempts(const QString &sessionId) const { return m_telemetryPullFailures.value(sessionId); }
    void setPullAttempts(const QString &sessionId, int count) { m_telemetryPullFailures.insert(sessionId, count); }
    std::optional<qint64> pullRetryAtMs(const QString &sessionId) const;
    void setPullRetryAtMs(const QString &sessionId, std::optional<qint64> atMs);
    // Arms the one telemetry retry timer for the earliest future pull retry time.
    void rearmTelemetryRetryTimer();

    void reportCloudPullOutcome(std::exception_ptr error, std::optional<QString> stackTrace);
    void noteSyncPassFailure(std::exception_ptr error);
    // A failure worth a crash report; while shutting down only counted as expected.
    void reportable(std::exception_ptr error, const QString &stackTrace, const Json &fields, const QString &message,
        const std::optional<QString> &crashReason = std::nullopt);
    void scheduleSync(bool includeCloudPull = false);
    AsyncMutex &storeMutex() { return m_storeMutex; }
    // Awaited before cloud pulls and telemetry downloads; empty without attestation.
    const CloudAttestationWait &attestationWait() const { return m_attestation; }
    std::optional<QString> activeUserId() const;
    bool isActiveUserFor(const QString &userId) const;
    QCoro::Task<std::optional<SessionTelemetryUpload>> prepareTelemetryUpload(const SessionRecordingSummary &session,
        const SessionTelemetryStreamSummary &stream, TelemetryPrepareStats &stats);
    void logTelemetryPrepared(const SessionRecordingSummary &session, const TelemetryPrepareStats &stats) const;
    QCoro::Task<SessionTelemetryStreamSummary> uploadTelemetryStream(
        QString localKey, QString sessionId, SessionTelemetryUpload upload, QDateTime updatedAt, QString userId);
    void noteTelemetryHeld(TelemetryTransferHolds::Kind kind, std::optional<QString> uploadKey = std::nullopt);
    // A transfer may not start while a session records live.
    static void requireNoRecordingForTelemetryTransfer();
    bool isSyncing() const { return m_syncing; }
    // Failure bookkeeping the passes keep; a local save forgets the session's failures.
    void noteCloudSaveFailure(const QString &localKey) { ++m_cloudSaveFailures[localKey]; }
    void clearTelemetryPullFailure(const QString &sessionId);
    void armSessionNotesRetry(qint64 delayMs);
    void cancelSessionNotesRetry() { m_sessionNotesRetryTimer.cancel(); }

private:
    QCoro::Task<bool> adoptActiveUser(QString userId);
    QCoro::Task<bool> clearActiveUser();
    void handleAuthSessionChanged(std::optional<QString> userId);
    // Runs work nobody awaits so that dispose still waits for it: it works over stores and a
    // database that go once dispose has returned.
    void keepRunning(QCoro::Task<> task);
    QCoro::Task<> applyAuthSession(std::optional<QString> userId);
    SyncPassScheduler &scheduler();
    QCoro::Task<> runSyncPass();
    void setSyncingSessions(bool syncing);
    void notifySessionsChanged();
    void recordNonFatal(std::exception_ptr error, const QString &stackTrace, const QString &reason,
        const Json &parameters = Json::object());
    std::optional<QString> signedInUserId() const;

    QCoro::Task<> saveSessionLocked(SessionRecordingSummary session, bool authoredHere,
        std::optional<SessionVideoMutationToken> videoMutationToken);
    bool mayPushWholeDocument(const QString &localKey) const;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadLocalCopy(QString localKey);
    QCoro::Task<QList<SessionRecordingSummary>> withoutPendingSessionDeletions(QList<SessionRecordingSummary> sessions);
    QList<SessionRecordingSummary> withTelemetryAwareCloudStates(QList<SessionRecordingSummary> sessions);
    void logAccountHiddenSessions(const QSet<QString> &keys);
    bool shouldScheduleSyncAfterLoad(const QList<SessionRecordingSummary> &sessions, bool firstPullPending) const;
    bool isTelemetryPullDeferred(const QString &sessionId) const;
    bool isHeldForRecording(const QString &localKey) const;
    void handleRecordingLiveChanged(bool live);
    void applyHoldRelease(const TelemetryHoldRelease &release);

    void scheduleVideoExportActivityWake();
    QCoro::Task<> wakeSessionVideoDeletionAfterMutation();
    QCoro::Task<> startDurableWorkNow();
    QCoro::Task<> reconcileDurableCleanupReservations();
    void ensureDurableMachinery();
    QCoro::Task<> drainDueSessionDeletionOperations(bool includeDeferred);
    QCoro::Task<bool> runDeadLetterRecovery();
    // Dead-letter recovery of deletions; the caller holds the sync mutex.
    QCoro::Task<bool> reconcileSessionDeleteDeadLetters();
    QCoro::Task<SessionDeleteDeadLetterResolution> safelyReconcileSessionDeleteDeadLetter(DurableOperation operation);
    QCoro::Task<SessionDeleteDeadLetterResolution> reconcileSessionDeleteDeadLetter(DurableOperation operation);
    QCoro::Task<std::unique_ptr<DurableOperationRecoveryLease>> claimSessionDeleteRecovery(DurableOperation operation);
    QCoro::Task<bool> renewSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease);
    QCoro::Task<> requireSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease);
    QCoro::Task<> releaseSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease);
    QCoro::Task<CloudSessionDeletionState> probeSessionDeleteRecovery(
        DurableOperation operation, QString owner, QString sessionId);
    QCoro::Task<SessionDeleteDeadLetterResolution> reconcileClaimedSessionDelete(DurableOperationRecoveryLease &lease,
        QString owner, QString localKey, DurableOperation operation);
    QCoro::Task<SessionDeleteDeadLetterResolution> completeClaimedSessionDeleteRecovery(
        DurableOperationRecoveryLease &lease, std::optional<SessionRecordingSummary> local, QString owner, QString sessionId);
    QCoro::Task<SessionDeleteDeadLetterResolution> cancelClaimedSessionDeleteRecovery(
        DurableOperationRecoveryLease &lease, QString localKey, const char *message);
    QCoro::Task<SessionDeleteDeadLetterResolution> recoverPartiallyDeletedCloudSession(DurableOperationRecoveryLease &lease,
        QString owner, QString localKey, std::optional<SessionRecordingSummary> local, QString sessionId);
    QCoro::Task<std::optional<SessionCloudSaveResult>> repairPartiallyDeletedCloudSession(
        DurableOperationRecoveryLease &lease, QString owner, SessionRecordingSummary local);
    QCoro::Task<> persistSessionDeleteCloudRepair(
        SessionRecordingSummary local, QString owner, SessionCloudSaveResult repair, QDateTime repairedAt);
    QCoro::Task<SessionDeleteDeadLetterResolution> retryPartiallyDeletedCloudSessionDelete(
        DurableOperationRecoveryLease &lease, QString owner, std::optional<SessionRecordingSummary> local,
        QString sessionId, std::optional<SessionRecordingSummary> preferred);
    QCoro::Task<SessionDeleteDeadLetterResolution> requireManualSessionDeleteRecovery(DurableOperationRecoveryLease &lease,
        QString code, std::exception_ptr error = nullptr);
    QCoro::Task<SessionDeleteDeadLetterResolution> recordSessionDeleteRecoveryFailure(
        DurableOperationRecoveryLease &lease, std::exception_ptr failure, QString code);
    QCoro::Task<> afterSuccessfulSessionDeleteRemoval(DurableOperation operation);
    QCoro::Task<> synchronizeLocked(bool includeCloudPull);
    QCoro::Task<> drainDueSessionDeletionOperationsUnlocked(bool includeDeferred);

    // Local keys of outstanding "session.delete" operations.
    QCoro::Task<QSet<QString>> pendingSessionDeletionKeys();
    QCoro::Task<bool> hasOutstandingSessionDeletion(QString localKey);
    QCoro::Task<bool> hasActiveVideoExportForSession(SessionRecordingSummary session);
    bool requiresCloudDelete(const SessionRecordingSummary &session, const std::optional<QString> &owner) const;
    QCoro::Task<std::optional<DurableOperation>> deletionStep(SessionRecordingSummary session);
    QCoro::Task<> deleteLocalSessionUnlocked(SessionRecordingSummary session, bool retainDeletionLockOnFailure);
    QCoro::Task<> deleteLocalSession(SessionRecordingSummary session);
    QCoro::Task<> deleteNoteOfDeletedSession(SessionRecordingSummary session, QString ownerUserId);
    QCoro::Task<DurableOperationDisposition> handleSessionDeleteOperation(DurableOperationContext &context);
    QCoro::Task<DurableOperationDisposition> handleVideoOffsetReconcileOperation(DurableOperationContext &context);

    AuthRepository &m_auth;
    SessionRecordingCloudStore *m_cloud;
    DesktopSessionMirrorRepository &m_local;
    CloudPullOutcome m_cloudPullOutcome;
    SqlDurableOperationOutbox &m_outbox;
    CloudAttestationWait m_attestation;
    SessionSyncStateStore &m_syncState;
    SessionTelemetryPayloadStore &m_payloads;
    SessionVideoCleanupExportGuard &m_cleanupGuard;
    SessionVideoOperationGate &m_videoGate;
    const Clock &m_clock;
    TimerService &m_timers;

    SessionSyncPassBody *m_passBody = nullptr;
    SessionVideoOffsetReconciler *m_offsetReconciler = nullptr;
    BroadcastStream<std::monostate> m_sessionChanges;
    BroadcastStream<bool> m_syncingChanges;
    bool m_changesClosed = false;
    AsyncMutex m_syncMutex;
    AsyncMutex m_storeMutex;
    AsyncMutex m_authMutex;
    bool m_schedulerDisposed = false;
    std::unique_ptr<SyncPassScheduler> m_scheduler;
    bool m_syncing = false;
    bool m_cloudPullRequested = false;
    bool m_passIncludesCloudPull = false;
    QHash<QString, int> m_pullSyncsInFlight;
    bool m_firstFullPullLanded = false;
    std::optional<QDateTime> m_lastFullPullAt;
    QHash<QString, int> m_cloudSaveFailures;
    QSet<QString> m_deniedCloudSaveKeys;
    QHash<QString, int> m_telemetryPullFailures;
    QHash<QString, qint64> m_telemetryPullRetryAtMs;
    TimerHandle m_telemetryRetryTimer;
    TimerHandle m_sessionNotesRetryTimer;
    TelemetryTransferHolds m_holds;
    QSet<QString> m_loggedAccountHiddenKeys;
    ExportSnapshotLoader m_exportLoader;
    Subscription m_exportSubscription;
    TimerHandle m_exportWakeTimer;
    bool m_durableWorkRequested = false;
    bool m_durableWorkStarted = false;
    std::optional<SharedFuture<>> m_durableWorkStarting;
    std::vector<SharedFuture<>> m_running;
    quint64 m_durableStartGeneration = 0;
    bool m_shuttingDown = false;
    std::unique_ptr<DurableOperationProcessor> m_processor;
    std::unique_ptr<DurableOperationCoordinator> m_coordinator;
    std::unique_ptr<DurableOperationRecoveryCoordinator> m_recovery;
    QSet<QString> m_deletingKeys;
    Subscription m_authSubscription;
    Subscription m_liveSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
