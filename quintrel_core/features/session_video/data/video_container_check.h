#pragma once

// Whether a file can be a video this program plays and exports, judged from its container's
// framing alone (no frame is decoded): an empty file, text under a video name, or a recording
// cut off before the camera wrote its index are told apart from a whole file.

#include <QtCore/QtGlobal>

class QIODevice;

namespace quintrel {

enum class VideoContainerFault {
    none,
    // no byte at all
    empty,
    // no container this program reads starts the file
    notVideo,
    // an MP4-family file whose boxes run past its end, or that has no index ("moov")
    truncated,
};

// Reads the device from its start; its position is left anywhere. Blocking: call on a worker.
VideoContainerFault videoContainerFaultOf(QIODevice &device, qint64 length);

} // namespace quintrel
