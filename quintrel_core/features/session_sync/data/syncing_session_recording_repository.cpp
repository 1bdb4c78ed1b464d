#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_video/data/durable_session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_coordinator.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_recovery_lease.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/platform/sync/sync_pass_scheduler.h"

namespace quintrel {

namespace {

const QString kSyncEngineScope = QStringLiteral("sessions_sync");
const QString kRemotePendingPhase = QStringLiteral("remote_pending");
const QString kLocalPendingPhase = QStringLiteral("local_pending");
constexpr int kSyncEngineFailureLimit = 5;
constexpr qint64 kExportActivityLookupLimitMs = 5'000;

// The engine logs through the bridge like the rest of the session store.
struct SyncEngineLogWriter {
    void debug(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::debug, message, std::move(fields));
    }
    void info(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::info, message, std::move(fields));
    }
    void warning(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::warning, message, std::move(fields));
    }
    void error(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::error, message, std::move(fields));
    }
    static void write(LogLevel level, const QString &message, Json fields)
    {
        logbridge::write(level, kSyncEngineScope, message, std::move(fields));
    }
};

SyncEngineLogWriter syncEngineLog() { return {}; }

ErrorInfo syncEngineErrorInfo(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return ErrorInfo::current();
    }
}

std::string syncEngineErrorType(const std::exception_ptr &error) { return toStd(syncEngineErrorInfo(error).typeName); }

std::optional<SessionRecordingSummary> syncEngineFind(
    const QList<SessionRecordingSummary> &sessions, const QString &localKey)
{
    for (const auto &session : sessions) {
        if (session.storageKey() == localKey)
            return session;
    }
    return std::nullopt;
}

// (owner, local key) of a "session.delete" deduplication key; none when it is not one.
std::optional<std::pair<QString, QString>> syncEngineDeleteIdentity(const QString &deduplicationKey)
{
    const Json key = Json::parse(toStd(deduplicationKey), nullptr, false);
    if (!key.is_array() || key.size() != 3 || !key[0].is_string() || !key[1].is_string() || !key[2].is_string())
        return std::nullopt;
    if (fromStd(key[0].get<std::string>()) != kSessionDeleteOperationKind)
        return std::nullopt;
    const QString owner = fromStd(key[1].get<std::string>());
    const QString localKey = fromStd(key[2].get<std::string>());
    if (owner.isEmpty() || localKey.isEmpty())
        return std::nullopt;
    return std::pair {owner, localKey};
}

std::optional<QString> syncEngineJsonText(const Json &object, const char *name)
{
    if (!object.is_object() || !object.contains(name) || !object[name].is_string())
        return std::nullopt;
    return fromStd(object[name].get<std::string>());
}

// The refusals of a cloud delete that no retry can change: "session_delete_<service>_<code>".
std::optional<QString> syncEnginePermanentDeleteCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendException &e) {
        const bool documents = e.plugin() == QLatin1String("cloud_firestore")
            && (e.code() == QLatin1String("permission-denied") || e.code() == QLatin1String("invalid-argument"));
        const bool files = e.plugin() == QLatin1String("firebase_storage")
            && (e.code() == QLatin1String("unauthorized") || e.code() == QLatin1String("invalid-argument"));
        if (documents || files)
            return QStringLiteral("session_delete_") + e.plugin() + u'_' + e.code();
    } catch (...) {
    }
    return std::nullopt;
}

bool syncEngineNeedsUpload(const SessionRecordingSummary &session) { return sessionNeedsTelemetryUpload(session); }

} // namespace

QString describeSyncUser(const QString &userId)
{
    return userId.size() > 8 ? QStringLiteral("...") + userId.right(8) : userId;
}

SessionRecordingSummary keepStoredVideoAlignment(
    const SessionRecordingSummary &session, const std::optional<SessionRecordingSummary> &stored)
{
    if (!stored)
        return session;
    if (stored->videoAlignmentId == session.videoAlignmentId
        && stored->videoAlignmentPendingPublish == session.videoAlignmentPendingPublish
        && (!stored->videoAlignmentPendingPublish || stored->videoTelemetryOffsetMs == session.videoTelemetryOffsetMs))
        return session;
    SessionRecordingSummary kept = session;
    kept.videoAlignmentId = stored->videoAlignmentId;
    kept.videoAlignmentPendingPublish = stored->videoAlignmentPendingPublish;
    if (stored->videoAlignmentPendingPublish) {
        kept.videoTelemetryOffsetMs = stored->videoTelemetryOffsetMs;
        kept.videoAlignmentFootageId = stored->videoAlignmentFootageId;
    }
    return kept;
}

QString sessionDeleteDeduplicationKey(const QString &ownerUserId, const QString &localKey)
{
    return fromStd(Json::array({toStd(kSessionDeleteOperationKind), toStd(ownerUserId), toStd(localKey)}).dump());
}

Json encodeSessionDeletePayload(const QString &ownerUserId, const SessionRecordingSummary &session)
{
    return Json {{"ownerUserId", toStd(ownerUserId)}, {"localKey", toStd(session.storageKey())},
        {"session", SessionRecordingCodec::encodeSession(session)}};
}

TelemetryUploadFailureError::TelemetryUploadFailureError(
    std::exception_ptr cause, QString causeStackTrace, QString streamId, qint64 byteCount, qint64 elapsedMs)
    : std::runtime_error("Telemetry upload failed for stream " + streamId.toStdString() + ".")
    , m_cause(std::move(cause))
    , m_causeStackTrace(std::move(causeStackTrace))
    , m_streamId(std::move(streamId))
    , m_byteCount(byteCount)
    , m_elapsedMs(elapsedMs)
{
}

SyncingSessionRecordingRepository::SyncingSessionRecordingRepository(AuthRepository &auth,
    SessionRecordingCloudStore *cloudStore, DesktopSessionMirrorRepository &local, CloudPullOutcome cloudPullOutcome,
    SqlDurableOperationOutbox &outbox, CloudAttestationWait attestation, SessionSyncStateStore &syncState,
    SessionTelemetryPayloadStore &payloads, SessionVideoCleanupExportGuard &cleanupGuard,
    SessionVideoOperationGate &videoGate, const Clock &clock, TimerService &timers)
    : m_auth(auth)
    , m_cloud(cloudStore)
    , m_local(local)
    , m_cloudPullOutcome(std::move(cloudPullOutcome))
    , m_outbox(outbox)
    , m_attestation(std::move(attestation))
    , m_syncState(syncState)
    , m_payloads(payloads)
    , m_cleanupGuard(cleanupGuard)
    , m_videoGate(videoGate)
    , m_clock(clock)
    , m_timers(timers)
{
    m_authSubscription = m_auth.authStateChanges().listen({[this](const AuthState &state) {
        handleAuthSessionChanged(state ? std::optional<QString>(state->uid) : std::nullopt);
    }});
    m_liveSubscription = LiveRecordingSessionRegistry::liveChanges().subscribe(
        [this](const bool &live) { handleRecordingLiveChanged(live); });
}

SyncingSessionRecordingRepository::~SyncingSessionRecordingRepository()
{
    *m_alive = false;
    m_authSubscription.cancel();
    m_liveSubscription.cancel();
    m_exportSubscription.cancel();
    if (m_scheduler)
        m_scheduler->dispose();
}

