/*
 * Runs a sync pass for the signed-in user: it works off pending deletions, optionally pulls cloud
 * sessions, then pushes owed alignments, authored sessions and notes. The pull loads the user's
 * session references, applies cloud deletions, plans which sessions to fetch and hands those to
 * concurrent workers that store one document each under the engine's store mutex. Attempt counts
 * and retry times are kept in the engine, so they carry over from one pass to the next, while the
 * set of live cloud ids is rebuilt by a pull. The user can change and the pass can be destroyed
 * while a coroutine is suspended, so the pull and its workers recheck both before they write. A
 * failing session is recorded and does not stop the others.
 */
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass_support.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/drain_bounded.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <algorithm>

namespace quintrel {

namespace {

constexpr int kCloudPassSweepConcurrency = 6;
// Wait before the next try, indexed by the number of earlier failures. recordPullFailure clamps
// the index to 3, so the array must keep four entries or the clamp must change with it.
constexpr std::array<qint64, 4> kCloudPassPullBackoffMs {2'000, 8'000, 30'000, 120'000};

} // namespace

CloudSessionSyncPass::CloudSessionSyncPass(SyncingSessionRecordingRepository &engine, SessionCloudSyncStore &cloud,
    DesktopSessionMirrorRepository &local, SessionSyncStateStore &syncState, SessionTelemetryPayloadStore &payloads,
    SessionVideoCleanupExportGuard &cleanupGuard, SessionVideoOperationGate &videoGate, AuthRepository &auth,
    const Clock &clock)
    : m_engine(engine)
    , m_cloud(cloud)
    , m_local(local)
    , m_syncState(syncState)
    , m_payloads(payloads)
    , m_cleanupGuard(cleanupGuard)
    , m_videoGate(videoGate)
    , m_auth(auth)
    , m_clock(clock)
{
}

// The pull and its workers hold m_alive through a weak pointer and stop once it has expired, so
// they do not touch members of a destroyed pass. Code that shares ownership of the flag reads
// false instead.
CloudSessionSyncPass::~CloudSessionSyncPass() { *m_alive = false; }

bool CloudSessionSyncPass::isActiveUserFor(const QString &userId) const { return m_engine.isActiveUserFor(userId); }

bool CloudSessionSyncPass::canUse(const QString &localKey, const QString &userId) const
{
    return m_engine.canUseSessionForUser(localKey, userId);
}

// True as soon as the engine's active user is no longer userId, which includes having no active
// user. Only when they still match is the signed-in user compared as well.
bool CloudSessionSyncPass::userChangedSince(const QString &userId) const
{
    if (m_engine.activeUserId() != userId)
        return true;
    return cloudUserChanged(userId, [this] { return m_engine.signedInUser(); });
}

// ---- the pass -------------------------------------------------------------------------------

QCoro::Task<> CloudSessionSyncPass::synchronize(bool includeCloudPull)
{
    // Per-pass state: clearing both here keeps a pass without a pull, or one whose reference load
    // fails, from working with the live ids of an earlier pass.
    m_cloudReadDenied = false;
    m_liveCloudSessions.reset();
    const std::optional<QString> user = m_engine.signedInUser();
    if (!user)
        co_return;
    std::optional<NotesPull> notes;
    // The changed notes are read before the sessions are synchronized but applied afterwards, so a
    // note for a session that this pass imports meets a stored local copy.
    if (includeCloudPull)
        notes = co_await readChangedSessionNotes(*user);
    co_await synchronizeSessions(*user, includeCloudPull);
    if (notes)
        co_await applyPulledSessionNotes(*user, std::move(*notes));
    // Runs with or without a pull, so a push-only pass still delivers local note edits.
    co_await pushOwedSessionNotes(*user);
}

QCoro::Task<> CloudSessionSyncPass::synchronizeSessions(QString userId, bool pull)
{
    // Deletions are attempted before the list is read, so the list holds what is still pending
    // afterwards. Those sessions are then kept out of both the owned list and the pull.
    co_await m_engine.processPendingSessionDeletions();
    co_await m_engine.refreshDurableOperations();
    const auto deletions = co_await m_engine.pendingSessionDeletions();
    const QList<SessionRecordingSummary> all = co_await m_local.loadSessions();
    QSet<QString> pendingKeys;
    for (const auto &deletion : deletions)
        pendingKeys.insert(deletion.localKey);
    QList<SessionRecordingSummary> owned;
    for (const auto &session : all) {
        const QString key = session.storageKey();
        // A session counts as owned only if the sync state names this user as its owner; sessions
        // without an owner or of another account stay out. Pending deletions are matched by
        // storage key, whoever requested them.
        if (!pendingKeys.contains(key) && m_syncState.sessionOwnerUserId(key) == userId)
            owned.push_back(session);
    }
    if (pull) {
        // The pull compares cloud ids, while deletions are recorded by local key, so they are
        // translated here. If the local copy still exists its id is used; if it is already gone,
        // the cloud id kept with the deletion stands in. Without this set a session awaiting
        // deletion could be downloaded again.
        QSet<QString> pendingIds;
        for (const auto &deletion : deletions) {
            if (deletion.ownerUserId != userId)
                continue;
            if (const auto local = cloudPassFind(all, deletion.localKey))
                pendingIds.insert(local->id);
            else if (deletion.cloudSessionId)
                pendingIds.insert(*deletion.cloudSessionId);
        }
        co_await pullCloudSessions(all, pendingIds, owned, userId);
    }
    // Sessions whose whole document may be pushed do not count here; the separate alignment
    // publish is started only if at least one owned session owes an alignment and may not push its
    // document.
    const bool alignmentOwed = std::any_of(owned.cbegin(), owned.cend(), [this](const SessionRecordingSummary &s) {
        return s.videoAlignmentPendingPublish && !m_engine.mayPushWholeDocumentOf(s.storageKey());
    });
    if (alignmentOwed)
        co_await publishPendingVideoAlignments(userId);
    co_await pushAuthoredSessions(userId);
}

// ---- pull and planning ----------------------------------------------------------------------

bool CloudSessionSyncPass::shouldPullCloudSession(
    const CloudSessionReference &reference, const std::optional<SessionRecordingSummary> &owned) const
{
    // Decides in order: no owned copy means pull; an equal stored hash means unchanged; no stored
    // hash means pull. A differing hash is not enough by itself and falls through to the times:
    // with a save time of 12:00, a reference updated at 12:00 is left alone and one updated at
    // 12:01 is pulled.
    if (!owned)
        return true;
    const std::optional<QString> active = m_engine.activeUserId();
    if (active && reference.summaryHash && owned->firebaseSavedAt) {
        const auto stored = m_syncState.sessionCloudHashForUser(*active, owned->storageKey());
        if (stored == reference.summaryHash)
            return false;
        if (!stored)
            return true;
    }
    if (owned->firebaseSavedAt)
        return reference.updatedAt > *owned->firebaseSavedAt;
    // A pending or unsaved local copy is never overwritten by a pull.
    return owned->firebaseSaveState == SessionFirebaseSaveState::saved;
}

// Sorts the references into pull, unchanged, backing off and parked without changing any state.
// Deleted references and those with a pending local deletion are left out of all counts.
CloudSessionPullPlan CloudSessionSyncPass::planCloudSessionPull(const QList<CloudSessionReference> &references,
    const QSet<QString> &pendingIds, const QHash<QString, SessionRecordingSummary> &ownedById) const
{
    CloudSessionPullPlan plan;
    for (const auto &reference : references) {
        if (reference.deleted || pendingIds.contains(reference.id))
            continue;
        if (!reference.summaryHash)
            ++plan.missingSummaryHash;
        const auto ownedIt = ownedById.constFind(reference.id);
        const std::optional<SessionRecordingSummary> owned
            = ownedIt == ownedById.cend() ? std::nullopt : std::optional(*ownedIt);
        const int attempts = m_engine.pullAttempts(reference.id);
        bool deferred = false;
        if (attempts < kCloudPassParkLimit) {
            const auto retryAt = m_engine.pullRetryAtMs(reference.id);
            // A missing retry time means the session may be tried at once; otherwise it becomes
            // due at exactly the stored millisecond.
            if (!retryAt || m_clock.nowUtcMs() >= *retryAt) {
                if (shouldPullCloudSession(reference, owned))
                    plan.toPull.push_back(reference);
                else
                    ++plan.skippedUnchanged;
            } else {
                ++plan.backingOff;
                deferred = true;
            }
        } else {
            ++plan.parked;
            deferred = true;
        }
        // Counts waiting or parked sessions that really have something to fetch. If three sessions
        // are parked and two of them are unchanged, deferredNeeded is 1, and that one keeps the
        // pull from being recorded as complete.
        if (deferred && shouldPullCloudSession(reference, owned))
            ++plan.deferredNeeded;
    }
    return plan;
}

// Returns the owned list as it was passed in when the user changes, the pass goes away, nothing
// was imported or removed, or the pull fails; otherwise it returns a list reloaded from the local
// store. Exceptions end here and are reported to the engine.
QCoro::Task<QList<SessionRecordingSummary>> CloudSessionSyncPass::pullCloudSessions(QList<SessionRecordingSummary> all,
    QSet<QString> pendingIds, QList<SessionRecordingSummary> owned, QString userId)
{
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        if (!isActiveUserFor(userId))
            co_return owned;
        if (const auto &attestation = m_engine.attestationWait())
            co_await attestation();
        if (alive.expired() || !isActiveUserFor(userId))
            co_return owned;

        // Two indexes for two questions: ownedById finds this user's copy by cloud id, while
        // allByKey finds whatever occupies a storage key, even under another account. Both are
        // shared pointers because the concurrent workers read them.
        auto ownedById = std::make_shared<QHash<QString, SessionRecordingSummary>>();
        for (const auto &session : owned)
            ownedById->insert(session.id, session);
        auto allByKey = std::make_shared<QHash<QString, SessionRecordingSummary>>();
        for (const auto &session : all)
            allByKey->insert(session.storageKey(), session);

        auto loadReferences = [this, userId] { return m_cloud.loadSessionReferences(userId, true); };
        auto loadingReferences = PerformanceMonitor::trace(QString::fromUtf8("session_sync_cloud_references_load"),
            std::move(loadReferences), {{QString::fromUtf8("scope"), QString::fromUtf8("full")}},
            {{QString::fromUtf8("local_session_count"), owned.size()}});
        const QList<CloudSessionReference> references = co_await std::move(loadingReferences);
        if (alive.expired() || !isActiveUserFor(userId))
            co_return owned;

        // Live ids include sessions whose local deletion is still pending, since the cloud still
        // has them. A reference marked deleted is passed on only if no local deletion is already
        // pending for it.
        QSet<QString> live;
        QList<CloudSessionReference> deleted;
        for (const auto &reference : references) {
            if (!reference.deleted)
                live.insert(reference.id);
            else if (!pendingIds.contains(reference.id))
                deleted.push_back(reference);
        }
        // Stored together with the user id, so that the set can be told apart from one that
        // belongs to another account.
        m_liveCloudSessions = std::pair {userId, live};

        const DeletionCounts deletions = co_await applyCloudDeletedSessions(deleted, *ownedById, userId);
        const CloudSessionPullPlan plan = planCloudSessionPull(references, pendingIds, *ownedById);
        cloudPassLog(LogLevel::info,
            QString::fromUtf8("Cloud session pull plan: references=%1 local=%2 pull=%3 skipped_unchanged=%4 "
                           "parked_telemetry=%5 backing_off_telemetry=%6 missing_summary_hash=%7 pending_delete=%8 "
                           "deferred_cloud_delete=%9.")
                .arg(references.size())
                .arg(owned.size())
                .arg(plan.toPull.size())
                .arg(plan.skippedUnchanged)
                .arg(plan.parked)
                .arg(plan.backingOff)
                .arg(plan.missingSummaryHash)
                .arg(pendingIds.size())
                .arg(deletions.deferredCount));

        auto counters = std::make_shared<PullCounters>();
        cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud metadata sweep starting."),
            {{"pull", plan.toPull.size()}, {"concurrency", kCloudPassSweepConcurrency}});
        std::shared_ptr<const QHash<QString, SessionRecordingSummary>> allShared = allByKey;
        std::shared_ptr<const QHash<QString, SessionRecordingSummary>> ownedShared = ownedById;
        auto sweep = [this, userId, plan, allShared, ownedShared, counters]() -> QCoro::Task<> {
            // The worker is a plain function that returns the coroutine. sweepOne takes its
            // arguments by value, so the reference is copied into the coroutine's frame and does
            // not depend on the list element afterwards.
            auto worker = [this, userId, allShared, ownedShared, counters](const CloudSessionReference &reference) {
                return sweepOne(reference, userId, allShared, ownedShared, counters);
            };
            // Consulted by the sweep so that it stops handing out sessions after the user has
            // changed.
            auto keepGoing = [this, userId] { return isActiveUserFor(userId); };
            co_await drainBounded(plan.toPull, kCloudPassSweepConcurrency, std::move(worker), std::move(keepGoing));
        };
        auto sweeping = PerformanceMonitor::trace(QString::fromUtf8("session_sync_metadata_sweep"), std::move(sweep),
            {{QString::fromUtf8("scope"), QString::fromUtf8("full")}}, {{QString::fromUtf8("count"), plan.toPull.size()}});
        co_await std::move(sweeping);
        if (alive.expired())
            co_return owned;
        cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud metadata sweep complete."),
            {{"imported", counters->imported}, {"telemetry_pending", 0}});

        const bool active = isActiveUserFor(userId);
        // A landed pull is a weaker statement than a complete one. If the only failure in a sweep
        // parks its session, retryableFailureSeen stays false and the pull counts as landed, yet
        // counters->parked is 1, so the complete pull time below is cleared.
        if (!counters->retryableFailureSeen && deletions.deferredCount == 0 && active)
            m_engine.noteFullPullLanded(m_clock.nowUtc());
        if (active) {
            const bool complete = !counters->retryableFailureSeen && counters->parked == 0
                && deletions.deferredCount == 0 && plan.deferredNeeded == 0;
            m_engine.setCompletePullTime(complete ? std::optional(m_clock.nowUtc()) : std::nullopt);
            // A partial success is reported as no failure: with five sessions planned, one
            // imported and four failed, the engine receives a null error. The first failure is
            // passed on only when nothing was imported and at least one failure can be retried.
            if (counters->retryableFailureSeen && counters->imported == 0 && !plan.toPull.isEmpty())
                m_engine.reportCloudPullOutcome(counters->firstFailure, std::nullopt);
            else
                m_engine.reportCloudPullOutcome(nullptr, std::nullopt);
        }
        if (counters->imported == 0 && deletions.deletedCount == 0)
            co_return owned;
        cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud session pull imported %1 and removed %2 session(s).")
                                         .arg(counters->imported)
                                         .arg(deletions.deletedCount));
        // Ownership is looked up again because the sweep has recorded owners for the sessions it
        // imported, which the earlier list cannot contain.
        QList<SessionRecordingSummary> reloaded;
        const QList<SessionRecordingSummary> fresh = co_await m_local.loadSessions();
        for (const auto &session : fresh) {
            if (m_syncState.sessionOwnerUserId(session.storageKey()) == userId && !pendingIds.contains(session.id))
                reloaded.push_back(session);
        }
        co_return reloaded;
    } catch (...) {
        // A coroutine may not await inside a catch handler, so the exception is kept and handled
        // after the block.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return owned;
    Json pullFailureFields1 = Json {{"local_count", owned.size()}};
    co_await reportCloudPullFailure(
        failure, pullFailureFields1, QString::fromUtf8("session_cloud_pull_failed"), userId);
    if (isActiveUserFor(userId)) {
        m_engine.noteSyncPassFailure(failure);
        m_engine.reportCloudPullOutcome(failure, std::nullopt);
    }
    co_return owned;
}

