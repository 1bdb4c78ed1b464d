#pragma once

#include <QtCore/QString>

namespace quintrel {

namespace CameraOverlayConfig {

// Every camera slot but the two phone cameras takes footage from any camera.
inline bool takesAnyVideo(QStringView cameraSourceId)
{
    return cameraSourceId != u"phoneRear" && cameraSourceId != u"phoneFront";
}

} // namespace CameraOverlayConfig

} // namespace quintrel