// ---- active user ----------------------------------------------------------------------------

std::optional<QString> SyncingSessionRecordingRepository::signedInUserId() const
{
    const AuthState state = m_auth.currentSession();
    return state ? std::optional<QString>(state->uid) : std::nullopt;
}

std::optional<QString> SyncingSessionRecordingRepository::activeUserId() const { return m_syncState.activeUserId(); }

bool SyncingSessionRecordingRepository::isActiveUserFor(const QString &userId) const
{
    return m_syncState.activeUserId() == userId && signedInUserId() == userId;
}

QCoro::Task<bool> SyncingSessionRecordingRepository::adoptActiveUser(QString userId)
{
    if (m_syncState.activeUserId() == userId)
        co_return false;
    m_loggedAccountHiddenKeys.clear();
    co_await m_syncState.setActiveUserId(userId);
    m_firstFullPullLanded = false;
    m_lastFullPullAt.reset();
    m_cloudSaveFailures.clear();
    m_deniedCloudSaveKeys.clear();
    m_telemetryPullFailures.clear();
    m_telemetryPullRetryAtMs.clear();
    m_telemetryRetryTimer.cancel();
    m_sessionNotesRetryTimer.cancel();
    co_await m_syncState.retainPendingSessionsForUser(userId);
    syncEngineLog().info(QStringLiteral("Active session sync user changed: user=") + describeSyncUser(userId) + u'.');
    co_return true;
}

QCoro::Task<bool> SyncingSessionRecordingRepository::clearActiveUser()
{
    if (m_scheduler)
        m_scheduler->cancelPending();
    m_cloudPullRequested = false;
    m_firstFullPullLanded = false;
    m_lastFullPullAt.reset();
    setSyncingSessions(false);
    if (!m_syncState.activeUserId())
        co_return false;
    m_loggedAccountHiddenKeys.clear();
    co_await m_syncState.clearActiveUserId();
    syncEngineLog().info("Active session sync user cleared.");
    co_return true;
}

void SyncingSessionRecordingRepository::handleAuthSessionChanged(std::optional<QString> userId)
{
    keepRunning(applyAuthSession(std::move(userId)));
}

void SyncingSessionRecordingRepository::keepRunning(QCoro::Task<> task)
{
    std::erase_if(m_running, [](const SharedFuture<> &running) { return running.isReady(); });
    SharedFuture<> running = SharedFuture<>::fromTask(std::move(task));
    if (!running.isReady())
        m_running.push_back(std::move(running));
}

QCoro::Task<> SyncingSessionRecordingRepository::applyAuthSession(std::optional<QString> userId)
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        // Account events apply in the order they came.
        auto lock = co_await m_authMutex.lock();
        if (alive.expired())
            co_return;
        if (!userId) {
            const bool cleared = co_await clearActiveUser();
            if (!alive.expired() && cleared)
                notifySessionsChanged();
            co_return;
        }
        const bool changed = co_await adoptActiveUser(*userId);
        if (alive.expired())
            co_return;
        if (changed)
            notifySessionsChanged();
        if (!m_durableWorkRequested || m_shuttingDown)
            co_return;
        ensureDurableMachinery();
        co_await m_coordinator->wake(true);
        if (alive.expired())
            co_return;
        co_await m_recovery->wake();
        if (alive.expired())
            co_return;
        scheduleSync(true);
    } catch (...) {
        if (!alive.expired())
            syncEngineLog().warning("Could not follow the account change for session sync.",
                {{"errorType", syncEngineErrorType(std::current_exception())}});
    }
}

// ---- scheduling -----------------------------------------------------------------------------

SyncPassScheduler &SyncingSessionRecordingRepository::scheduler()
{
    if (!m_scheduler) {
        auto failed = [this](std::exception_ptr error, const QString &stackTrace) {
            noteSyncPassFailure(error);
            recordNonFatal(error, stackTrace, QStringLiteral("session_sync_drain_failed"));
        };
        m_scheduler = std::make_unique<SyncPassScheduler>(
            kSyncEngineScope, [this] { return runSyncPass(); }, std::move(failed),
            [this] { setSyncingSessions(false); }, m_clock, m_timers);
        if (m_schedulerDisposed)
            m_scheduler->dispose();
    }
    return *m_scheduler;
}

void SyncingSessionRecordingRepository::scheduleSync(bool includeCloudPull)
{
    if (includeCloudPull)
        m_cloudPullRequested = true;
    SyncPassScheduler &passes = scheduler();
    if (!passes.retryArmed() && !m_schedulerDisposed)
        setSyncingSessions(true);
    passes.schedule();
}

QCoro::Task<> SyncingSessionRecordingRepository::runSyncPass()
{
    m_passIncludesCloudPull = m_cloudPullRequested;
    m_cloudPullRequested = false;
    co_await synchronize(m_passIncludesCloudPull);
    m_passIncludesCloudPull = false;
}

