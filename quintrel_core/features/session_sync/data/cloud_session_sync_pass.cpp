#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/session_telemetry_payload_store.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_sync/domain/telemetry_transfer_holds.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/drain_bounded.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <QtCore/QThread>

#include <algorithm>
#include <array>

namespace quintrel {

namespace {

const QString kCloudPassScope = QStringLiteral("sessions_sync");
constexpr int kCloudPassParkLimit = 5;
constexpr int kCloudPassSweepConcurrency = 6;
constexpr qint64 kCloudPassNotesLookBackUs = 120'000'000;
constexpr qint64 kCloudPassHeldNoteGiveUpMs = 86'400'000;
constexpr std::array<qint64, 4> kCloudPassPullBackoffMs {2'000, 8'000, 30'000, 120'000};
constexpr std::array<qint64, 4> kCloudPassNotesRefusalMs {30'000, 60'000, 120'000, 300'000};

void cloudPassLog(LogLevel level, const QString &message, Json fields = Json::object())
{
    logbridge::write(level, kCloudPassScope, message, std::move(fields));
}

std::string cloudPassType(const std::exception_ptr &error) { return toStd(logbridge::failureTypeName(error)); }

std::string cloudPassCode(const std::exception_ptr &error)
{
    const auto code = cloudFailureCode(error);
    return code ? toStd(*code) : std::string("unknown");
}

bool cloudPassIsBackend(const std::exception_ptr &error, const char *plugin, const char *code)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendException &e) {
        return e.plugin() == QLatin1String(plugin) && e.code() == QLatin1String(code);
    } catch (...) {
    }
    return false;
}

bool cloudPassPermissionDenied(const std::exception_ptr &error)
{
    return cloudPassIsBackend(error, "cloud_firestore", "permission-denied");
}

bool cloudPassObjectNotFound(const std::exception_ptr &error)
{
    return cloudPassIsBackend(error, "firebase_storage", "object-not-found");
}

bool cloudPassStorageUnauthorized(const std::exception_ptr &error)
{
    return cloudPassIsBackend(error, "firebase_storage", "unauthorized");
}

std::optional<SessionRecordingSummary> cloudPassFind(const QList<SessionRecordingSummary> &sessions, const QString &key)
{
    for (const auto &session : sessions) {
        if (session.storageKey() == key)
            return session;
    }
    return std::nullopt;
}

// A failure of one upload carries its cause; the rest of the push sees the cause.
std::exception_ptr cloudPassUploadCause(const TelemetryUploadFailureError &failure)
{
    return failure.cause() ? failure.cause() : std::make_exception_ptr(std::runtime_error(failure.what()));
}

} // namespace

QString sessionNoteWriteOutcomeName(SessionNoteWriteOutcome outcome)
{
    switch (outcome) {
    case SessionNoteWriteOutcome::written:
        return QString::fromUtf8("written");
    case SessionNoteWriteOutcome::unchanged:
        return QString::fromUtf8("unchanged");
    case SessionNoteWriteOutcome::sessionMissing:
        return QString::fromUtf8("sessionMissing");
    }
    return QString::fromUtf8("unknown");
}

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

CloudSessionSyncPass::~CloudSessionSyncPass() { *m_alive = false; }

bool CloudSessionSyncPass::isActiveUserFor(const QString &userId) const { return m_engine.isActiveUserFor(userId); }

bool CloudSessionSyncPass::canUse(const QString &localKey, const QString &userId) const
{
    return m_engine.canUseSessionForUser(localKey, userId);
}

bool CloudSessionSyncPass::userChangedSince(const QString &userId) const
{
    if (m_engine.activeUserId() != userId)
        return true;
    return cloudUserChanged(userId, [this] { return m_engine.signedInUser(); });
}

// ---- the pass -------------------------------------------------------------------------------

QCoro::Task<> CloudSessionSyncPass::synchronize(bool includeCloudPull)
{
    m_cloudReadDenied = false;
    m_liveCloudSessions.reset();
    const std::optional<QString> user = m_engine.signedInUser();
    if (!user)
        co_return;
    std::optional<NotesPull> notes;
    if (includeCloudPull)
        notes = co_await readChangedSessionNotes(*user);
    co_await synchronizeSessions(*user, includeCloudPull);
    if (notes)
        co_await applyPulledSessionNotes(*user, std::move(*notes));
    co_await pushOwedSessionNotes(*user);
}

QCoro::Task<> CloudSessionSyncPass::synchronizeSessions(QString userId, bool pull)
{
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
        if (!pendingKeys.contains(key) && m_syncState.sessionOwnerUserId(key) == userId)
            owned.push_back(session);
    }
    if (pull) {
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
        if (deferred && shouldPullCloudSession(reference, owned))
            ++plan.deferredNeeded;
    }
    return plan;
}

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

        QSet<QString> live;
        QList<CloudSessionReference> deleted;
        for (const auto &reference : references) {
            if (!reference.deleted)
                live.insert(reference.id);
            else if (!pendingIds.contains(reference.id))
                deleted.push_back(reference);
        }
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
            auto worker = [this, userId, allShared, ownedShared, counters](const CloudSessionReference &reference) {
                return sweepOne(reference, userId, allShared, ownedShared, counters);
            };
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
        if (!counters->retryableFailureSeen && deletions.deferredCount == 0 && active)
            m_engine.noteFullPullLanded(m_clock.nowUtc());
        if (active) {
            const bool complete = !counters->retryableFailureSeen && counters->parked == 0
                && deletions.deferredCount == 0 && plan.deferredNeeded == 0;
            m_engine.setCompletePullTime(complete ? std::optional(m_clock.nowUtc()) : std::nullopt);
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
        QList<SessionRecordingSummary> reloaded;
        const QList<SessionRecordingSummary> fresh = co_await m_local.loadSessions();
        for (const auto &session : fresh) {
            if (m_syncState.sessionOwnerUserId(session.storageKey()) == userId && !pendingIds.contains(session.id))
                reloaded.push_back(session);
        }
        co_return reloaded;
    } catch (...) {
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

QCoro::Task<bool> CloudSessionSyncPass::recordPullFailure(
    std::exception_ptr error, QString code, QString sessionId, QString userId)
{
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
    m_engine.setPullRetryAtMs(sessionId,
        parked ? std::nullopt : std::optional(m_clock.nowUtcMs() + kCloudPassPullBackoffMs[std::min(previous, 3)]));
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
    const bool changed = userChangedSince(userId);
    fields["user_changed"] = changed;
    fields["has_user"] = describeLocalSessionPresence([this] { return m_auth.currentSession().has_value(); });
    co_await recordCloudSyncFailure(
        error, QString(), std::move(fields), code, kCloudPassScope, changed || m_engine.isShuttingDown());
}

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
    if (!local || !local->videoAlignmentPendingPublish)
        return pulled;
    pulled.videoAlignmentId = local->videoAlignmentId;
    pulled.videoTelemetryOffsetMs = local->videoTelemetryOffsetMs;
    pulled.videoAlignmentFootageId = local->videoAlignmentFootageId;
    pulled.videoAlignmentPendingPublish = true;
    return pulled;
}

