#pragma once

#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"

#include <QtCore/QString>

#include <memory>
#include <stdexcept>

namespace quintrel {

class DataShareRepository;

// A friend's stream that is not text the codecs can read.
class SharedSessionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A friend's shared session read from the telemetry the owner uploaded, decoded with the same
// codecs as local files, on workers. Nothing is cached: every load downloads again.
class SharedSessionPlaybackDataSource final : public SessionPlaybackDataSource {
public:
    // The repository must outlive the source.
    SharedSessionPlaybackDataSource(DataShareRepository &shares, QString ownerUid);

    const QString &ownerUid() const { return m_ownerUid; }

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    // Downloads all six streams at once, whatever the options ask, and decodes and computes in
    // one worker run.
    QCoro::Task<std::any> computeOverLoadedSessionErased(
        const SessionRecordingSummary &session, ErasedSessionComputation compute, LoadedSessionOptions options) override;
    std::optional<QString> findVideoFilePath(const SessionRecordingSummary &) override { return std::nullopt; }

private:
    QCoro::Task<std::optional<QByteArray>> loadStreamBytes(
        SessionRecordingSummary session, QString streamId, std::shared_ptr<TelemetryBytesWatcher> watcher = {});
    struct StreamWithCompanion {
        QByteArray bytes;
        std::optional<QByteArray> companion;
    };
    // A stream and the optional one that adds to it, loaded side by side; none without the stream.
    QCoro::Task<std::optional<StreamWithCompanion>> loadWithCompanion(SessionRecordingSummary session, QString streamId,
        QString companionId, std::shared_ptr<TelemetryBytesWatcher> watcher);
    // A stream's bytes, decoded on a worker once they are loaded; none without the stream.
    QCoro::Task<std::optional<JoinedGpsStream>> decodedGpsOf(SessionRecordingSummary session);
    QCoro::Task<std::optional<TelemetrySampleList>> decodedObdOf(SessionRecordingSummary session);
    QCoro::Task<std::optional<QByteArray>> loadOptionalStream(SessionRecordingSummary session, QString streamId);

    DataShareRepository &m_shares;
    QString m_ownerUid;
};

} // namespace quintrel