QCoro::Task<> SyncingSessionRecordingRepository::synchronize(bool includeCloudPull)
{
    std::weak_ptr<bool> alive = m_alive;
    // Counted from the start, so a list load meanwhile does not ask for a second pull.
    const std::optional<QString> pullingUser = includeCloudPull ? signedInUserId() : std::nullopt;
    if (pullingUser)
        ++m_pullSyncsInFlight[*pullingUser];
    std::exception_ptr failure;
    try {
        co_await startDurableWork();
        if (alive.expired())
            co_return;
        setSyncingSessions(true);
        auto lock = co_await m_syncMutex.lock();
        if (alive.expired())
            co_return;
        auto body = [this, includeCloudPull] { return synchronizeLocked(includeCloudPull); };
        auto tracing = PerformanceMonitor::trace(QStringLiteral("session_sync"), std::move(body),
            {{QStringLiteral("cloud_pull"), includeCloudPull ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("scope"), QStringLiteral("full")}});
        try {
            co_await std::move(tracing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        // A pass that follows at once keeps the flag up.
        const bool another = m_scheduler && !m_scheduler->retryArmed() && m_scheduler->passRequested();
        if (!another)
            setSyncingSessions(false);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (pullingUser && --m_pullSyncsInFlight[*pullingUser] <= 0)
        m_pullSyncsInFlight.remove(*pullingUser);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SyncingSessionRecordingRepository::synchronizeLocked(bool includeCloudPull)
{
    if (m_shuttingDown)
        co_return;
    const std::optional<QString> user = signedInUserId();
    if (!user) {
        co_await clearActiveUser();
        co_return;
    }
    const auto adopted = co_await adoptActiveUser(*user);
    if (adopted)
        notifySessionsChanged();
    if (!m_passBody) {
        // Without the cloud half a pass keeps the durable deletions moving and nothing else.
        co_await processPendingSessionDeletions();
        co_await refreshDurableOperations();
        co_return;
    }
    co_await m_passBody->synchronize(includeCloudPull);
}

QCoro::Task<> SyncingSessionRecordingRepository::processPendingSessionDeletions()
{
    ensureDurableMachinery();
    co_await drainDueSessionDeletionOperationsUnlocked(false);
}

QCoro::Task<> SyncingSessionRecordingRepository::refreshDurableOperations()
{
    ensureDurableMachinery();
    co_await m_coordinator->refresh();
}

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
        std::optional<QString> cloudId;
        if (operation.payload.is_object() && operation.payload.contains("session"))
            cloudId = syncEngineJsonText(operation.payload["session"], "id");
        pending.push_back({identity->first, identity->second, cloudId});
    }
    co_return pending;
}

bool SyncingSessionRecordingRepository::canUseSessionForUser(const QString &localKey, const QString &userId) const
{
    return isActiveUserFor(userId) && m_syncState.sessionOwnerUserId(localKey) == userId;
}

std::optional<qint64> SyncingSessionRecordingRepository::pullRetryAtMs(const QString &sessionId) const
{
    const auto it = m_telemetryPullRetryAtMs.constFind(sessionId);
    return it == m_telemetryPullRetryAtMs.cend() ? std::nullopt : std::optional<qint64>(*it);
}

void SyncingSessionRecordingRepository::setPullRetryAtMs(const QString &sessionId, std::optional<qint64> atMs)
{
    if (atMs)
        m_telemetryPullRetryAtMs.insert(sessionId, *atMs);
    else
        m_telemetryPullRetryAtMs.remove(sessionId);
}

void SyncingSessionRecordingRepository::rearmTelemetryRetryTimer()
{
    m_telemetryRetryTimer.cancel();
    if (m_shuttingDown)
        return;
    const qint64 now = m_clock.nowUtcMs();
    std::optional<qint64> earliest;
    for (auto it = m_telemetryPullRetryAtMs.cbegin(); it != m_telemetryPullRetryAtMs.cend(); ++it) {
        if (*it > now && (!earliest || *it < *earliest))
            earliest = *it;
    }
    if (!earliest)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_telemetryRetryTimer = m_timers.singleShot(*earliest - now, [this, alive] {
        if (alive.expired())
            return;
        m_telemetryRetryTimer.release();
        const qint64 firedAt = m_clock.nowUtcMs();
        for (auto it = m_telemetryPullRetryAtMs.begin(); it != m_telemetryPullRetryAtMs.end();) {
            if (*it <= firedAt)
                it = m_telemetryPullRetryAtMs.erase(it);
            else
                ++it;
        }
        if (signedInUserId())
            scheduleSync(true);
        rearmTelemetryRetryTimer();
    });
}

void SyncingSessionRecordingRepository::noteSyncPassFailure(std::exception_ptr error)
{
    if (m_passIncludesCloudPull) {
        m_cloudPullRequested = true;
        m_passIncludesCloudPull = false;
    }
    scheduler().noteFailure(error);
}

void SyncingSessionRecordingRepository::setSyncingSessions(bool syncing)
{
    if (syncing == m_syncing)
        return;
    m_syncing = syncing;
    if (!m_changesClosed)
        m_syncingChanges.publish(syncing);
}

void SyncingSessionRecordingRepository::notifySessionsChanged()
{
    if (!m_changesClosed)
        m_sessionChanges.publish(std::monostate {});
}

void SyncingSessionRecordingRepository::recordNonFatal(
    std::exception_ptr error, const QString &stackTrace, const QString &reason, const Json &parameters)
{
    const ErrorInfo info = syncEngineErrorInfo(error);
    if (m_shuttingDown)
        AppObservability::recordExpectedFailure(info, reason, kSyncEngineScope, parameters);
    else
        AppObservability::recordNonFatal(info, stackTrace, reason, kSyncEngineScope, std::nullopt, parameters);
}

void SyncingSessionRecordingRepository::reportable(std::exception_ptr error, const QString &stackTrace,
    const Json &fields, const QString &message, const std::optional<QString> &crashReason)
{
    Json present = Json::object();
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const bool empty = it->is_null() || (it->is_string() && it->get<std::string>().empty());
            if (!empty)
                present[it.key()] = *it;
        }
    }
    if (m_shuttingDown) {
        AppObservability::recordExpectedFailure(
            syncEngineErrorInfo(error), crashReason.value_or(message), kSyncEngineScope, present);
        return;
    }
    Q_UNUSED(stackTrace);
    logbridge::reportable(kSyncEngineScope, error, message, crashReason.value_or(message), present);
}

void SyncingSessionRecordingRepository::noteFullPullLanded(const QDateTime &at)
{
    m_firstFullPullLanded = true;
    m_lastFullPullAt = at;
}

void SyncingSessionRecordingRepository::reportCloudPullOutcome(
    std::exception_ptr error, std::optional<QString> stackTrace)
{
    if (m_cloudPullOutcome)
        m_cloudPullOutcome(std::move(error), std::move(stackTrace));
}

void SyncingSessionRecordingRepository::clearTelemetryPullFailure(const QString &sessionId)
{
    m_telemetryPullFailures.remove(sessionId);
    m_telemetryPullRetryAtMs.remove(sessionId);
}

void SyncingSessionRecordingRepository::armSessionNotesRetry(qint64 delayMs)
{
    if (m_shuttingDown)
        return;
    m_sessionNotesRetryTimer = m_timers.singleShot(delayMs, [this] {
        m_sessionNotesRetryTimer.release();
        scheduleSync();
    });
}

// ---- saving ---------------------------------------------------------------------------------

bool SyncingSessionRecordingRepository::mayPushWholeDocument(const QString &localKey) const
{
    return m_syncState.isAuthoredLocally(localKey) && !m_syncState.hasCloudCopy(localKey);
}

QCoro::Task<std::optional<SessionRecordingSummary>> SyncingSessionRecordingRepository::loadLocalCopy(QString localKey)
{
    co_return co_await m_local.loadSessionByStorageKey(localKey);
}