// Counts one more failed attempt for the session and returns whether that parked it. The caller
// uses the result to tell parked failures from those that will be retried.
QCoro::Task<bool> CloudSessionSyncPass::recordPullFailure(
    std::exception_ptr error, QString code, QString sessionId, QString userId)
{
    // After a user change the failure is reported but neither the attempt count nor the retry time
    // is touched, so the session is not penalised for a load that belonged to the previous user.
    if (!isActiveUserFor(userId)) {
        Json pullFailureFields2 = Json {{"session_id", toStd(sessionId)}, {"attempt", m_engine.pullAttempts(sessionId)}, {"parked", false},
                {"stale_user", true}};
        co_await reportCloudPullFailure(error,
            pullFailureFields2,
            code, userId);
        co_return false;
    }
    const int previous = m_engine.pullAttempts(sessionId);
    const int attempts = previous + 1;
    m_engine.setPullAttempts(sessionId, attempts);
    const bool parked = attempts >= kCloudPassParkLimit;
    // The first failure has previous = 0 and waits 2,000 ms, the second 8,000 ms, and from the
    // fourth on the wait stays at 120,000 ms for as long as the park limit is not reached. Parking
    // clears the time, because the attempt count alone then holds the session back.
    m_engine.setPullRetryAtMs(sessionId,
        parked ? std::nullopt : std::optional(m_clock.nowUtcMs() + kCloudPassPullBackoffMs[std::min(previous, 3)]));
    // Comes after the new retry time is stored, so that the timer is set with it in place.
    m_engine.rearmTelemetryRetryTimer();
    Json pullFailureFields3 = Json {{"session_id", toStd(sessionId)}, {"attempt", attempts}, {"parked", parked}};
    co_await reportCloudPullFailure(
        error, pullFailureFields3, code, userId);
    if (parked)
        cloudPassLog(LogLevel::warning,
            QString::fromUtf8("Parked cloud pull for session after %1 failed attempt(s); will retry on next launch.")
                .arg(attempts));
    co_return parked;
}

