/*
 * Defines the state and the steps of one worker that moves session data between local rows and the
 * cloud. Its longer steps are coroutines that suspend on cloud and database calls, so the
 * signed-in user, a row or its revision may change between two steps. The pushes of notes,
 * alignments and whole sessions therefore share a pattern: read the row under the engine's store
 * mutex, call the cloud with that mutex released, then take it again and write back only what
 * still matches. Attempt counts live in the engine by storage key, while the back-off for refused
 * notes lives here.
 */
#pragma once

#include "quintrel_core/features/session_sync/data/session_cloud_sync_store.h"
#include "quintrel_core/features/session_sync/domain/session_recording_cloud_store.h"
#include "quintrel_core/platform/keyed_single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <exception>
#include <memory>
#include <optional>

namespace quintrel {

// Forward declarations are enough here because the class holds these types by reference or not at
// all; a source file that calls into one must include its header.
class AuthRepository;
class Clock;
class DesktopSessionMirrorRepository;
class SessionSyncStateStore;
class SessionTelemetryPayloadStore;
class SessionVideoCleanupExportGuard;
class SessionVideoOperationGate;
class SyncingSessionRecordingRepository;
class TimerService;

// The pull's plan: which index rows to fetch, and what it left out and why.
struct CloudSessionPullPlan {
    QList<CloudSessionReference> toPull;
    int skippedUnchanged = 0;
    int parked = 0;
    int backingOff = 0;
    int deferredNeeded = 0;
    int missingSummaryHash = 0;
};

// The cloud half of a sync pass for the signed-in user: the deletion replay, the pull of the
// index with its metadata sweep and cloud deletions, video alignment publishing, the first
// upload of sessions authored here and the notes exchange; plus the on-demand restore of a
// pulled session's telemetry. The engine holds the sync mutex around `synchronize`.
class CloudSessionSyncPass final : public SessionSyncPassBody {
public:
    // The collaborators are stored as references and not owned, so each must outlive this object
    // and any coroutine of it that is still suspended.
    CloudSessionSyncPass(SyncingSessionRecordingRepository &engine, SessionCloudSyncStore &cloud,
        DesktopSessionMirrorRepository &local, SessionSyncStateStore &syncState, SessionTelemetryPayloadStore &payloads,
        SessionVideoCleanupExportGuard &cleanupGuard, SessionVideoOperationGate &videoGate, AuthRepository &auth,
        const Clock &clock);
    ~CloudSessionSyncPass() override;

    QCoro::Task<> synchronize(bool includeCloudPull) override;
    QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(SessionRecordingSummary session) override;
    // Nothing is recovered by this pass: the task completes at once with false, and the co_return
    // is what makes the body a coroutine.
    QCoro::Task<bool> recoverDeadLetters() override { co_return false; }

    // The planning rules, for the pull and for tests.
    CloudSessionPullPlan planCloudSessionPull(const QList<CloudSessionReference> &references,
        const QSet<QString> &pendingIds, const QHash<QString, SessionRecordingSummary> &ownedById) const;
    bool shouldPullCloudSession(
        const CloudSessionReference &reference, const std::optional<SessionRecordingSummary> &owned) const;

private:
    // One successful read of changed notes. The cursor is the stored one, before the look-back is
    // subtracted, so the apply step can tell whether it has really moved; it is empty when this
    // user has no cursor yet.
    struct NotesPull {
        std::optional<qint64> cursorUs;
        QList<CloudSessionNote> notes;
    };
    // Held through a shared_ptr by the sweeps of one pull, so the tallies outlive whichever
    // coroutine touches them last.
    struct PullCounters {
        bool retryableFailureSeen = false;
        std::exception_ptr firstFailure;
        int imported = 0;
        int parked = 0;
        int failedRetryable = 0;
    };
    struct DeletionCounts {
        int deferredCount = 0;
        int deletedCount = 0;
    };
    // Decides what a pulled note does to the cursor: written and kept both let it advance, while
    // noRow either holds it back or drops the note.
    enum class PulledNoteOutcome { noRow, written, kept };

    bool isActiveUserFor(const QString &userId) const;
    bool canUse(const QString &localKey, const QString &userId) const;
    bool userChangedSince(const QString &userId) const;

