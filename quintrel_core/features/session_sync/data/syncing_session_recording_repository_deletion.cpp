// Deleting sessions: the durable "session.delete" operations with their replay, cleanup
// reservations and export checks, and the local deletion.

#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository_support.h"
#include "quintrel_core/features/session_video/data/durable_session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_coordinator.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/platform/time_limit.h"

namespace quintrel {

namespace {

// Phases a "session.delete" row can be in. deletionStep queues it as remote_pending, which makes
// the handler delete the cloud copy first; a local_pending row skips that part and goes on to the
// note and the local data. The texts go into the outbox with the row, so renaming one would make
// the handler refuse rows that are already queued.
const QString kRemotePendingPhase = QStringLiteral("remote_pending");
const QString kLocalPendingPhase = QStringLiteral("local_pending");
// Milliseconds, so the lookup gets 5 seconds. Deletions ask while holding the sync mutex; a lookup
// that hangs must not block them, and running past the limit is treated as an export in progress.
constexpr qint64 kExportActivityLookupLimitMs = 5'000;

} // namespace

// Builds the key as a compact JSON array, for example ["session.delete","u1","k1"] for owner u1
// and local key k1. JSON quoting keeps the parts apart whatever characters they contain.
// decodeSessionDeletePayload reads the owner and local key back out of it, so both sides must
// change together.
QString sessionDeleteDeduplicationKey(const QString &ownerUserId, const QString &localKey)
{
    return fromStd(Json::array({toStd(kSessionDeleteOperationKind), toStd(ownerUserId), toStd(localKey)}).dump());
}

// Writes payload version 1, the number deletionStep passes to the outbox and the one version the
// decoder accepts. Owner and local key repeat what the deduplication key says so that the decoder
// can cross-check them; a change of shape needs a new version on both sides.
Json encodeSessionDeletePayload(const QString &ownerUserId, const SessionRecordingSummary &session)
{
    return Json {{"ownerUserId", toStd(ownerUserId)}, {"localKey", toStd(session.storageKey())},
        {"session", SessionRecordingCodec::encodeSession(session)}};
}

SessionDeletePayload decodeSessionDeletePayload(const DurableOperation &operation)
{
    const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey);
    if (!identity)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_identity_invalid"), true);
    // The version is checked before the payload is read, so a layout this decoder does not know is
    // refused by its number and not by whichever field happens to look wrong.
    if (operation.payloadVersion != 1)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_version_unsupported"), true);
    const Json &payload = operation.payload;
    // The key decides; a payload only disagrees with it through a value it carries.
    const auto differs = [&payload](const char *name, const QString &expected) {
        // Under a key for owner u1, a payload without ownerUserId passes, while one that says u2
        // is refused as a mismatch.
        return payload.contains(name) && syncEngineJsonText(payload, name) != expected;
    };
    if (differs("ownerUserId", identity->first) || differs("localKey", identity->second))
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_identity_mismatch"), true);
    if (!payload.contains("session") || !payload["session"].is_object())
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_invalid"), true);
    std::optional<SessionRecordingSummary> decoded = SessionRecordingCodec::decodeSession(payload["session"]);
    if (!decoded)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_stale"), true);
    // The codec carries no local key: a session kept under a fresh key is named by the identity.
    decoded->localKey = identity->second;
    return {identity->first, std::move(*decoded)};
}

QCoro::Task<> SyncingSessionRecordingRepository::processPendingSessionDeletions()
{
    // A pass may run before startDurableWork has, so the processor is created here if needed. The
    // unlocked drain is required because the caller already holds the sync mutex; the locking
    // variant would wait for its own caller.
    ensureDurableMachinery();
    co_await drainDueSessionDeletionOperationsUnlocked(false);
}

QCoro::Task<> SyncingSessionRecordingRepository::refreshDurableOperations()
{
    ensureDurableMachinery();
    co_await m_coordinator->refresh();
}

