#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/tests/support/run_task.h"

#include <functional>

namespace quintrel::testing {

// The descriptor of one local csv stream file.
inline SessionTelemetryStreamSummary streamDescriptor(const char *id, const std::optional<QString> &path)
{
    SessionTelemetryStreamSummary s;
    s.streamId = QString::fromUtf8(id);
    s.deviceType = s.streamId;
    s.format = QStringLiteral("csv");
    s.localPath = path;
    return s;
}

// Where withWrittenStreams is: half the GPS rows written, the GPS file closed, every file closed.
enum class StreamWritingStage { gpsHalfWritten, gpsClosed, allClosed };

// Writes gpsRows GPS rows and one vehicle, heart-rate and CAN-bus row through the store's
// writers, and describes the files on the summary as a recording would. `reached` hears each
// stage as it is reached.
inline SessionRecordingSummary withWrittenStreams(SessionRecordingRepository &store, SessionRecordingSummary s,
                                                  const QString &key, int gpsRows,
                                                  const std::function<void(StreamWritingStage)> &reached = {})
{
    const auto reach = [&](StreamWritingStage stage) {
        if (reached)
            reached(stage);
    };
    auto gps = runTask(store.openGpsSampleWriter(key));
    for (int i = 0; i < gpsRows; ++i) {
        if (i == gpsRows / 2)
            reach(StreamWritingStage::gpsHalfWritten);
        GpsSampleRecord r;
        r.elapsedMs = i * 40;
        r.timestamp = SampleInstant{1714550400000000 + i * 40000, true};
        r.latitude = 47.0 + i * 1e-5;
        r.longitude = 8.0;
        r.speedKph = 100.125;
        runTask(gps->append(SessionGpsSample(r)));
    }
    const auto gpsResult = runTask(gps->close());
    reach(StreamWritingStage::gpsClosed);
    auto obd = runTask(store.openObdSampleWriter(key));
    TelemetrySampleRecord v;
    v.elapsedMs = 10;
    v.timestamp = SampleInstant{1714550400010000, true};
    v.rpm = 5000;
    runTask(obd->append(SessionTelemetrySample(v)));
    const auto obdResult = runTask(obd->close());
    auto hr = runTask(store.openHeartRateSampleWriter(key));
    runTask(hr->append(SessionHeartRateSample(HeartRateSampleRecord{0, {1714550400000000, true}, 150, true})));
    const auto hrResult = runTask(hr->close());
    auto can = runTask(store.openCanBusSampleWriter(key, {QStringLiteral("oil(C)")}));
    runTask(can->append(SessionCanBusSample{5, {1, true}, {{QStringLiteral("oil"), 91.5}}}));
    const auto canResult = runTask(can->close());
    reach(StreamWritingStage::allClosed);

    s.gpsDataPath = gpsResult.path;
    s.obdDataPath = obdResult.path;
    s.telemetryStreams = {streamDescriptor("gps", gpsResult.path), streamDescriptor("obd", obdResult.path),
                          streamDescriptor("heart_rate", hrResult.path), streamDescriptor("can_bus", canResult.path)};
    return s;
}

} // namespace quintrel::testing