QCoro::Task<> CloudSessionSyncPass::sweepOne(CloudSessionReference reference, QString userId,
    std::shared_ptr<const QHash<QString, SessionRecordingSummary>> allByKey,
    std::shared_ptr<const QHash<QString, SessionRecordingSummary>> ownedById, std::shared_ptr<PullCounters> counters)
{
    std::weak_ptr<bool> alive = m_alive;
    if (!isActiveUserFor(userId))
        co_return;
    // Ids from the cloud name folders only when the one folder rule accepts them.
    try {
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
        if (legacy != allByKey->cend() && !legacy->localKey && !m_syncState.sessionOwnerUserId(reference.id)
            && legacy->firebaseSaveState == SessionFirebaseSaveState::saved)
            key = reference.id;
        else
            key = m_syncState.resolveLocalKey(userId, reference.id);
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
                if (mine.streamId == stream.streamId && mine.localPath && isSessionOwnedPath(*mine.localPath, key)) {
                    stream.localPath = mine.localPath;
                    stream.fileSizeBytes = mine.fileSizeBytes;
                }
            }
        }
        bool pendingDownload = false;
        const bool anyStored = std::any_of(streams.cbegin(), streams.cend(),
            [](const SessionTelemetryStreamSummary &s) { return s.storagePath.has_value(); });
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
        pulled.firebaseSavedAt = pendingDownload ? std::nullopt : std::optional(reference.updatedAt);
        // Only the streams carry files; legacy paths of another install name nothing here.
        pulled.obdDataPath.reset();
        pulled.gpsDataPath.reset();
        pulled.gpsDeviceStatusDataPath.reset();

        bool stored = false;
        {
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
            pulled = keepOwedVideoAlignment(std::move(pulled), copy ? copy : owned);
            if (copy) {
                // Notes travel in their own documents; an owed local edit stays.
                pulled.notes = copy->notes;
                pulled.notesPendingPublish = copy->notesPendingPublish;
            }
            co_await m_local.saveSessionAuthoringTelemetryPresence(pulled);
            co_await m_syncState.rememberSessionOwner(key, userId, reference.id);
            co_await m_syncState.rememberSessionCloudHash(key, reference.id, reference.summaryHash, userId);
            stored = true;
        }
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
    if (!counters->firstFailure)
        counters->firstFailure = failure;
    const bool parked
        = co_await recordPullFailure(failure, QString::fromUtf8("session_metadata_pull_failed"), reference.id, userId);
    if (parked) {
        ++counters->parked;
    } else {
        counters->retryableFailureSeen = true;
        ++counters->failedRetryable;
    }
}

// ---- cloud deletions ------------------------------------------------------------------------

bool CloudSessionSyncPass::shouldApplyCloudDelete(
    const CloudSessionReference &reference, const SessionRecordingSummary &session, const QString &userId) const
{
    const QString key = session.storageKey();
    if (!reference.deleted || m_syncState.sessionOwnerUserId(key) != userId)
        return false;
    if (m_syncState.pendingSessionIdsForUser(userId).contains(key))
        return false;
    if (session.firebaseSaveState != SessionFirebaseSaveState::saved || sessionNeedsTelemetryUpload(session))
        return false;
    return !session.firebaseSavedAt || reference.updatedAt >= *session.firebaseSavedAt;
}