// Stricter than pendingSessionDeletionKeys: one unreadable key is reported and then fails the
// whole call, so the caller does not get a list that silently lacks a deletion.
QCoro::Task<QList<SyncingSessionRecordingRepository::PendingSessionDeletion>>
SyncingSessionRecordingRepository::pendingSessionDeletions()
{
    const auto outstanding = co_await m_outbox.outstanding(QStringList(kSessionDeleteOperationKind));
    QList<PendingSessionDeletion> pending;
    for (const auto &operation : outstanding) {
        const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey);
        if (!identity) {
            const auto error = std::make_exception_ptr(std::runtime_error("Unreadable session deletion key."));
            reportable(error, QString(),
                Json {{"operationId", toStd(operation.id)}, {"payloadVersion", operation.payloadVersion}},
                QStringLiteral("Durable session deletion identity is unreadable."),
                QStringLiteral("session_delete_identity_unreadable"));
            std::rethrow_exception(error);
        }
        // Stays empty when the payload holds no session; the deletion is still listed by owner and
        // local key.
        std::optional<QString> cloudId;
        if (operation.payload.is_object() && operation.payload.contains("session"))
            cloudId = syncEngineJsonText(operation.payload["session"], "id");
        pending.push_back({identity->first, identity->second, cloudId});
    }
    co_return pending;
}

// ---- export activity and durable work -------------------------------------------------------

void SyncingSessionRecordingRepository::attachVideoExportActivity(
    BroadcastStream<std::monostate> &activity, ExportSnapshotLoader loader)
{
    // Attaching again replaces both the loader and the subscription. Until a loader is set,
    // hasActiveVideoExportForSession reports no export.
    m_exportLoader = std::move(loader);
    m_exportSubscription.cancel();
    m_exportSubscription = activity.subscribe([this](const std::monostate &) { scheduleVideoExportActivityWake(); });
}

void SyncingSessionRecordingRepository::scheduleVideoExportActivityWake()
{
    if (m_shuttingDown)
        return;
    // The weak copy expires when the repository lets go of m_alive. The timer callback tests it
    // before touching any member, since it may fire after the repository is gone.
    std::weak_ptr<bool> alive = m_alive;
    m_exportWakeTimer = m_timers.singleShot(1000, [this, alive] {
        if (alive.expired())
            return;
        m_exportWakeTimer.release();
        // Export activity alone does not start durable work: the wake goes ahead once
        // startDurableWork has been called at least once.
        if (!m_durableWorkRequested)
            return;
        // The timer's callback ends before the wake does: what the wake reads after waiting is a
        // parameter, kept in its frame.
        keepRunning([](SyncingSessionRecordingRepository *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
            try {
                co_await self->wakeSessionVideoDeletionAfterMutation();
            } catch (...) {
                if (!alive.expired())
                    syncEngineLog().warning("Durable cleanup wake after export activity failed.",
                        {{"errorType", syncEngineErrorType(std::current_exception())}});
            }
        }(this, alive));
    });
}

QCoro::Task<> SyncingSessionRecordingRepository::wakeSessionVideoDeletionAfterMutation()
{
    // Has to come first: it creates the coordinator used below and restores the cleanup
    // reservations before any deferred deletion is tried.
    co_await startDurableWork();
    // A finished export may let a deferred deletion go ahead.
    co_await m_coordinator->wake(true);
}

// Creates the processor, coordinator and recovery together, with m_processor standing for all
// three; repeated calls do nothing. Their callbacks capture this. The coordinator drains through
// the variant that takes the sync mutex, so a drain it starts must not be awaited by code holding
// that mutex.
void SyncingSessionRecordingRepository::ensureDurableMachinery()
{
    if (m_processor)
        return;
    std::map<QString, DurableOperationProcessor::Handler> handlers {
        {kSessionDeleteOperationKind,
            [this](DurableOperationContext &context) { return handleSessionDeleteOperation(context); }},
        {kVideoOffsetReconcileOperationKind,
            [this](DurableOperationContext &context) { return handleVideoOffsetReconcileOperation(context); }}};
    m_processor = std::make_unique<DurableOperationProcessor>(
        m_outbox, std::move(handlers),
        [this](const DurableOperation &operation) { return afterSuccessfulSessionDeleteRemoval(operation); }, m_clock);
    m_coordinator = std::make_unique<DurableOperationCoordinator>(
        m_outbox, [this](bool includeDeferred) { return drainDueSessionDeletionOperations(includeDeferred); }, m_clock,
        m_timers);
    m_recovery
        = std::make_unique<DurableOperationRecoveryCoordinator>([this] { return runDeadLetterRecovery(); }, m_timers);
}