QCoro::Task<> CloudSessionSyncPass::reportCloudPullFailure(
    std::exception_ptr error, Json fields, QString code, QString userId)
{
    // Taken once, so the reported field and the last argument agree. That argument is also true
    // during shutdown, which marks failures that arise while the account or the engine is going
    // away.
    const bool changed = userChangedSince(userId);
    fields["user_changed"] = changed;
    fields["has_user"] = describeLocalSessionPresence([this] { return m_auth.currentSession().has_value(); });
    co_await recordCloudSyncFailure(
        error, QString(), std::move(fields), code, kCloudPassScope, changed || m_engine.isShuttingDown());
}

// An empty result means either that the cloud has no such session or that the lookup failed. A
// failure is reported but does not count as a pull attempt, so it causes no backoff.
QCoro::Task<std::optional<QDateTime>> CloudSessionSyncPass::resolveCloudUpdatedAt(QString userId, QString sessionId)
{
    std::exception_ptr failure;
    try {
        const auto reference = co_await m_cloud.loadSessionReference(sessionId, userId);
        co_return reference ? std::optional(reference->updatedAt) : std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    Json pullFailureFields4 = Json {{"session_id", toStd(sessionId)}, {"on_demand", true}};
    co_await reportCloudPullFailure(failure, pullFailureFields4,
        QString::fromUtf8("session_on_demand_updated_at_lookup_failed"), userId);
    co_return std::nullopt;
}

// ---- metadata sweep -------------------------------------------------------------------------

QList<SessionTelemetryStreamSummary> CloudSessionSyncPass::healCaptureClock(
    QList<SessionTelemetryStreamSummary> pulled, const std::optional<SessionRecordingSummary> &local) const
{
    // Fills gaps only: a value present in the pulled stream wins over the local one. If the pulled
    // stream lacks a capture clock but has a calibration, only the clock is copied from the local
    // stream with the same id; streams unknown locally stay as they are.
    if (!local || local->telemetryStreams.isEmpty())
        return pulled;
    QHash<QString, SessionTelemetryStreamSummary> byId;
    for (const auto &stream : local->telemetryStreams)
        byId.insert(stream.streamId, stream);
    bool healed = false;
    for (auto &stream : pulled) {
        const auto it = byId.constFind(stream.streamId);
        if (it == byId.cend())
            continue;
        const bool clock = !stream.captureClock && it->captureClock;
        const bool calibration = !stream.gpsTimeCalibration && it->gpsTimeCalibration;
        if (clock)
            stream.captureClock = it->captureClock;
        if (calibration)
            stream.gpsTimeCalibration = it->gpsTimeCalibration;
        healed = healed || clock || calibration;
    }
    if (healed)
        cloudPassLog(LogLevel::info,
            QString::fromUtf8("Healed stream provenance (capture clock or GPS time calibration) dropped from the cloud "
                           "copy of session %1 (written by an app version that predates the field).")
                .arg(local->id));
    return pulled;
}

SessionRecordingSummary CloudSessionSyncPass::keepOwedVideoAlignment(
    SessionRecordingSummary pulled, const std::optional<SessionRecordingSummary> &local)
{
    // While a local alignment waits to be published, all four fields are taken from the local
    // copy, including ids that are absent there. Mixing them with cloud values would pair an
    // offset with the wrong footage. Without an owed alignment the cloud values stand.
    if (!local || !local->videoAlignmentPendingPublish)
        return pulled;
    pulled.videoAlignmentId = local->videoAlignmentId;
    pulled.videoTelemetryOffsetMs = local->videoTelemetryOffsetMs;
    pulled.videoAlignmentFootageId = local->videoAlignmentFootageId;
    pulled.videoAlignmentPendingPublish = true;
    return pulled;
}

// Fetches one session document and merges it with what this install holds. Skipped sessions leave
// the counters alone; exceptions are turned into a recorded failure, so none from the load or the
// merge reaches the sweep.
QCoro::Task<> CloudSessionSyncPass::sweepOne(CloudSessionReference reference, QString userId,
    std::shared_ptr<const QHash<QString, SessionRecordingSummary>> allByKey,
    std::shared_ptr<const QHash<QString, SessionRecordingSummary>> ownedById, std::shared_ptr<PullCounters> counters)
{
    std::weak_ptr<bool> alive = m_alive;
    if (!isActiveUserFor(userId))
        co_return;
    // Ids from the cloud name folders only when the one folder rule accepts them.
    try {
        // Called for its check alone; the name is discarded. A refused id is skipped rather than
        // recorded as a failure, since trying again would give the same answer.
        sessionFolderName(reference.id);
    } catch (const SessionPathError &) {
        cloudPassLog(LogLevel::warning, QString::fromUtf8("Cloud session skipped: its id cannot name a session folder."),
            {{"reason", "refused_key"}});
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto load = [this, reference, userId] { return m_cloud.loadSession(reference.id, userId, false); };
        auto loading = PerformanceMonitor::trace(QString::fromUtf8("session_sync_cloud_session_load"), std::move(load),
            {{QString::fromUtf8("scope"), QString::fromUtf8("full")}});
        const std::optional<SessionRecordingSummary> document = co_await std::move(loading);
        if (alive.expired() || !document || !isActiveUserFor(userId))
            co_return;
        if (document->id != reference.id) {
            cloudPassLog(LogLevel::warning,
                QString::fromUtf8("Cloud session skipped: its document names another session."),
                {{"sessionId", toStd(reference.id)}});
            co_return;
        }

        QString key;
        const auto legacy = allByKey->constFind(reference.id);
        // A saved session stored under the cloud id itself, with no local key and no recorded
        // owner, is adopted in place, and its owner is recorded further down. In other cases the
        // sync state chooses the key, which can differ from the id when another account already
        // uses it.
        if (legacy != allByKey->cend() && !legacy->localKey && !m_syncState.sessionOwnerUserId(reference.id)
            && legacy->firebaseSaveState == SessionFirebaseSaveState::saved)
            key = reference.id;
        else
            key = m_syncState.resolveLocalKey(userId, reference.id);
        // The resolved key also names a folder, so it passes the same check. Here a refusal lands
        // in the outer handler and counts as a failed attempt.
        sessionFolderName(key);
        if (key != reference.id)
            cloudPassLog(LogLevel::info,
                QString::fromUtf8("Minted a fresh local_key for cloud session %1: its id already exists locally under "
                               "another account, importing this copy for active user %2 alongside it.")
                    .arg(reference.id, describeSyncUser(userId)));

        const auto ownedIt = ownedById->constFind(reference.id);
        const std::optional<SessionRecordingSummary> owned
            = ownedIt == ownedById->cend() ? std::nullopt : std::optional(*ownedIt);
        // Local paths in a cloud document are another install's: every path comes from what
        // this install holds for the same key, never from the document.
        QList<SessionTelemetryStreamSummary> streams = document->normalizedTelemetryStreams();
        const auto localCopyIt = allByKey->constFind(key);
        for (auto &stream : streams) {
            stream.localPath.reset();
            if (localCopyIt == allByKey->cend())
                continue;
            for (const auto &mine : localCopyIt->normalizedTelemetryStreams()) {
                // A local path is kept only if the stream id matches and the path lies within this
                // session's own storage. The size is taken along with it, so that it describes the
                // file on disk and not the cloud's figure.
                if (mine.streamId == stream.streamId && mine.localPath && isSessionOwnedPath(*mine.localPath, key)) {
                    stream.localPath = mine.localPath;
                    stream.fileSizeBytes = mine.fileSizeBytes;
                }
            }
        }
        bool pendingDownload = false;
        const bool anyStored = std::any_of(streams.cbegin(), streams.cend(),
            [](const SessionTelemetryStreamSummary &s) { return s.storagePath.has_value(); });
        // An owned copy with its telemetry in place needs a download only if a stored stream has
        // no local file: two stored streams with one file present give true. A new session, or one
        // already waiting, is marked pending as soon as any stream is stored in the cloud.
        if (owned && !owned->cloudTelemetryPendingDownload) {
            pendingDownload = std::any_of(streams.cbegin(), streams.cend(), [](const SessionTelemetryStreamSummary &s) {
                return s.storagePath && !s.localPath;
            });
        } else {
            pendingDownload = anyStored;
        }
        streams = healCaptureClock(std::move(streams), owned);

        SessionRecordingSummary pulled = *document;
        pulled.localKey = key;
        pulled.firebaseSaveState = SessionFirebaseSaveState::saved;
        pulled.telemetryStreams = streams;
        pulled.cloudTelemetryPendingDownload = pendingDownload;
        // The save time stays empty while telemetry is missing. shouldPullCloudSession then skips
        // the hash comparison and goes by the saved state, so the session remains eligible for
        // another pull until a save time is set.
        pulled.firebaseSavedAt = pendingDownload ? std::nullopt : std::optional(reference.updatedAt);
        // Only the streams carry files; legacy paths of another install name nothing here.
        pulled.obdDataPath.reset();
        pulled.gpsDataPath.reset();
        pulled.gpsDeviceStatusDataPath.reset();

        bool stored = false;
        {
            // The document was read without the lock, so the user and the local copy are checked
            // again once it is held. The lock covers the comparison and the writes together, so no
            // save that takes the same mutex can slip in between.
            auto lock = co_await m_engine.storeMutex().lock();
            if (alive.expired() || !isActiveUserFor(userId))
                co_return;
            const auto copy = co_await m_local.loadSessionByStorageKey(key);
            if (copy && !shouldPullCloudSession(reference, copy)) {
                cloudPassLog(LogLevel::debug,
                    QString::fromUtf8("Cloud pull left a document alone: a local save overtook it while the document "
                                   "was being read."),
                    {{"sessionId", toStd(reference.id)}});
                co_return;
            }
            // The copy read under the lock is preferred, because an alignment may have been set
            // since the pass took its snapshot.
            pulled = keepOwedVideoAlignment(std::move(pulled), copy ? copy : owned);
            if (copy) {
                // Notes travel in their own documents; an owed local edit stays.
                pulled.notes = copy->notes;
                pulled.notesPendingPublish = copy->notesPendingPublish;
            }
            co_await m_local.saveSessionAuthoringTelemetryPresence(pulled);
            co_await m_syncState.rememberSessionOwner(key, userId, reference.id);
            // Recorded after the session is saved: if the save throws, the new hash is not stored,
            // and the old copy is not mistaken for the current cloud version on the next pass.
            co_await m_syncState.rememberSessionCloudHash(key, reference.id, reference.summaryHash, userId);
            stored = true;
        }
        // Reached after the lock's scope has ended, so code that reacts to the notification can
        // take the store mutex itself.
        if (stored && !alive.expired()) {
            ++counters->imported;
            m_engine.notifySessionsChangedFromPass();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    // Keeps the earliest failure of the sweep, whether or not its session ends up parked;
    // pullCloudSessions may report it for the whole pull.
    if (!counters->firstFailure)
        counters->firstFailure = failure;
    const bool parked
        = co_await recordPullFailure(failure, QString::fromUtf8("session_metadata_pull_failed"), reference.id, userId);
    if (parked) {
        ++counters->parked;
    } else {
        // Also reached when the user has changed, since recordPullFailure then returns false. A
        // pull with such a failure is not noted as landed.
        counters->retryableFailureSeen = true;
        ++counters->failedRetryable;
    }
}

} // namespace quintrel
