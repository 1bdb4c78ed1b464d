#pragma once

#include "quintrel_core/features/session_audio_runtime/domain/session_audio_video_alignment.h"

#include <QtCore/QStringList>

#include <memory>

namespace quintrel {

// What the sync controllers and the clock notices read of a session's saved video
// alignment beyond a clip's offset; the export timeline's alignment implements it.
class SessionVideoSyncAlignment : public SessionAudioVideoAlignment {
public:
    // The alignment as it is once the reference group's offset is changed to this value.
    virtual std::shared_ptr<const SessionVideoSyncAlignment> withReferenceOffset(qint64 referenceOffsetMs) const = 0;
    // The values that move a clip's place: reference offset, video-to-telemetry offset and the
    // clip identities it records. Equal lists mean the same placement.
    virtual QStringList placementFingerprint() const = 0;
};

using SessionVideoSyncAlignmentPtr = std::shared_ptr<const SessionVideoSyncAlignment>;

} // namespace quintrel
