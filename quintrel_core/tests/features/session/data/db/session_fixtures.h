/*
 * Supplies one filled-in session whose values the mapper and loader tests rely on, so changing a
 * number here changes what those tests must expect.
 */
#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

namespace quintrel::testing {

// A small complete session: three laps (one out lap), two streams, one camera.
inline SessionRecordingSummary sampleSession(const QString &id, qint64 startMs = 1'700'000'000'000)
{
    SessionRecordingSummary s;
    s.id = id;
    s.carId = "car";
    s.carName = "Car";
    s.trackId = "track";
    s.trackName = "Track";
    s.weatherCondition = "dry";
    s.recordedUtcOffsetMinutes = 120;
    s.startedAt = sessionClockReadingAt(startMs, 120);
    s.stoppedAt = sessionClockReadingAt(startMs + 600'000, 120);
    s.cameraName = QString("Cam");
    s.cameraRemoteId = QString("cam-1");
    s.gpsMountYawDegrees = 12.5;
    s.dataQualityIssues = {"gps_gap"};
    s.firebaseSaveState = SessionFirebaseSaveState::saved;
    s.firebaseSavedAt = QDateTime::fromMSecsSinceEpoch(startMs + 700'000, Qt::UTC);
    for (int n = 1; n <= 3; ++n) {
        SessionLapSummary lap;
        lap.number = n;
        lap.startedAtMs = (n - 1) * 60'000;
        // The last lap ends 1000 ms early: 179,000 - 120,000 = 59,000, against 60,000 for the
        // others, so it is the single fastest lap.
        lap.endedAtMs = n * 60'000 - (n == 3 ? 1000 : 0);
        lap.durationMs = lap.endedAtMs - lap.startedAtMs;
        lap.type = n == 1 ? SessionLapType::out : SessionLapType::timed;
        // Lap 2 has an empty list while the others have no value, so tests can tell the two apart.
        if (n == 2)
            lap.missedSectorIndexes = QList<int>{};
        s.laps << lap;
    }
    // Must agree with the durations above, since the mapper works out the best lap itself when
    // reading.
    s.laps[2].isBest = true;
    for (const char *stream : {"gps", "obd"}) {
        SessionTelemetryStreamSummary t;
        t.streamId = stream;
        t.deviceType = stream;
        t.format = "csv";
        t.localPath = "sessions/" + id + "/" + stream + ".csv";
        t.gearSource = SessionGearSource::obd;
        t.uploadedAt = QDateTime::fromMSecsSinceEpoch(startMs + 800'000, Qt::UTC);
        s.telemetryStreams << t;
    }
    // Repeats the camera name and id set above; the two have to match for a round trip.
    s.cameras = {SessionCameraRef{"Cam", "cam-1", std::nullopt}};
    return s;
}

} // namespace quintrel::testing
