// The engine's reads: the session list as the signed-in account sees it, whether a pass is
// due after a load, and the sample loads, all over the local store.

#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository_support.h"
#include "quintrel_core/platform/clock.h"

namespace quintrel {

namespace {

// Both failure counters in this file are compared with this using >=, so a fourth failure still
// lets work through and the fifth stops it.
constexpr int kSyncEngineFailureLimit = 5;

bool syncEngineNeedsUpload(const SessionRecordingSummary &session) { return sessionNeedsTelemetryUpload(session); }

} // namespace

QCoro::Task<std::optional<SessionRecordingSummary>> SyncingSessionRecordingRepository::loadSessionCopy(
    const SessionRecordingSummary &session)
{
    // Looks the session up again by its storage key, so the result is what the local store holds
    // now and not the summary passed in.
    co_return co_await m_local.loadSessionByStorageKey(session.storageKey());
}

// ---- session list ---------------------------------------------------------------------------

QCoro::Task<QList<SessionRecordingSummary>> SyncingSessionRecordingRepository::loadSessions()
{
    QList<SessionRecordingSummary> shown;
    bool schedule = false;
    bool firstPullPending = false;
    {
        // The lock is held across the awaits below, so the list, the deletion filter, the active
        // user and the scheduling decision belong to one step for other holders of this mutex.
        auto lock = co_await m_storeMutex.lock();
        QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
        sessions = co_await withoutPendingSessionDeletions(std::move(sessions));
        const std::optional<QString> user = signedInUserId();
        // With nobody signed in, the active user is cleared before the states are worked out,
        // because withTelemetryAwareCloudStates reads it from the sync state. This path returns
        // without scheduling a pass.
        if (!user) {
            co_await clearActiveUser();
            co_return withTelemetryAwareCloudStates(std::move(sessions));
        }
        // Adoption has to come before the next line, or the list would be shaped for the
        // previously active user.
        co_await adoptActiveUser(*user);
        shown = withTelemetryAwareCloudStates(std::move(sessions));
        firstPullPending = !m_firstFullPullLanded;
        schedule = shouldScheduleSyncAfterLoad(shown, firstPullPending);
    }
    // The decision was made under the lock, but the pass is requested after the block has released
    // it.
    if (schedule)
        scheduleSync(firstPullPending);
    co_return shown;
}

// Rewrites each summary as the active user may see it. Sessions hidden from the account stay in
// the returned list; their keys are gathered only for the log.
QList<SessionRecordingSummary> SyncingSessionRecordingRepository::withTelemetryAwareCloudStates(
    QList<SessionRecordingSummary> sessions)
{
    const std::optional<QString> active = m_syncState.activeUserId();
    QSet<QString> hidden;
    for (auto &session : sessions) {
        // Taken first because the next statement moves the session away while the key is still
        // needed.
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
    // Repeated loads with the same hidden set log nothing.
    if (keys == m_loggedAccountHiddenKeys)
        return;
    // An empty set is stored as well, so keys that become visible and are later hidden again are
    // logged again.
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
    // The failure count wins over the retry time: at five failures the pull stays deferred even
    // when the time has passed. An id without failures counts as 0.
    if (m_telemetryPullFailures.value(sessionId) >= kSyncEngineFailureLimit)
        return true;
    const auto retryAt = m_telemetryPullRetryAtMs.constFind(sessionId);
    // With a retry time of 10000, the pull is deferred at 9999 and allowed at 10000. No entry
    // means no wait.
    return retryAt != m_telemetryPullRetryAtMs.cend() && m_clock.nowUtcMs() < *retryAt;
}

bool SyncingSessionRecordingRepository::isHeldForRecording(const QString &localKey) const
{
    // A hold counts only while some session is recording live; otherwise the key is free whatever
    // m_holds says.
    return LiveRecordingSessionRegistry::hasLive() && m_holds.holdsUpload(localKey);
}

// Decides whether a load should start a pass, and changes no state itself. A first pull is settled
// on its own, then pending ids are checked, then the loaded sessions; the first one with work to
// do ends the search.
bool SyncingSessionRecordingRepository::shouldScheduleSyncAfterLoad(
    const QList<SessionRecordingSummary> &sessions, bool firstPullPending) const
{
    const std::optional<QString> user = signedInUserId();
    if (!user)
        return false;
    // While the first full pull is outstanding the sessions are not examined. A pass is due unless
    // this user already has a pull in flight or one has been requested.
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
        // Telemetry transfers are refused during a live recording, so a session waiting for one
        // gives no reason to start a pass now.
        if (live && (needsUpload || session.cloudTelemetryPendingDownload))
            continue;
        const QString key = session.storageKey();
        if (m_cloudSaveFailures.value(key) >= kSyncEngineFailureLimit)
            continue;
        // Sessions recorded under another owner must not trigger a pass for the signed-in user.
        if (m_syncState.sessionOwnerUserId(key) != user)
            continue;
        // A deferred pull silences only the second reason. A session with five pull failures that
        // is not saved is passed over, yet it still triggers a pass if it needs an upload.
        if (needsUpload
            || (!isTelemetryPullDeferred(session.id) && session.firebaseSaveState != SessionFirebaseSaveState::saved))
            return true;
    }
    return false;
}

bool SyncingSessionRecordingRepository::isVisibleToCurrentAccount(const SessionRecordingSummary &session) const
{
    // Compares against the signed-in user directly, whereas the session list uses the active user
    // kept in the sync state.
    return isSessionVisibleToAccount(session, m_syncState.sessionOwnerUserId(session.storageKey()), signedInUserId());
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
    // Overrides whatever the caller set; options is a by-value copy, so the caller's own object
    // does not change.
    options.includeHeartRate = true;
    co_return co_await m_local.computeOverLoadedSessionErased(session, std::move(compute), options);
}

} // namespace quintrel
