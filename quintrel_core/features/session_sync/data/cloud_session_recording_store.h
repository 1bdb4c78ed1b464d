#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"
#include "quintrel_core/features/session_sync/domain/session_recording_cloud_store.h"
#include "quintrel_core/platform/cloud/cloud_object_storage.h"
#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

class Clock;
class CloudDocuments;

// One decodable row of users/{uid}/sessionIndex.
struct CloudSessionReference {
    QString id;
    QDateTime updatedAt; // UTC
    std::optional<QString> summaryHash;
    bool deleted = false;
    bool operator==(const CloudSessionReference &) const = default;
};

// The outcome of clearing a session's video offset in the cloud.
enum class CloudVideoOffsetReconciliation { cleared, alreadyClear, missing, superseded };

// An operation on cloud data that cannot go on (a path outside the user's tree, a stream that
// does not verify, ...).
class CloudSessionStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A cloud session document that the session codec cannot read.
class CloudSessionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user cloud store of driving sessions: session documents, index rows and notes below
// users/{uid}/ in the document store, telemetry objects below the same path in object storage.
// UI loop only; decoding runs on workers.
class CloudSessionRecordingStore final : public SessionRecordingCloudStore {
public:
    // Uploads bytes to an object path; replaces the object storage's own upload when given.
    using UploadTransport = std::function<QCoro::Task<>(
        QByteArray bytes, QString contentType, QMap<QString, QString> customMetadata, QString path)>;
    // Downloads an object into a file.
    using DownloadToFileTransport = std::function<QCoro::Task<>(QString destination, QString path)>;

    static constexpr int kSessionSchemaVersion = 1;
    static constexpr int kIndexSchemaVersion = 2;
    static constexpr int kNotesSchemaVersion = 1;

    // `downloadDirectory` holds the private per-download folders (created with mode 0700);
    // empty: defaultTelemetryDownloadDirectory().
    CloudSessionRecordingStore(CloudDocuments &documents, CloudObjectStorage &storage, const Clock &clock,
        std::optional<DownloadToFileTransport> downloadToFile = std::nullopt,
        std::optional<UploadTransport> upload = std::nullopt, QString downloadDirectory = {});

    CloudDocuments &documents() { return m_documents; }
    CloudObjectStorage &storage() { return m_storage; }

    // Document addresses; a user or session id that is not one path segment throws
    // CloudBackendException "invalid-argument".
    static CollectionRef sessionsCollection(const QString &userId);
    static CollectionRef sessionIndexCollection(const QString &userId);
    static CollectionRef sessionNotesCollection(const QString &userId);
    static DocumentRef sessionDocument(const QString &userId, const QString &sessionId);
    static DocumentRef sessionIndexDocument(const QString &userId, const QString &sessionId);
    static DocumentRef sessionNotesDocument(const QString &userId, const QString &sessionId);

    // ---- session documents and index rows

    // One transaction writes the session document (carrying over fields of newer installs) and
    // its index row. Fails with CloudDocumentSchemaNewerException when the stored document is
    // newer; nothing is written then.
    QCoro::Task<SessionCloudSaveResult> saveSession(bool videoAlignmentPendingPublish, SessionRecordingSummary session,
        QDateTime savedAt, QString userId, std::function<bool()> videoAlignmentPublishStillValid = {}) override;
    // None when the document is missing or does not decode.
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSession(
        QString sessionId, QString userId, bool fromServer = false);
    QCoro::Task<QList<CloudSessionReference>> loadSessionReferences(QString userId, bool fromServer = false);
    QCoro::Task<std::optional<CloudSessionReference>> loadSessionReference(
        QString sessionId, QString userId, bool fromServer = false);

