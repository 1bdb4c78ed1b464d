/*
 * Maps session time to positions on a clip's video timeline, and back for the end of what is
 * shown. Plain clips use one shift for all times, stitched clips one shift per segment.
 */
#include "quintrel_core/features/video_export/domain/video_export_clip.h"

#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"

#include <algorithm>

namespace quintrel {

bool stitchedCutsAllFrom(const QList<SessionVideoStitchedCut> &cuts, const QString &groupKey)
{
    return std::all_of(
        cuts.begin(), cuts.end(), [&](const SessionVideoStitchedCut &cut) { return cut.groupKey == groupKey; });
}

qint64 VideoExportClip::sourceVideoPositionMsFor(qint64 t) const
{
    if (!isStitched())
        return independentSourceVideoPositionMsForTelemetry(anchorStartMs, clipOffsetMs, chosenSegmentStartMs, t);
    // Segments are half-open, so a time on a seam belongs to the later one. With a segment 50000
    // to 60000 placed at output 10000, t = 52000 gives 12000.
    for (const auto &segment : stitchedSegments)
        if (segment.telemetryStartMs <= t && t < segment.telemetryEndMs)
            return t + segment.outputStartMs - segment.telemetryStartMs;
    return runUpVideoMsFor(t);
}

qint64 VideoExportClip::runUpVideoMsFor(qint64 t) const
{
    // The two methods call each other; the opposite isStitched tests end this after one hop.
    if (!isStitched())
        return sourceVideoPositionMsFor(t);
    const auto &first = stitchedSegments.front();
    return first.outputStartMs + t - first.telemetryStartMs;
}

qint64 VideoExportClip::stitchedLapElapsedMsAt(qint64 outputMs) const
{
    // The upper bound is raised to 0 because std::clamp needs it not to lie below the lower one.
    return std::clamp<qint64>(outputMs - leadInMs, 0, std::max<qint64>(stitchedLapMs, 0));
}

qint64 VideoExportClip::shownTelemetryEndMs() const
{
    if (clipEndMs || !sourceEndMs)
        return telemetryEndMs;
    return std::max(telemetryEndMs, chosenSegmentStartMs + *sourceEndMs - clipOffsetMs - anchorStartMs);
}

} // namespace quintrel
