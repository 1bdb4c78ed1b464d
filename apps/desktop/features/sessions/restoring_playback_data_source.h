#pragma once

#include "quintrel_core/features/session/domain/session_playback_data_source.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>

#include <functional>

namespace quintrel {

// What the playback source needs of the opened sync engine: its reads, and its restore of
// a pulled session's telemetry to disk.
struct RestoringPlaybackEngine {
    SessionStreamSource *reader = nullptr;
    std::function<QCoro::Task<SessionRecordingSummary>(const SessionRecordingSummary &)> ensureTelemetryDownloaded;
};

// The library's playback source: restores a session's cloud telemetry before its samples are
// read, then reads through the engine. Restored summaries are cached by restore key for the
// life of the library; one still owing a download is not, so the next read tries again.
class RestoringPlaybackDataSource final : public SessionPlaybackDataSource {
public:
    using OpenEngine = std::function<QCoro::Task<RestoringPlaybackEngine>()>;

    explicit RestoringPlaybackDataSource(OpenEngine open) : m_open(std::move(open)) {}

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override;
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) override;
    QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                         ErasedSessionComputation compute,
                                                         LoadedSessionOptions options) override;
    // Video comes from the video link store, never from here.
    std::optional<QString> findVideoFilePath(const SessionRecordingSummary &) override { return std::nullopt; }

    // The session's key, NUL, then "id:storagePath:checksum" of each stream sorted and joined
    // with "|": a new cloud object or checksum of any stream gives a new key.
    static QString restoreKey(const SessionRecordingSummary &session);
    // The legacy path fields taken from the streams of the same id ("obd", "gps", "gps_device_status").
    static SessionRecordingSummary withRestoredPaths(const SessionRecordingSummary &session);

private:
    struct Restored {
        RestoringPlaybackEngine engine;
        SessionRecordingSummary session;
    };
    QCoro::Task<Restored> restored(SessionRecordingSummary session);

    OpenEngine m_open;
    QHash<QString, SessionRecordingSummary> m_cache;
};

} // namespace quintrel