QCoro::Task<> SyncingSessionRecordingRepository::saveSessionLocked(
    SessionRecordingSummary session, bool authoredHere, std::optional<SessionVideoMutationToken> videoMutationToken)
{
    const QString key = session.storageKey();
    const Json sessionField {{"sessionId", toStd(session.id)}};
    const auto durableDeletionPending = co_await hasOutstandingSessionDeletion(key);
    if (durableDeletionPending) {
        syncEngineLog().warning("Session save ignored because durable deletion is pending.", sessionField);
        co_return;
    }
    const bool deletionPending = m_videoGate.hasUnreplacedDeletion(key);
    const std::optional<QString> user = signedInUserId();
    std::optional<QString> effectiveOwner;
    std::optional<QString> ownerToRecord;
    std::optional<SessionRecordingSummary> stored;
    if (user) {
        co_await adoptActiveUser(*user);
        const std::optional<QString> recorded = m_syncState.sessionOwnerUserId(key);
        const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
        stored = syncEngineFind(sessions, key);
        if (recorded) {
            effectiveOwner = recorded;
        } else if (!stored) {
            effectiveOwner = user;
            ownerToRecord = user;
        }
    }
    const bool willSync = user && effectiveOwner == user;
    const bool recording = session.phase == SessionRecordingPhase::recording;
    const std::optional<QString> repairOwner
        = deletionPending ? m_syncState.sessionOwnerUserId(key) : std::optional<QString>();
    const bool queueForRepair = repairOwner.has_value() && !recording;
    const bool wholeDocument = authoredHere || mayPushWholeDocument(key);

    SessionRecordingSummary toStore = session;
    if ((!willSync && !queueForRepair) || recording) {
        toStore.firebaseSaveState = SessionFirebaseSaveState::notSaved;
        toStore.firebaseSavedAt.reset();
    } else if (wholeDocument) {
        toStore.firebaseSaveState = SessionFirebaseSaveState::pending;
        toStore.firebaseSavedAt.reset();
    } else {
        const SessionRecordingSummary &source = stored ? *stored : session;
        toStore.firebaseSaveState = source.firebaseSaveState;
        toStore.firebaseSavedAt = source.firebaseSavedAt;
    }

    if (authoredHere)
        co_await m_syncState.recordAuthoringIntent(key, session.id);

    if (!videoMutationToken && !m_videoGate.hasDeletionHistory(key)) {
        const auto current = co_await loadLocalCopy(key);
        toStore = keepStoredVideoAlignment(toStore, current);
        co_await m_local.saveSession(toStore);
    } else {
        auto write = [this, &toStore, &key, &videoMutationToken, &sessionField]() -> QCoro::Task<> {
            if (!videoMutationToken) {
                const auto current = co_await loadLocalCopy(key);
                if (current && current->videoTelemetryOffsetMs != toStore.videoTelemetryOffsetMs) {
                    syncEngineLog().warning("Stale video sync offset suppressed after video deletion.", sessionField);
                    toStore.videoTelemetryOffsetMs = current->videoTelemetryOffsetMs;
                }
                toStore = keepStoredVideoAlignment(toStore, current);
            } else {
                if (!m_videoGate.mutationTokenIsCurrent(key, *videoMutationToken))
                    throw SessionVideoDeletionPendingError();
                toStore.videoAlignmentId = newDurableOperationId(m_clock.nowUtcUs());
                toStore.videoAlignmentPendingPublish = true;
            }
            co_await m_local.saveSession(toStore);
        };
        auto writing = m_videoGate.run(std::move(write));
        co_await std::move(writing);
    }

    if (ownerToRecord)
        co_await m_syncState.rememberSessionOwner(key, ownerToRecord, session.id);
    if (authoredHere) {
        co_await m_syncState.markAuthoredLocally(key, session.id);
        syncEngineLog().info("Session authored on this install.",
            {{"sessionId", toStd(session.id)}, {"policy", "companion"}, {"willSync", willSync}});
    }
    notifySessionsChanged();

    if (toStore.phase == SessionRecordingPhase::recording) {
        co_await m_syncState.removePending(key);
        co_await m_syncState.clearSessionRevision(key);
        syncEngineLog().info("Cloud save skipped: session is still recording.", sessionField);
    } else if (willSync) {
        m_cloudSaveFailures.remove(key);
        co_await m_syncState.markPending(key, user, session.id);
        scheduleSync();
    } else if (queueForRepair) {
        m_cloudSaveFailures.remove(key);
        co_await m_syncState.markPending(key, repairOwner, session.id);
        if (signedInUserId() == repairOwner)
            scheduleSync();
    } else {
        co_await m_syncState.removePending(key);
        syncEngineLog().info(user ? "Cloud save skipped: session is not owned by active user."
                                  : "Cloud save skipped: no authenticated user.",
            sessionField);
    }
}

QCoro::Task<> SyncingSessionRecordingRepository::saveVideoSyncOffset(
    const SessionRecordingSummary &session, SessionVideoMutationToken token)
{
    SessionRecordingSummary copy = session;
    auto lock = co_await m_storeMutex.lock();
    co_await saveSessionLocked(std::move(copy), false, std::move(token));
}

QCoro::Task<> SyncingSessionRecordingRepository::saveImportedSession(const SessionRecordingSummary &session)
{
    SessionRecordingSummary copy = session;
    auto lock = co_await m_storeMutex.lock();
    co_await saveSessionLocked(std::move(copy), true, std::nullopt);
}

QCoro::Task<> SyncingSessionRecordingRepository::saveSessionNotes(
    const SessionRecordingSummary &session, std::optional<QString> notes)
{
    const std::optional<QString> normalized = normalizeSessionNotes(notes);
    const QString key = session.storageKey();
    std::optional<SessionRecordingSummary> written;
    {
        auto lock = co_await m_storeMutex.lock();
        const auto copy = co_await loadLocalCopy(key);
        if (copy && copy->notes != normalized) {
            co_await m_local.writeSessionNotes(key, normalized, true);
            written = copy;
        }
    }
    if (!written)
        co_return;
    syncEngineLog().info(
        "Session notes saved.", {{"sessionId", toStd(written->id)}, {"hasNotes", normalized.has_value()}});
    notifySessionsChanged();
    const std::optional<QString> user = signedInUserId();
    if (user && m_syncState.sessionOwnerUserId(key) == user)
        scheduleSync();
}

QCoro::Task<std::optional<SessionRecordingSummary>> SyncingSessionRecordingRepository::loadSessionCopy(
    const SessionRecordingSummary &session)
{
    co_return co_await m_local.loadSessionByStorageKey(session.storageKey());
}

// ---- session list ---------------------------------------------------------------------------

QCoro::Task<QList<SessionRecordingSummary>> SyncingSessionRecordingRepository::loadSessions()
{
    QList<SessionRecordingSummary> shown;
    bool schedule = false;
    bool firstPullPending = false;
    {
        auto lock = co_await m_storeMutex.lock();
        QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
        sessions = co_await withoutPendingSessionDeletions(std::move(sessions));
        const std::optional<QString> user = signedInUserId();
        if (!user) {
            co_await clearActiveUser();
            co_return withTelemetryAwareCloudStates(std::move(sessions));
        }
        co_await adoptActiveUser(*user);
        shown = withTelemetryAwareCloudStates(std::move(sessions));
        firstPullPending = !m_firstFullPullLanded;
        schedule = shouldScheduleSyncAfterLoad(shown, firstPullPending);
    }
    if (schedule)
        scheduleSync(firstPullPending);
    co_return shown;
}

QList<SessionRecordingSummary> SyncingSessionRecordingRepository::withTelemetryAwareCloudStates(
    QList<SessionRecordingSummary> sessions)
{
    const std::optional<QString> active = m_syncState.activeUserId();
    QSet<QString> hidden;
    for (auto &session : sessions) {
        const QString key = session.storageKey();
        session = sessionAsSeenByActiveUser(std::move(session), m_syncState.sessionOwnerUserId(key), active);
        if (isAccountHiddenSession(session))
            hidden.insert(key);
    }
    logAccountHiddenSessions(hidden);
    return sessions;
}

void SyncingSessionRecordingRepository::logAccountHiddenSessions(const QSet<QString> &keys)
{
    if (keys == m_loggedAccountHiddenKeys)
        return;
    m_loggedAccountHiddenKeys = keys;
    if (keys.isEmpty())
        return;
    const std::optional<QString> active = m_syncState.activeUserId();
    syncEngineLog().info(
        QStringLiteral("Account-hid %1 local session copy(ies) owned by another account for active user %2.")
            .arg(keys.size())
            .arg(active ? describeSyncUser(*active) : QStringLiteral("none")));
}

bool SyncingSessionRecordingRepository::isTelemetryPullDeferred(const QString &sessionId) const
{
    if (m_telemetryPullFailures.value(sessionId) >= kSyncEngineFailureLimit)
        return true;
    const auto retryAt = m_telemetryPullRetryAtMs.constFind(sessionId);
    return retryAt != m_telemetryPullRetryAtMs.cend() && m_clock.nowUtcMs() < *retryAt;
}

