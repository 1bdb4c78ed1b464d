#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_chunked_export_renderer.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_encoder_selector.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_workspace.h"

#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/timer_service.h"

#include <functional>
#include <memory>

namespace quintrel {

// One run's render: the finished file, or a throw (FfmpegExportAborted on pause or cancel).
using FfmpegExportRender = std::function<QCoro::Task<QString>(FfmpegExportRenderSpec, CancelToken,
                                                              std::function<void(const FfmpegExportProgress &)>)>;
using FfmpegExportRendererFactory =
    std::function<FfmpegExportRender(FfmpegExportDriver &driver, FfmpegExportWorkspace workspace,
                                     FfmpegEncoderSelector &encoderSelector)>;

// Keeps export jobs in memory and renders them one at a time through the chunked renderer,
// publishing every job's snapshot on each change.
class FfmpegVideoExportService final : public SessionVideoExportService {
public:
    struct Collaborators {
        const Clock &clock;
        TimerService &timers;
        // Defaults: the chunked renderer, no file manager (nothing is revealed), a driver over the
        // ffmpeg path. The host passes its file manager, which lives above this library.
        FfmpegExportRendererFactory rendererFactory = {};
        std::function<QCoro::Task<bool>(QString file)> reveal = {};
        FfmpegEncoderProbe *encoderProbe = nullptr;
    };

    FfmpegVideoExportService(QString exportsFolder, QString ffmpegPath, Collaborators collaborators);
    ~FfmpegVideoExportService() override;

    QCoro::Task<SessionVideoExportJobSnapshot>
    enqueueVideoExportJob(SessionVideoExportJobRequest request,
                          std::function<void(const SessionVideoExportProgress &)> onProgress) override;
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> cancelVideoExportJob(QString jobId) override;
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> pauseVideoExportJob(QString jobId) override;
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> resumeVideoExportJob(QString jobId) override;
    QCoro::Task<> clearVideoExportJob(QString jobId) override;
    QCoro::Task<SessionVideoExportJobList> listVideoExportJobs() override;
    QCoro::Task<SessionVideoExportCapabilities> videoExportCapabilities() override;
    [[nodiscard]] Subscription watchVideoExportJobs(std::function<void(const SessionVideoExportJobList &)> listener) override;

    // The quit's stop: a running render ends as a pause ends it (its chunks stay for the next
    // run), no job starts after it, and it completes once the renders and every encoder trial
    // (the HEVC check's too) have ended, every child killed and gone.
    QCoro::Task<> stopForQuit();

    // Reveals the last completed export, or the last one of that file name.
    QCoro::Task<bool> openSavedExport(std::optional<QString> fileName = std::nullopt);

    FfmpegEncoderSelector &encoderSelector() { return m_selector; }
    // The working folder of a job's export.
    QString workingFolderFor(const SessionVideoExportJobMetadata &metadata, const QString &outputFileName,
                             int chunkFormatVersion = 8) const;

    static FfmpegExportRender defaultRendererFactory(FfmpegExportDriver &driver, FfmpegExportWorkspace workspace,
                                                     FfmpegEncoderSelector &encoderSelector);

private:
    struct Job;

    std::shared_ptr<Job> jobById(const QString &id) const;
    QDateTime now() const;
    void chainRun(std::shared_ptr<Job> job);
    QCoro::Task<> runJob(std::shared_ptr<Job> job);
    void discardOlderChunkFormats(const Job &job) const;
    void deleteChunksOf(const Job &job) const;
    SessionVideoExportJobList snapshotList() const;
    void publish();

    QString m_exportsFolder;
    QString m_ffmpegPath;
    const Clock &m_clock;
    TimerService &m_timers;
    FfmpegExportRendererFactory m_rendererFactory;
    std::function<QCoro::Task<bool>(QString)> m_reveal;
    std::unique_ptr<FfmpegExportDriver> m_selectorDriver;
    FfmpegEncoderSelector m_selector;
    QList<std::shared_ptr<Job>> m_jobs;
    BroadcastStream<SessionVideoExportJobList> m_stream;
    QString m_idPrefix;
    int m_nextJob = 0;
    qint64 m_publications = 0;
    bool m_stopped = false;
    SerialQueue m_runs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
