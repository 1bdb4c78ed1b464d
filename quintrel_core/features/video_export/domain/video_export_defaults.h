#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// The clip's orientation from its display size and quarter turns; none for a missing or square size.
std::optional<VideoOverlayLayoutOrientation> videoLayoutOrientationOfClip(const SessionVideoSegment &clip);

// The orientation a session's export layout starts in: the background clip's own, else portrait
// when every recorded camera is a phone, else landscape.
VideoOverlayLayoutOrientation defaultVideoLayoutOrientationFor(
    const QStringList &recordedSourceIds, const std::optional<SessionVideoSegment> &backgroundClip);

// The distinct camera source ids of the clips, the known cameras first in a fixed order, the
// rest as first seen; "gopro" alone when no clip names a camera.
QStringList recordedCameraSourceIds(const QList<SessionVideoSegment> &clips);

} // namespace quintrel
