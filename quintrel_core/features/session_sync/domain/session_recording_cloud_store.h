#pragma once

#include "quintrel_core/features/session/data/session_telemetry_payload_store.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quintrel {

// What a session save wrote: the index row's hash and the summary exactly as stored in the
// session document (after healing from the stored copy).
struct SessionCloudSaveResult {
    std::optional<QString> summaryHash;
    SessionRecordingSummary summary;
    bool operator==(const SessionCloudSaveResult &) const = default;
};

// Where a cloud deletion of a session stands.
enum class CloudSessionDeletionState { deleted, tombstoneMissing, presentWithMissingTelemetry, present };

// What the sync engine asks of the per-user cloud session store. The engine runs without one
// (no account-backed cloud on this install): passes then only keep their bookkeeping and
// deletions that need the cloud stay queued and defer.
class SessionRecordingCloudStore {
public:
    virtual ~SessionRecordingCloudStore() = default;

    // Uploads one prepared stream as the user's telemetry object; answers the descriptor as
    // stored in the cloud (with its storage path).
    virtual QCoro::Task<SessionTelemetryStreamSummary> saveTelemetryStream(
        QString sessionId, SessionTelemetryUpload upload, QDateTime updatedAt, QString userId)
        = 0;
    // Removes the session's cloud document, index row and telemetry objects of the owner.
    virtual QCoro::Task<> deleteSession(SessionRecordingSummary session, QString ownerUserId) = 0;
    // Removes the session's cloud note of the owner.
    virtual QCoro::Task<> deleteSessionNote(QString sessionId, QString ownerUserId) = 0;
    // Where a deletion stands in the cloud, read from the server; stores that cannot tell fail.
    virtual QCoro::Task<CloudSessionDeletionState> probeSessionDeletion(QString /*sessionId*/, QString /*ownerUserId*/)
    {
        throw std::logic_error("This cloud store cannot probe deletions.");
        co_return CloudSessionDeletionState::present;
    }
    // Writes the session document and its index row; stores that cannot fail.
    virtual QCoro::Task<SessionCloudSaveResult> saveSession(bool /*videoAlignmentPendingPublish*/,
        SessionRecordingSummary /*session*/, QDateTime /*savedAt*/, QString /*userId*/,
        std::function<bool()> /*videoAlignmentPublishStillValid*/)
    {
        throw std::logic_error("This cloud store cannot save sessions.");
        co_return SessionCloudSaveResult {};
    }
};

// The whole-pass body (pushes, pulls, notes, repairs) the cloud half runs; the engine holds
// the sync mutex around it and keeps the scheduling, the active user and failure reporting.
class SessionSyncPassBody {
public:
    virtual ~SessionSyncPassBody() = default;
    virtual QCoro::Task<> synchronize(bool includeCloudPull) = 0;
    // Brings a session's cloud telemetry down on demand; answers the session as it now is.
    virtual QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(SessionRecordingSummary session) = 0;
    // One cycle of the dead-letter recovery of deletions; answers whether more is left.
    virtual QCoro::Task<bool> recoverDeadLetters() = 0;
};

} // namespace quintrel
