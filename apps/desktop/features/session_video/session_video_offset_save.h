#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

class FileSessionVideoLinkStore;

// Stores the session with its new video offset under the given mutation token.
using SessionVideoOffsetStore = std::function<QCoro::Task<>(SessionRecordingSummary, SessionVideoMutationToken)>;
// The stored copy of a session, none when it is not stored.
using SessionVideoOffsetReload = std::function<QCoro::Task<std::optional<SessionRecordingSummary>>(SessionRecordingSummary)>;
using SessionVideoOffsetSave = std::function<QCoro::Task<SessionRecordingSummary>(SessionRecordingSummary, qint64 offsetMs)>;

// A reference offset saved as the session's own video calibration while the session's video
// links are held, so that no change of its clips lands in between; gives the summary as stored
// now. The lease is let go whether or not the save succeeds; a failure propagates. The link
// store must outlive every save.
SessionVideoOffsetSave sessionVideoOffsetSave(
    FileSessionVideoLinkStore &links, SessionVideoOffsetStore store, SessionVideoOffsetReload reload);

} // namespace quintrel
