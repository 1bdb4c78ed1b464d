#pragma once

#include "quintrel_core/features/session/domain/session_telemetry_stream_summary.h"

#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

// A telemetry transfer was refused because a session on this device records live.
class TelemetryTransferHeldError : public std::runtime_error {
public:
    TelemetryTransferHeldError() : std::runtime_error("Telemetry transfers are held while a session records.") {}
};

// What a release hands back: how much was waiting, so the engine knows which passes to ask for.
struct TelemetryHoldRelease {
    int uploads = 0;
    bool downloads = false;
    bool deleteRepairs = false;
    bool operator==(const TelemetryHoldRelease &) const = default;
};

// Telemetry uploads, downloads and delete repairs that met a live recording, remembered until
// the recording ends. UI thread only; the first hold and the release are logged.
class TelemetryTransferHolds {
public:
    enum class Kind { upload, download, deleteRepair };

    // Notes a refused transfer; an upload carries its session's local key. Answers the release
    // when nothing records any more (a hold noted just after the recording ended).
    std::optional<TelemetryHoldRelease> noteHeld(Kind kind, const std::optional<QString> &uploadKey, bool recordingLive);
    // Run for every change of the live-recording state.
    std::optional<TelemetryHoldRelease> recordingLiveChanged(bool recordingLive);

    bool holdsAnything() const { return !m_uploads.isEmpty() || m_download || m_deleteRepair; }
    bool holdsUpload(const QString &localKey) const { return m_uploads.contains(localKey); }

private:
    QSet<QString> m_uploads;
    bool m_download = false;
    bool m_deleteRepair = false;
};

// Performance-trace attributes and metrics of one telemetry upload.
QMap<QString, QString> telemetryStreamTraceAttributes(const SessionTelemetryStreamSummary &stream);
QMap<QString, qint64> telemetryStreamTraceMetrics(const SessionTelemetryStreamSummary &stream,
                                                  std::optional<qint64> byteCount);

} // namespace quintrel
