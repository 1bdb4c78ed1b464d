#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// One cloud notes document.
struct CloudSessionNote {
    QString sessionId;
    std::optional<QString> notes; // normalized
    QDateTime updatedAt;          // UTC

    bool operator==(const CloudSessionNote &) const = default;
};

enum class SessionNoteWriteOutcome { written, unchanged, sessionMissing };
QString sessionNoteWriteOutcomeName(SessionNoteWriteOutcome outcome);

// Asked inside the store's transaction before a pending video alignment is written.
using VideoAlignmentStillValid = std::function<bool()>;

// The cloud reads and writes of a sync pass for one user's documents and telemetry objects.
class SessionCloudSyncStore {
public:
    virtual ~SessionCloudSyncStore() = default;

    // Every decodable index row of the user, from the server when asked.
    virtual QCoro::Task<QList<CloudSessionReference>> loadSessionReferences(QString userId, bool fromServer) = 0;
    virtual QCoro::Task<std::optional<CloudSessionReference>> loadSessionReference(QString sessionId, QString userId) = 0;
    // None when the document is missing or is not a session.
    virtual QCoro::Task<std::optional<SessionRecordingSummary>> loadSession(
        QString sessionId, QString userId, bool fromServer) = 0;
    // The session document and its index row in one transaction.
    virtual QCoro::Task<SessionCloudSaveResult> saveSession(bool publishVideoAlignment,
        SessionRecordingSummary session, QDateTime saveTime, QString userId, VideoAlignmentStillValid stillValid) = 0;
    // Patches the alignment into the document and the index row; none when nothing was written.
    virtual QCoro::Task<std::optional<SessionCloudSaveResult>> publishVideoAlignment(QString sessionId,
        VideoAlignmentStillValid stillValid, QDateTime publishTime, QString userId,
        std::optional<QString> footageId, std::optional<QString> alignmentId, qint64 offsetMs) = 0;
    virtual QCoro::Task<SessionNoteWriteOutcome> saveSessionNote(
        std::optional<QString> notes, QString sessionId, QString userId) = 0;
    // Notes changed strictly after since (all without one), oldest first, read from the server.
    virtual QCoro::Task<QList<CloudSessionNote>> loadSessionNotesChangedSince(
        std::optional<QDateTime> since, QString userId) = 0;
    // Decodes and verifies the stream's object into the file; answers the decoded byte count.
    virtual QCoro::Task<qint64> downloadTelemetryStreamToFile(
        QString targetFile, SessionTelemetryStreamSummary stream, QString userId) = 0;
};

} // namespace quintrel
