#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

struct SessionCameraCapture;

// Camera start/stop stamps of a recording, same clock convention as the session's startedAt.
struct VideoCaptureWindow {
    std::optional<QDateTime> startCommandAt;
    std::optional<QDateTime> startAcknowledgedAt;
    std::optional<QDateTime> stopCommandAt;
    std::optional<QDateTime> stopAcknowledgedAt;
    // Camera clock minus recording device clock.
    std::optional<qint64> cameraClockErrorMs;
    QList<SessionCameraCapture> otherCameras;

    static const VideoCaptureWindow &empty();
    bool isEmpty() const;
    // The clock error when exactly one camera of the window reports one.
    std::optional<qint64> soleCameraClockErrorMs() const;

    bool operator==(const VideoCaptureWindow &) const;
};

struct SessionCameraCapture {
    QString remoteId;
    VideoCaptureWindow window; // its otherCameras stays empty

    bool operator==(const SessionCameraCapture &) const = default;
};

} // namespace quintrel
