#pragma once

// What the import queue, the day import and the footage recovery ask of a footage source, a
// camera or a granted folder alike.

#include "quintrel_core/features/media_import/domain/usb_volume.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <functional>

namespace quintrel {

// The session's whole clip list as an import saved it: kept clips first, the new ones last.
struct SessionVideoImportResult {
    QList<SessionVideoSegment> segments;
    bool operator==(const SessionVideoImportResult &) const = default;
};

using VideoImportProgressSink = std::function<void(const VideoImportProgress &)>;
using VideoImportCancelCheck = std::function<bool()>;

class CameraVideoImportService {
public:
    virtual ~CameraVideoImportService() = default;

    // The session's candidates, best first; none when nothing matched.
    virtual QCoro::Task<QList<VideoImportMatchPtr>> loadMatches(CameraDevice device, VideoImportProgressSink onProgress,
        VideoImportTransport transport, SessionRecordingSummary session)
        = 0;
    // One listing for all sessions; a set per session in the order given. Throws the
    // cancellation when isCancelled answers true between steps.
    virtual QCoro::Task<QList<SessionVideoMatchSet>> loadBatchMatches(CameraDevice device,
        VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress, VideoImportTransport transport,
        QList<SessionRecordingSummary> sessions)
        = 0;
    // Saves the match's clips after the kept ones (append) or in their place. The fast-transfer
    // flags only mean something to a camera; a folder accepts an empty isCancelled.
    virtual QCoro::Task<SessionVideoImportResult> downloadMatch(bool append, CameraDevice device,
        VideoImportCancelCheck isCancelled, bool useTurboTransfer, bool disableTurboTransferAfter,
        VideoImportMatchPtr match, VideoImportProgressSink onProgress, VideoImportTransport transport,
        SessionRecordingSummary session)
        = 0;
    // Lets go of what an import held (fast-transfer mode, a volume grant, cached listings).
    virtual QCoro::Task<> releaseImportResources() = 0;
};

} // namespace quintrel