// Answers whether another recovery cycle is needed. Without a cloud store the work goes to the
// pass body if there is one, and otherwise there is nothing to recover.
QCoro::Task<bool> SyncingSessionRecordingRepository::runDeadLetterRecovery()
{
    if (!m_cloud) {
        if (!m_passBody)
            co_return false;
        co_return co_await m_passBody->recoverDeadLetters();
    }
    std::weak_ptr<bool> alive = m_alive;
    auto lock = co_await m_syncMutex.lock();
    if (alive.expired())
        co_return false;
    // The error is held back so that the reservations are still reconciled: dead letters settled
    // before the failure may have left sessions reserved for cleanups that are over.
    std::exception_ptr failure;
    bool more = false;
    try {
        more = co_await reconcileSessionDeleteDeadLetters();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reconcileDurableCleanupReservations();
    if (failure)
        std::rethrow_exception(failure);
    co_return more;
}

// Concurrent callers share one start: the first creates the future and later ones wait on it. If
// the start fails, m_durableWorkStarted stays false and the cleared field lets the next call try
// again.
QCoro::Task<> SyncingSessionRecordingRepository::startDurableWork()
{
    m_durableWorkRequested = true;
    if (m_durableWorkStarted)
        co_return;
    if (!m_durableWorkStarting) {
        // Ties the completion callback to its own start. If start 1 completes when the counter
        // already stands at 2, its callback leaves the field alone and does not wipe the newer
        // future.
        const quint64 generation = ++m_durableStartGeneration;
        SharedFuture<> starting = SharedFuture<>::fromTask(startDurableWorkNow());
        // Stored before the completion callback is attached. For a start that has already finished
        // the callback may run at once, and storing afterwards would leave a finished future in
        // the field for later callers.
        m_durableWorkStarting = starting;
        std::weak_ptr<bool> alive = m_alive;
        starting.onComplete([this, alive, generation] {
            if (!alive.expired() && m_durableStartGeneration == generation)
                m_durableWorkStarting.reset();
        });
    }
    if (m_durableWorkStarting) {
        // Waits on a copy because the completion callback may reset the field while this coroutine
        // is suspended.
        SharedFuture<> starting = *m_durableWorkStarting;
        co_await starting;
    }
    // A start that finished at once has cleared the field already; its outcome is the flag.
    if (!m_durableWorkStarted)
        co_return;
}

// Sessions are reserved before the coordinator and the recovery are set going, so that queued
// deletions hold their claims by the time work on them begins. The flag is set last: if a step
// throws, the next startDurableWork repeats the whole sequence.
QCoro::Task<> SyncingSessionRecordingRepository::startDurableWorkNow()
{
    ensureDurableMachinery();
    co_await reconcileDurableCleanupReservations();
    co_await m_coordinator->refresh();
    co_await m_recovery->wake();
    m_durableWorkStarted = true;
}

QCoro::Task<> SyncingSessionRecordingRepository::reconcileDurableCleanupReservations()
{
    // After a restart the guard is empty: the queued deletions claim their sessions again. Video
    // deletions come only from other builds, and keep their sessions reserved while outstanding.
    QSet<QString> knownIds = m_cleanupGuard.cleanupReservationIds();
    QSet<QString> outstandingIds;
    QStringList kinds(kSessionDeleteOperationKind);
    kinds.append(kSessionVideoDeleteOperationKind.toString());
    const auto outstanding = co_await m_outbox.outstanding(kinds);
    for (const auto &operation : outstanding) {
        // Both ids are noted before the key is decoded. A row whose key cannot be read is logged
        // and gets no new reservation here, but it still counts as outstanding and does not stop
        // the rows after it.
        knownIds.insert(operation.id);
        outstandingIds.insert(operation.id);
        try {
            QString key;
            if (operation.kind == kSessionVideoDeleteOperationKind) {
                key = decodeSessionVideoStorageKey(operation.deduplicationKey);
            } else {
                const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey);
                if (!identity)
                    throw DurableOperationPermanentFailure(QStringLiteral("session_delete_identity_invalid"), false);
                key = identity->second;
            }
            m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
        } catch (...) {
            syncEngineLog().error("Durable cleanup reservation identity could not be projected.",
                {{"kind", toStd(operation.kind)}, {"operationId", toStd(operation.id)},
                    {"errorType", syncEngineErrorType(std::current_exception())}});
        }
    }
    // A reservation whose row left the outstanding list stays while the row still needs a person.
    for (const QString &id : knownIds) {
        // Example: the known ids are A, B and C and the list returned A. If B's own row still says
        // it is outstanding, B is kept; if C has no row, it is not. The guard then receives A and
        // B as outstanding out of the known A, B and C.
        if (outstandingIds.contains(id))
            continue;
        const std::optional<DurableOperation> row = co_await m_outbox.get(id);
        if (row && row->isOutstanding())
            outstandingIds.insert(id);
    }
    // The known set tells the guard which ids this call looked at. A reservation made while the
    // outbox was being read may be in neither set, and must not be mistaken for a finished one.
    m_cleanupGuard.reconcileCleanupReservations(outstandingIds, knownIds);
}

