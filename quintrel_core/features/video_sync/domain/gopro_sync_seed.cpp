/*
 * Derives a starting sync offset from the time between the session start and the camera's start
 * acknowledgement.
 */
#include "quintrel_core/features/video_sync/domain/gopro_sync_seed.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <cstdlib>

namespace quintrel {

std::optional<qint64> goProCaptureWindowSeedOffsetMs(const SessionRecordingSummary &session)
{
    const auto &acknowledged = session.videoCaptureWindow.startAcknowledgedAt;
    if (!acknowledged || !acknowledged->isValid() || !session.startedAt.isValid())
        return std::nullopt;
    const qint64 deltaMs = acknowledged->toMSecsSinceEpoch() - session.startedAt.toMSecsSinceEpoch();
    constexpr qint64 sixHoursMs = 6LL * 3'600'000;
    if (std::llabs(deltaMs) > sixHoursMs)
        return std::nullopt;
    // A start acknowledged 5 s into the session gives -5,000, as session time 5,000 is then video
    // time 0.
    return -deltaMs;
}

} // namespace quintrel
