/*
 * Sample reads and erased computations share one path: restored() opens the engine, finds or makes
 * a summary whose telemetry is on disk, and the engine's reader is then given that summary in
 * place of the caller's. The cache is the only state kept between calls.
 */
#include "apps/desktop/features/sessions/restoring_playback_data_source.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace quintrel {

QString RestoringPlaybackDataSource::restoreKey(const SessionRecordingSummary &session)
{
    QStringList entries;
    for (const auto &stream : session.normalizedTelemetryStreams())
        entries << stream.streamId + u':' + stream.storagePath.value_or(QString()) + u':'
                + stream.checksumSha256.value_or(QString());
    // Sorting makes the key independent of stream order, so the same streams listed differently
    // still hit the cache.
    std::sort(entries.begin(), entries.end());
    return session.storageKey() + QChar(0) + entries.join(u'|');
}

SessionRecordingSummary RestoringPlaybackDataSource::withRestoredPaths(const SessionRecordingSummary &session)
{
    const auto streams = session.normalizedTelemetryStreams();
    auto pathOf = [&streams](const char *id, const std::optional<QString> &current) -> std::optional<QString> {
        const auto it = std::find_if(streams.begin(), streams.end(),
                                     [id](const auto &s) { return s.streamId == QLatin1String(id); });
        // A stream that is found decides the path, even over one the summary already had; the
        // current path stays only when no stream has that id.
        return it == streams.end() ? current : it->localPath;
    };
    SessionRecordingSummary out = session;
    out.obdDataPath = pathOf("obd", session.obdDataPath);
    out.gpsDataPath = pathOf("gps", session.gpsDataPath);
    out.gpsDeviceStatusDataPath = pathOf("gps_device_status", session.gpsDeviceStatusDataPath);
    return out;
}

// The session is taken by value because the coroutine still needs it after suspending, when a
// caller's reference might be gone.
QCoro::Task<RestoringPlaybackDataSource::Restored> RestoringPlaybackDataSource::restored(SessionRecordingSummary session)
{
    auto opening = m_open();
    RestoringPlaybackEngine engine = co_await std::move(opening);
    // The key is made from the summary as passed in, before the restore fills its paths, so the
    // same summary finds its entry on the next read. The engine is opened even on a hit, since the
    // result carries it.
    const QString key = restoreKey(session);
    if (auto it = m_cache.constFind(key); it != m_cache.constEnd())
        co_return Restored{engine, *it};
    auto restoring = engine.ensureTelemetryDownloaded(session);
    SessionRecordingSummary restored = withRestoredPaths(co_await std::move(restoring));
    if (!restored.hasUndownloadedCloudTelemetry())
        m_cache.insert(key, restored);
    co_return Restored{engine, std::move(restored)};
}

QCoro::Task<GpsSampleList> RestoringPlaybackDataSource::loadGpsSamples(const SessionRecordingSummary &session)
{
    auto restoring = restored(session);
    // The result stays in this coroutine's frame until the reader's task ends, which keeps the
    // session reference given to the reader valid across suspensions.
    Restored r = co_await std::move(restoring);
    co_return co_await r.engine.reader->loadGpsSamples(r.session);
}

QCoro::Task<TelemetrySampleList> RestoringPlaybackDataSource::loadObdSamples(const SessionRecordingSummary &session)
{
    auto restoring = restored(session);
    Restored r = co_await std::move(restoring);
    co_return co_await r.engine.reader->loadObdSamples(r.session);
}

QCoro::Task<HeartRateSampleList> RestoringPlaybackDataSource::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    auto restoring = restored(session);
    Restored r = co_await std::move(restoring);
    co_return co_await r.engine.reader->loadHeartRateSamples(r.session);
}

QCoro::Task<SessionCanBusChannelData> RestoringPlaybackDataSource::loadCanBusChannels(const SessionRecordingSummary &session)
{
    auto restoring = restored(session);
    Restored r = co_await std::move(restoring);
    co_return co_await r.engine.reader->loadCanBusChannels(r.session);
}

QCoro::Task<std::any> RestoringPlaybackDataSource::computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                                                   ErasedSessionComputation compute,
                                                                                   LoadedSessionOptions options)
{
    auto restoring = restored(session);
    Restored r = co_await std::move(restoring);
    co_return co_await r.engine.reader->computeOverLoadedSessionErased(r.session, std::move(compute), options);
}

} // namespace quintrel
