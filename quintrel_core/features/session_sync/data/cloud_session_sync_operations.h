#pragma once

#include "quintrel_core/features/session_sync/data/session_cloud_sync_store.h"
#include "quintrel_core/platform/json.h"

namespace quintrel {

class CloudDocuments;
class CloudSessionRecordingStore;

// The sync pass's cloud calls over the session cloud store: documents, index rows and
// telemetry objects go through the store; notes and alignment patches are written here, each
// in one transaction with the session document it depends on.
class CloudSessionSyncOperations final : public SessionCloudSyncStore {
public:
    static constexpr int kNotesPageSize = 300;

    explicit CloudSessionSyncOperations(CloudSessionRecordingStore &store);

    QCoro::Task<QList<CloudSessionReference>> loadSessionReferences(QString userId, bool fromServer) override;
    QCoro::Task<std::optional<CloudSessionReference>> loadSessionReference(QString sessionId, QString userId) override;
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSession(
        QString sessionId, QString userId, bool fromServer) override;
    QCoro::Task<SessionCloudSaveResult> saveSession(bool publishVideoAlignment, SessionRecordingSummary session,
        QDateTime saveTime, QString userId, VideoAlignmentStillValid stillValid) override;
    QCoro::Task<std::optional<SessionCloudSaveResult>> publishVideoAlignment(QString sessionId,
        VideoAlignmentStillValid stillValid, QDateTime publishTime, QString userId, std::optional<QString> footageId,
        std::optional<QString> alignmentId, qint64 offsetMs) override;
    QCoro::Task<SessionNoteWriteOutcome> saveSessionNote(
        std::optional<QString> notes, QString sessionId, QString userId) override;
    QCoro::Task<QList<CloudSessionNote>> loadSessionNotesChangedSince(
        std::optional<QDateTime> since, QString userId) override;
    QCoro::Task<qint64> downloadTelemetryStreamToFile(
        QString targetFile, SessionTelemetryStreamSummary stream, QString userId) override;

    // The document with the alignment replaced; absent ids remove their keys.
    static Json patchVideoAlignmentDocument(const Json &document, const QDateTime &publishTime,
        const std::optional<QString> &footageId, const std::optional<QString> &alignmentId, qint64 offsetMs);
    // The session the patched index row describes.
    static SessionRecordingSummary videoAlignmentIndexSession(const SessionRecordingSummary &decoded,
        const Json &document, const QDateTime &publishTime, const std::optional<QString> &footageId,
        const std::optional<QString> &alignmentId, qint64 offsetMs);
    static bool indexRowIsCurrent(const Json &row);
    static std::optional<CloudSessionNote> decodeSessionNote(const QString &documentId, const Json &data);

private:
    CloudSessionRecordingStore &m_store;
    CloudDocuments &m_documents;
};

} // namespace quintrel
