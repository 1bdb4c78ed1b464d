#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/json.h"

#include <optional>

namespace quintrel {

// The JSON form of a session summary. Key order is fixed: the cloud store hashes it.
class SessionRecordingCodec {
public:
    static Json encodeSession(const SessionRecordingSummary &session);
    // None when a required key is missing or of the wrong type; everything else is lenient.
    static std::optional<SessionRecordingSummary> decodeSession(const Json &object);

    // Part forms, also stored on their own by the session database.
    static Json encodeCameras(const QList<SessionCameraRef> &cameras);
    static Json encodeVideoCaptureWindow(const VideoCaptureWindow &window);
    static Json encodeAudioSlates(const QList<SessionAudioSlate> &slates);
    static QList<SessionCameraRef> decodeCameras(const Json &value, const std::optional<QString> &legacyDeviceType,
                                                 const std::optional<QString> &legacyName,
                                                 const std::optional<QString> &legacyRemoteId);
    static VideoCaptureWindow decodeVideoCaptureWindow(const Json &value);
    static QList<SessionAudioSlate> decodeAudioSlates(const Json &value);

    static Json encodeLap(const SessionLapSummary &lap);
    static std::optional<SessionLapSummary> decodeLap(const Json &value);
    static Json encodeStream(const SessionTelemetryStreamSummary &stream);
    static std::optional<SessionTelemetryStreamSummary> decodeStream(const Json &value);

    // ISO-8601 with milliseconds; UTC instants end in "Z", wall-clock readings carry no zone.
    static Json encodeDate(const std::optional<QDateTime> &date);
    // Lenient: a zone or "Z" gives a UTC instant, no zone a wall-clock reading.
    static std::optional<QDateTime> decodeDate(const Json &value);
};

// Loose integer reader: integers as they are, other finite numbers rounded, integer text parsed.
std::optional<qint64> jsonIntRounded(const Json &value);

} // namespace quintrel
