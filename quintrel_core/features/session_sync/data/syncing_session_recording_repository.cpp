#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository_support.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_coordinator.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation_processor.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/sync/sync_pass_scheduler.h"

namespace quintrel {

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
    m_sessionNotesRetryTimer.cancel();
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
        if (signedInUserId())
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

} // namespace quintrel
