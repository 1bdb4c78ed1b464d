#pragma once

#include "quintrel_core/features/session/data/session_telemetry_payload_store.h"

#include <memory>

class QThreadPool;

namespace quintrel {

struct EncodedTelemetryFile {
    QString checksum;
    QByteArray compressed;
    qint64 length = 0;
};

// Reads a file once in 256 KiB chunks into a SHA-256 digest and a gzip member (level 6), with a
// full flush (byte-aligned, dictionary reset) after every 1 MiB of input.
EncodedTelemetryFile encodeTelemetryFile(const QString &path);

// Safe file-name segment: runs outside [A-Za-z0-9._-] become "_"; fallback for "", "." and "..".
QString safePathSegment(const QString &text, const QString &fallback);

class FileSessionTelemetryPayloadStore : public SessionTelemetryPayloadStore {
public:
    explicit FileSessionTelemetryPayloadStore(QString dataRoot);
    ~FileSessionTelemetryPayloadStore() override;

    QCoro::Task<std::optional<SessionTelemetryUpload>> prepareTelemetryUpload(
        const SessionRecordingSummary &session, const SessionTelemetryStreamSummary &stream) override;
    QCoro::Task<std::unique_ptr<StagedTelemetryPayload>> stageTelemetryPayload(
        const QString &storageKey, const SessionTelemetryStreamSummary &stream) override;
    QCoro::Task<TelemetryPayloadDeletion> deleteTelemetryPayloads(const SessionRecordingSummary &session) override;

    // "sessions/<folder>/<stream id>.<format>".
    static QString defaultLocalPath(const QString &storageKey, const SessionTelemetryStreamSummary &stream);

private:
    QString fileFor(const QString &localPath, const QString &storageKey) const;
    QString stagingDirectoryFor(const QString &storageKey) const;
    QCoro::Task<> sweepStagingOnce();

    QString m_dataRoot;
    // Compression has its own threads, so that it never queues the pool's short file writes
    // (a local backend's object writes among them) behind a row of megabyte encodes.
    std::unique_ptr<QThreadPool> m_encodingPool;
};

} // namespace quintrel
