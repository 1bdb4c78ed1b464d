// Cloud tombstones: a session deleted in the cloud leaves this install once nothing here still
// owes it or holds it.

#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"

#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass_support.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"

namespace quintrel {

// ---- cloud deletions ------------------------------------------------------------------------

bool CloudSessionSyncPass::shouldApplyCloudDelete(
    const CloudSessionReference &reference, const SessionRecordingSummary &session, const QString &userId) const
{
    const QString key = session.storageKey();
    // The row has to be a real tombstone and the session has to be recorded as this user's, so one
    // account's deletions do not touch another account's sessions.
    if (!reference.deleted || m_syncState.sessionOwnerUserId(key) != userId)
        return false;
    // A session still waiting to sync holds local changes the cloud has not seen, so it is kept.
    if (m_syncState.pendingSessionIdsForUser(userId).contains(key))
        return false;
    // Telemetry that has not been uploaded exists only here, and deleting the session would lose
    // it.
    if (session.firebaseSaveState != SessionFirebaseSaveState::saved || sessionNeedsTelemetryUpload(session))
        return false;
    // A tombstone older than the last save is ignored. With a save at 10:00, one from 10:00
    // applies and one from 09:59 does not; without a save time it applies.
    return !session.firebaseSavedAt || reference.updatedAt >= *session.firebaseSavedAt;
}

// Checks each row cheaply against the snapshot, takes the cleanup lease, rules out a running
// export, then decides again under the store mutex before deleting. Deferred rows are only counted
// and left in place. A row that fails the second decision raises neither count.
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
        // The lease is held from here until the row is settled, across the export check and the
        // deletion. Not getting it means video work is using the session.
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
        // A failed export check counts as a running export, since deleting under an unknown state
        // could pull files from beneath it.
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
            // The earlier awaits gave other work time to change the session, so pending state,
            // ownership and the stored row are all read afresh under the lock. The snapshot in
            // ownedById is no longer relied on.
            auto lock = co_await m_engine.storeMutex().lock();
            const bool pending = m_syncState.pendingSessionIdsForUser(userId).contains(key);
            if (canUse(key, userId) && !pending) {
                const auto fresh = cloudPassFind(co_await m_local.loadSessions(), key);
                if (fresh && shouldApplyCloudDelete(row, *fresh, userId)) {
                    co_await m_local.deleteSession(*fresh);
                    // Deletion is confirmed by loading the session again. Sync metadata and cloud
                    // hash are cleared only once it is gone, so a session the store kept does not
                    // lose its sync record.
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
        // Released before any rethrow, so a failing row does not keep its lease. The rethrow ends
        // the loop, but deletions made for earlier rows stand.
        lease->release();
        if (failure)
            std::rethrow_exception(failure);
    }
    co_return counts;
}

} // namespace quintrel
