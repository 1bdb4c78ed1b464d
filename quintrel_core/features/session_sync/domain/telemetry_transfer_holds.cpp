/*
 * Remembers which telemetry transfers were refused during a live recording and hands them back as
 * one release. noteHeld fills the state and recordingLiveChanged empties it, so a transfer is
 * released once. The two trace functions at the end keep no state; they flatten a stream summary
 * into name and value maps.
 */
#include "quintrel_core/features/session_sync/domain/telemetry_transfer_holds.h"

#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

std::optional<TelemetryHoldRelease> TelemetryTransferHolds::noteHeld(Kind kind, const std::optional<QString> &uploadKey,
                                                                    bool recordingLive)
{
    // Tested before the new hold is stored, so only the first hold since the last release is
    // logged.
    if (!holdsAnything()) {
        const char *kindText = uploadKey ? "upload" : kind == Kind::download ? "download" : "delete_repair";
        logbridge::write(LogLevel::debug, QStringLiteral("sessions_sync"),
                         QStringLiteral("Telemetry transfers held while a session records"), {{"kind", kindText}});
    }
    // An upload is known by its key; the set counts a session refused twice as one upload.
    if (uploadKey)
        m_uploads.insert(*uploadKey);
    if (kind == Kind::download)
        m_download = true;
    if (kind == Kind::deleteRepair)
        m_deleteRepair = true;
    // Takes the same path as the end of a recording, so the release also carries everything held
    // earlier.
    return recordingLive ? std::nullopt : recordingLiveChanged(false);
}

std::optional<TelemetryHoldRelease> TelemetryTransferHolds::recordingLiveChanged(bool recordingLive)
{
    if (recordingLive || !holdsAnything())
        return std::nullopt;
    // Copied before the state is cleared: two held uploads and a download give {2, true, false}.
    const TelemetryHoldRelease release{int(m_uploads.size()), m_download, m_deleteRepair};
    m_uploads.clear();
    m_download = false;
    m_deleteRepair = false;
    logbridge::write(LogLevel::info, QStringLiteral("sessions_sync"),
                     QStringLiteral("Recording ended; held telemetry transfers resume"),
                     {{"uploads", release.uploads}, {"downloads", release.downloads},
                      {"delete_repairs", release.deleteRepairs}});
    return release;
}

QMap<QString, QString> telemetryStreamTraceAttributes(const SessionTelemetryStreamSummary &stream)
{
    QMap<QString, QString> attributes{
        {QStringLiteral("device_type"), stream.deviceType},
        {QStringLiteral("format"), stream.format},
        {QStringLiteral("gear_source"), stream.gearSource ? storageValue(*stream.gearSource) : QStringLiteral("none")},
        {QStringLiteral("capture_clock"),
         stream.captureClock ? storageValue(*stream.captureClock) : QStringLiteral("unknown")},
        {QStringLiteral("has_storage_path"), stream.storagePath ? QStringLiteral("true") : QStringLiteral("false")},
    };
    // The attributes above have a fallback text; this one is left out when there is no
    // calibration.
    if (stream.gpsTimeCalibration)
        attributes.insert(QStringLiteral("gps_time_calibration"), storageValue(stream.gpsTimeCalibration->source));
    return attributes;
}

QMap<QString, qint64> telemetryStreamTraceMetrics(const SessionTelemetryStreamSummary &stream,
                                                  std::optional<qint64> byteCount)
{
    QMap<QString, qint64> metrics;
    // An absent value gets no entry, because a 0 would read as a measured size or rate.
    const auto put = [&metrics](const char *name, const std::optional<qint64> &value) {
        if (value)
            metrics.insert(QString::fromLatin1(name), *value);
    };
    put("bytes", byteCount);
    put("sample_count", stream.sampleCount);
    put("file_size_bytes", stream.fileSizeBytes);
    put("storage_size_bytes", stream.storageSizeBytes);
    put("nominal_sample_rate_hz", stream.nominalSampleRateHz);
    return metrics;
}

} // namespace quintrel
