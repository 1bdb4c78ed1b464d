#pragma once

#include "quintrel_core/features/session/domain/session_video_segment.h"

#include <QtCore/QString>

namespace quintrel {

// What clip-sound placement reads of a session's video alignment: the session video
// alignment of the export planning implements it.
class SessionAudioVideoAlignment {
public:
    virtual ~SessionAudioVideoAlignment() = default;
    // The segment's offset to the telemetry in ms.
    virtual qint64 clipOffsetMs(const SessionVideoSegment &segment) const = 0;
    // The recorded anchor start of a clip source, else the fallback.
    virtual qint64 anchorStartMsOf(const QString &sourceId, qint64 fallbackMs) const = 0;
};

} // namespace quintrel