QCoro::Task<CloudSessionSyncPass::DeletionCounts> CloudSessionSyncPass::applyCloudDeletedSessions(
    QList<CloudSessionReference> rows, QHash<QString, SessionRecordingSummary> ownedById, QString userId)
{
    DeletionCounts counts;
    const Json operationField {{"operation", "apply_cloud_delete"}};
    for (const auto &row : rows) {
        const auto it = ownedById.constFind(row.id);
        if (it == ownedById.cend() || !shouldApplyCloudDelete(row, *it, userId))
            continue;
        const SessionRecordingSummary session = *it;
        const QString key = session.storageKey();
        if (m_cleanupGuard.isCleanupActive(key)) {
            ++counts.deferredCount;
            cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud session deletion deferred for durable video cleanup."),
                operationField);
            continue;
        }
        std::optional<SessionVideoCleanupLease> lease = m_cleanupGuard.tryAcquireCleanup(key);
        if (!lease) {
            ++counts.deferredCount;
            cloudPassLog(
                LogLevel::info, QString::fromUtf8("Cloud session deletion deferred for active video work."), operationField);
            continue;
        }
        std::exception_ptr exportFailure;
        bool exporting = false;
        try {
            exporting = co_await m_engine.hasRunningVideoExport(session);
        } catch (...) {
            exportFailure = std::current_exception();
        }
        if (exportFailure || exporting) {
            ++counts.deferredCount;
            if (exportFailure)
                cloudPassLog(LogLevel::warning,
                    QString::fromUtf8("Cloud session deletion deferred because export activity is unresolved."),
                    {{"operation", "apply_cloud_delete"}, {"errorType", cloudPassType(exportFailure)}});
            else
                cloudPassLog(LogLevel::info,
                    QString::fromUtf8("Cloud session deletion deferred for an active video export."), operationField);
            lease->release();
            continue;
        }
        std::exception_ptr failure;
        try {
            auto lock = co_await m_engine.storeMutex().lock();
            const bool pending = m_syncState.pendingSessionIdsForUser(userId).contains(key);
            if (canUse(key, userId) && !pending) {
                const auto fresh = cloudPassFind(co_await m_local.loadSessions(), key);
                if (fresh && shouldApplyCloudDelete(row, *fresh, userId)) {
                    co_await m_local.deleteSession(*fresh);
                    const auto stillThere = co_await m_local.loadSessionCopy(*fresh);
                    if (!stillThere) {
                        co_await m_syncState.clearSessionSyncMetadata(key);
                        co_await m_syncState.clearSessionCloudHash(key);
                        ++counts.deletedCount;
                        m_engine.notifySessionsChangedFromPass();
                    } else {
                        ++counts.deferredCount;
                        cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud session deletion deferred by the local store."),
                            operationField);
                    }
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        lease->release();
        if (failure)
            std::rethrow_exception(failure);
    }
    co_return counts;
}

// ---- video alignment publishing -------------------------------------------------------------

QCoro::Task<> CloudSessionSyncPass::publishPendingVideoAlignments(QString userId)
{
    QList<SessionRecordingSummary> candidates;
    const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
    for (const auto &session : sessions) {
        const QString key = session.storageKey();
        if (m_syncState.sessionOwnerUserId(key) == userId && session.videoAlignmentPendingPublish
            && !m_engine.mayPushWholeDocumentOf(key))
            candidates.push_back(session);
    }
    if (candidates.isEmpty())
        co_return;
    cloudPassLog(LogLevel::info, QString::fromUtf8("Publishing pending video alignments."), {{"count", candidates.size()}});
    for (const auto &candidate : candidates) {
        const QString key = candidate.storageKey();
        if (!canUse(key, userId) || m_engine.saveAttempts(key) >= kCloudPassParkLimit)
            continue;
        qint64 revision = 0;
        std::optional<SessionRecordingSummary> row;
        {
            auto lock = co_await m_engine.storeMutex().lock();
            revision = m_syncState.revision(key);
            row = co_await m_local.loadSessionByStorageKey(key);
        }
        if (!row || !row->videoAlignmentPendingPublish)
            continue;
        const Json sessionField {{"sessionId", toStd(row->id)}};
        const QDateTime publishedAt = m_clock.nowUtc();
        std::exception_ptr failure;
        std::optional<SessionCloudSaveResult> result;
        try {
            result = co_await m_cloud.publishVideoAlignment(row->id, [] { return true; }, publishedAt, userId,
                row->videoAlignmentFootageId, row->videoAlignmentId, row->videoTelemetryOffsetMs);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (isExpectedTransientCloudFailure(failure)) {
                cloudPassLog(LogLevel::debug, QString::fromUtf8("Video alignment publish deferred; will retry."),
                    {{"sessionId", toStd(row->id)}, {"code", cloudPassCode(failure)}});
                continue;
            }
            const int attempt = m_engine.saveAttempts(key) + 1;
            m_engine.setSaveAttempts(key, attempt);
            if (attempt < kCloudPassParkLimit)
                cloudPassLog(LogLevel::warning, QString::fromUtf8("Video alignment publish failed; will retry."),
                    {{"sessionId", toStd(row->id)}, {"attempt", attempt}, {"type", cloudPassType(failure)}});
            else
                m_engine.reportable(failure, QString(), Json {{"sessionId", toStd(row->id)}, {"attempt", attempt}},
                    QString::fromUtf8("video_alignment_publish_parked"));
            continue;
        }
        if (!result) {
            cloudPassLog(
                LogLevel::info, QString::fromUtf8("Video alignment not published: no cloud document, or cancelled."),
                sessionField);
            auto lock = co_await m_engine.storeMutex().lock();
            auto current = co_await m_local.loadSessionByStorageKey(key);
            if (current && current->videoAlignmentId == row->videoAlignmentId) {
                current->videoAlignmentPendingPublish = false;
                current->firebaseSaveState = SessionFirebaseSaveState::saved;
                co_await m_local.saveSession(*current);
                co_await m_syncState.removePending(key);
                m_engine.clearSaveAttempts(key);
            }
            continue;
        }
        {
            auto lock = co_await m_engine.storeMutex().lock();
            if (m_syncState.revision(key) == revision && canUse(key, userId)) {
                auto current = co_await m_local.loadSessionByStorageKey(key);
                if (current) {
                    const bool newer = current->videoAlignmentId != row->videoAlignmentId
                        || current->videoTelemetryOffsetMs != row->videoTelemetryOffsetMs;
                    current->firebaseSaveState = SessionFirebaseSaveState::saved;
                    current->videoAlignmentPendingPublish = newer && current->videoAlignmentPendingPublish;
                    co_await m_local.saveSession(*current);
                    if (!newer) {
                        co_await m_syncState.removePending(key);
                        m_engine.clearSaveAttempts(key);
                    }
                    m_engine.notifySessionsChangedFromPass();
                }
            }
        }
        cloudPassLog(LogLevel::info, QString::fromUtf8("Video alignment published."),
            {{"sessionId", toStd(row->id)}, {"offsetMs", result->summary.videoTelemetryOffsetMs}});
    }
}

// ---- pushing authored sessions --------------------------------------------------------------

QCoro::Task<> CloudSessionSyncPass::removePendingLocked(QString localKey)
{
    auto lock = co_await m_engine.storeMutex().lock();
    co_await m_syncState.removePending(localKey);
}

Json CloudSessionSyncPass::syncAttemptParameters(const SessionRecordingSummary &session) const
{
    const int attempt = m_engine.saveAttempts(session.storageKey());
    return Json {{"attempt", attempt}, {"parked", attempt > 4}};
}

QCoro::Task<> CloudSessionSyncPass::pushAuthoredSessions(QString userId)
{
    if (!m_syncState.hasAuthoredSessions())
        co_return;
    const auto deletions = co_await m_engine.pendingSessionDeletions();
    QSet<QString> deleting;
    for (const auto &deletion : deletions)
        deleting.insert(deletion.localKey);
    QList<SessionRecordingSummary> candidates;
    const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
    for (const auto &session : sessions) {
        const QString key = session.storageKey();
        if (deleting.contains(key) || m_syncState.sessionOwnerUserId(key) != userId)
            continue;
        if (m_syncState.isAuthoredLocally(key) && !m_syncState.hasCloudCopy(key))
            candidates.push_back(session);
    }
    if (candidates.isEmpty())
        co_return;
    const QStringList pendingAll = m_syncState.pendingSessionIds();
    const QSet<QString> alreadyPending(pendingAll.cbegin(), pendingAll.cend());
    for (const auto &session : candidates) {
        const QString key = session.storageKey();
        if (session.phase == SessionRecordingPhase::recording)
            continue;
        if (session.firebaseSaveState == SessionFirebaseSaveState::saved && !sessionNeedsTelemetryUpload(session))
            continue;
        if (m_syncState.sessionOwnerUserId(key) != userId)
            continue;
        if (!alreadyPending.contains(key) && m_engine.saveAttempts(key) < kCloudPassParkLimit) {
            auto lock = co_await m_engine.storeMutex().lock();
            co_await m_syncState.markPending(key, userId, session.id);
        }
    }
    const QStringList pendingMine = m_syncState.pendingSessionIdsForUser(userId);
    const QSet<QString> pending(pendingMine.cbegin(), pendingMine.cend());
    std::vector<SessionRecordingSummary> owed;
    for (const auto &session : candidates) {
        if (pending.contains(session.storageKey()))
            owed.push_back(session);
    }
    // Twice as many first uploads in flight as there are encoding threads, so that while some
    // sessions wait on their cloud and database writes others keep every core compressing;
    // each session's own writes keep their order.
    auto count = std::make_shared<int>(0);
    auto pushOne = [this, userId, count](const SessionRecordingSummary &session) -> QCoro::Task<> {
        const SessionRecordingSummary target = session;
        const bool owed = co_await firstUploadStillOwed(userId, target);
        if (!owed)
            co_return;
        co_await saveSessionToCloud(target, userId);
        ++*count;
    };
    auto keepPushing = [this, userId] { return m_engine.signedInUser() == userId; };
    const int concurrency = std::clamp(2 * QThread::idealThreadCount(), 2, 16);
    co_await drainBounded(std::move(owed), concurrency, std::move(pushOne), std::move(keepPushing));
    if (*count > 0)
        cloudPassLog(LogLevel::info, QString::fromUtf8("Pushed sessions authored on this install."), {{"count", *count}});
}

QCoro::Task<bool> CloudSessionSyncPass::firstUploadStillOwed(QString userId, SessionRecordingSummary session)
{
    std::optional<SessionRecordingSummary> existing;
    std::exception_ptr failure;
    try {
        existing = co_await m_cloud.loadSession(session.id, userId, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        cloudPassLog(LogLevel::info,
            QString::fromUtf8(
                "First upload of an authored session deferred: could not confirm it is not already in the cloud."),
            {{"sessionId", toStd(session.id)}, {"type", cloudPassType(failure)}});
        co_return false;
    }
    if (!existing)
        co_return true;
    const QString key = session.storageKey();
    {
        auto lock = co_await m_engine.storeMutex().lock();
        if (m_syncState.isAuthoredLocally(key) && m_syncState.sessionOwnerUserId(key) == userId) {
            co_await m_syncState.markFirstUploadLanded(key);
            co_await settleOvertakenFirstUpload(key);
        }
    }
    cloudPassLog(LogLevel::info,
        QString::fromUtf8("An authored session was already in the cloud; its interrupted first upload is treated as landed."),
        {{"sessionId", toStd(session.id)}});
    co_return false;
}

QCoro::Task<> CloudSessionSyncPass::settleOvertakenFirstUpload(QString localKey)
{
    auto current = co_await m_local.loadSessionByStorageKey(localKey);
    if (!current)
        co_return;
    current->firebaseSaveState = SessionFirebaseSaveState::saved;
    current->firebaseSavedAt.reset();
    co_await m_local.saveSession(*current);
    co_await m_syncState.removePending(localKey);
    m_engine.clearSaveAttempts(localKey);
    cloudPassLog(LogLevel::info,
        QString::fromUtf8("Authored session changed during its first upload; the next pull adopts the cloud copy."),
        {{"sessionId", toStd(current->id)}, {"alignmentOwed", current->videoAlignmentPendingPublish}});
    m_engine.notifySessionsChangedFromPass();
}

QCoro::Task<SessionRecordingSummary> CloudSessionSyncPass::prepareSessionForCloud(
    SessionRecordingSummary session, QDateTime startedAt, QString userId)
{
    const QString key = session.storageKey();
    if (!canUse(key, userId))
        throw SessionOwnershipChangedError();
    const QList<SessionTelemetryStreamSummary> streams = session.normalizedTelemetryStreams();
    if (streams.isEmpty()) {
        session.telemetryStreams.clear();
        co_return session;
    }
    if (session.phase == SessionRecordingPhase::recording || !sessionNeedsTelemetryUpload(session))
        co_return session;
    TelemetryPrepareStats stats;
    QList<SessionTelemetryStreamSummary> uploaded;
    for (const auto &stream : streams) {
        if (!stream.localPath || stream.storagePath) {
            uploaded.push_back(stream);
            continue;
        }
        const auto upload = co_await m_engine.prepareTelemetryUpload(session, stream, stats);
        if (!upload)
            throw std::runtime_error(
                QString::fromUtf8("Telemetry stream %1 has no local payload.").arg(stream.streamId).toStdString());
        if (!canUse(key, userId))
            throw SessionOwnershipChangedError();
        uploaded.push_back(co_await m_engine.uploadTelemetryStream(key, session.id, *upload, startedAt, userId));
    }
    m_engine.logTelemetryPrepared(session, stats);
    session.telemetryStreams = uploaded;
    co_return session;
}

QCoro::Task<> CloudSessionSyncPass::recordCloudSaveFailureState(
    bool retryable, qint64 revision, SessionRecordingSummary session, bool consumesAttempt)
{
    auto lock = co_await m_engine.storeMutex().lock();
    const QString key = session.storageKey();
    const auto owner = m_syncState.sessionOwnerUserId(key);
    if (m_syncState.revision(key) != revision || !owner || owner != m_engine.activeUserId())
        co_return;
    int count = m_engine.saveAttempts(key);
    if (!retryable)
        count = kCloudPassParkLimit;
    else if (consumesAttempt)
        count += 1;
    m_engine.setSaveAttempts(key, count);
    SessionRecordingSummary marked = session;
    marked.firebaseSavedAt.reset();
    if (count > 4) {
        cloudPassLog(LogLevel::warning,
            QString::fromUtf8("Parked cloud save for session after %1 failed attempt(s); will retry when it changes "
                           "locally or on next launch.")
                .arg(count),
            {{"session_id", toStd(session.id)}, {"attempt", count}});
        marked.firebaseSaveState = SessionFirebaseSaveState::notSaved;
        co_await m_local.saveSession(marked);
        co_await m_syncState.removePending(key);
    } else {
        marked.firebaseSaveState = SessionFirebaseSaveState::pending;
        co_await m_local.saveSession(marked);
    }
    m_engine.notifySessionsChangedFromPass();
}

QCoro::Task<bool> CloudSessionSyncPass::reconcileDeniedCloudSave(
    std::exception_ptr error, qint64 revision, SessionRecordingSummary session, QString userId)
{
    const QString key = session.storageKey();
    if (!cloudPassPermissionDenied(error) || m_engine.adoptedMonotonicFields().contains(key) || m_cloudReadDenied)
        co_return false;
    std::optional<SessionRecordingSummary> cloudCopy;
    std::exception_ptr failure;
    try {
        cloudCopy = co_await m_cloud.loadSession(session.id, userId, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (cloudPassPermissionDenied(failure))
            m_cloudReadDenied = true;
        const auto code = cloudFailureCode(failure);
        cloudPassLog(LogLevel::debug, QString::fromUtf8("Could not read the cloud session while reconciling a denied save."),
            {{"session_id", toStd(session.id)}, {"error_code", code ? toStd(*code) : std::string("none")}});
        co_return false;
    }
    if (!cloudCopy || !cloudCopy->gpsSampleRateResolved || session.gpsSampleRateResolved)
        co_return false;
    auto lock = co_await m_engine.storeMutex().lock();
    if (m_syncState.revision(key) != revision || !canUse(key, userId))
        co_return false;
    auto current = co_await m_local.loadSessionByStorageKey(key);
    if (!current || current->gpsSampleRateResolved)
        co_return false;
    current->gpsSampleRateResolved = true;
    co_await m_local.saveSession(*current);
    m_engine.adoptedMonotonicFields().insert(key);
    cloudPassLog(LogLevel::warning,
        QString::fromUtf8("Adopted the cloud value for a monotonic session field after a denied save; the local row had "
                       "contradicted it and every retry would have been denied identically."),
        {{"session_id", toStd(session.id)}, {"field", "gpsSampleRateResolved"}, {"revision", revision}});
    co_return true;
}

QCoro::Task<> CloudSessionSyncPass::saveSessionToCloud(SessionRecordingSummary session, QString userId)
{
    const QString key = session.storageKey();
    if (!canUse(key, userId)) {
        co_await removePendingLocked(key);
        co_return;
    }
    qint64 revision = 0;
    std::optional<SessionRecordingSummary> row;
    {
        auto lock = co_await m_engine.storeMutex().lock();
        revision = m_syncState.revision(key);
        row = co_await m_local.loadSessionByStorageKey(key);
        if (!row)
            co_await m_syncState.removePending(key);
    }
    if (!row || row->phase == SessionRecordingPhase::recording)
        co_return;
    const QDateTime startedAt = m_clock.nowUtc();
    const Json pendingCount {{"pending_count", m_syncState.pendingSessionIds().size()}, {"local_revision", revision}};

    std::optional<SessionRecordingSummary> prepared;
    std::optional<TelemetryUploadFailureError> uploadFailure;
    std::exception_ptr prepareFailure;
    try {
        auto prepare = [this, row, startedAt, userId] { return prepareSessionForCloud(*row, startedAt, userId); };
        auto preparing = PerformanceMonitor::trace(QString::fromUtf8("session_sync_prepare_cloud_session"),
            std::move(prepare),
            {{QString::fromUtf8("has_telemetry_upload"),
                sessionNeedsTelemetryUpload(*row) ? QString::fromUtf8("true") : QString::fromUtf8("false")}},
            {{QString::fromUtf8("telemetry_stream_count"), row->normalizedTelemetryStreams().size()}});
        prepared = co_await std::move(preparing);
    } catch (const SessionOwnershipChangedError &) {
    } catch (const TelemetryTransferHeldError &) {
        m_engine.noteTelemetryHeld(TelemetryTransferHolds::Kind::upload, key);
        co_return;
    } catch (const TelemetryUploadFailureError &upload) {
        uploadFailure.emplace(upload);
    } catch (...) {
        prepareFailure = std::current_exception();
    }
    if (uploadFailure) {
        const std::exception_ptr cause = cloudPassUploadCause(*uploadFailure);
        co_await recordCloudSaveFailureState(true, revision, *row, cloudFailureSpendsRetryAttempt(cause));
        std::string storageCode = "unknown";
        try {
            std::rethrow_exception(cause);
        } catch (const CloudBackendException &e) {
            storageCode = toStd(e.code());
        } catch (...) {
        }
        const bool changed = userChangedSince(userId);
        Json fields {{"storage_error_code", storageCode}, {"user_changed", changed},
            {"has_user", describeLocalSessionPresence([this] { return m_auth.currentSession().has_value(); })},
            {"session_id", toStd(row->id)}, {"stream_id", toStd(uploadFailure->streamId())},
            {"upload_ms", uploadFailure->elapsedMs()}, {"payload_bytes", uploadFailure->byteCount()}};
        fields.update(syncAttemptParameters(*row));
        fields.update(pendingCount);
        co_await recordCloudSyncFailure(cause, QString(), fields, QString::fromUtf8("session_telemetry_upload_failed"),
            kCloudPassScope, changed || cloudPassObjectNotFound(cause) || cloudPassStorageUnauthorized(cause));
        m_engine.noteSyncPassFailure(cause);
        co_return;
    }
    if (prepareFailure) {
        co_await recordCloudSaveFailureState(false, revision, *row, true);
        Json parameters {{"session_id", toStd(row->id)}};
        parameters.update(pendingCount);
        m_engine.recordPassNonFatal(
            prepareFailure, QString(), QString::fromUtf8("session_telemetry_prepare_failed"), parameters);
        co_return;
    }
    if (!prepared || !canUse(key, userId)) {
        co_await removePendingLocked(key);
        co_return;
    }
    const QString described = QString::fromUtf8("user=%1 session=%2 revision=%3")
                                  .arg(describeSyncUser(userId), row->id)
                                  .arg(revision);
    cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud session save started: ") + described);

    std::exception_ptr failure;
    std::optional<SessionCloudSaveResult> landed;
    try {
        auto save = [this, prepared, startedAt, userId] {
            return m_cloud.saveSession(
                prepared->videoAlignmentPendingPublish, *prepared, startedAt, userId, [] { return true; });
        };
        auto saving = PerformanceMonitor::trace(QString::fromUtf8("session_sync_cloud_metadata_save"), std::move(save),
            {{QString::fromUtf8("has_telemetry"),
                prepared->telemetryStreams.isEmpty() ? QString::fromUtf8("false") : QString::fromUtf8("true")}},
            {{QString::fromUtf8("telemetry_stream_count"), prepared->telemetryStreams.size()}});
        landed = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await recordCloudSaveFailureState(true, revision, *row, cloudFailureSpendsRetryAttempt(failure));
        const bool reconciled = co_await reconcileDeniedCloudSave(failure, revision, *row, userId);
        const bool changed = userChangedSince(userId);
        Json fields {{"reconciled", reconciled}, {"user_changed", changed},
            {"has_user", describeLocalSessionPresence([this] { return m_auth.currentSession().has_value(); })},
            {"session_id", toStd(row->id)}};
        fields.update(syncAttemptParameters(*row));
        fields.update(pendingCount);
        co_await recordCloudSyncFailure(failure, QString(), fields, QString::fromUtf8("session_metadata_sync_failed"),
            kCloudPassScope, reconciled || changed);
        if (!reconciled) {
            m_engine.noteSyncPassFailure(failure);
        } else {
            m_engine.clearSaveAttempts(key);
            m_engine.scheduleSync();
        }
        co_return;
    }
    // The write-back; the revision guard keeps a local edit made during the upload.
    {
        auto lock = co_await m_engine.storeMutex().lock();
        const bool authored = m_syncState.isAuthoredLocally(key);
        if (authored) {
            co_await m_syncState.markFirstUploadLanded(key);
            cloudPassLog(LogLevel::info, QString::fromUtf8("First upload of a session authored here landed."),
                {{"sessionId", toStd(row->id)}, {"policy", "companion"}});
        }
        std::optional<SessionRecordingSummary> current;
        const bool unchanged = m_syncState.revision(key) == revision && canUse(key, userId);
        if (unchanged)
            current = co_await m_local.loadSessionByStorageKey(key);
        if (current) {
            const bool newer = current->videoAlignmentId != prepared->videoAlignmentId
                || current->videoTelemetryOffsetMs != prepared->videoTelemetryOffsetMs;
            if (newer)
                cloudPassLog(LogLevel::debug,
                    QString::fromUtf8("Kept a newer local video alignment while completing a cloud save."),
                    {{"operation", "complete_cloud_save"}});
            SessionRecordingSummary written = landed->summary;
            written.localKey = current->localKey;
            if (newer) {
                written.videoAlignmentId = current->videoAlignmentId;
                written.videoTelemetryOffsetMs = current->videoTelemetryOffsetMs;
                written.videoAlignmentFootageId = current->videoAlignmentFootageId;
            }
            written.videoAlignmentPendingPublish = !newer && prepared->videoAlignmentPendingPublish
                ? false
                : current->videoAlignmentPendingPublish;
            written.firebaseSaveState = SessionFirebaseSaveState::saved;
            written.firebaseSavedAt = startedAt;
            written.notes = current->notes;
            written.notesPendingPublish = current->notesPendingPublish;
            written.cloudTelemetryPendingDownload = false;
            // Files stay where this install keeps them; the cloud copy names no local path of ours.
            written.telemetryStreams = prepared->telemetryStreams;
            co_await m_local.saveSessionAuthoringTelemetryPresence(written);
            co_await m_syncState.rememberSessionCloudHash(key, row->id, landed->summaryHash, userId);
            co_await m_syncState.removePending(key);
            m_engine.clearSaveAttempts(key);
            if (prepared->videoTelemetryOffsetMs == 0 && m_videoGate.hasUnreplacedDeletion(key)) {
                auto acknowledge = [this, key]() -> QCoro::Task<> {
                    m_videoGate.acknowledgeDeletionSync(key);
                    co_return;
                };
                auto acknowledging = m_videoGate.run(std::move(acknowledge));
                co_await std::move(acknowledging);
            }
            m_engine.notifySessionsChangedFromPass();
        } else if (!unchanged && authored && m_syncState.sessionOwnerUserId(key) == userId) {
            co_await settleOvertakenFirstUpload(key);
        }
    }
    cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud session save succeeded: ") + described);
}

// ---- notes ----------------------------------------------------------------------------------

bool CloudSessionSyncPass::sessionNotesRefused(const QString &userId) const
{
    return m_notesRefusal && m_notesRefusal->userId == userId && m_notesRefusal->untilUtcMs > m_clock.nowUtcMs();
}

void CloudSessionSyncPass::clearSessionNotesRefusal(const QString &userId)
{
    if (m_notesRefusal && m_notesRefusal->userId == userId) {
        m_notesRefusal.reset();
        m_engine.cancelSessionNotesRetry();
    }
}

void CloudSessionSyncPass::recordSessionNotesFailure(
    std::exception_ptr error, const QString &operation, const QString &userId)
{
    const std::string code = cloudPassCode(error);
    if (isExpectedTransientCloudFailure(error)) {
        m_engine.noteSyncPassFailure(error);
        cloudPassLog(LogLevel::debug, QString::fromUtf8("Session notes sync deferred: no usable link."),
            {{"operation", toStd(operation)}, {"code", code}});
        return;
    }
    if (isPermanentlyRefusedCloudFailure(error)) {
        const int count = m_notesRefusal && m_notesRefusal->userId == userId ? m_notesRefusal->count + 1 : 1;
        const qint64 delay = kCloudPassNotesRefusalMs[std::min(count, 4) - 1];
        m_notesRefusal = NotesRefusal {count, m_clock.nowUtcMs() + delay, userId};
        m_engine.armSessionNotesRetry(delay + 1'000);
        if (count > 1) {
            cloudPassLog(LogLevel::debug, QString::fromUtf8("Session notes still refused; backing off."),
                {{"operation", toStd(operation)}, {"code", code}, {"retryInSeconds", delay / 1000}});
            return;
        }
    } else {
        m_engine.noteSyncPassFailure(error);
    }
    m_engine.recordPassNonFatal(
        error, QString(), QString::fromUtf8("session_notes_") + operation + QString::fromUtf8("_failed"), {{"code", code}});
}

QCoro::Task<std::optional<CloudSessionSyncPass::NotesPull>> CloudSessionSyncPass::readChangedSessionNotes(
    QString userId)
{
    if (sessionNotesRefused(userId))
        co_return std::nullopt;
    const std::optional<qint64> cursor = m_syncState.sessionNotesCursor(userId);
    std::optional<QDateTime> since;
    if (cursor)
        since = QDateTime::fromMSecsSinceEpoch((*cursor - kCloudPassNotesLookBackUs) / 1000, Qt::UTC);
    std::exception_ptr failure;
    try {
        QList<CloudSessionNote> notes = co_await m_cloud.loadSessionNotesChangedSince(since, userId);
        clearSessionNotesRefusal(userId);
        co_return NotesPull {cursor, std::move(notes)};
    } catch (...) {
        failure = std::current_exception();
    }
    recordSessionNotesFailure(failure, QString::fromUtf8("pull"), userId);
    co_return std::nullopt;
}

QCoro::Task<> CloudSessionSyncPass::applyPulledSessionNotes(QString userId, NotesPull pull)
{
    std::optional<QSet<QString>> live;
    if (m_liveCloudSessions && m_liveCloudSessions->first == userId)
        live = m_liveCloudSessions->second;
    const qint64 cutoffMs = m_clock.nowUtcMs() - kCloudPassHeldNoteGiveUpMs;
    std::optional<qint64> newest = pull.cursorUs;
    std::optional<qint64> earliestHeld;
    int held = 0;
    int applied = 0;
    for (const auto &note : pull.notes) {
        const qint64 noteUs = note.updatedAt.toMSecsSinceEpoch() * 1000;
        PulledNoteOutcome outcome = PulledNoteOutcome::noRow;
        if (const auto key = m_syncState.localKeyForOwnerSession(userId, note.sessionId)) {
            auto lock = co_await m_engine.storeMutex().lock();
            const auto row = co_await m_local.loadSessionByStorageKey(*key);
            if (!row) {
                outcome = PulledNoteOutcome::noRow;
            } else if (!row->notesPendingPublish && row->notes != note.notes) {
                co_await m_local.writeSessionNotes(*key, note.notes, false);
                outcome = PulledNoteOutcome::written;
            } else {
                outcome = PulledNoteOutcome::kept;
            }
        }
        if (outcome == PulledNoteOutcome::noRow) {
            if (live && !live->contains(note.sessionId) && note.updatedAt.toMSecsSinceEpoch() <= cutoffMs)
                continue;
            ++held;
            earliestHeld = earliestHeld ? std::min(*earliestHeld, noteUs) : noteUs;
            continue;
        }
        newest = newest ? std::max(*newest, noteUs) : noteUs;
        if (outcome == PulledNoteOutcome::written)
            ++applied;
    }
    const std::optional<qint64> next = held > 0 ? std::optional(*earliestHeld - 1) : newest;
    if (next && next != pull.cursorUs)
        co_await m_syncState.rememberSessionNotesCursor(userId, *next);
    if (applied > 0) {
        cloudPassLog(LogLevel::info, QString::fromUtf8("Applied session notes from the cloud."),
            {{"applied", applied}, {"read", pull.notes.size()}});
        m_engine.notifySessionsChangedFromPass();
    }
    if (held > 0)
        cloudPassLog(
            LogLevel::debug, QString::fromUtf8("Held session notes whose sessions have not been pulled yet."), {{"held", held}});
}

QCoro::Task<> CloudSessionSyncPass::pushOwedSessionNotes(QString userId)
{
    if (sessionNotesRefused(userId))
        co_return;
    const QStringList keys = co_await m_local.loadStorageKeysOwingSessionNotes();
    for (const QString &key : keys) {
        if (m_syncState.sessionOwnerUserId(key) != userId)
            continue;
        const auto deletionOutstanding = co_await m_engine.isSessionDeletionOutstanding(key);
        if (deletionOutstanding)
            continue;
        std::optional<SessionRecordingSummary> row;
        {
            auto lock = co_await m_engine.storeMutex().lock();
            row = co_await m_local.loadSessionByStorageKey(key);
        }
        if (!row || !row->notesPendingPublish)
            continue;
        if (!m_syncState.hasCloudCopy(key) && !row->firebaseSavedAt)
            continue;
        std::exception_ptr failure;
        SessionNoteWriteOutcome outcome = SessionNoteWriteOutcome::written;
        try {
            outcome = co_await m_cloud.saveSessionNote(row->notes, row->id, userId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            recordSessionNotesFailure(failure, QString::fromUtf8("push"), userId);
            co_return;
        }
        clearSessionNotesRefusal(userId);
        {
            auto lock = co_await m_engine.storeMutex().lock();
            const auto current = co_await m_local.loadSessionByStorageKey(key);
            if (current && current->notesPendingPublish && current->notes == row->notes)
                co_await m_local.writeSessionNotes(key, row->notes, false);
        }
        cloudPassLog(LogLevel::info,
            outcome == SessionNoteWriteOutcome::sessionMissing
                ? QString::fromUtf8("Session note not published: its session is gone from the cloud.")
                : QString::fromUtf8("Session notes published."),
            {{"sessionId", toStd(row->id)}, {"hasNotes", row->notes.has_value()},
                {"outcome", toStd(sessionNoteWriteOutcomeName(outcome))}});
    }
}

// ---- telemetry restore ----------------------------------------------------------------------

QCoro::Task<SessionRecordingSummary> CloudSessionSyncPass::ensureTelemetryDownloaded(SessionRecordingSummary session)
{
    if (!session.hasUndownloadedCloudTelemetry())
        co_return session;
    const std::optional<QString> user = m_engine.activeUserId();
    if (!user || !canUse(session.storageKey(), *user))
        co_return session;
    const QString key = session.storageKey();
    if (auto running = m_restores.currentFor(key)) {
        SharedFuture<SessionRecordingSummary> joined = *running;
        co_return co_await joined;
    }
    cloudPassLog(LogLevel::info, QString::fromUtf8("On-demand telemetry download requested for opened session."),
        {{"session_id", toStd(session.id)}});
    auto restore = [this, session, user] { return restoreTelemetry(session, *user); };
    SharedFuture<SessionRecordingSummary> flight = m_restores.run(key, std::move(restore));
    co_return co_await flight;
}

QCoro::Task<SessionRecordingSummary> CloudSessionSyncPass::restoreTelemetry(SessionRecordingSummary session, QString userId)
{
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        if (const auto &attestation = m_engine.attestationWait())
            co_await attestation();
        const QString key = session.storageKey();
        const qint64 revision = m_syncState.revision(key);
        const SessionRecordingSummary restored = co_await restoreTelemetryFromCloud(session, userId);
        const std::optional<QDateTime> cloudTime = co_await resolveCloudUpdatedAt(userId, session.id);
        SessionRecordingSummary next = restored;
        next.firebaseSaveState = SessionFirebaseSaveState::saved;
        next.firebaseSavedAt = cloudTime ? *cloudTime : session.stoppedAt;
        next.cloudTelemetryPendingDownload = false;
        bool saved = false;
        {
            auto lock = co_await m_engine.storeMutex().lock();
            if (m_syncState.revision(key) == revision && canUse(key, userId)) {
                co_await m_local.saveSessionAuthoringTelemetryPresence(next);
                saved = true;
            }
        }
        if (!alive.expired()) {
            m_engine.setPullAttempts(session.id, 0);
            m_engine.setPullRetryAtMs(session.id, std::nullopt);
            m_engine.clearTelemetryPullFailure(session.id);
            m_engine.rearmTelemetryRetryTimer();
        }
        if (saved && !alive.expired())
            m_engine.notifySessionsChangedFromPass();
        co_return saved ? next : session;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.expired()) {
        Json pullFailureFields5 = Json {{"session_id", toStd(session.id)}, {"on_demand", true}};
        co_await reportCloudPullFailure(failure, pullFailureFields5,
            QString::fromUtf8("session_telemetry_on_demand_pull_failed"), userId);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<SessionRecordingSummary> CloudSessionSyncPass::restoreTelemetryFromCloud(
    SessionRecordingSummary session, QString userId)
{
    const QList<SessionTelemetryStreamSummary> streams = session.normalizedTelemetryStreams();
    const QString key = session.storageKey();
    if (streams.isEmpty() || !canUse(key, userId)) {
        session.telemetryStreams = streams;
        co_return session;
    }
    QList<SessionTelemetryStreamSummary> next;
    for (const auto &stream : streams) {
        if (!stream.storagePath) {
            next.push_back(stream);
            continue;
        }
        if (!canUse(key, userId))
            co_return session;
        std::unique_ptr<StagedTelemetryPayload> staged = co_await m_payloads.stageTelemetryPayload(key, stream);
        std::exception_ptr failure;
        qint64 decoded = 0;
        try {
            TraceAttributes attributes;
            const auto attributeMap = telemetryStreamTraceAttributes(stream);
            for (auto it = attributeMap.cbegin(); it != attributeMap.cend(); ++it)
                attributes.emplace_back(it.key(), it.value());
            TraceMetrics metrics;
            const auto metricMap = telemetryStreamTraceMetrics(stream, stream.fileSizeBytes.value_or(0));
            for (auto it = metricMap.cbegin(); it != metricMap.cend(); ++it)
                metrics.emplace_back(it.key(), it.value());
            const QString file = staged->file();
            auto download = [this, file, stream, userId] {
                return m_cloud.downloadTelemetryStreamToFile(file, stream, userId);
            };
            auto downloading = PerformanceMonitor::trace(
                QString::fromUtf8("session_sync_telemetry_download"), std::move(download), attributes, metrics);
            decoded = co_await std::move(downloading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const bool stillOwner = canUse(key, userId);
            co_await staged->discard();
            if (!stillOwner)
                co_return session;
            if (cloudPassObjectNotFound(failure)) {
                recordTelemetryStorageMissing(failure, session);
                next.push_back(stream);
                continue;
            }
            std::rethrow_exception(failure);
        }
        if (!canUse(key, userId)) {
            co_await staged->discard();
            co_return session;
        }
        next.push_back(co_await staged->commit(decoded));
        co_await staged->discard();
    }
    session.telemetryStreams = next;
    co_return session;
}

void CloudSessionSyncPass::recordTelemetryStorageMissing(
    const std::exception_ptr &error, const SessionRecordingSummary &session)
{
    const QString type = logbridge::failureTypeName(error);
    cloudPassLog(LogLevel::warning, QString::fromUtf8("session_telemetry_storage_object_missing. ") + type
            + QString::fromUtf8(": ") + logbridge::failureText(error));
    logbridge::event(QString::fromUtf8("session_telemetry_storage_object_missing"),
        {{"scope", toStd(kCloudPassScope)}, {"error_type", toStd(type)}, {"session_id", toStd(session.id)},
            {"pending_count", m_syncState.pendingSessionIds().size()},
            {"local_revision", m_syncState.revision(session.storageKey())}});
}

} // namespace quintrel