QCoro::Task<> SyncingSessionRecordingRepository::drainDueSessionDeletionOperations(bool includeDeferred)
{
    // Taken before the wait, because the repository may be gone by the time the mutex is granted
    // and reading m_alive then would touch a dead object.
    std::weak_ptr<bool> alive = m_alive;
    auto lock = co_await m_syncMutex.lock();
    if (alive.expired())
        co_return;
    co_await drainDueSessionDeletionOperationsUnlocked(includeDeferred);
}

// Runs the pending operations; the caller must hold the sync mutex. An error from the processor is
// kept until the reservations have been reconciled and then passed on.
QCoro::Task<> SyncingSessionRecordingRepository::drainDueSessionDeletionOperationsUnlocked(bool includeDeferred)
{
    std::weak_ptr<bool> alive = m_alive;
    DurableOperationProcessReport report;
    std::exception_ptr failure;
    try {
        report = co_await m_processor->processPending(includeDeferred);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    // A pass that broke off may still have finished cleanups whose reservations must go.
    co_await reconcileDurableCleanupReservations();
    if (failure)
        std::rethrow_exception(failure);
    // A report equal to the default one means that no operation changed, so idle passes leave no
    // log entry.
    if (report == DurableOperationProcessReport {})
        co_return;
    syncEngineLog().info("Durable session deletion replay pass completed.",
        {{"completed", report.completed}, {"failed", report.failed}, {"deferred", report.deferred},
            {"deadLettered", report.deadLettered}, {"superseded", report.superseded}, {"forced", includeDeferred}});
    // A new dead letter may change what the session list shows, hence the notification. The
    // recovery is started without being awaited, because it needs the sync mutex that is held
    // here.
    if (report.deadLettered > 0) {
        notifySessionsChanged();
        SharedFuture<>::fromTask(m_recovery->wake());
    }
}

// Passed to the processor as its removal callback. It frees the session's reservation straight
// away, without waiting for the next reconciliation. Video offset operations run through the same
// processor, so other kinds are ignored.
QCoro::Task<> SyncingSessionRecordingRepository::afterSuccessfulSessionDeleteRemoval(DurableOperation operation)
{
    if (operation.kind != kSessionDeleteOperationKind)
        co_return;
    if (const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey))
        m_cleanupGuard.releaseCleanupReservation(identity->second, operation.id);
}

// ---- deletion -------------------------------------------------------------------------------

QCoro::Task<QSet<QString>> SyncingSessionRecordingRepository::pendingSessionDeletionKeys()
{
    const auto outstanding = co_await m_outbox.outstanding(QStringList(kSessionDeleteOperationKind));
    QSet<QString> keys;
    for (const auto &operation : outstanding) {
        if (const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey)) {
            keys.insert(identity->second);
            // The key decides what is hidden; a payload that disagrees is only reported.
            const Json &payload = operation.payload;
            const bool agrees = syncEngineJsonText(payload, "ownerUserId") == identity->first
                && syncEngineJsonText(payload, "localKey") == identity->second && payload.is_object()
                && payload.contains("session") && payload["session"].is_object()
                && payload["session"].contains("id") && payload["session"]["id"].is_string();
            if (!agrees) {
                syncEngineLog().error("Durable session deletion payload projection is malformed; the authoritative "
                                      "deduplication identity remains locked.",
                    {{"operationId", toStd(operation.id)}, {"payloadVersion", operation.payloadVersion}});
            }
            continue;
        }
        // One unreadable row must not take the whole list down: its payload still names the
        // session, and the dead-letter handling deals with the row itself.
        if (const auto localKey = syncEngineJsonText(operation.payload, "localKey"))
            keys.insert(*localKey);
        // Reported whether or not the payload supplied a key. A row with neither a readable key
        // nor a local key in its payload hides no session.
        reportable(std::make_exception_ptr(std::runtime_error("Unreadable session deletion key.")), QString(),
            Json {{"operationId", toStd(operation.id)}, {"payloadVersion", operation.payloadVersion}},
            QStringLiteral("Durable session deletion identity is unreadable."),
            QStringLiteral("session_delete_identity_unreadable"));
    }
    co_return keys;
}

