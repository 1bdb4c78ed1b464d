#pragma once

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

class VideoAutoSyncResolver;

using DesktopVideoAutoSyncDetect = std::function<QCoro::Task<VideoAutoSyncBreakdown>(DesktopVideoAutoSyncRun)>;

// The automatic sync of one clip group as the video page runs it: the resolver's tiers around
// the clip's own start (or the capture the app started, or one the placed recordings confirm),
// across its chapters, with the session's vehicle and GPS samples, then the capture-window
// estimate. The resolver must outlive every run.
DesktopVideoAutoSyncDetect desktopVideoAutoSyncDetect(const VideoAutoSyncResolver &resolver);

} // namespace quintrel
