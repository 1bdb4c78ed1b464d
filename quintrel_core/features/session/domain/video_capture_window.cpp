/*
 * Answers whether a capture window holds anything, which single clock error it carries, and
 * whether two windows are equal. The window's own camera and the entries in otherCameras are
 * considered together.
 */
#include "quintrel_core/features/session/domain/video_capture_window.h"

namespace quintrel {

const VideoCaptureWindow &VideoCaptureWindow::empty()
{
    static const VideoCaptureWindow window;
    return window;
}

bool VideoCaptureWindow::isEmpty() const
{
    // One entry in otherCameras is enough to make the window non-empty, even if that entry's own
    // window is empty.
    return !startCommandAt && !startAcknowledgedAt && !stopCommandAt && !stopAcknowledgedAt && !cameraClockErrorMs
        && otherCameras.isEmpty();
}

std::optional<qint64> VideoCaptureWindow::soleCameraClockErrorMs() const
{
    std::optional<qint64> found;
    int count = 0;
    if (cameraClockErrorMs) {
        found = cameraClockErrorMs;
        ++count;
    }
    for (const auto &other : otherCameras) {
        if (other.window.cameraClockErrorMs) {
            found = other.window.cameraClockErrorMs;
            ++count;
        }
    }
    // Two cameras that both report 40 ms still give no value, since the count decides and not
    // agreement.
    return count == 1 ? found : std::nullopt;
}

bool VideoCaptureWindow::operator==(const VideoCaptureWindow &o) const
{
    return startCommandAt == o.startCommandAt && startAcknowledgedAt == o.startAcknowledgedAt
        && stopCommandAt == o.stopCommandAt && stopAcknowledgedAt == o.stopAcknowledgedAt
        && cameraClockErrorMs == o.cameraClockErrorMs && otherCameras == o.otherCameras;
}

} // namespace quintrel
