/*
 * Runs video exports as jobs on one run queue: a job is listed and published as queued, then
 * rendered by a renderer made for that run, and its finished file is moved to a folder of its own.
 * Cancelling, pausing or clearing a running job only signals its render; runJob turns the way the
 * render ends into the job's final or paused state. Watchers receive the whole job list with each
 * publication. Coroutines and callbacks that can outlast the service check a weak pointer to
 * m_alive before they touch it.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include "quintrel_overlay/features/video_export/data/overlay_frame_renderer.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quintrel {

namespace {

AppLogger &exportServiceLog()
{
    return AppLog::of("desktop.export.ffmpeg");
}

// Chunks of versions 1 to 7 are removed before a job renders. Raising the number extends that
// clean-up to the version it replaces.
constexpr int kCurrentChunkFormat = 8;

// Copies the session's export request into the form the renderer takes. The overlay callbacks are
// set only when the request has frames, and the layout only when there is a camera to place.
FfmpegExportRenderSpec renderSpecOf(const SessionVideoExportSpec &spec)
{
    FfmpegExportRenderSpec render;
    render.sourcePath = spec.sourcePath;
    render.clipStartMs = spec.clipStartMs;
    render.clipEndMs = spec.clipEndMs;
    render.outputFileName = spec.fileName;
    render.audioMixPath = spec.audioMixPath;
    render.preferHevc = spec.preferHevc;
    render.portraitLayout = spec.portraitLayout;
    render.mainCameraMirror = spec.mainCameraPicture.mirror;
    render.mainCameraQuarterTurns = spec.mainCameraPicture.quarterTurns;
    render.mainCameraFraming = {spec.mainCameraPanX, spec.mainCameraPanY, spec.mainCameraZoomScale};
    render.paintOverlay = spec.paintOverlay;
    render.cameraSources = spec.cameraSources;
    // The renderer reports the layout's camera tiles whenever it has one, footage or not.
    {
        SessionVideoLayoutDocument layout = videoExportLayoutFor(spec);
        const QList<int> visible = layout.visibleWidgetIndexesInZOrder();
        // The lambda refers to the local layout, so the search has to be over before the layout is
        // moved into the render below.
        const bool cameraElement = std::any_of(visible.cbegin(), visible.cend(), [&layout](int index) {
            return layout.widgets[index].type == OverlayWidgetType::camera;
        });
        if (!spec.cameraSources.isEmpty() || cameraElement)
            render.layout = std::move(layout);
    }
    if (!spec.frames.isEmpty()) {
        // the export's own frames painted with its layout; a painter handed in is the fallback
        std::shared_ptr<OverlayFrameRenderer> overlay =
            OverlayFrameRenderer::overlayRendererFor(spec, videoExportLayoutFor(spec));
        // frames not empty, so every time has a frame
        render.paintOverlayOverBase = [overlay](qint64 timeMs, QImage &canvas,
                                                const std::function<void(const QImage &)> &holdBase,
                                                OverlayDamage &damage) {
            overlay->paintFrameOverBase(*overlay->frameAt(timeMs), canvas, holdBase, &damage);
        };
        // Both callbacks share ownership of one overlay renderer, which therefore lives as long as
        // either of them, well past the return of this function.
        render.overlayRegions = [overlay](int width, int height) { return overlay->overlayRegions(width, height); };
    }
    for (const SessionVideoExportPrimarySource &source : spec.primaryVideoSources) {
        // Stays empty when the source has no picture settings, which the renderer can tell apart
        // from an explicit orientation with no mirroring and zero turns.
        std::optional<FfmpegOrientation> orientation;
        if (source.picture)
            orientation = FfmpegOrientation{source.picture->mirror, source.picture->quarterTurns};
        render.primaryVideoSources.append(
            {source.path, source.sourceStartMs, source.sourceEndMs, source.startMs, source.endMs, orientation});
    }
    for (const SessionVideoExportJoinTransition &join : spec.joinTransitions)
        render.joinTransitions.append({join.outputStartMs, join.durationMs, join.sourcePath, join.sourceStartMs,
                                       {join.picture.mirror, join.picture.quarterTurns}});
    return render;
}

// A finished file leaves its working folder for a name of its own under "finished": a later
// render of the same target (another lap, layout or size of the session) works in that
// folder again and would replace a file that is still waiting for its delivery or was kept.
// Linked then unlinked, so a file already under the name is never replaced. The rendered path
// when the move cannot be done.
QString keepFinishedExport(const QString &exportsFolder, const QString &rendered)
{
    const QDir finished(QDir(exportsFolder).filePath(QStringLiteral("finished")));
    if (!QDir().mkpath(finished.path()))
        return rendered;
    // Only the last suffix is split off, so a number goes before it: "a.b.mp4" is tried first as
    // it is, then as "a.b-2.mp4", and so on up to "a.b-999.mp4".
    const QFileInfo info(rendered);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QByteArray from = QFile::encodeName(rendered);
    for (int n = 1; n <= 999; ++n) {
        const QString name = n == 1 ? info.fileName() : base + QLatin1Char('-') + QString::number(n) + suffix;
        const QString target = finished.filePath(name);
        // The link call itself fails when the name is taken, so no separate existence check is
        // needed that another writer could overtake.
        if (::link(from.constData(), QFile::encodeName(target).constData()) == 0) {
            ::unlink(from.constData());
            return target;
        }
        // Only a taken name is worth another number. Any other error, such as a file system
        // without hard links, ends the search, and the unchanged path tells the caller that
        // nothing was moved.
        if (errno != EEXIST)
            break;
    }
    return rendered;
}

// Any phase but concatenating counts as rendering. The paused phase is not made here;
// Job::snapshot puts it in.
SessionVideoExportProgress exportProgressOf(const FfmpegExportProgress &progress)
{
    SessionVideoExportProgress out;
    out.phase = progress.phase == FfmpegExportProgress::Phase::concatenating
                    ? SessionVideoExportProgressPhase::concatenating
                    : SessionVideoExportProgressPhase::rendering;
    out.fraction = progress.fraction;
    out.chunk = progress.chunk;
    out.chunkCount = progress.chunkCount;
    return out;
}


} // namespace

// One export from its request to its outcome. The list and the job's queued run share ownership,
// so a job cleared from the list stays valid until its run has ended.
struct FfmpegVideoExportService::Job {
    QString id;
    SessionVideoExportJobRequest request;
    std::function<void(const SessionVideoExportProgress &)> onProgress;
    QDateTime createdAt;
    SessionVideoExportJobState state = SessionVideoExportJobState::queued;
    std::optional<SessionVideoExportProgress> progress;
    std::optional<SessionVideoExport> result;
    std::optional<QString> errorCode;
    // Number of the last publication that listed this job, set by publish and not by changes to
    // the job itself.
    qint64 revision = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    // Tells the two meanings of an abort apart: when the render stops at the signal, the job ends
    // as cancelled if this is set and as paused if not.
    bool cancelRequested = false;
    // Armed from the start, so a job can be aborted while it still waits in the queue. It is
    // emptied when a run ends and armed again only by a resume.
    std::optional<CancelSource> abortSignal = CancelSource();
    // True while a render may be writing into the working folder; clearing a job must then leave
    // the chunks to the run.
    bool running = false;
    // Set once the job has left the list. A run that has not started returns at once, and one
    // under way removes the chunks at its end unless it completed.
    bool cleared = false;

    void requestAbort()
    {
        if (abortSignal && !abortSignal->isCancelled())
            abortSignal->cancel();
    }
    // Also true when there is no signal left, as for a paused job: in both cases a new abort would
    // reach nobody.
    bool abortAlreadyRequested() const { return !abortSignal || abortSignal->isCancelled(); }
    // Replaces the source instead of reusing it, since a token from the cancelled one would stop
    // the resumed run as well.
    void rearmForResume() { abortSignal.emplace(); }

    SessionVideoExportJobSnapshot snapshot() const
    {
        SessionVideoExportJobSnapshot s;
        s.id = id;
        s.destination = request.destination;
        s.state = state;
        s.progress = progress;
        // The stored progress keeps its last phase; only the copy handed out says paused. A job
        // paused at chunk 3 of 10 still shows 3 of 10, and one paused before any progress shows
        // the default values.
        if (state == SessionVideoExportJobState::paused) {
            SessionVideoExportProgress paused;
            paused.phase = SessionVideoExportProgressPhase::paused;
            if (progress) {
                paused.fraction = progress->fraction;
                paused.chunk = progress->chunk;
                paused.chunkCount = progress->chunkCount;
            }
            s.progress = paused;
        }
        s.result = result;
        s.errorCode = errorCode;
        s.revision = revision;
        s.metadata = request.metadata;
        s.createdAt = createdAt;
        s.startedAt = startedAt;
        s.finishedAt = finishedAt;
        return s;
    }
};

// The initialisers build on each other: the path and timers must be set before the selector's
// driver, and that driver before the selector, which uses it when no probe is handed in. The order
// of the member declarations therefore matters. The start time in the id prefix keeps ids of
// successive services apart, as the job counter is counted per service.
FfmpegVideoExportService::FfmpegVideoExportService(QString exportsFolder, QString ffmpegPath, Collaborators collaborators)
    : m_exportsFolder(std::move(exportsFolder)), m_ffmpegPath(std::move(ffmpegPath)), m_clock(collaborators.clock),
      m_timers(collaborators.timers),
      m_rendererFactory(collaborators.rendererFactory ? std::move(collaborators.rendererFactory)
                                                      : FfmpegExportRendererFactory(&defaultRendererFactory)),
      m_reveal(std::move(collaborators.reveal)),
      m_selectorDriver(collaborators.encoderProbe ? nullptr
                                                  : std::make_unique<FfmpegExportDriver>(m_ffmpegPath, m_timers)),
      m_selector(collaborators.encoderProbe ? *collaborators.encoderProbe : *m_selectorDriver),
      m_idPrefix(QStringLiteral("ffmpeg-export-") + QString::number(m_clock.nowUtcUs()))
{
}

// Signals each listed job so that a render under way can end. Its coroutine then finds the service
// gone and returns without recording an outcome.
FfmpegVideoExportService::~FfmpegVideoExportService()
{
    *m_alive = false;
    for (const auto &job : m_jobs)
        job->requestAbort();
}

FfmpegExportRender FfmpegVideoExportService::defaultRendererFactory(FfmpegExportDriver &driver,
                                                                    FfmpegExportWorkspace workspace,
                                                                    FfmpegEncoderSelector &encoderSelector)
{
    // The renderer refers to the driver and selector it is given, so the caller has to keep both
    // alive until the render has ended.
    auto renderer = std::make_shared<FfmpegChunkedExportRenderer>(driver, std::move(workspace), encoderSelector);
    return [renderer](FfmpegExportRenderSpec spec, CancelToken cancel,
                      std::function<void(const FfmpegExportProgress &)> onProgress) -> QCoro::Task<QString> {
        // A coroutine lambda's captures live in the function object, not in the coroutine. This
        // copy keeps the renderer alive even if that object is destroyed while the render is
        // suspended.
        auto keep = renderer;
        co_return co_await keep->render(std::move(spec), std::move(cancel), std::move(onProgress));
    };
}

QString FfmpegVideoExportService::workingFolderFor(const SessionVideoExportJobMetadata &metadata,
                                                   const QString &outputFileName, int chunkFormatVersion) const
{
    // The path depends on the target, the file name and the chunk format, not on the job id: a
    // resumed job returns to its own folder, and two jobs for the same target share one.
    return QDir(m_exportsFolder).filePath(exportIdentity(metadata, outputFileName, chunkFormatVersion));
}

std::shared_ptr<FfmpegVideoExportService::Job> FfmpegVideoExportService::jobById(const QString &id) const
{
    for (const auto &job : m_jobs) {
        if (job->id == id)
            return job;
    }
    return nullptr;
}

QDateTime FfmpegVideoExportService::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock.nowUtcMs(), Qt::LocalTime);
}

QCoro::Task<SessionVideoExportJobSnapshot>
FfmpegVideoExportService::enqueueVideoExportJob(SessionVideoExportJobRequest request,
                                                std::function<void(const SessionVideoExportProgress &)> onProgress)
{
    auto job = std::make_shared<Job>();
    // The prefix and a running number give each job of this service its own id, even for two
    // identical requests.
    job->id = m_idPrefix + QLatin1Char('-') + QString::number(m_nextJob++);
    job->request = std::move(request);
    job->onProgress = std::move(onProgress);
    job->createdAt = now();
    m_jobs.append(job);
    // Published before the run is chained, so watchers see the job as queued before they can see
    // it running.
    publish();
    exportServiceLog().info(QStringLiteral("Export queued."),
                            {{"job", job->id}, {"target", sessionVideoExportTargetTypeName(job->request.metadata.targetType)}});
    chainRun(job);
    co_return job->snapshot();
}

void FfmpegVideoExportService::chainRun(std::shared_ptr<Job> job)
{
    // The run may get its turn after the service is destroyed, so it holds a weak pointer and
    // checks it before using this.
    std::weak_ptr<bool> alive = m_alive;
    // the queue keeps the run going; a failure stays inside runJob, so later runs still start
    auto run = m_runs.run([this, alive, job]() -> QCoro::Task<> {
        if (!alive.lock())
            co_return;
        co_await runJob(job);
    });
    Q_UNUSED(run);
}

// Carries one job through a render and records how it ended. Failures from the render are caught
// and turned into a state and an error code, so the caller sees a normal return.
QCoro::Task<> FfmpegVideoExportService::runJob(std::shared_ptr<Job> job)
{
    // A job may have changed while it waited: a cancelled or cleared one has nothing left to do,
    // and after stopForQuit a queued one keeps its queued state.
    if (isTerminal(job->state) || job->cleared || m_stopped)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    job->startedAt = now();
    job->state = SessionVideoExportJobState::running;
    job->running = true;
    publish();

    const std::shared_ptr<const SessionVideoExportSpec> spec = job->request.spec;
    const QString outputName = spec ? spec->fileName : QString();
    const FfmpegExportWorkspace workspace(workingFolderFor(job->request.metadata, outputName));
    // A job paused or cancelled while queued arrives here with its signal already set, so the
    // render is handed a cancelled token from the start.
    const CancelToken abort = job->abortSignal ? job->abortSignal->token() : CancelToken();
    std::exception_ptr failure;
    QString output;
    try {
        // Thrown inside the try, so a request without a spec ends as a failed job like other
        // failures.
        if (!spec)
            throw SessionVideoExportFailure(SessionVideoExportFailureReason::exportFailed);
        discardOlderChunkFormats(*job);
        // Each run has its own driver. The renderer only refers to it, so this pointer must stay
        // in scope until the render below has been awaited.
        auto driver = std::make_shared<FfmpegExportDriver>(m_ffmpegPath, m_timers);
        FfmpegExportRender render = m_rendererFactory(*driver, workspace, m_selector);
        // A late report can come after the service is gone. The job's own callback hears of the
        // progress first, then all watchers through publish.
        std::function<void(const FfmpegExportProgress &)> onProgress = [this, alive, job](const FfmpegExportProgress &p) {
            if (!alive.lock())
                return;
            job->progress = exportProgressOf(p);
            if (job->onProgress)
                job->onProgress(*job->progress);
            publish();
        };
        output = co_await render(renderSpecOf(*spec), abort, std::move(onProgress));
    } catch (...) {
        // Kept for later instead of being handled here, because handling it needs the service and
        // the check that it still exists comes first.
        failure = std::current_exception();
    }
    // The service may have been destroyed during the wait. The job is still valid, being shared
    // with this coroutine, but members such as the exports folder are not.
    if (!alive.lock())
        co_return;
    job->running = false;

    try {
        if (!failure) {
            const QString kept = keepFinishedExport(m_exportsFolder, output);
            // The same path back means the move could not be done. The export still counts as
            // completed and the result points at the working folder.
            if (kept == output)
                exportServiceLog().warning(QStringLiteral("Finished export stays in its working folder."), {{"job", job->id}});
            output = kept;
            // The path carries the name on disk and the second value the requested name; they
            // differ when a number was added to the file.
            job->result = SessionVideoExport{output, outputName};
            job->state = SessionVideoExportJobState::completed;
            job->finishedAt = now();
            exportServiceLog().info(QStringLiteral("Export finished."),
                                    {{"job", job->id}, {"bytes", QFileInfo(output).size()}});
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const FfmpegExportAborted &) {
                // The exception alone does not say who asked. An abort from stopForQuit leaves the
                // flag unset, so that job ends up paused, without a finish time, and not
                // cancelled.
                const bool cancelled = job->cancelRequested;
                job->state = cancelled ? SessionVideoExportJobState::cancelled : SessionVideoExportJobState::paused;
                if (cancelled)
                    job->finishedAt = now();
                exportServiceLog().info(cancelled ? QStringLiteral("Export cancelled.") : QStringLiteral("Export paused."),
                                        {{"job", job->id}});
            } catch (const SessionVideoExportFailure &e) {
                job->state = SessionVideoExportJobState::failed;
                job->finishedAt = now();
                job->errorCode = sessionVideoExportFailureReasonName(e.reason());
                exportServiceLog().warning(QStringLiteral("Export failed."), {{"job", job->id}, {"reason", *job->errorCode}});
            } catch (const FfmpegExportFailure &e) {
                job->state = SessionVideoExportJobState::failed;
                job->finishedAt = now();
                job->errorCode = e.reason();
                exportServiceLog().warning(QStringLiteral("Export failed."), {{"job", job->id}, {"reason", e.reason()}});
            } catch (...) {
                job->state = SessionVideoExportJobState::failed;
                job->finishedAt = now();
                // The order decides the code: a full disk first, then causes known from ffmpeg's
                // failure, then the general code. Only the last case forgets the encoder trials
                // and is sent on as reportable.
                if (isStorageFullFailure(failure)) {
                    // not the encoders' fault: keep their trials, and say why so the user can make room
                    job->errorCode = QString::fromLatin1(kVideoExportStorageFullCode);
                    exportServiceLog().warning(QStringLiteral("Export failed."),
                                               {{"job", job->id}, {"reason", *job->errorCode}});
                } else if (const std::optional<QString> code = ffmpegFailureCodeFor(failure)) {
                    // a clip ffmpeg cannot read: the encoders are not to blame
                    job->errorCode = code;
                    exportServiceLog().warning(QStringLiteral("Export failed."),
                                               {{"job", job->id}, {"reason", *job->errorCode}});
                } else {
                    job->errorCode = QString::fromLatin1(kVideoExportRenderFailedCode);
                    m_selector.forgetTrials();
                    logbridge::reportable(QStringLiteral("desktop.export.ffmpeg"), failure,
                                          QStringLiteral("ffmpeg_export_failed"), QStringLiteral("ffmpeg_export_failed"),
                                          {{"job", job->id}});
                }
            }
        }
    } catch (...) {
        // the outcome is recorded on the job above; nothing here may stop the chain
    }
    // With the signal gone, a later cancel of a paused job sees that no run is left to react and
    // sets the state itself.
    job->abortSignal.reset();
    // The removal that clearVideoExportJob left to this run: only now has the render stopped
    // writing into the folder.
    if (job->cleared && job->state != SessionVideoExportJobState::completed)
        deleteChunksOf(*job);
    publish();
}

void FfmpegVideoExportService::discardOlderChunkFormats(const Job &job) const
{
    const QString outputName = job.request.spec ? job.request.spec->fileName : QString();
    // Each format has a folder of its own, so versions 1 to 7 are looked up one by one. A folder
    // that cannot be removed is logged and the export goes on.
    for (int version = 1; version < kCurrentChunkFormat; ++version) {
        const FfmpegExportWorkspace older(workingFolderFor(job.request.metadata, outputName, version));
        if (!QFileInfo(older.chunksDirectory()).isDir())
            continue;
        try {
            older.deleteChunks();
            exportServiceLog().info(QStringLiteral("Discarded chunks an earlier build rendered for this export."),
                                    {{"chunkFormatVersion", version}});
        } catch (...) {
            exportServiceLog().warning(QStringLiteral("Could not remove an earlier build's chunks for this export."),
                                       {{"chunkFormatVersion", version},
                                        {"type", logbridge::failureTypeName(std::current_exception())}});
        }
    }
}

// Logs a failure instead of passing it on, since both callers still have to publish afterwards.
void FfmpegVideoExportService::deleteChunksOf(const Job &job) const
{
    const QString outputName = job.request.spec ? job.request.spec->fileName : QString();
    try {
        FfmpegExportWorkspace(workingFolderFor(job.request.metadata, outputName)).deleteChunks();
    } catch (...) {
        exportServiceLog().warning(QStringLiteral("Could not remove a cleared export's chunks."),
                                   {{"type", logbridge::failureTypeName(std::current_exception())}});
    }
}

// Gives nothing for an unknown id and the unchanged snapshot for a job that has already ended. For
// a running job the snapshot returned may still say running, as the state changes only when its
// run ends.
QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> FfmpegVideoExportService::cancelVideoExportJob(QString jobId)
{
    const auto job = jobById(jobId);
    if (!job)
        co_return std::nullopt;
    if (isTerminal(job->state))
        co_return job->snapshot();
    // Set before the signal is raised, because the ending run reads it to choose between cancelled
    // and paused.
    job->cancelRequested = true;
    // Either the job is paused and no run is left, or a pause has already raised the signal.
    // Raising it again would change nothing, so the state is set here.
    if (job->abortAlreadyRequested()) {
        job->state = SessionVideoExportJobState::cancelled;
        job->finishedAt = now();
        publish();
    } else {
        // a running render ends the job as cancelled when it meets the signal
        job->requestAbort();
    }
    co_return job->snapshot();
}

QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> FfmpegVideoExportService::pauseVideoExportJob(QString jobId)
{
    const auto job = jobById(jobId);
    if (!job)
        co_return std::nullopt;
    if (isTerminal(job->state) || job->state == SessionVideoExportJobState::paused)
        co_return job->snapshot();
    // The state is left alone: the run sets it to paused once the render has stopped. Pausing a
    // queued job works the same way when its turn comes.
    job->requestAbort();
    co_return job->snapshot();
}

QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> FfmpegVideoExportService::resumeVideoExportJob(QString jobId)
{
    const auto job = jobById(jobId);
    if (!job)
        co_return std::nullopt;
    // A second call finds the job queued and stops here, so one pause cannot lead to two runs.
    if (job->state != SessionVideoExportJobState::paused || job->cancelRequested || m_stopped)
        co_return job->snapshot();
    // The new signal must be in place before the run is chained, because runJob takes its token
    // from it. The job joins the end of the queue.
    job->rearmForResume();
    job->state = SessionVideoExportJobState::queued;
    publish();
    chainRun(job);
    co_return job->snapshot();
}

QCoro::Task<> FfmpegVideoExportService::stopForQuit()
{
    // Set before anything is aborted or awaited, so that no queued run starts rendering and no
    // paused job is resumed in the meantime.
    m_stopped = true;
    for (const auto &job : m_jobs) {
        if (job->running)
            job->requestAbort();
    }
    // after every run already queued, each of which now returns at once
    auto runsEnded = m_runs.run([]() -> QCoro::Task<> { co_return; });
    co_await std::move(runsEnded);
    // Comes after the runs have ended, as their renderers use the selector.
    co_await m_selector.stop();
}

QCoro::Task<> FfmpegVideoExportService::clearVideoExportJob(QString jobId)
{
    const auto job = jobById(jobId);
    if (!job)
        co_return;
    // From here on the job is missing from published lists and can no longer be found by its id.
    m_jobs.removeAll(job);
    job->cleared = true;
    if (job->running) {
        // the render still writes into the folder: stop it, and its run removes the chunks
        job->cancelRequested = true;
        // With the cancel flag set, the interrupted run ends as cancelled and not as paused, where
        // it would wait for a resume that cannot come.
        job->requestAbort();
    } else if (job->state != SessionVideoExportJobState::completed) {
        // No run is writing, so the chunks can go at once. A completed job is left out, and its
        // exported file is kept.
        deleteChunksOf(*job);
    }
    publish();
}

QCoro::Task<SessionVideoExportJobList> FfmpegVideoExportService::listVideoExportJobs()
{
    co_return snapshotList();
}

QCoro::Task<SessionVideoExportCapabilities> FfmpegVideoExportService::videoExportCapabilities()
{
    // Asks the same selector that the renders are given.
    const bool hevc = co_await m_selector.supportsHevc();
    co_return SessionVideoExportCapabilities{hevc, false};
}

Subscription FfmpegVideoExportService::watchVideoExportJobs(std::function<void(const SessionVideoExportJobList &)> listener)
{
    // The listener gets the current list before this call returns, so it need not wait for the
    // next change. It is subscribed only afterwards.
    listener(snapshotList());
    return m_stream.subscribe(std::move(listener));
}

QCoro::Task<bool> FfmpegVideoExportService::openSavedExport(std::optional<QString> fileName)
{
    std::optional<QString> path;
    // Walks from the newest job to the oldest, so of several exports with one name the latest is
    // opened.
    for (auto it = m_jobs.crbegin(); it != m_jobs.crend() && !path; ++it) {
        const Job &job = **it;
        if (!job.result)
            continue;
        // Compares the requested name, not the one on disk: an export of "lap.mp4" kept as
        // "lap-2.mp4" is found as "lap.mp4". Without a name, the latest completed job is taken.
        if (fileName ? job.result->fileName == *fileName : job.state == SessionVideoExportJobState::completed)
            path = job.result->path;
    }
    if (!path) {
        exportServiceLog().info(QStringLiteral("No completed export to reveal."));
        co_return false;
    }
    // The job only remembers a path, and the file may have been moved or deleted since the export.
    if (!QFileInfo(*path).isFile()) {
        exportServiceLog().warning(QStringLiteral("The export to reveal is no longer there."));
        co_return false;
    }
    // Without a reveal function the answer is false, as when the file manager does not open.
    const bool shown = m_reveal ? co_await m_reveal(*path) : false;
    if (!shown)
        exportServiceLog().warning(QStringLiteral("Could not open the file manager."), {{"type", "RevealFailed"}});
    co_return shown;
}

SessionVideoExportJobList FfmpegVideoExportService::snapshotList() const
{
    SessionVideoExportJobList list;
    list.reserve(m_jobs.size());
    for (const auto &job : m_jobs)
        list.append(job->snapshot());
    return list;
}

// Stamps the listed jobs with one new number before the list is built, so the snapshots carry it.
// If the counter stood at 4, each of them gets 5, whether it changed or not.
void FfmpegVideoExportService::publish()
{
    ++m_publications;
    for (const auto &job : m_jobs)
        job->revision = m_publications;
    m_stream.publish(snapshotList());
}

} // namespace quintrel