bool SyncingSessionRecordingRepository::isHeldForRecording(const QString &localKey) const
{
    return LiveRecordingSessionRegistry::hasLive() && m_holds.holdsUpload(localKey);
}

bool SyncingSessionRecordingRepository::shouldScheduleSyncAfterLoad(
    const QList<SessionRecordingSummary> &sessions, bool firstPullPending) const
{
    const std::optional<QString> user = signedInUserId();
    if (!user)
        return false;
    if (firstPullPending)
        return m_pullSyncsInFlight.value(*user) <= 0 && !m_cloudPullRequested;
    for (const QString &key : m_syncState.pendingSessionIdsForUser(*user)) {
        if (!isHeldForRecording(key))
            return true;
    }
    const bool live = LiveRecordingSessionRegistry::hasLive();
    for (const auto &session : sessions) {
        if (session.phase == SessionRecordingPhase::recording)
            continue;
        const bool needsUpload = syncEngineNeedsUpload(session);
        if (live && (needsUpload || session.cloudTelemetryPendingDownload))
            continue;
        const QString key = session.storageKey();
        if (m_cloudSaveFailures.value(key) >= kSyncEngineFailureLimit)
            continue;
        if (m_syncState.sessionOwnerUserId(key) != user)
            continue;
        if (needsUpload
            || (!isTelemetryPullDeferred(session.id) && session.firebaseSaveState != SessionFirebaseSaveState::saved))
            return true;
    }
    return false;
}

bool SyncingSessionRecordingRepository::isVisibleToCurrentAccount(const SessionRecordingSummary &session) const
{
    return isSessionVisibleToAccount(session, m_syncState.sessionOwnerUserId(session.storageKey()), signedInUserId());
}

// ---- telemetry holds and upload -------------------------------------------------------------

void SyncingSessionRecordingRepository::requireNoRecordingForTelemetryTransfer()
{
    if (LiveRecordingSessionRegistry::hasLive())
        throw TelemetryTransferHeldError();
}

void SyncingSessionRecordingRepository::noteTelemetryHeld(
    TelemetryTransferHolds::Kind kind, std::optional<QString> uploadKey)
{
    if (auto release = m_holds.noteHeld(kind, uploadKey, LiveRecordingSessionRegistry::hasLive()))
        applyHoldRelease(*release);
}

void SyncingSessionRecordingRepository::handleRecordingLiveChanged(bool live)
{
    if (auto release = m_holds.recordingLiveChanged(live))
        applyHoldRelease(*release);
}

void SyncingSessionRecordingRepository::applyHoldRelease(const TelemetryHoldRelease &release)
{
    if (signedInUserId())
        scheduleSync(release.downloads);
    if (release.deleteRepairs && m_recovery)
        SharedFuture<>::fromTask(m_recovery->wake());
}

QCoro::Task<std::optional<SessionTelemetryUpload>> SyncingSessionRecordingRepository::prepareTelemetryUpload(
    const SessionRecordingSummary &session, const SessionTelemetryStreamSummary &stream, TelemetryPrepareStats &stats)
{
    requireNoRecordingForTelemetryTransfer();
    const qint64 started = m_clock.monotonicMs();
    std::optional<SessionTelemetryUpload> upload;
    std::exception_ptr failure;
    try {
        upload = co_await m_payloads.prepareTelemetryUpload(session, stream);
    } catch (...) {
        failure = std::current_exception();
    }
    stats.elapsedMs += m_clock.monotonicMs() - started;
    if (failure)
        std::rethrow_exception(failure);
    if (!upload)
        co_return std::nullopt;
    ++stats.streamCount;
    stats.payloadBytes += upload->length;
    stats.compressedBytes += upload->compressed.size();
    co_return upload;
}

void SyncingSessionRecordingRepository::logTelemetryPrepared(
    const SessionRecordingSummary &session, const TelemetryPrepareStats &stats) const
{
    if (stats.streamCount == 0)
        return;
    syncEngineLog().debug("Telemetry upload prepared off the main isolate",
        {{"session_id", toStd(session.id)}, {"stream_count", stats.streamCount}, {"payload_bytes", stats.payloadBytes},
            {"compressed_bytes", stats.compressedBytes}, {"prepare_ms", stats.elapsedMs}});
}

