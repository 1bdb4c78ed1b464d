// On-demand restore of a pulled session's telemetry from the cloud, one flight per session.

#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"

#include "quintrel_core/features/session/data/session_telemetry_payload_store.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass_support.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_sync/domain/telemetry_transfer_holds.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

namespace quintrel {

// ---- telemetry restore ----------------------------------------------------------------------

QCoro::Task<SessionRecordingSummary> CloudSessionSyncPass::ensureTelemetryDownloaded(SessionRecordingSummary session)
{
    // Each early return hands the session back unchanged: nothing left to download, nobody signed
    // in, or a user who may not use this session.
    if (!session.hasUndownloadedCloudTelemetry())
        co_return session;
    const std::optional<QString> user = m_engine.activeUserId();
    if (!user || !canUse(session.storageKey(), *user))
        co_return session;
    const QString key = session.storageKey();
    // A second request for the same key awaits the restore already under way instead of starting
    // another download. The future is copied to a local so it stays alive across the suspension.
    if (auto running = m_restores.currentFor(key)) {
        SharedFuture<SessionRecordingSummary> joined = *running;
        co_return co_await joined;
    }
    cloudPassLog(LogLevel::info, QString::fromUtf8("On-demand telemetry download requested for opened session."),
        {{"session_id", toStd(session.id)}});
    // Session and user are captured by value and passed by value into the coroutine, so the
    // restore does not depend on the frame of the caller that started it.
    auto restore = [this, session, user] { return restoreTelemetry(session, *user); };
    SharedFuture<SessionRecordingSummary> flight = m_restores.run(key, std::move(restore));
    co_return co_await flight;
}

QCoro::Task<SessionRecordingSummary> CloudSessionSyncPass::restoreTelemetry(SessionRecordingSummary session, QString userId)
{
    // Taken before the first suspension, so the bookkeeping after the save, and the failure
    // report, can tell whether the pass still exists before they touch m_engine.
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        if (const auto &attestation = m_engine.attestationWait())
            co_await attestation();
        const QString key = session.storageKey();
        // The revision is read before the download and compared again before saving. If it is 7
        // here and a local change makes it 8 meanwhile, the restored copy is not written and the
        // caller gets the original session back.
        const qint64 revision = m_syncState.revision(key);
        const SessionRecordingSummary restored = co_await restoreTelemetryFromCloud(session, userId);
        const std::optional<QDateTime> cloudTime = co_await resolveCloudUpdatedAt(userId, session.id);
        SessionRecordingSummary next = restored;
        next.firebaseSaveState = SessionFirebaseSaveState::saved;
        // With no cloud time to be found, the moment the recording stopped stands in as the saved
        // time.
        next.firebaseSavedAt = cloudTime ? *cloudTime : session.stoppedAt;
        next.cloudTelemetryPendingDownload = false;
        bool saved = false;
        {
            // The revision check, the ownership check and the write share one hold of the store
            // mutex, so other holders of that mutex cannot slip a change in between them.
            auto lock = co_await m_engine.storeMutex().lock();
            if (m_syncState.revision(key) == revision && canUse(key, userId)) {
                co_await m_local.saveSessionAuthoringTelemetryPresence(next);
                saved = true;
            }
        }
        // Reached whenever no step threw, even if the save was skipped, so the retry count, the
        // retry time and the recorded failure are reset in both cases.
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
        // A handler may not contain co_await, so the exception is kept here and reported below,
        // then rethrown so that the awaiting caller still sees the failure.
        failure = std::current_exception();
    }
    if (!alive.expired()) {
        Json pullFailureFields5 = Json {{"session_id", toStd(session.id)}, {"on_demand", true}};
        co_await reportCloudPullFailure(failure, pullFailureFields5,
            QString::fromUtf8("session_telemetry_on_demand_pull_failed"), userId);
    }
    std::rethrow_exception(failure);
}

// Fetches the streams one after another and swaps the list in only at the end. If ownership is
// lost midway, the returned session still has its original stream list, even when earlier streams
// were already committed.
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
        // A stream without a storage path has nothing to fetch. It is carried over as it is, which
        // keeps the order and number of streams.
        if (!stream.storagePath) {
            next.push_back(stream);
            continue;
        }
        if (!canUse(key, userId))
            co_return session;
        // The download goes into a staged file and is committed only after it succeeded and
        // ownership was checked again, so a broken transfer never reaches commit.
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
            // Ownership is read before discard suspends. If it is gone, the failure is dropped and
            // the session returned, because the error no longer concerns the current user.
            const bool stillOwner = canUse(key, userId);
            co_await staged->discard();
            if (!stillOwner)
                co_return session;
            // A missing storage object does not stop the restore: it is recorded, the old stream
            // summary is kept, and the loop goes on. Other failures end the whole restore.
            if (cloudPassObjectNotFound(failure)) {
                recordTelemetryStorageMissing(failure, session);
                next.push_back(stream);
                continue;
            }
            std::rethrow_exception(failure);
        }
        // The user or the owner may have changed while the download was suspended, so the check is
        // repeated before the payload is committed under this key.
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

// Writes the loss twice, as a readable warning and as a structured event. The event adds the
// number of pending sessions and this session's local revision, which help tell a stale local
// state from a lost upload.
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