QCoro::Task<QList<SessionRecordingSummary>> SyncingSessionRecordingRepository::withoutPendingSessionDeletions(
    QList<SessionRecordingSummary> sessions)
{
    const QSet<QString> pending = co_await pendingSessionDeletionKeys();
    // Queued deletions come from the outbox; m_deletingKeys adds local deletions that are running
    // or have finished in this run. With k1 queued, k2 in m_deletingKeys and sessions k1, k2 and
    // k3 loaded, k3 alone is returned.
    QSet<QString> hidden = pending + m_deletingKeys;
    if (hidden.isEmpty())
        co_return sessions;
    QList<SessionRecordingSummary> kept;
    for (auto &session : sessions) {
        if (!hidden.contains(session.storageKey()))
            kept.push_back(std::move(session));
    }
    co_return kept;
}

QCoro::Task<bool> SyncingSessionRecordingRepository::hasOutstandingSessionDeletion(QString localKey)
{
    // Covers deletions that have no outbox row, such as that of a session that never reached the
    // cloud, and answers without a database query.
    if (m_deletingKeys.contains(localKey))
        co_return true;
    // A deletion is queued under its owner: with no owner recorded for the key, none can be.
    const std::optional<QString> owner = m_syncState.sessionOwnerUserId(localKey);
    if (!owner)
        co_return false;
    co_return co_await m_outbox.containsOutstanding(
        sessionDeleteDeduplicationKey(*owner, localKey), kSessionDeleteOperationKind);
}

// Leans towards yes: a lookup that times out or answers "unknown" counts as an active export, so a
// deletion is put off and not run under an export that may be reading the session. Other lookup
// errors are logged and rethrown, and having no loader means no export. Exports are matched by
// session id, not by storage key.
QCoro::Task<bool> SyncingSessionRecordingRepository::hasActiveVideoExportForSession(SessionRecordingSummary session)
{
    if (!m_exportLoader)
        co_return false;
    std::optional<QSet<QString>> active;
    try {
        active = co_await withTimeLimit(m_exportLoader(), kExportActivityLookupLimitMs, m_timers);
        if (!active)
            syncEngineLog().warning("Durable cleanup deferred because export activity is unresolved.");
    } catch (const TimeoutError &) {
        syncEngineLog().warning("Durable cleanup deferred because export activity lookup timed out.",
            {{"timeoutMilliseconds", kExportActivityLookupLimitMs}});
    } catch (...) {
        syncEngineLog().warning("Durable cleanup deferred because export activity lookup failed.",
            {{"errorType", syncEngineErrorType(std::current_exception())}});
        // The cloud pass reports an unreadable export queue on its own terms.
        throw;
    }
    if (!active)
        co_return true; // cannot be ruled out
    co_return active->contains(session.id);
}

// Looks for any sign that the session reached the cloud. A session that is not marked saved and
// has no recorded owner still counts if one stream has a storage path; a purely local deletion
// would leave that uploaded object behind.
bool SyncingSessionRecordingRepository::requiresCloudDelete(
    const SessionRecordingSummary &session, const std::optional<QString> &owner) const
{
    if (session.firebaseSaveState == SessionFirebaseSaveState::saved || owner)
        return true;
    for (const auto &stream : session.normalizedTelemetryStreams()) {
        if (stream.storagePath && !stream.storagePath->isEmpty())
            return true;
    }
    return false;
}