QCoro::Task<SessionTelemetryStreamSummary> SyncingSessionRecordingRepository::uploadTelemetryStream(
    QString localKey, QString sessionId, SessionTelemetryUpload upload, QDateTime updatedAt, QString userId)
{
    requireNoRecordingForTelemetryTransfer();
    const qint64 started = m_clock.monotonicMs();
    if (!isActiveUserFor(userId) || m_syncState.sessionOwnerUserId(localKey) != userId)
        throw SessionOwnershipChangedError();
    const QString streamId = upload.stream.streamId;
    const qint64 byteCount = upload.length;
    TraceAttributes attributes;
    const auto attributeMap = telemetryStreamTraceAttributes(upload.stream);
    for (auto it = attributeMap.cbegin(); it != attributeMap.cend(); ++it)
        attributes.emplace_back(it.key(), it.value());
    TraceMetrics metrics;
    const auto metricMap = telemetryStreamTraceMetrics(upload.stream, byteCount);
    for (auto it = metricMap.cbegin(); it != metricMap.cend(); ++it)
        metrics.emplace_back(it.key(), it.value());
    std::optional<SessionTelemetryStreamSummary> stored;
    std::exception_ptr failure;
    try {
        if (!m_cloud)
            throw std::logic_error("No cloud session store on this install.");
        auto body = [this, &sessionId, &upload, &updatedAt, &userId] {
            return m_cloud->saveTelemetryStream(sessionId, upload, updatedAt, userId);
        };
        auto tracing = PerformanceMonitor::trace(
            QStringLiteral("session_sync_telemetry_upload"), std::move(body), attributes, metrics);
        stored = co_await std::move(tracing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw TelemetryUploadFailureError(failure, QString(), streamId, byteCount, m_clock.monotonicMs() - started);
    co_return *stored;
}

QCoro::Task<SessionRecordingSummary> SyncingSessionRecordingRepository::ensureTelemetryDownloaded(
    const SessionRecordingSummary &session)
{
    if (!m_passBody)
        co_return session;
    co_return co_await m_passBody->ensureTelemetryDownloaded(session);
}

// ---- samples --------------------------------------------------------------------------------

QCoro::Task<GpsSampleList> SyncingSessionRecordingRepository::loadGpsSamples(const SessionRecordingSummary &session)
{
    co_return co_await m_local.loadGpsSamples(session);
}

QCoro::Task<TelemetrySampleList> SyncingSessionRecordingRepository::loadObdSamples(
    const SessionRecordingSummary &session)
{
    co_return co_await m_local.loadObdSamples(session);
}

QCoro::Task<HeartRateSampleList> SyncingSessionRecordingRepository::loadHeartRateSamples(
    const SessionRecordingSummary &session)
{
    co_return co_await m_local.loadHeartRateSamples(session);
}

QCoro::Task<SessionCanBusChannelData> SyncingSessionRecordingRepository::loadCanBusChannels(
    const SessionRecordingSummary &session)
{
    co_return co_await m_local.loadCanBusChannels(session);
}

QCoro::Task<std::any> SyncingSessionRecordingRepository::computeOverLoadedSessionErased(
    const SessionRecordingSummary &session, ErasedSessionComputation compute, LoadedSessionOptions options)
{
    // Vehicle and heart-rate data always come along; CAN bus data only when asked for.
    options.includeObd = true;
    options.includeHeartRate = true;
    co_return co_await m_local.computeOverLoadedSessionErased(session, std::move(compute), options);
}

// ---- export activity and durable work -------------------------------------------------------

void SyncingSessionRecordingRepository::attachVideoExportActivity(
    BroadcastStream<std::monostate> &activity, ExportSnapshotLoader loader)
{
    m_exportLoader = std::move(loader);
    m_exportSubscription.cancel();
    m_exportSubscription = activity.subscribe([this](const std::monostate &) { scheduleVideoExportActivityWake(); });
}

void SyncingSessionRecordingRepository::scheduleVideoExportActivityWake()
{
    if (m_shuttingDown)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_exportWakeTimer = m_timers.singleShot(1000, [this, alive] {
        if (alive.expired())
            return;
        m_exportWakeTimer.release();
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
    co_await startDurableWork();
    // A finished export may let a deferred deletion go ahead.
    co_await m_coordinator->wake(true);
}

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

QCoro::Task<bool> SyncingSessionRecordingRepository::runDeadLetterRecovery()
{
    if (m_deletionRecovery)
        co_return co_await m_deletionRecovery->recoverDeadLetters();
    if (!m_cloud) {
        if (!m_passBody)
            co_return false;
        co_return co_await m_passBody->recoverDeadLetters();
    }
    std::weak_ptr<bool> alive = m_alive;
    auto lock = co_await m_syncMutex.lock();
    if (alive.expired())
        co_return false;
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

QCoro::Task<> SyncingSessionRecordingRepository::startDurableWork()
{
    m_durableWorkRequested = true;
    if (m_durableWorkStarted)
        co_return;
    if (!m_durableWorkStarting) {
        const quint64 generation = ++m_durableStartGeneration;
        SharedFuture<> starting = SharedFuture<>::fromTask(startDurableWorkNow());
        m_durableWorkStarting = starting;
        std::weak_ptr<bool> alive = m_alive;
        starting.onComplete([this, alive, generation] {
            if (!alive.expired() && m_durableStartGeneration == generation)
                m_durableWorkStarting.reset();
        });
    }
    if (m_durableWorkStarting) {
        SharedFuture<> starting = *m_durableWorkStarting;
        co_await starting;
    }
    // A start that finished at once has cleared the field already; its outcome is the flag.
    if (!m_durableWorkStarted)
        co_return;
}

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
        if (outstandingIds.contains(id))
            continue;
        const std::optional<DurableOperation> row = co_await m_outbox.get(id);
        if (row && row->isOutstanding())
            outstandingIds.insert(id);
    }
    m_cleanupGuard.reconcileCleanupReservations(outstandingIds, knownIds);
}

QCoro::Task<> SyncingSessionRecordingRepository::drainDueSessionDeletionOperations(bool includeDeferred)
{
    std::weak_ptr<bool> alive = m_alive;
    auto lock = co_await m_syncMutex.lock();
    if (alive.expired())
        co_return;
    co_await drainDueSessionDeletionOperationsUnlocked(includeDeferred);
}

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
    if (report == DurableOperationProcessReport {})
        co_return;
    syncEngineLog().info("Durable session deletion replay pass completed.",
        {{"completed", report.completed}, {"failed", report.failed}, {"deferred", report.deferred},
            {"deadLettered", report.deadLettered}, {"superseded", report.superseded}, {"forced", includeDeferred}});
    if (report.deadLettered > 0) {
        notifySessionsChanged();
        SharedFuture<>::fromTask(m_recovery->wake());
    }
}

QCoro::Task<> SyncingSessionRecordingRepository::afterSuccessfulSessionDeleteRemoval(DurableOperation operation)
{
    if (operation.kind != kSessionDeleteOperationKind)
        co_return;
    if (const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey))
        m_cleanupGuard.releaseCleanupReservation(identity->second, operation.id);
}

void SyncingSessionRecordingRepository::beginShutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_schedulerDisposed = true;
    if (m_scheduler)
        m_scheduler->dispose();
    m_exportWakeTimer.cancel();
    m_telemetryRetryTimer.cancel();
    m_sessionNotesRetryTimer.cancel();
    syncEngineLog().debug("Session sync shutting down.");
}

QCoro::Task<> SyncingSessionRecordingRepository::dispose()
{
    m_schedulerDisposed = true;
    if (m_scheduler)
        m_scheduler->dispose();
    m_exportWakeTimer.cancel();
    m_telemetryRetryTimer.cancel();
    m_sessionNotesRetryTimer.cancel();
    m_exportSubscription.cancel();
    m_authSubscription.cancel();
    m_liveSubscription.cancel();
    if (m_recovery)
        co_await m_recovery->dispose();
    if (m_coordinator)
        co_await m_coordinator->dispose();
    // Nothing this engine started may resume once its stores and database are gone.
    std::vector<SharedFuture<>> running = std::move(m_running);
    m_running.clear();
    if (m_scheduler) {
        if (auto pass = m_scheduler->runningPass())
            running.push_back(*pass);
    }
    if (m_durableWorkStarting)
        running.push_back(*m_durableWorkStarting);
    for (const SharedFuture<> &work : running) {
        try {
            co_await work;
        } catch (...) {
            // Failures were reported where they happened.
        }
    }
    m_changesClosed = true;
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
    if (m_deletingKeys.contains(localKey))
        co_return true;
    // A deletion is queued under its owner: with no owner recorded for the key, none can be.
    const std::optional<QString> owner = m_syncState.sessionOwnerUserId(localKey);
    if (!owner)
        co_return false;
    co_return co_await m_outbox.containsOutstanding(
        sessionDeleteDeduplicationKey(*owner, localKey), kSessionDeleteOperationKind);
}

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

QCoro::Task<std::optional<DurableOperation>> SyncingSessionRecordingRepository::deletionStep(
    SessionRecordingSummary session)
{
    const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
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
        m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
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
    co_await deleteLocalSessionUnlocked(row, false);
    lease->release();
    co_return std::nullopt;
}

QCoro::Task<> SyncingSessionRecordingRepository::deleteSession(const SessionRecordingSummary &session)
{
    SessionRecordingSummary target = session;
    co_await startDurableWork();
    auto syncLock = co_await m_syncMutex.lock();
    std::optional<DurableOperation> queued;
    {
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
        if (!retainDeletionLockOnFailure)
            m_deletingKeys.remove(key);
        std::rethrow_exception(failure);
    }
    m_cloudSaveFailures.remove(key);
    // The key stays locked for the rest of the run: a late save (an open video page's offset
    // save among them) would otherwise write the deleted session back.
    notifySessionsChanged();
}

QCoro::Task<> SyncingSessionRecordingRepository::deleteLocalSession(SessionRecordingSummary session)
{
    auto lock = co_await m_storeMutex.lock();
    co_await deleteLocalSessionUnlocked(std::move(session), true);
}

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
    if (signedInUserId() != ownerUserId)
        throw DurableOperationDeferred(QStringLiteral("owner_not_active"));
    syncEngineLog().warning("Session deleted, but the backend refused to delete its note.",
        {{"sessionId", toStd(session.id)}, {"errorType", syncEngineErrorType(failure)}});
}

