#pragma once

// A generated session stored in a session folder and read back through the library's playback
// source, as the lap benches measure it.

#include "apps/desktop/features/sessions/restoring_playback_data_source.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"

#include <limits>

namespace quintrel::bench {

inline QCoro::Task<> writeStreams(FileSessionRecordingRepository &repo, QString id, const GpsSampleList &gps, const TelemetrySampleList &obd)
{
    auto gpsWriter = co_await repo.openGpsSampleWriter(id);
    for (int i = 0; i < gps.size(); ++i)
        co_await gpsWriter->append(gps[i]);
    co_await gpsWriter->close();
    auto obdWriter = co_await repo.openObdSampleWriter(id);
    for (int i = 0; i < obd.size(); ++i)
        co_await obdWriter->append(obd[i]);
    co_await obdWriter->close();
}

// Cuts a lap every lapMetres driven, at most maxLaps of them.
inline void cutLapsByDistance(SessionRecordingSummary &s, const GpsSampleList &gps, double lapMetres,
                              qsizetype maxLaps = std::numeric_limits<qsizetype>::max())
{
    double metres = 0;
    qint64 lapStart = 0;
    qint64 previous = 0;
    for (int i = 0; i < gps.size() && s.laps.size() < maxLaps; ++i) {
        const qint64 at = gps[i].elapsedMs();
        metres += gps[i].speedKph().value_or(0) / 3.6 * double(at - previous) / 1000.0;
        previous = at;
        if (metres >= lapMetres * (s.laps.size() + 1)) {
            SessionLapSummary lap;
            lap.number = int(s.laps.size()) + 1;
            lap.startedAtMs = lapStart;
            lap.endedAtMs = at;
            lap.durationMs = at - lapStart;
            s.laps.append(lap);
            lapStart = at;
        }
    }
}

// The library's playback source over a folder store, with a speed-lag cache of its own.
struct FolderSource {
    GpsSpeedLagCache lags;
    FileSessionRecordingRepository repo;
    RestoringPlaybackDataSource source;
    explicit FolderSource(const QString &root)
        : repo(root, &lags)
        , source([this]() -> QCoro::Task<RestoringPlaybackEngine> {
            co_return RestoringPlaybackEngine{&repo, [](const SessionRecordingSummary &s) -> QCoro::Task<SessionRecordingSummary> { co_return s; }};
        })
    {
    }
};

} // namespace quintrel::bench
