#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

// A stream file prepared for upload: gzip bytes and the checksum and length of the file on disk.
struct SessionTelemetryUpload {
    SessionTelemetryStreamSummary stream;
    qint64 length = 0;
    QString checksum; // SHA-256 of the uncompressed bytes, lower-case hex
    QByteArray compressed;
    bool operator==(const SessionTelemetryUpload &) const = default;
};

struct TelemetryPayloadDeletion {
    int deleted = 0;
    int failed = 0;
    bool operator==(const TelemetryPayloadDeletion &) const = default;
};

// A download staged beside the session folder until it is committed with one rename.
class StagedTelemetryPayload {
public:
    virtual ~StagedTelemetryPayload() = default;
    // The staging file the caller writes the downloaded bytes into.
    virtual QString file() const = 0;
    virtual QCoro::Task<SessionTelemetryStreamSummary> commit(qint64 fileSizeBytes) = 0;
    virtual QCoro::Task<> discard() = 0;
};

class SessionTelemetryPayloadStore {
public:
    virtual ~SessionTelemetryPayloadStore() = default;
    virtual QCoro::Task<std::optional<SessionTelemetryUpload>> prepareTelemetryUpload(
        const SessionRecordingSummary &session, const SessionTelemetryStreamSummary &stream) = 0;
    virtual QCoro::Task<std::unique_ptr<StagedTelemetryPayload>> stageTelemetryPayload(
        const QString &storageKey, const SessionTelemetryStreamSummary &stream) = 0;
    virtual QCoro::Task<TelemetryPayloadDeletion> deleteTelemetryPayloads(const SessionRecordingSummary &session) = 0;
};

} // namespace quintrel