QCoro::Task<DurableOperationDisposition> SyncingSessionRecordingRepository::handleSessionDeleteOperation(
    DurableOperationContext &context)
{
    const DurableOperation operation = context.operation();
    const auto identity = syncEngineDeleteIdentity(operation.deduplicationKey);
    if (!identity)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_identity_invalid"), true);
    if (operation.payloadVersion != 1)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_version_unsupported"), true);
    const QString owner = identity->first;
    const QString key = identity->second;
    if (syncEngineJsonText(operation.payload, "ownerUserId") != owner
        || syncEngineJsonText(operation.payload, "localKey") != key)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_identity_mismatch"), true);
    if (!operation.payload.contains("session") || !operation.payload["session"].is_object())
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_invalid"), true);
    const std::optional<SessionRecordingSummary> decoded
        = SessionRecordingCodec::decodeSession(operation.payload["session"]);
    if (!decoded)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_invalid"), true);
    if (decoded->storageKey() != key)
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_payload_stale"), true);
    const SessionRecordingSummary session = *decoded;

    if (signedInUserId() != owner)
        throw DurableOperationDeferred(QStringLiteral("owner_not_active"));
    m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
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
            if (const auto code = syncEnginePermanentDeleteCode(failure))
                throw DurableOperationPermanentFailure(*code, true);
            std::rethrow_exception(failure);
        }
        co_await context.checkpoint();
        syncEngineLog().info("Session deletion remote phase completed.", {{"operationId", toStd(operation.id)}});
    } else if (operation.phase != kLocalPendingPhase) {
        throw DurableOperationPermanentFailure(QStringLiteral("session_delete_phase_unsupported"), true);
    }
    co_await deleteNoteOfDeletedSession(session, owner);
    co_await deleteLocalSession(session);
    lease->release();
    co_return DurableOperationDisposition::completed;
}

QCoro::Task<DurableOperationDisposition> SyncingSessionRecordingRepository::handleVideoOffsetReconcileOperation(
    DurableOperationContext &context)
{
    if (!m_offsetReconciler)
        throw DurableOperationDeferred(QStringLiteral("cloud_store_unavailable"));
    co_return co_await m_offsetReconciler->reconcile(context);
}

// ---- dead-letter recovery of deletions ------------------------------------------------------

namespace {

constexpr int kSessionDeleteRecoveryAttemptLimit = 8;

// The probe failed; a cloud document that does not decode needs a person.
class SessionDeleteRecoveryProbeError : public std::runtime_error {
public:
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
    bool m_manual;
};

Json syncEngineRecoveryFields(const DurableOperation &operation)
{
    return Json {{"operationId", toStd(operation.id)}, {"phase", toStd(operation.phase)}};
}

std::optional<SessionRecordingSummary> syncEngineRecoveryPayloadSession(const DurableOperation &operation)
{
    if (!operation.payload.is_object() || !operation.payload.contains("session") || !operation.payload["session"].is_object())
        return std::nullopt;
    return SessionRecordingCodec::decodeSession(operation.payload["session"]);
}

std::optional<QString> syncEngineRecoveryPayloadSessionId(const DurableOperation &operation)
{
    if (!operation.payload.is_object() || !operation.payload.contains("session"))
        return std::nullopt;
    const auto id = syncEngineJsonText(operation.payload["session"], "id");
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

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
        if (!operation.requiresResolution || operation.recoveryExhaustedAtMs)
            continue;
        if (operation.kind == kVideoOffsetReconcileOperationKind) {
            const auto owner = syncEngineJsonText(operation.payload, "userId");
            if ((owner && owner != user) || !m_offsetReconciler) {
                more = true; // waits for its owner, or for the cloud half
                continue;
            }
            const bool awaited1 = co_await m_offsetReconciler->reconcileDeadLetter(operation);
            if (awaited1)
                more = true;
            continue;
        }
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

QCoro::Task<std::unique_ptr<DurableOperationRecoveryLease>> SyncingSessionRecordingRepository::claimSessionDeleteRecovery(
    DurableOperation operation)
{
    const qint64 nowMs = m_clock.nowUtcMs();
    const QString token = newDurableOperationId(m_clock.nowUtcUs());
    const std::optional<DurableOperation> claimed = co_await m_outbox.claimRecovery(
        token, operation.revision, operation.id, nowMs + DurableOperationRecoveryLease::claimLengthMs, nowMs);
    if (!claimed)
        co_return std::unique_ptr<DurableOperationRecoveryLease>();
    co_return std::make_unique<DurableOperationRecoveryLease>(token, *claimed, m_outbox, m_clock, m_timers);
}

QCoro::Task<bool> SyncingSessionRecordingRepository::renewSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease)
{
    const bool awaited2 = co_await lease.renew();
    if (awaited2)
        co_return true;
    syncEngineLog().debug("Terminal session deletion recovery claim was superseded.", syncEngineRecoveryFields(lease.operation()));
    co_return false;
}

QCoro::Task<> SyncingSessionRecordingRepository::requireSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease)
{
    const bool awaited3 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited3)
        throw DurableOperationRecoveryClaimLost();
}

QCoro::Task<> SyncingSessionRecordingRepository::releaseSessionDeleteRecoveryClaim(DurableOperationRecoveryLease &lease)
{
    const bool awaited4 = co_await lease.stop();
    if (awaited4)
        co_await m_outbox.releaseRecoveryClaim(
            lease.claimToken(), lease.operation().revision, lease.operation().id, m_clock.nowUtcMs());
}

QCoro::Task<CloudSessionDeletionState> SyncingSessionRecordingRepository::probeSessionDeleteRecovery(
    DurableOperation operation, QString owner, QString sessionId)
{
    std::exception_ptr failure;
    try {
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
    throw SessionDeleteRecoveryProbeError(failure, syncEngineFailureIs<CloudSessionFormatError>(failure));
}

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
        std::unique_ptr<DurableOperationRecoveryLease> lease = co_await claimSessionDeleteRecovery(operation);
        if (!lease)
            co_return Resolution::unresolved;
        co_return co_await requireManualSessionDeleteRecovery(*lease, QStringLiteral("session_delete_recovery_identity_unreadable"));
    }
    const QString owner = identity->first;
    const QString key = identity->second;
    if (owner != user)
        co_return Resolution::unresolved;
    m_cleanupGuard.reserveCleanup(key, operation.id, operation.createdAtMs);
    std::optional<SessionVideoCleanupLease> cleanup = m_cleanupGuard.tryAcquireReservedCleanup(key, operation.id);
    if (!cleanup)
        co_return Resolution::unresolved;
    std::unique_ptr<DurableOperationRecoveryLease> lease = co_await claimSessionDeleteRecovery(operation);
    if (!lease)
        co_return Resolution::unresolved;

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
            if (syncEngineFailureIs<DurableOperationRecoveryClaimLost>(failure)) {
                resolution = Resolution::unresolved;
            } else if (syncEngineFailureIs<SessionDeleteRecoveryProbeError>(failure)) {
                std::exception_ptr cause;
                bool manual = false;
                try {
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
            co_await releaseSessionDeleteRecoveryClaim(*lease);
            std::rethrow_exception(recordingFailure);
        }
    }
    if (resolution == Resolution::unresolved)
        co_await releaseSessionDeleteRecoveryClaim(*lease);
    co_return resolution;
}

QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::reconcileClaimedSessionDelete(
    DurableOperationRecoveryLease &lease, QString owner, QString localKey, DurableOperation operation)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    std::optional<SessionRecordingSummary> local;
    {
        auto storeLock = co_await m_storeMutex.lock();
        const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
        local = syncEngineFind(sessions, localKey);
    }
    const std::optional<SessionRecordingSummary> payloadSession = syncEngineRecoveryPayloadSession(operation);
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
    case CloudSessionDeletionState::tombstoneMissing:
        break;
    }
    co_return co_await retryPartiallyDeletedCloudSessionDelete(lease, owner, local, *sessionId, std::nullopt);
}

QCoro::Task<SessionDeleteDeadLetterResolution> SyncingSessionRecordingRepository::completeClaimedSessionDeleteRecovery(
    DurableOperationRecoveryLease &lease, std::optional<SessionRecordingSummary> local, QString owner, QString sessionId)
{
    using Resolution = SessionDeleteDeadLetterResolution;
    const bool awaited6 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited6)
        co_return Resolution::unresolved;
    SessionRecordingSummary noteTarget;
    noteTarget.id = sessionId;
    bool noteFailed = false;
    try {
        co_await deleteNoteOfDeletedSession(noteTarget, owner);
    } catch (...) {
        noteFailed = true;
    }
    if (noteFailed)
        co_return Resolution::unresolved;
    if (local)
        co_await deleteLocalSession(*local);
    const bool awaited7 = co_await lease.stop();
    if (!awaited7)
        co_return Resolution::unresolved;
    const DurableOperation operation = lease.operation();
    const bool awaited8 = co_await m_outbox.removeClaimedRecovery(lease.claimToken(), operation.revision, operation.id, m_clock.nowUtcMs());
    if (!awaited8)
        co_return Resolution::unresolved;
    co_await afterSuccessfulSessionDeleteRemoval(operation);
    if (!local)
        notifySessionsChanged();
    syncEngineLog().info("Terminal session deletion reconciled as remotely deleted.", syncEngineRecoveryFields(operation));
    co_return Resolution::completed;
}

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
    m_deletingKeys.remove(localKey);
    co_await afterSuccessfulSessionDeleteRemoval(operation);
    notifySessionsChanged();
    syncEngineLog().warning(QString::fromLatin1(message), syncEngineRecoveryFields(operation));
    co_return Resolution::cancelled;
}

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
            if (syncEngineFailureIs<TelemetryTransferHeldError>(failure)) {
                noteTelemetryHeld(TelemetryTransferHolds::Kind::deleteRepair);
                co_return Resolution::unresolved;
            }
            Json fields = syncEngineRecoveryFields(lease.operation());
            fields["errorType"] = syncEngineErrorType(failure);
            syncEngineLog().warning("Terminal session deletion cloud repair was unavailable.", fields);
            repair.reset();
        }
    }
    if (repair) {
        const bool awaited11 = co_await renewSessionDeleteRecoveryClaim(lease);
        if (!awaited11)
            co_return Resolution::unresolved;
        const CloudSessionDeletionState state = co_await probeSessionDeleteRecovery(lease.operation(), owner, sessionId);
        if (state == CloudSessionDeletionState::present) {
            const bool awaited12 = co_await renewSessionDeleteRecoveryClaim(lease);
            if (!awaited12)
                co_return Resolution::unresolved;
            co_await persistSessionDeleteCloudRepair(*local, owner, *repair, repairedAt);
            co_return co_await cancelClaimedSessionDeleteRecovery(
                lease, localKey, "Terminal session deletion cancelled after verified cloud repair.");
        }
        if (state == CloudSessionDeletionState::deleted)
            co_return co_await completeClaimedSessionDeleteRecovery(lease, local, owner, sessionId);
    }
    std::optional<SessionRecordingSummary> preferred;
    if (repair)
        preferred = repair->summary;
    co_return co_await retryPartiallyDeletedCloudSessionDelete(lease, owner, local, sessionId, preferred);
}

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
        if (!stream.storagePath || stream.storagePath->isEmpty()) {
            repairedStreams.push_back(stream);
            continue;
        }
        // The cloud copy is rebuilt only from local files that still match their record.
        const std::optional<SessionTelemetryUpload> upload = co_await prepareTelemetryUpload(local, stream, stats);
        if (!upload)
            throw SessionSyncStateError("A cloud-backed telemetry stream has no local payload.");
        if ((stream.fileSizeBytes && upload->length != *stream.fileSizeBytes)
            || (stream.sampleCount && *stream.sampleCount > 0 && upload->length == 0))
            throw SessionSyncStateError("A cloud-backed telemetry stream has invalid local byte length.");
        if (stream.checksumSha256 && upload->checksum != *stream.checksumSha256)
            throw SessionSyncStateError("A cloud-backed telemetry stream failed local checksum validation.");
        co_await requireSessionDeleteRecoveryClaim(lease);
        repairedStreams.push_back(co_await uploadTelemetryStream(key, local.id, *upload, repairedAt, owner));
    }
    logTelemetryPrepared(local, stats);
    SessionRecordingSummary repaired = local;
    repaired.telemetryStreams = repairedStreams;
    co_await requireSessionDeleteRecoveryClaim(lease);
    if (!canUseSessionForUser(key, owner))
        throw SessionOwnershipChangedError();
    auto body = [this, &repaired, &repairedAt, &owner] {
        return m_cloud->saveSession(false, repaired, repairedAt, owner, {});
    };
    auto tracing = PerformanceMonitor::trace(QStringLiteral("session_delete_reconciliation_metadata_repair"),
        std::move(body), {{QStringLiteral("phase"), lease.operation().phase}});
    co_return co_await std::move(tracing);
}

QCoro::Task<> SyncingSessionRecordingRepository::persistSessionDeleteCloudRepair(
    SessionRecordingSummary local, QString owner, SessionCloudSaveResult repair, QDateTime repairedAt)
{
    auto storeLock = co_await m_storeMutex.lock();
    const std::optional<SessionRecordingSummary> stored = co_await loadLocalCopy(local.storageKey());
    if (!stored)
        co_return;
    SessionRecordingSummary saved = repair.summary;
    saved.localKey = stored->localKey;
    saved.firebaseSaveState = SessionFirebaseSaveState::saved;
    saved.firebaseSavedAt = repairedAt;
    co_await m_local.saveSession(saved);
    const QString key = saved.storageKey();
    co_await m_syncState.rememberSessionCloudHash(key, saved.id, repair.summaryHash, owner);
    co_await m_syncState.removePending(key);
    m_cloudSaveFailures.remove(key);
}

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
    co_await std::move(retrying);
    const bool awaited13 = co_await renewSessionDeleteRecoveryClaim(lease);
    if (!awaited13)
        co_return Resolution::unresolved;
    const CloudSessionDeletionState state = co_await probeSessionDeleteRecovery(lease.operation(), owner, sessionId);
    if (state != CloudSessionDeletionState::deleted)
        co_return Resolution::unresolved;
    co_return co_await completeClaimedSessionDeleteRecovery(lease, local, owner, sessionId);
}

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