    // The index row of a summary, in its field order.
    static Json sessionIndexData(const SessionRecordingSummary &session, const QDateTime &updatedAt, bool deleted = false);
    // None for a row without a text id and a timestamp (or ISO-8601) updatedAt.
    static std::optional<CloudSessionReference> decodeSessionReference(const Json &row);
    // The stored copy's alignment replaces the local one unless the local one stands.
    static SessionRecordingSummary healVideoAlignmentFromRaw(
        const SessionRecordingSummary &session, const std::optional<Json> &stored, bool localAlignmentStands);
    // Streams without a capture clock or GPS calibration take the stored copy's.
    static SessionRecordingSummary healCaptureClockFromRaw(
        const SessionRecordingSummary &session, const std::optional<Json> &stored);
    // The session document for a summary at a time, with the stored document's unknown fields.
    static Json sessionDocumentData(
        const SessionRecordingSummary &session, const QDateTime &updatedAt, const std::optional<Json> &stored);

    // ---- telemetry objects

    // users/{uid}/sessions/{sessionId}/telemetry/{streamId}.{format}.gz, ids percent-encoded.
    static QString telemetryStoragePath(
        const QString &userId, const QString &sessionId, const QString &streamId, const QString &format);
    static bool isOwnedTelemetryPath(const QString &path, const QString &userId);

    QCoro::Task<SessionTelemetryStreamSummary> saveTelemetryStream(
        QString sessionId, SessionTelemetryUpload upload, QDateTime uploadedAt, QString userId) override;
    // The decoded, verified CSV bytes; fails with CloudSessionStateError (texts as logged). The
    // watcher sees the bytes while they are decoded.
    QCoro::Task<QByteArray> loadTelemetryStream(SessionTelemetryStreamSummary stream, QString ownerUserId,
        std::shared_ptr<TelemetryBytesWatcher> watcher = {});
    // Like loadTelemetryStream, decoding into the destination file; answers the decoded length.
    QCoro::Task<qint64> downloadTelemetryStreamToFile(
        QString destination, SessionTelemetryStreamSummary stream, QString ownerUserId);

    // ---- deletion and reconciliation

    // Telemetry objects first, then the document and a deleted index row in one batch.
    QCoro::Task<> deleteSession(SessionRecordingSummary session, QString userId) override;
    QCoro::Task<> deleteSessionNote(QString sessionId, QString userId) override;
    // Reads from the server only.
    QCoro::Task<CloudSessionDeletionState> probeSessionDeletion(QString sessionId, QString userId) override;
    // Clears the cloud offset only while it still holds exactly what was cleared here.
    QCoro::Task<CloudVideoOffsetReconciliation> reconcileClearedVideoOffset(qint64 expectedOffsetMs,
        std::optional<QString> expectedAlignmentId, QString sessionId, QDateTime clearedAt, QString userId);

private:
    struct TelemetryDownloadAttempt {
        QByteArray bytes;
        qint64 decoded = 0;
        qint64 received = 0;
        qint64 ceiling = 0;
        bool verified = false;
        bool filled = false;
    };
    // Decodes downloaded bytes for one attempt at a ceiling.
    using AttemptDecoder = std::function<QCoro::Task<TelemetryDownloadAttempt>(QByteArray bytes, qint64 ceiling)>;
    using DownloadedFileAction = std::function<QCoro::Task<>(QString file, qint64 length)>;

    QCoro::Task<> deleteTelemetryObject(QString path);
    QCoro::Task<TelemetryDownloadAttempt> downloadThroughGetData(SessionTelemetryStreamSummary stream, AttemptDecoder decode);
    QCoro::Task<std::optional<TelemetryDownloadAttempt>> tryTelemetryDownload(
        SessionTelemetryStreamSummary stream, qint64 ceiling, AttemptDecoder decode);
    // False when the transport reported success without writing a file.
    QCoro::Task<bool> withDownloadedTelemetryObject(SessionTelemetryStreamSummary stream, DownloadedFileAction action);
    QString downloadDirectory() const;

    CloudDocuments &m_documents;
    CloudObjectStorage &m_storage;
    const Clock &m_clock;
    std::optional<DownloadToFileTransport> m_downloadToFile;
    std::optional<UploadTransport> m_upload;
    QString m_downloadDirectory;
};

} // namespace quintrel