// Returns the queued operation when the cloud is involved, or nothing when the session was deleted
// locally on the spot. The caller must hold the sync and store mutexes, as deleteSession does; the
// local branch relies on that by calling the unlocked deletion.
QCoro::Task<std::optional<DurableOperation>> SyncingSessionRecordingRepository::deletionStep(
    SessionRecordingSummary session)
{
    const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
    // The caller's summary may be older than the store, for example from before an upload. The
    // stored row decides which branch is taken and what goes into the payload; the caller's copy
    // serves only if the store has no such row.
    const SessionRecordingSummary row = syncEngineFind(sessions, session.storageKey()).value_or(session);
    const QString key = row.storageKey();
    const std::optional<QString> owner = m_syncState.sessionOwnerUserId(key);
    const Json sessionField {{"sessionId", toStd(row.id)}};

    if (requiresCloudDelete(row, owner)) {
        const std::optional<QString> user = signedInUserId();
        if (!user)
            throw SessionSyncStateError("Sign in to delete this cloud-saved session.");
        co_await adoptActiveUser(*user);
        if (owner != user)
            throw SessionSyncStateError("This session belongs to another signed-in account.");
        DurableOperation operation = co_await m_outbox.enqueue(sessionDeleteDeduplicationKey(*user, key),
            newDurableOperationId(m_clock.nowUtcUs()), kRemotePendingPhase, kSessionDeleteOperationKind,
            m_clock.nowUtcMs(), encodeSessionDeletePayload(*user, row), 1);
        // Uses the id and creation time of the row the outbox returned. The handler and the
        // reconciliation reserve with the same pair, so all three refer to one reservation.
        m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
        // Captures key by reference, which holds because this step awaits the gate before key goes
        // out of scope. Video mutation tokens handed out for the session earlier are invalidated,
        // since its deletion is now queued.
        auto invalidate = [this, &key]() -> QCoro::Task<> {
            m_videoGate.invalidateMutationTokens(key);
            co_return;
        };
        auto invalidating = m_videoGate.run(std::move(invalidate));
        co_await std::move(invalidating);
        syncEngineLog().info("Session deletion queued durably.",
            {{"operationId", toStd(operation.id)}, {"phase", toStd(operation.phase)}});
        notifySessionsChanged();
        co_return operation;
    }

    // The lease is held across the export check and the deletion. If the session is busy the call
    // fails with a pending error and does not wait, because the sync and store mutexes are held.
    std::optional<SessionVideoCleanupLease> lease = m_cleanupGuard.tryAcquireCleanup(key);
    if (!lease) {
        syncEngineLog().info("Local session deletion deferred by video cleanup contention.",
            {{"operation", "session.delete.local"}, {"reason", "video_cleanup_busy"}, {"sessionId", toStd(row.id)}});
        throw SessionVideoDeletionPendingError();
    }
    const auto exportActive = co_await hasActiveVideoExportForSession(row);
    if (exportActive) {
        syncEngineLog().info("Local session deletion deferred by video export activity.",
            {{"operation", "session.delete.local"}, {"reason", "video_export_active_or_unresolved"},
                {"sessionId", toStd(row.id)}});
        throw SessionVideoDeletionPendingError(); // the lease releases itself
    }
    // With false, a failed deletion unlocks the key again: there is no queued operation to retry
    // it, so the session has to stay visible and deletable.
    co_await deleteLocalSessionUnlocked(row, false);
    lease->release();
    co_return std::nullopt;
}

