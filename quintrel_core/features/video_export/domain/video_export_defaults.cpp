/*
 * Derives the starting values of an export layout from recorded clips: whether the picture stands
 * upright and which cameras took part. A background clip's own display size decides the
 * orientation; when it cannot, the kind of camera does.
 */
#include "quintrel_core/features/video_export/domain/video_export_defaults.h"

#include "quintrel_core/features/session_video/domain/camera_source_id.h"

#include <algorithm>

namespace quintrel {

std::optional<VideoOverlayLayoutOrientation> videoLayoutOrientationOfClip(const SessionVideoSegment &clip)
{
    if (!clip.format || !clip.format->displayWidth || !clip.format->displayHeight)
        return std::nullopt;
    const qint64 width = *clip.format->displayWidth;
    const qint64 height = *clip.format->displayHeight;
    if (width == height)
        return std::nullopt;
    // A quarter turn swaps the sides the viewer sees.
    const bool turned = clip.rotationQuarterTurns % 2 != 0;
    // A 1920x1080 clip with one quarter turn is shown upright, so width > height means portrait
    // here; with two turns it stays landscape.
    const bool portrait = turned ? width > height : width < height;
    return portrait ? VideoOverlayLayoutOrientation::portrait : VideoOverlayLayoutOrientation::landscape;
}

VideoOverlayLayoutOrientation defaultVideoLayoutOrientationFor(
    const QStringList &recordedSourceIds, const std::optional<SessionVideoSegment> &backgroundClip)
{
    if (backgroundClip) {
        if (const auto orientation = videoLayoutOrientationOfClip(*backgroundClip))
            return *orientation;
    }
    QStringList ids = recordedSourceIds;
    // The background's camera replaces the whole recorded list, so a phone background without a
    // usable size gives portrait even when other cameras also recorded.
    if (backgroundClip && !backgroundClip->sourceId.isEmpty())
        ids = QStringList{backgroundClip->sourceId};
    // std::all_of is true for an empty list, so the emptiness check is what makes a session
    // without camera ids landscape.
    const bool allPhones = !ids.isEmpty()
        && std::all_of(ids.begin(), ids.end(), [](const QString &id) { return CameraSourceIds::isPhone(id); });
    return allPhones ? VideoOverlayLayoutOrientation::portrait : VideoOverlayLayoutOrientation::landscape;
}

QStringList recordedCameraSourceIds(const QList<SessionVideoSegment> &clips)
{
    QStringList seen;
    for (const SessionVideoSegment &clip : clips) {
        if (!clip.sourceId.isEmpty() && !seen.contains(clip.sourceId))
            seen.append(clip.sourceId);
    }
    if (seen.isEmpty())
        return {CameraSourceIds::gopro.toString()};
    // The known cameras in their declaration order, then the others as first seen.
    QStringList ordered;
    for (const QString &known : CameraSourceIds::knownWireNames()) {
        if (seen.contains(known))
            ordered.append(known);
    }
    // Known ids were placed by the loop above; skipping them here keeps the result free of
    // duplicates.
    for (const QString &id : seen) {
        if (!CameraSourceIds::isKnown(id))
            ordered.append(id);
    }
    return ordered;
}

} // namespace quintrel