    // The coroutines here take strings, lists and summaries by value. A reference parameter could
    // dangle once the coroutine suspends and the caller's argument is gone.
    QCoro::Task<> synchronizeSessions(QString userId, bool pull);
    QCoro::Task<QList<SessionRecordingSummary>> pullCloudSessions(QList<SessionRecordingSummary> all,
        QSet<QString> pendingIds, QList<SessionRecordingSummary> owned, QString userId);
    // The two lookup maps are shared and const, so passing them to each sweep copies a pointer and
    // not the whole table.
    QCoro::Task<> sweepOne(CloudSessionReference reference, QString userId,
        std::shared_ptr<const QHash<QString, SessionRecordingSummary>> allByKey,
        std::shared_ptr<const QHash<QString, SessionRecordingSummary>> ownedById, std::shared_ptr<PullCounters> counters);
    QList<SessionTelemetryStreamSummary> healCaptureClock(
        QList<SessionTelemetryStreamSummary> pulled, const std::optional<SessionRecordingSummary> &local) const;
    static SessionRecordingSummary keepOwedVideoAlignment(
        SessionRecordingSummary pulled, const std::optional<SessionRecordingSummary> &local);
    QCoro::Task<bool> recordPullFailure(
        std::exception_ptr error, QString code, QString sessionId, QString userId);
    QCoro::Task<> reportCloudPullFailure(std::exception_ptr error, Json fields, QString code, QString userId);
    QCoro::Task<std::optional<QDateTime>> resolveCloudUpdatedAt(QString userId, QString sessionId);

    QCoro::Task<DeletionCounts> applyCloudDeletedSessions(QList<CloudSessionReference> rows,
        QHash<QString, SessionRecordingSummary> ownedById, QString userId);
    bool shouldApplyCloudDelete(
        const CloudSessionReference &reference, const SessionRecordingSummary &session, const QString &userId) const;

    QCoro::Task<> publishPendingVideoAlignments(QString userId);

    QCoro::Task<> pushAuthoredSessions(QString userId);
    QCoro::Task<bool> firstUploadStillOwed(QString userId, SessionRecordingSummary session);
    QCoro::Task<> saveSessionToCloud(SessionRecordingSummary session, QString userId);
    QCoro::Task<SessionRecordingSummary> prepareSessionForCloud(
        SessionRecordingSummary session, QDateTime startedAt, QString userId);
    // Takes no lock itself. The caller must already hold the engine's store mutex, as both call
    // sites do.
    QCoro::Task<> settleOvertakenFirstUpload(QString localKey);
    QCoro::Task<> recordCloudSaveFailureState(
        bool retryable, qint64 revision, SessionRecordingSummary session, bool consumesAttempt);
    // True means the local row was repaired, so the caller drops the counted attempts and asks for
    // another sync; false leaves the failure as it was recorded.
    QCoro::Task<bool> reconcileDeniedCloudSave(
        std::exception_ptr error, qint64 revision, SessionRecordingSummary session, QString userId);
    Json syncAttemptParameters(const SessionRecordingSummary &session) const;
    QCoro::Task<> removePendingLocked(QString localKey);

    // An empty optional means the read was skipped or failed. A read that found no changes gives a
    // NotesPull with an empty list instead.
    QCoro::Task<std::optional<NotesPull>> readChangedSessionNotes(QString userId);
    QCoro::Task<> applyPulledSessionNotes(QString userId, NotesPull pull);
    QCoro::Task<> pushOwedSessionNotes(QString userId);
    bool sessionNotesRefused(const QString &userId) const;
    void clearSessionNotesRefusal(const QString &userId);
    void recordSessionNotesFailure(std::exception_ptr error, const QString &operation, const QString &userId);

    QCoro::Task<SessionRecordingSummary> restoreTelemetry(SessionRecordingSummary session, QString userId);
    QCoro::Task<SessionRecordingSummary> restoreTelemetryFromCloud(SessionRecordingSummary session, QString userId);
    void recordTelemetryStorageMissing(const std::exception_ptr &error, const SessionRecordingSummary &session);

    SyncingSessionRecordingRepository &m_engine;
    SessionCloudSyncStore &m_cloud;
    DesktopSessionMirrorRepository &m_local;
    SessionSyncStateStore &m_syncState;
    SessionTelemetryPayloadStore &m_payloads;
    SessionVideoCleanupExportGuard &m_cleanupGuard;
    SessionVideoOperationGate &m_videoGate;
    AuthRepository &m_auth;
    const Clock &m_clock;

    // Set when a cloud read is itself denied during reconciling; while it is true, later denied
    // saves skip that extra read.
    bool m_cloudReadDenied = false;
    // A user id with a set of cloud session ids. Use the set only when the id matches the current
    // user: an absent value means not known, which differs from a known empty set.
    std::optional<std::pair<QString, QSet<QString>>> m_liveCloudSessions;
    // The count outlives the waiting time, so a refusal after the window has ended climbs to the
    // next delay. Only a success for the same user, or a refusal for another one, starts it over.
    struct NotesRefusal {
        int count = 0;
        qint64 untilUtcMs = 0;
        QString userId;
    };
    std::optional<NotesRefusal> m_notesRefusal;
    KeyedSingleFlight<QString, SessionRecordingSummary> m_restores;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
