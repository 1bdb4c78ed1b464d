#include "quintrel_core/features/video_export/domain/video_export_defaults.h"

namespace quintrel {

std::optional<VideoOverlayLayoutOrientation> videoLayoutOrientationOfClip(const SessionVideoSegment &)
{
    return std::nullopt;
}

VideoOverlayLayoutOrientation defaultVideoLayoutOrientationFor(
    const QStringList &, const std::optional<SessionVideoSegment> &)
{
    return VideoOverlayLayoutOrientation::landscape;
}

QStringList recordedCameraSourceIds(const QList<SessionVideoSegment> &)
{
    return {QStringLiteral("gopro")};
}

} // namespace quintrel
