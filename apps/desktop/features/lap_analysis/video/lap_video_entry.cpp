/*
 * Maps telemetry time to footage for one compared lap: which session and time supply the picture,
 * where the next cut falls, and which clip covers a moment. Clips first go through
 * lapVideoClipsAsPlayed(), which moves them to the spans the player uses; the lookups then take
 * those spans and a lag in milliseconds. Telemetry time minus the lag is the time that clip spans
 * are measured in, and the conversions back add the lag again. The functions here keep no state.
 */
#include "apps/desktop/features/lap_analysis/video/lap_video_entry.h"

#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

// Layouts compare by pointer, so a reloaded layout with equal content counts as a change. A field
// added to the struct has to be added here too, or a change in it goes unnoticed.
bool LapVideoComposition::operator==(const LapVideoComposition &other) const
{
    return viewModel == other.viewModel && layout == other.layout && loading == other.loading
        && stageClipGroup == other.stageClipGroup && cameraClipGroups == other.cameraClipGroups
        && cameraTileSyncOffsets == other.cameraTileSyncOffsets && groupSyncOffsets == other.groupSyncOffsets
        && savedReferenceSyncOffsetMs == other.savedReferenceSyncOffsetMs
        && backgroundStartMs == other.backgroundStartMs && clipTransforms == other.clipTransforms
        && ownClipTransforms == other.ownClipTransforms
        && stageFraming == other.stageFraming && mirror == other.mirror && frameAspectRatio == other.frameAspectRatio
        && frameMeasured == other.frameMeasured;
}

QString lapVideoDefaultId(const SessionLapSummary &lap)
{
    return QString::number(lap.number) + QLatin1Char(':') + QString::number(lap.startedAtMs);
}

QString LapVideoEntry::id() const
{
    return explicitId ? *explicitId : lapVideoDefaultId(lap);
}

LapVideoFootage LapVideoEntry::footageAt(qint64 telemetryMs) const
{
    if (!optimalPlan)
        return {session ? std::optional<QString>(session->storageKey()) : std::nullopt, telemetryMs};
    // The plan has its own length, so time in the lap is scaled to it. With a lap of 90000 ms and
    // a plan of 89000 ms, 45000 ms into the lap reads the plan at 44500 ms. A lap without a
    // duration is read unscaled.
    qint64 elapsed = telemetryMs - lap.startedAtMs;
    if (lap.durationMs > 0)
        elapsed = std::llround(double(elapsed * optimalPlan->lapDurationMs()) / double(lap.durationMs));
    const auto footage = optimalPlan->footageAtLapElapsedMs(elapsed);
    if (!footage)
        return {std::nullopt, telemetryMs};
    return {footage->section.sessionKey, footage->sessionMs};
}

std::optional<LapVideoCut> LapVideoEntry::nextCut(qint64 telemetryMs) const
{
    if (!optimalPlan || optimalPlan->lapDurationMs() <= 0)
        return std::nullopt;
    // The inverse of the scale in footageAt(): plan time back to lap time. The first segment
    // starting after the given time wins, which relies on the segments being in output order. A
    // cut exactly at telemetryMs counts as past.
    const double scale = lap.durationMs > 0 ? double(lap.durationMs) / double(optimalPlan->lapDurationMs()) : 1.0;
    for (const auto &segment : optimalPlan->segments()) {
        const qint64 c = std::llround(double(segment.outputStartMs) * scale);
        if (telemetryMs < lap.startedAtMs + c)
            return LapVideoCut{lap.startedAtMs + c, segment.sessionKey, segment.telemetryStartMs};
    }
    return std::nullopt;
}

bool LapVideoEntry::hasFootageBeyond(const QString &sessionKey) const
{
    if (session && session->storageKey() != sessionKey)
        return true;
    for (auto it = planSessions.cbegin(); it != planSessions.cend(); ++it) {
        if (it.key() != sessionKey)
            return true;
    }
    return false;
}

QList<SessionVideoClip> lapVideoClipsAsPlayed(const QList<SessionVideoClip> &clips, const LapVideoComposition *composition)
{
    QList<SessionVideoClip> placed;
    placed.reserve(clips.size());
    for (const SessionVideoClip &clip : clips) {
        SessionVideoClip shown = clip;
        const auto saved = composition ? composition->groupSyncOffsets.constFind(clip.groupId)
                                       : QHash<QString, std::optional<qint64>>::const_iterator{};
        // A group found in the composition decides even when it holds no offset: the clip then
        // keeps its file's span, and the offset saved on the clip is not used.
        const std::optional<qint64> offset =
            composition && saved != composition->groupSyncOffsets.cend() ? *saved : clip.syncOffsetMs;
        if (offset) {
            // The player's own rule: the entry at the group's offset from the group's first file.
            const SessionVideoTimelineMappingPlan plan(
                {SessionVideoTimelineEntry{sessionVideoSegmentForClip(clip), {}, offset, clip.groupStartMs}}, 0, 0, 0);
            const qint64 start = plan.ranges().front().startMs;
            shown.sessionStartMs = start;
            shown.sessionEndMs = start + (clip.sessionEndMs - clip.sessionStartMs);
        }
        placed.append(std::move(shown));
    }
    return placed;
}

std::optional<SessionVideoClip> lapVideoClipCovering(const QList<SessionVideoClip> &clips, qint64 telemetryMs, qint64 lagMs)
{
    // The end is exclusive, so of two clips that touch only the later one matches at the seam.
    // With a lag of 200, a clip from 1000 to 5000 covers telemetry 1200 up to 5199.
    const qint64 t = telemetryMs - lagMs;
    for (const auto &clip : clips) {
        if (clip.sessionStartMs <= t && t < clip.sessionEndMs)
            return clip;
    }
    return std::nullopt;
}

std::optional<SessionVideoClip> lapVideoStageClipCovering(const QList<SessionVideoClip> &clips, qint64 telemetryMs,
                                                          const std::optional<QString> &stageClipGroup, qint64 lagMs)
{
    if (stageClipGroup) {
        QList<SessionVideoClip> group;
        for (const auto &clip : clips) {
            if (clip.groupId == *stageClipGroup)
                group.append(clip);
        }
        if (auto found = lapVideoClipCovering(group, telemetryMs, lagMs))
            return found;
    }
    return lapVideoClipCovering(clips, telemetryMs, lagMs);
}

bool lapHasAnyFootage(const QList<SessionVideoClip> &clips, const SessionLapSummary &lap, qint64 lagMs)
{
    return std::any_of(clips.begin(), clips.end(), [&](const SessionVideoClip &clip) {
        return clip.sessionStartMs < lap.startedAtMs + lap.durationMs - lagMs && lap.startedAtMs - lagMs < clip.sessionEndMs;
    });
}

qint64 lapVideoFilePositionMs(const SessionVideoClip &clip, qint64 lagMs, qint64 telemetryMs)
{
    // Clamped at the file's start, so lapVideoTelemetryMsForFrame() undoes this only from the
    // clip's start on. With a start of 10000 and a lag of 500, telemetry 12500 gives 2000, and
    // 2000 gives 12500 back.
    return std::max<qint64>(0, telemetryMs - lagMs - clip.sessionStartMs);
}

qint64 lapVideoTelemetryMsForFrame(const SessionVideoClip &clip, qint64 lagMs, qint64 framePositionMs)
{
    return framePositionMs + clip.sessionStartMs + lagMs;
}

qint64 lapVideoClipEndTelemetryMs(const SessionVideoClip &clip, qint64 lagMs)
{
    return clip.sessionEndMs + lagMs;
}

} // namespace quintrel
