#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"

#include <optional>

namespace quintrel {

// What playback, analysis and exports read a session's recorded streams through.
class SessionPlaybackDataSource : public SessionStreamSource {
public:
    // The session's video file, when this source knows one.
    virtual std::optional<QString> findVideoFilePath(const SessionRecordingSummary &session) = 0;
};

} // namespace quintrel
