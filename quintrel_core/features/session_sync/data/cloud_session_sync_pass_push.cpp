// What a pass pushes: video alignments owed to the cloud and the first uploads of sessions
// authored on this install.

#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass_support.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/drain_bounded.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <QtCore/QThread>

#include <algorithm>

namespace quintrel {

namespace {

bool cloudPassPermissionDenied(const std::exception_ptr &error)
{
    // Firestore and Storage name a refusal differently, permission-denied here and unauthorized
    // below, so each test checks the backend together with its code.
    return cloudPassIsBackend(error, "cloud_firestore", "permission-denied");
}

bool cloudPassStorageUnauthorized(const std::exception_ptr &error)
{
    return cloudPassIsBackend(error, "firebase_storage", "unauthorized");
}

// A failure of one upload carries its cause; the rest of the push sees the cause.
std::exception_ptr cloudPassUploadCause(const TelemetryUploadFailureError &failure)
{
    // Guarantees a non-null pointer. The caller rethrows the result to read its code, and
    // rethrowing a null exception_ptr is undefined behaviour.
    return failure.cause() ? failure.cause() : std::make_exception_ptr(std::runtime_error(failure.what()));
}

} // namespace

// ---- video alignment publishing -------------------------------------------------------------

QCoro::Task<> CloudSessionSyncPass::publishPendingVideoAlignments(QString userId)
{
    QList<SessionRecordingSummary> candidates;
    // This list is read without the store mutex and serves only to pick candidates. Each row is
    // loaded again under the mutex before anything is sent.
    const QList<SessionRecordingSummary> sessions = co_await m_local.loadSessions();
    for (const auto &session : sessions) {
        const QString key = session.storageKey();
        // Sessions whose whole document may be pushed are left out, since saveSessionToCloud hands
        // the pending alignment over together with the rest of the document.
        if (m_syncState.sessionOwnerUserId(key) == userId && session.videoAlignmentPendingPublish
            && !m_engine.mayPushWholeDocumentOf(key))
            candidates.push_back(session);
    }
    if (candidates.isEmpty())
        co_return;
    cloudPassLog(LogLevel::info, QString::fromUtf8("Publishing pending video alignments."), {{"count", candidates.size()}});
    for (const auto &candidate : candidates) {
        const QString key = candidate.storageKey();
        // Checked for each candidate and not once up front, because ownership and the attempt
        // count can change while an earlier candidate awaits the cloud.
        if (!canUse(key, userId) || m_engine.saveAttempts(key) >= kCloudPassParkLimit)
            continue;
        qint64 revision = 0;
        std::optional<SessionRecordingSummary> row;
        {
            // Revision and row are read in one hold of the mutex so that they describe the same
            // state; the revision is compared again before the write-back.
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
            // A poor connection costs no attempt, so being offline for long cannot park an
            // alignment. The row stays pending for a later pass.
            if (isExpectedTransientCloudFailure(failure)) {
                cloudPassLog(LogLevel::debug, QString::fromUtf8("Video alignment publish deferred; will retry."),
                    {{"sessionId", toStd(row->id)}, {"code", cloudPassCode(failure)}});
                continue;
            }
            // Other failures count towards the park limit. Below it the failure is only logged;
            // the attempt that reaches the limit is reported, and after that the check at the top
            // of the loop skips the session while the count stands.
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
            // No result means there is nothing in the cloud to attach the alignment to, so the
            // debt is settled and not retried. If the row has moved on to another alignment id
            // meanwhile, the newer one stays owed.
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
            // If the row was edited or the user changed during the call, nothing is written here
            // and the alignment stays pending, to be published again from the current row.
            if (m_syncState.revision(key) == revision && canUse(key, userId)) {
                auto current = co_await m_local.loadSessionByStorageKey(key);
                if (current) {
                    // Compares what was sent with what the row holds now. If an offset of 120 was
                    // sent and the row now says 150, the row counts as newer, keeps its own
                    // pending flag and keeps its pending entry.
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
    // For callers that do not hold the store mutex. Code already inside a locked block calls
    // m_syncState.removePending directly and must not come through here, since this would wait for
    // the mutex its own caller holds.
    auto lock = co_await m_engine.storeMutex().lock();
    co_await m_syncState.removePending(localKey);
}

Json CloudSessionSyncPass::syncAttemptParameters(const SessionRecordingSummary &session) const
{
    // Reads the live counter, so callers run recordCloudSaveFailureState first and the report
    // includes the failure just counted. Attempt 4 is reported as not parked, attempt 5 as parked.
    const int attempt = m_engine.saveAttempts(session.storageKey());
    return Json {{"attempt", attempt}, {"parked", attempt > 4}};
}

QCoro::Task<> CloudSessionSyncPass::pushAuthoredSessions(QString userId)
{
    if (!m_syncState.hasAuthoredSessions())
        co_return;
    // Gathered before the candidates, so a session whose deletion is still outstanding is not
    // uploaded for the first time.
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
        // Only first uploads pass: the session was authored here and no cloud copy is known. Once
        // markFirstUploadLanded has been recorded for a session, later passes are not meant to
        // treat it as a first upload.
        if (m_syncState.isAuthoredLocally(key) && !m_syncState.hasCloudCopy(key))
            candidates.push_back(session);
    }
    if (candidates.isEmpty())
        co_return;
    // A snapshot over every user, used only to avoid marking a session twice; the list that
    // decides what is pushed is read afresh after the loop.
    const QStringList pendingAll = m_syncState.pendingSessionIds();
    const QSet<QString> alreadyPending(pendingAll.cbegin(), pendingAll.cend());
    for (const auto &session : candidates) {
        const QString key = session.storageKey();
        if (session.phase == SessionRecordingPhase::recording)
            continue;
        if (session.firebaseSaveState == SessionFirebaseSaveState::saved && !sessionNeedsTelemetryUpload(session))
            continue;
        // Repeated although the first loop tested it, because marking an earlier session suspends
        // and the owner may have changed since.
        if (m_syncState.sessionOwnerUserId(key) != userId)
            continue;
        // A session at the park limit is not marked again, so it stays out of the push until its
        // attempt count is cleared or lowered.
        if (!alreadyPending.contains(key) && m_engine.saveAttempts(key) < kCloudPassParkLimit) {
            auto lock = co_await m_engine.storeMutex().lock();
            co_await m_syncState.markPending(key, userId, session.id);
        }
    }
    // Read after the marking, so it covers both sessions marked just now and those still pending
    // from before. Candidates in neither group drop out.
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
        // The parameter is a reference, so the session is copied into the coroutine's own frame
        // before the first suspension. Using the reference after an await would depend on the
        // caller keeping its item alive.
        const SessionRecordingSummary target = session;
        const bool owed = co_await firstUploadStillOwed(userId, target);
        if (!owed)
            co_return;
        co_await saveSessionToCloud(target, userId);
        ++*count;
    };
    // Turns false as soon as nobody or somebody else is signed in, so the drain can tell that the
    // remaining sessions no longer belong to the current user.
    auto keepPushing = [this, userId] { return m_engine.signedInUser() == userId; };
    // With 4 threads this gives 8, with 12 it is capped at 16, and with 1, which Qt also returns
    // when it cannot detect the number, it gives 2.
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
        // Asks the cloud before a first upload because an earlier one may have landed without this
        // install recording it, for instance when the app stopped before the write-back.
        existing = co_await m_cloud.loadSession(session.id, userId, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        cloudPassLog(LogLevel::info,
            QString::fromUtf8(
                "First upload of an authored session deferred: could not confirm it is not already in the cloud."),
            {{"sessionId", toStd(session.id)}, {"type", cloudPassType(failure)}});
        // Not knowing counts as not owed for now. Uploading without an answer could overwrite a
        // copy that is already there; the session stays pending and no attempt is spent.
        co_return false;
    }
    if (!existing)
        co_return true;
    const QString key = session.storageKey();
    {
        auto lock = co_await m_engine.storeMutex().lock();
        // Checked again under the mutex, since the cloud read gave time for another coroutine to
        // land the upload or for the owner to change.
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
    // The row is marked saved without a save time, because what the cloud holds is not known to
    // equal this row. Clearing the pending entry and the attempts stops the push from sending the
    // local version again.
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
    // Throwing, and not returning early, lets saveSessionToCloud tell a change of owner apart from
    // an empty but valid result.
    if (!canUse(key, userId))
        throw SessionOwnershipChangedError();
    const QList<SessionTelemetryStreamSummary> streams = session.normalizedTelemetryStreams();
    if (streams.isEmpty()) {
        // Makes the stored list agree with the normalized one, which is empty, so the document is
        // saved without stream entries.
        session.telemetryStreams.clear();
        co_return session;
    }
    if (session.phase == SessionRecordingPhase::recording || !sessionNeedsTelemetryUpload(session))
        co_return session;
    TelemetryPrepareStats stats;
    QList<SessionTelemetryStreamSummary> uploaded;
    for (const auto &stream : streams) {
        // A stream without a local file has nothing to send, and one with a storage path is
        // already uploaded. Both are carried over unchanged so that the final list stays complete
        // and in order.
        if (!stream.localPath || stream.storagePath) {
            uploaded.push_back(stream);
            continue;
        }
        const auto upload = co_await m_engine.prepareTelemetryUpload(session, stream, stats);
        // A stream that needs uploading but yields no payload fails the whole session. The caller
        // treats this runtime_error as not retryable and parks the save.
        if (!upload)
            throw std::runtime_error(
                QString::fromUtf8("Telemetry stream %1 has no local payload.").arg(stream.streamId).toStdString());
        // Preparing a payload can take a while, so ownership is tested again right before the
        // bytes leave this install for the user's storage.
        if (!canUse(key, userId))
            throw SessionOwnershipChangedError();
        uploaded.push_back(co_await m_engine.uploadTelemetryStream(key, session.id, *upload, startedAt, userId));
    }
    m_engine.logTelemetryPrepared(session, stats);
    // Replaced only after every stream went through. If any upload throws, the partial list is
    // discarded with the coroutine and no half-finished set reaches the document.
    session.telemetryStreams = uploaded;
    co_return session;
}

QCoro::Task<> CloudSessionSyncPass::recordCloudSaveFailureState(
    bool retryable, qint64 revision, SessionRecordingSummary session, bool consumesAttempt)
{
    auto lock = co_await m_engine.storeMutex().lock();
    const QString key = session.storageKey();
    const auto owner = m_syncState.sessionOwnerUserId(key);
    // Guards everything below. The caller's copy of the session is about to be written over the
    // row, which is right only while the revision is the one that copy was read at; a newer local
    // edit would be lost otherwise.
    if (m_syncState.revision(key) != revision || !owner || owner != m_engine.activeUserId())
        co_return;
    int count = m_engine.saveAttempts(key);
    // A failure that cannot be retried jumps to the park limit at once. A retryable one adds 1
    // only if it consumes an attempt, so passing trouble can repeat without parking the session.
    if (!retryable)
        count = kCloudPassParkLimit;
    else if (consumesAttempt)
        count += 1;
    m_engine.setSaveAttempts(key, count);
    SessionRecordingSummary marked = session;
    marked.firebaseSavedAt.reset();
    // At count 4 the row stays pending and its entry remains. At count 5 it is parked: marked
    // notSaved and taken out of the pending set, so passes stop picking it up from there.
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
    // Runs only for a Firestore denial, at most once per session while its key is in the adopted
    // set, and not after a cloud read was denied as well. Without the set, a denial with another
    // cause could clear the attempts and reschedule the sync again and again.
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
        // If reading is denied too, the cause is not one contradicting field, so the flag spares
        // later denied saves the same useless read.
        if (cloudPassPermissionDenied(failure))
            m_cloudReadDenied = true;
        const auto code = cloudFailureCode(failure);
        cloudPassLog(LogLevel::debug, QString::fromUtf8("Could not read the cloud session while reconciling a denied save."),
            {{"session_id", toStd(session.id)}, {"error_code", code ? toStd(*code) : std::string("none")}});
        co_return false;
    }
    // The only case repaired is cloud true against local false. This field may go from false to
    // true but not back, so a local false is what the denied save contradicted.
    if (!cloudCopy || !cloudCopy->gpsSampleRateResolved || session.gpsSampleRateResolved)
        co_return false;
    auto lock = co_await m_engine.storeMutex().lock();
    // The cloud read ran without the mutex, so revision and ownership are confirmed before the row
    // is changed.
    if (m_syncState.revision(key) != revision || !canUse(key, userId))
        co_return false;
    // Starts from the current row and changes a single field, so whatever else is stored there is
    // preserved.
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
        // The pending entry goes too, as this user may not push the session and it would otherwise
        // be picked up on each pass.
        co_await removePendingLocked(key);
        co_return;
    }
    qint64 revision = 0;
    std::optional<SessionRecordingSummary> row;
    {
        auto lock = co_await m_engine.storeMutex().lock();
        revision = m_syncState.revision(key);
        row = co_await m_local.loadSessionByStorageKey(key);
        // A row that no longer exists can never be saved, so its entry is dropped here, directly,
        // because the mutex is already held.
        if (!row)
            co_await m_syncState.removePending(key);
    }
    // A session still recording keeps its pending entry and is taken up by a later pass once the
    // recording has ended.
    if (!row || row->phase == SessionRecordingPhase::recording)
        co_return;
    // One timestamp serves the telemetry uploads, the document save and the row's saved time, so
    // the three agree. It marks the start of the save, not its end.
    const QDateTime startedAt = m_clock.nowUtc();
    const Json pendingCount {{"pending_count", m_syncState.pendingSessionIds().size()}, {"local_revision", revision}};

    std::optional<SessionRecordingSummary> prepared;
    // The try block ends in one of several states: prepared, held, upload failed, other failure,
    // or none of these when the owner changed. The failures are kept in variables because C++ does
    // not allow co_await inside a catch handler and handling them needs it.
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
        // A held transfer is not a failure: the engine is told, no attempt is counted and the
        // pending entry remains.
        m_engine.noteTelemetryHeld(TelemetryTransferHolds::Kind::upload, key);
        co_return;
    } catch (const TelemetryUploadFailureError &upload) {
        uploadFailure.emplace(upload);
    } catch (...) {
        prepareFailure = std::current_exception();
    }
    if (uploadFailure) {
        const std::exception_ptr cause = cloudPassUploadCause(*uploadFailure);
        // Counted as retryable, but whether it costs an attempt depends on the cause. This comes
        // before the report fields are built, because syncAttemptParameters reads the updated
        // count.
        co_await recordCloudSaveFailureState(true, revision, *row, cloudFailureSpendsRetryAttempt(cause));
        std::string storageCode = "unknown";
        // Rethrown only to reach the typed exception and its code; any other type leaves the code
        // at unknown.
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
        // Failing to prepare the data is a local problem that repeating would not cure, for
        // example a stream without its payload, so the save is parked at the first failure.
        co_await recordCloudSaveFailureState(false, revision, *row, true);
        Json parameters {{"session_id", toStd(row->id)}};
        parameters.update(pendingCount);
        m_engine.recordPassNonFatal(
            prepareFailure, QString(), QString::fromUtf8("session_telemetry_prepare_failed"), parameters);
        co_return;
    }
    // Covers the swallowed SessionOwnershipChangedError, which leaves prepared empty, and an owner
    // change after preparation finished. Neither counts as a failed attempt.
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
        // The lambda captures its inputs by value because it is moved into the trace call and may
        // be run from there. The pending flag goes first, so an owed alignment travels with the
        // whole document.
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
        // Records the failure against the row as read at the start. The state must be stored
        // before reconciling, which loads the row afresh and changes one field of it.
        co_await recordCloudSaveFailureState(true, revision, *row, cloudFailureSpendsRetryAttempt(failure));
        // Returns true only when a local field was corrected, which gives a new attempt a reason
        // to end differently.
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
            // After a correction the attempt counted a moment ago is cleared, so it does not bring
            // the session closer to parking, and a new sync is requested to send the corrected
            // row.
            m_engine.clearSaveAttempts(key);
            m_engine.scheduleSync();
        }
        co_return;
    }
    // The write-back; the revision guard keeps a local edit made during the upload.
    {
        auto lock = co_await m_engine.storeMutex().lock();
        // Remembered before markFirstUploadLanded changes that state, since the last branch below
        // still needs to know that this was a first upload.
        const bool authored = m_syncState.isAuthoredLocally(key);
        if (authored) {
            // Recorded even if the row was edited meanwhile: the cloud now holds a copy, and a
            // later pass must not treat the session as a first upload.
            co_await m_syncState.markFirstUploadLanded(key);
            cloudPassLog(LogLevel::info, QString::fromUtf8("First upload of a session authored here landed."),
                {{"sessionId", toStd(row->id)}, {"policy", "companion"}});
        }
        std::optional<SessionRecordingSummary> current;
        // The row is loaded for the write-back only if no edit came in between. If an edit did
        // come and this was not a first upload, nothing is written and the pending entry stays for
        // the next pass.
        const bool unchanged = m_syncState.revision(key) == revision && canUse(key, userId);
        if (unchanged)
            current = co_await m_local.loadSessionByStorageKey(key);
        if (current) {
            // The alignment is compared field by field in addition to the revision test, so a
            // different local alignment is kept even when the revision number is the same.
            const bool newer = current->videoAlignmentId != prepared->videoAlignmentId
                || current->videoTelemetryOffsetMs != prepared->videoTelemetryOffsetMs;
            if (newer)
                cloudPassLog(LogLevel::debug,
                    QString::fromUtf8("Kept a newer local video alignment while completing a cloud save."),
                    {{"operation", "complete_cloud_save"}});
            // Starts from the summary the cloud save returned and then puts back what belongs to
            // this install: local key, notes, stream entries and, if newer, the alignment.
            SessionRecordingSummary written = landed->summary;
            written.localKey = current->localKey;
            if (newer) {
                written.videoAlignmentId = current->videoAlignmentId;
                written.videoTelemetryOffsetMs = current->videoTelemetryOffsetMs;
                written.videoAlignmentFootageId = current->videoAlignmentFootageId;
            }
            // Cleared only when the owed alignment was part of this save and is still the current
            // one. If the row has a newer alignment, or none was owed when the document was
            // prepared, the row's own flag stands.
            written.videoAlignmentPendingPublish = !newer && prepared->videoAlignmentPendingPublish
                ? false
                : current->videoAlignmentPendingPublish;
            written.firebaseSaveState = SessionFirebaseSaveState::saved;
            written.firebaseSavedAt = startedAt;
            // Notes have their own exchange with its own pending flag, so the row's text wins here
            // and an unpublished edit stays owed.
            written.notes = current->notes;
            written.notesPendingPublish = current->notesPendingPublish;
            written.cloudTelemetryPendingDownload = false;
            // Files stay where this install keeps them; the cloud copy names no local path of ours.
            written.telemetryStreams = prepared->telemetryStreams;
            co_await m_local.saveSessionAuthoringTelemetryPresence(written);
            // Follows the row's save on purpose: if writing the row throws, neither the hash is
            // remembered nor the pending entry removed, so the session is not taken for
            // synchronized.
            co_await m_syncState.rememberSessionCloudHash(key, row->id, landed->summaryHash, userId);
            co_await m_syncState.removePending(key);
            m_engine.clearSaveAttempts(key);
            // Only an offset of 0 in the document just saved is taken as a sign that the cloud has
            // caught up with the video's deletion; with any other offset the deletion stays
            // unacknowledged.
            if (prepared->videoTelemetryOffsetMs == 0 && m_videoGate.hasUnreplacedDeletion(key)) {
                auto acknowledge = [this, key]() -> QCoro::Task<> {
                    m_videoGate.acknowledgeDeletionSync(key);
                    co_return;
                };
                // Awaited while the store mutex is still held, so the order here is store mutex
                // first, then the gate. Work queued in the gate that waits for the store mutex
                // would block against this.
                auto acknowledging = m_videoGate.run(std::move(acknowledge));
                co_await std::move(acknowledging);
            }
            m_engine.notifySessionsChangedFromPass();
        } else if (!unchanged && authored && m_syncState.sessionOwnerUserId(key) == userId) {
            // An edit overtook a first upload that did land. The row is not overwritten with the
            // uploaded summary but settled as saved, provided the same user still owns it. The
            // mutex taken at the top of this block is the one the callee relies on.
            co_await settleOvertakenFirstUpload(key);
        }
    }
    cloudPassLog(LogLevel::info, QString::fromUtf8("Cloud session save succeeded: ") + described);
}

} // namespace quintrel