QCoro::Task<> SyncingSessionRecordingRepository::deleteSession(const SessionRecordingSummary &session)
{
    // Copied before the first suspension, since the caller's reference may no longer be valid when
    // the coroutine resumes.
    SessionRecordingSummary target = session;
    // Must finish before the sync mutex is taken: starting up wakes the dead-letter recovery,
    // which locks the same mutex.
    co_await startDurableWork();
    auto syncLock = co_await m_syncMutex.lock();
    std::optional<DurableOperation> queued;
    {
        // The store mutex covers just the queueing step. It has to be free before processNow,
        // because the handler's local deletion takes it again.
        auto storeLock = co_await m_storeMutex.lock();
        queued = co_await deletionStep(std::move(target));
    }
    if (!queued)
        co_return;
    // The deletion is accepted once queued; a failed first attempt is retried by the outbox.
    std::exception_ptr failure;
    DurableOperationImmediateResult result = DurableOperationImmediateResult::notFound;
    try {
        result = co_await m_processor->processNow(queued->id);
    } catch (...) {
        failure = std::current_exception();
    }
    // A first attempt that made a dead letter is reconciled at once: when the cloud copy is
    // intact the deletion is cancelled and the caller learns why it failed.
    std::optional<SessionDeleteDeadLetterResolution> resolution;
    std::exception_ptr stepFailure;
    try {
        // Not awaited: the recovery waits for the sync mutex this deletion holds.
        if (m_recovery && (failure || result == DurableOperationImmediateResult::deadLettered))
            QCoro::Task<> waking = m_recovery->wake();
        // Reconciles here directly, under the sync mutex already held, so the caller learns the
        // outcome now and not after the recovery woken above gets its turn.
        if (m_cloud && (failure || result == DurableOperationImmediateResult::deadLettered)) {
            const std::optional<DurableOperation> row = co_await m_outbox.get(queued->id);
            if (row && !row->isLive() && row->requiresResolution)
                resolution = co_await safelyReconcileSessionDeleteDeadLetter(*row);
        }
    } catch (...) {
        stepFailure = std::current_exception();
    }
    // Whatever happened above, the coordinator learns the row's next due time and finished
    // cleanups give their reservations back.
    try {
        co_await m_coordinator->refresh();
    } catch (...) {
        syncEngineLog().warning("Could not schedule the next durable deletion attempt.",
            {{"errorType", syncEngineErrorType(std::current_exception())}});
    }
    co_await reconcileDurableCleanupReservations();
    if (stepFailure)
        std::rethrow_exception(stepFailure);
    // A cancelled deletion leaves the session in place, so the caller gets the original error. A
    // completed one returns quietly although the first attempt failed. Any other outcome is logged
    // below, with the operation still outstanding.
    if (failure && resolution == SessionDeleteDeadLetterResolution::cancelled)
        std::rethrow_exception(failure);
    if (failure && resolution == SessionDeleteDeadLetterResolution::completed)
        co_return;
    const Json operationField {{"operationId", toStd(queued->id)}};
    if (failure) {
        syncEngineLog().warning("Session deletion attempt failed; durable intent remains outstanding.",
            {{"operationId", toStd(queued->id)}, {"errorType", syncEngineErrorType(failure)}});
        co_return;
    }
    // None of these outcomes fails the call, since the deletion is already queued. Completion
    // needs no notification here because the local deletion has sent one; a dead letter does, as
    // it may change the list.
    switch (result) {
    case DurableOperationImmediateResult::completed:
        break;
    case DurableOperationImmediateResult::deferred:
        syncEngineLog().info("Session deletion accepted and deferred for an eligible context.", operationField);
        break;
    case DurableOperationImmediateResult::backingOff:
        syncEngineLog().debug("Session deletion remains queued until its retry deadline.", operationField);
        break;
    case DurableOperationImmediateResult::deadLettered:
        syncEngineLog().warning("Session deletion is terminal and requires recovery.", operationField);
        notifySessionsChanged();
        break;
    case DurableOperationImmediateResult::superseded:
        syncEngineLog().debug("Session deletion attempt was superseded by newer durable state.", operationField);
        break;
    case DurableOperationImmediateResult::alreadyRunning:
        syncEngineLog().debug("Session deletion is already being processed.", operationField);
        break;
    case DurableOperationImmediateResult::notFound:
        syncEngineLog().debug("Session deletion operation already completed.", operationField);
        break;
    }
}

