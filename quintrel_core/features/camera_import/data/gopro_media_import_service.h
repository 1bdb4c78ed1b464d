#pragma once

// The camera side of footage import: brings the USB camera up, lists its card once, reads each
// video's media info and thumbnail, places the recordings on a session's timeline and
// downloads a chosen match into the session's managed storage, resuming dropped transfers
// and rolling the session back when the match cannot be completed.

#include "quintrel_core/features/camera_import/data/gopro_http_client.h"
#include "quintrel_core/features/camera_import/data/gopro_usb_camera_scanner.h"
#include "quintrel_core/features/camera_import/data/gopro_video_matcher.h"
#include "quintrel_core/features/media_import/domain/usb_volume.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session_video/data/video_import_storage.h"
#include "quintrel_core/features/session_video/domain/camera_video_import_service.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace quintrel {

class Clock;
class FileSessionVideoLinkStore;
class PhoneStorageUsageProvider;
class TimerService;

struct GoProDownloadSettings {
    qint64 openMs = 20'000;
    qint64 headMs = 20'000;
    qint64 dataMs = 30'000;
    qint64 blockBytes = 8LL * 1024 * 1024;
    int maxAttempts = 50;
    int fruitlessLimit = 4;
    std::vector<qint64> retryDelaysMs {1'000, 2'000, 4'000};
    bool operator==(const GoProDownloadSettings &) const = default;
};

// One finished chapter file.
struct DownloadedGoProFile {
    qint64 bytesWritten = 0;
    std::optional<qint64> progressTotal;
    bool operator==(const DownloadedGoProFile &) const = default;
};

class GoProMediaImportService final : public CameraVideoImportService {
public:
    struct Collaborators {
        GoProCameraScanner *scanner = nullptr;
        FileSessionVideoLinkStore *linkStore = nullptr;
        PhoneStorageUsageProvider *storageUsage = nullptr;
        TimerService *timers = nullptr;
        const Clock *clock = nullptr;
        GoProDownloadSettings download;
    };

    explicit GoProMediaImportService(Collaborators collaborators);
    ~GoProMediaImportService() override;
    GoProMediaImportService(const GoProMediaImportService &) = delete;
    GoProMediaImportService &operator=(const GoProMediaImportService &) = delete;

    // The transport argument is the caller's; the camera reports the one it really uses.
    QCoro::Task<QList<VideoImportMatchPtr>> loadMatches(CameraDevice device, VideoImportProgressSink onProgress,
        VideoImportTransport transport, SessionRecordingSummary session) override;
    QCoro::Task<QList<SessionVideoMatchSet>> loadBatchMatches(CameraDevice device, VideoImportCancelCheck isCancelled,
        VideoImportProgressSink onProgress, VideoImportTransport transport,
        QList<SessionRecordingSummary> sessions) override;
    // The whole clip list as saved: the existing clips first when appending.
    QCoro::Task<SessionVideoImportResult> downloadMatch(bool append, CameraDevice device,
        VideoImportCancelCheck isCancelled, bool useTurboTransfer, bool disableTurboTransferAfter,
        VideoImportMatchPtr match, VideoImportProgressSink onProgress, VideoImportTransport transport,
        SessionRecordingSummary session) override;
    QCoro::Task<> releaseImportResources() override;
    // Whether a camera answers now; never fails and never moves the active address.
    QCoro::Task<bool> isUsbCameraDetected();

    // One chapter into its planned destination, resuming dropped transfers.
    QCoro::Task<DownloadedGoProFile> downloadFile(qint64 completedBytes, SessionVideoDownloadDestination destination,
        int fileCount, int fileIndex, VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress,
        std::optional<qint64> bytesAfter, qint64 knownBytesAfter, VideoImportSegment segment);

    // The state an import moves, for the caller's checks.
    const QUrl &activeBaseUri() const { return m_activeBaseUri; }
    VideoImportTransport transport() const { return m_transport; }
    static QUrl defaultBaseUri();

private:
    struct Access;
    QCoro::Task<Json> getJson(GoProHttpRequest request, int maxAttempts, qint64 bodyCap);
    QCoro::Task<QByteArray> getBytes(GoProHttpRequest request, qint64 bodyCap);
    QCoro::Task<GoProHttpResponse> getWithRetries(GoProHttpRequest request, int maxAttempts, qint64 bodyCap);
    QCoro::Task<bool> trySetTurboTransfer(bool enable);
    QCoro::Task<> disableTurboTransferIfActive();

    QCoro::Task<> tryEnableWiredUsbControl(QUrl base);
    enum class Probe { reachable, unreachable, wrongApi };
    QCoro::Task<Probe> probeMediaList(QUrl base, GoProHttpDialect dialect);
    QCoro::Task<bool> isReachable(QUrl base);
    QCoro::Task<std::optional<QUrl>> validateCandidates(QList<QUrl> candidates, VideoImportCancelCheck isCancelled);
    QCoro::Task<> cancellableDelay(qint64 ms, VideoImportCancelCheck isCancelled);
    QCoro::Task<std::optional<QUrl>> detectUsbCamera(VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress);
    QCoro::Task<> prepareMediaAccess(CameraDevice device, VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress);
    void releaseUsbTransportIfActive();

    QCoro::Task<QList<ImportMediaFile>> loadMedia(
        CameraDevice device, VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress);
    // A failure as the caller should see it: a lost camera instead of a transport failure.
    struct MappedFailure {
        std::exception_ptr failure;
    };
    QCoro::Task<MappedFailure> mapUsbTransportError(std::exception_ptr failure);
    QCoro::Task<> rollbackDownloadedMatch(QList<SessionVideoSegment> downloaded, SessionVideoMutationToken token,
        QList<SessionVideoSegment> existing, SessionRecordingSummary session);
    QCoro::Task<std::optional<qint64>> freeStorageBytes();

    Collaborators m_collaborators;
    GoProHttpClient m_http;
    QUrl m_activeBaseUri;
    VideoImportTransport m_transport = VideoImportTransport::wifi;
    GoProHttpDialect m_dialect = GoProHttpDialect::openGoPro();
    GoProVideoMatcher m_matcher;
    bool m_turboTransferActive = false;
    std::optional<QList<QUrl>> m_rememberedCandidates;
    // The download's block writes, on a thread of their own so other work on the shared pool
    // never holds a download up.
    std::unique_ptr<QThreadPool> m_blockWriter;
};

// A duration as the download's log lines show it.
QString formatGoProDurationForLog(qint64 ms);

// Which candidates of a match's download settings a retry waits: fruitless counts 0 and 1
// wait the first delay, then each one more up to the last.
qint64 goProRetryDelayMs(const std::vector<qint64> &delaysMs, int fruitlessCount);

} // namespace quintrel
