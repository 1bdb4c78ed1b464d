#pragma once

// Which recordings of a camera card belong to a session and where their chapters sit on its
// timeline: by the camera clock, by the clock corrected with the error the session recorded,
// by the recording's length against a confirmed capture, and last laid from the session start.

#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class GoProVideoMatcher {
public:
    // Near the session: within this long before its start or after its end.
    static constexpr qint64 kNearSessionMs = 1'200'000;
    // A recording whose clock is this close to an identified capture is left to the clock match.
    static constexpr qint64 kCaptureClockWindowMs = 50'400'000;
    static constexpr double kClockErrorConfidenceCap = 0.49;
    static constexpr double kCaptureLengthConfidenceCap = 0.49;
    static constexpr double kCombinedBonus = 0.06;
    static constexpr double kChapterBonus = 0.03;
    static constexpr double kFallbackChapterBonus = 0.02;
    static constexpr double kSizeBonus = 0.01;
    static constexpr double kFallbackMaxPenalty = 0.18;
    static constexpr double kFallbackConfidence = 0.10;
    static constexpr double kFallbackUntimedConfidence = 0.05;
    static constexpr qint64 kDayMs = 86'400'000;

    // Best first; empty only when the card holds no video.
    QList<VideoImportMatchPtr> rankMatches(
        const std::optional<QString> &cameraId, const QList<ImportMediaFile> &media, const SessionRecordingSummary &session) const;
};

} // namespace quintrel