QCoro::Task<> SyncingSessionRecordingRepository::deleteLocalSessionUnlocked(
    SessionRecordingSummary session, bool retainDeletionLockOnFailure)
{
    const QString key = session.storageKey();
    // Locked before the first suspension, so that a session list loaded while the deletion is
    // under way already leaves this session out.
    m_deletingKeys.insert(key);
    std::exception_ptr failure;
    try {
        co_await m_local.deleteSessionAtUserRequest(session);
        co_await m_syncState.removePending(key);
        co_await m_syncState.clearSessionSyncMetadata(key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Queued deletions keep the lock: they get this far with the cloud part done, and the
        // session must not reappear between retries. Direct local deletions give it up.
        if (!retainDeletionLockOnFailure)
            m_deletingKeys.remove(key);
        std::rethrow_exception(failure);
    }
    m_cloudSaveFailures.remove(key);
    // The key stays locked for the rest of the run: a late save (an open video page's offset
    // save among them) would otherwise write the deleted session back.
    notifySessionsChanged();
}

// Used by the operation handler. It takes the store mutex itself, so the caller must hold the sync
// mutex but not the store mutex.
QCoro::Task<> SyncingSessionRecordingRepository::deleteLocalSession(SessionRecordingSummary session)
{
    auto lock = co_await m_storeMutex.lock();
    co_await deleteLocalSessionUnlocked(std::move(session), true);
}

// A transient failure is rethrown so that the whole operation is retried. A permanent refusal is
// logged and accepted while the owner is still signed in; otherwise one undeletable note would
// keep the session's deletion from ever finishing.
QCoro::Task<> SyncingSessionRecordingRepository::deleteNoteOfDeletedSession(
    SessionRecordingSummary session, QString ownerUserId)
{
    if (!m_cloud)
        throw DurableOperationDeferred(QStringLiteral("cloud_store_unavailable"));
    std::exception_ptr failure;
    try {
        co_await m_cloud->deleteSessionNote(session.id, ownerUserId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (!isPermanentlyRefusedCloudFailure(failure)) {
        syncEngineLog().debug(
            "Session note delete failed; retrying with the deletion.", {{"errorType", syncEngineErrorType(failure)}});
        std::rethrow_exception(failure);
    }
    // A refusal received after the account changed may say nothing about the note itself, so it is
    // not accepted as final; the operation waits until the owner is active again.
    if (signedInUserId() != ownerUserId)
        throw DurableOperationDeferred(QStringLiteral("owner_not_active"));
    syncEngineLog().warning("Session deleted, but the backend refused to delete its note.",
        {{"sessionId", toStd(session.id)}, {"errorType", syncEngineErrorType(failure)}});
}

// Checks the owner, claims the session, rules out an export, then deletes cloud copy, note and
// local data in that order. Conditions that can pass, such as another account being signed in or a
// busy video, defer the operation; an unusable row fails permanently. The caller holds the sync
// mutex.
QCoro::Task<DurableOperationDisposition> SyncingSessionRecordingRepository::handleSessionDeleteOperation(
    DurableOperationContext &context)
{
    const DurableOperation operation = context.operation();
    const SessionDeletePayload payload = decodeSessionDeletePayload(operation);
    const QString &owner = payload.ownerUserId;
    const SessionRecordingSummary &session = payload.session;
    const QString key = session.storageKey();

    if (signedInUserId() != owner)
        throw DurableOperationDeferred(QStringLiteral("owner_not_active"));
    m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
    // The lease is requested under the operation's own id, matching the reservation made just
    // above. When a later step throws, the lease is released as it goes out of scope.
    std::optional<SessionVideoCleanupLease> lease = m_cleanupGuard.tryAcquireReservedCleanup(key, operation.id);
    if (!lease)
        throw DurableOperationDeferred(QStringLiteral("video_activity_in_flight"));
    const auto exportActive = co_await hasActiveVideoExportForSession(session);
    if (exportActive)
        throw DurableOperationDeferred(QStringLiteral("video_export_in_flight"));

    if (operation.phase == kRemotePendingPhase) {
        if (!m_cloud)
            throw DurableOperationDeferred(QStringLiteral("cloud_store_unavailable"));
        std::exception_ptr failure;
        try {
            co_await m_cloud->deleteSession(session, owner);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A failure with a permanent code ends as a permanent failure, left to dead-letter
            // recovery. One without a code is rethrown unchanged and may be tried again.
            if (const auto code = syncEnginePermanentDeleteCode(failure))
                throw DurableOperationPermanentFailure(*code, true);
            std::rethrow_exception(failure);
        }
        // Recorded after the cloud copy is gone and before anything else is removed, so that the
        // outbox knows of the remote step even if the note or the local deletion fails.
        co_await context.checkpoint();
        syncEngineLog().info("Session deletion remote phase completed.", {{"operationId", toStd(operation.id)}});
    } else if (operation.phase != kLocalPendingPhase) {
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_phase_unsupported"), true);
    }
    // Comes before the local deletion: if it throws, the local session is still stored, hidden by
    // its outstanding operation, and a later attempt picks it up.
    co_await deleteNoteOfDeletedSession(session, owner);
    co_await deleteLocalSession(session);
    lease->release();
    co_return DurableOperationDisposition::completed;
}

QCoro::Task<DurableOperationDisposition> SyncingSessionRecordingRepository::handleVideoOffsetReconcileOperation(
    DurableOperationContext &context)
{
    // Deferring keeps the operation queued until a reconciler has been set, where a failure would
    // count against it.
    if (!m_offsetReconciler)
        throw DurableOperationDeferred(QStringLiteral("cloud_store_unavailable"));
    co_return co_await m_offsetReconciler->reconcile(context);
}

} // namespace quintrel
