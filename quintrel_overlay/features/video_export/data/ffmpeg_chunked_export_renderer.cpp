#include "quintrel_overlay/features/video_export/data/ffmpeg_chunked_export_renderer.h"

#include "quintrel_overlay/features/video_export/data/ffmpeg_export_frame_fit.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_paint_threads.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"

#include "quintrel_core/features/session_video/data/mp4_boxes.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/drain_bounded.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace quintrel {

namespace {

AppLogger &chunkLog() { return AppLog::of("desktop.export.ffmpeg"); }

using OverlayPainter = std::function<QByteArray(qint64, int, int)>;
using OverlayCanvasPainter = std::function<void(qint64, QImage &)>;

// Canvases of one export size for the workers: each paint takes one and gives it back, so the
// run allocates as many as frames are in flight, not one per frame. A canvas is clear when
// taken: the conversion zeroes what it reads, and a canvas whose paint failed is dropped.
class OverlayCanvasPool {
public:
    OverlayCanvasPool(int width, int height)
        : m_width(width)
        , m_height(height)
    {
    }

    std::unique_ptr<QImage> take()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<QImage> canvas = std::move(m_free.back());
                m_free.pop_back();
                return canvas;
            }
        }
        auto canvas = std::make_unique<QImage>(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
        adviseOverlayHugePages(canvas->bits(), size_t(canvas->sizeInBytes()));
        canvas->fill(Qt::transparent);
        return canvas;
    }
    void giveBack(std::unique_ptr<QImage> canvas)
    {
        const std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(canvas));
    }

private:
    int m_width;
    int m_height;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<QImage>> m_free;
};

// Converted frames for the pipe. A frame is reused once nothing but the pool holds it (the
// pipe dropped its copy): fresh 1080p buffers every frame cost more in page faults than the
// conversion itself.
class OverlayFrameBufferPool {
public:
    QByteArray take()
    {
        const std::lock_guard lock(m_mutex);
        for (QByteArray &frame : m_frames) {
            if (frame.isDetached()) {
                // the pipe's last read of it happens before our writes
                std::atomic_thread_fence(std::memory_order_acquire);
                QByteArray reused = std::move(frame);
                frame = QByteArray();
                return reused;
            }
        }
        return {};
    }
    // Keeps a share of the frame handed on, to be reused when the pipe is done with it.
    void keep(const QByteArray &frame)
    {
        const std::lock_guard lock(m_mutex);
        for (QByteArray &slot : m_frames) {
            if (slot.isNull()) {
                slot = frame;
                return;
            }
        }
        if (m_frames.size() < kMaxFrames)
            m_frames.push_back(frame);
    }

private:
    // the frames in flight of the chunks encoded at once
    static constexpr std::size_t kMaxFrames = 12 * FfmpegChunkedExportRenderer::kMostConcurrentChunks;
    std::mutex m_mutex;
    std::vector<QByteArray> m_frames;
};

} // namespace

// One per export, not per chunk: the chunks' fresh canvases and frames cost more in page faults
// and fills than their conversion.
struct FfmpegOverlayFramePainting {
    OverlayPainter paint;
    OverlayCanvasPainter paintInto;
    std::shared_ptr<FfmpegLayeredOverlayFrames> layered;
    std::shared_ptr<OverlayCanvasPool> canvases;
    std::shared_ptr<OverlayFrameBufferPool> frames = std::make_shared<OverlayFrameBufferPool>();
    std::shared_ptr<const FfmpegOverlayStack> stack;
    // the render's own, which outlive every frame job
    FfmpegOverlayPaintThreads *workers = nullptr;
    int width = 0;
    int height = 0;
};

namespace {

QByteArray paintOverlayFrame(const FfmpegOverlayFramePainting &painting, qint64 timeMs)
{
    if (painting.layered)
        return painting.layered->frameAt(timeMs);
    if (!painting.paintInto) {
        const QByteArray rgba = painting.paint(timeMs, painting.width, painting.height);
        const qsizetype bytes = qsizetype(painting.width) * painting.height * 4;
        if (rgba.size() != bytes) {
            throw std::invalid_argument(QStringLiteral("Overlay frame is %1 bytes; %2x%3 RGBA needs exactly %4.")
                                            .arg(rgba.size())
                                            .arg(painting.width)
                                            .arg(painting.height)
                                            .arg(bytes)
                                            .toStdString());
        }
        return rgbaToYuva420p(reinterpret_cast<const uchar *>(rgba.constData()), qsizetype(painting.width) * 4,
            FfmpegRgbaAlpha::straight, *painting.stack);
    }
    std::unique_ptr<QImage> canvas = painting.canvases->take();
    painting.paintInto(timeMs, *canvas);
    if (canvas->format() != QImage::Format_ARGB32_Premultiplied || canvas->width() != painting.width
        || canvas->height() != painting.height)
        throw std::invalid_argument("The overlay painter replaced its canvas.");
    // the pool's frames are this stack's, so their uncovered parts are clear already
    QByteArray frame = painting.frames->take();
    // only the covered parts are read, so only they need to be clear for the next paint
    rgbaToYuva420pCoveredClearingInto(
        canvas->bits(), canvas->bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, *painting.stack, frame);
    painting.canvases->giveBack(std::move(canvas));
    painting.frames->keep(frame);
    return frame;
}

QCoro::Task<QByteArray> paintOverlayOnWorker(std::shared_ptr<const FfmpegOverlayFramePainting> painting, qint64 timeMs)
{
    // painted and converted here, on the workers, so ffmpeg's one filter thread has only the blend left
    FfmpegOverlayPaintThreads *workers = painting->workers;
    auto job = [painting = std::move(painting), timeMs] { return paintOverlayFrame(*painting, timeMs); };
    co_return co_await workers->run(std::move(job));
}

void replaceFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::rename(from, to))
        throw FfmpegExportWorkspaceError("Could not give the export its final name");
}

} // namespace

FfmpegExportFailure::FfmpegExportFailure(QString reason)
    : std::runtime_error(("Video export failed: " + reason).toStdString())
    , m_reason(std::move(reason))
{
}

QCoro::Task<std::optional<QString>> splitAudioList(
    FfmpegExportDriver &driver, const FfmpegExportWorkspace &workspace, QList<FfmpegSplitAudioSource> sources)
{
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // A probe that fails says nothing about the sound: only a file known to be silent
        // makes the export silent.
        const std::optional<FfmpegMediaInfo> info = co_await driver.probeMedia(sources[i].path);
        if (info && !info->hasAudio) {
            chunkLog().info(QStringLiteral("A split background file has no audio track; exporting silent."),
                {{"file", int(i)}, {"files", int(sources.size())}});
            co_return std::nullopt;
        }
    }
    workspace.ensureCreated();
    QStringList parts;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const FfmpegAudioPartCommand part {QFileInfo(sources[i].path).absoluteFilePath(),
            workspace.audioPartFile(int(i)), sources[i].sourceStartMs,
            sources[i].sourceEndMs - sources[i].sourceStartMs};
        co_await driver.runArguments(part.toArguments());
        parts << part.outputPath;
    }
    writeFileAtomically(workspace.audioConcatListFile(), audioConcatList(parts).toUtf8());
    co_return workspace.audioConcatListFile();
}

int FfmpegChunkedExportRenderer::concurrentChunks(int cores) { return std::clamp(cores / 5, 2, kMostConcurrentChunks); }

FfmpegChunkedExportRenderer::FfmpegChunkedExportRenderer(
    FfmpegExportDriver &driver, FfmpegExportWorkspace workspace, FfmpegEncoderSelector &encoderSelector, int cores)
    : m_driver(driver)
    , m_workspace(std::move(workspace))
    , m_selector(encoderSelector)
    , m_concurrentChunks(concurrentChunks(cores))
    // all of them on every core cost more CPU for the same pictures
    , m_encoderThreads(std::max(1, cores / m_concurrentChunks))
{
}

QCoro::Task<QString> FfmpegChunkedExportRenderer::render(
    FfmpegExportRenderSpec spec, CancelToken cancel, std::function<void(const FfmpegExportProgress &)> onProgress)
{
    if (spec.sourcePath.isEmpty() || !QFileInfo(spec.sourcePath).isFile())
        throw FfmpegExportFailure(QStringLiteral("sourceVideoMissing"));
    for (const FfmpegPrimaryVideoSource &source : spec.primaryVideoSources) {
        if (source.path.isEmpty() || !QFileInfo(source.path).isFile())
            throw FfmpegExportFailure(QStringLiteral("sourceVideoMissing"));
    }
    const QString output = m_workspace.outputFile(spec.outputFileName);
    std::exception_ptr failure;
    try {
        co_return co_await renderIn(std::move(spec), output, cancel, std::move(onProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    // an interrupted encode or join leaves nothing half written; finished chunks stay for the resume
    m_workspace.deletePartials(output);
    std::rethrow_exception(failure);
}

QCoro::Task<QString> FfmpegChunkedExportRenderer::renderIn(FfmpegExportRenderSpec spec, QString output,
    CancelToken cancel, std::function<void(const FfmpegExportProgress &)> onProgress)
{
    const auto report = [&onProgress](FfmpegExportProgress progress) {
        if (onProgress)
            onProgress(progress);
    };
    // ffmpeg gets absolute paths only
    spec.sourcePath = QFileInfo(spec.sourcePath).absoluteFilePath();
    for (FfmpegPrimaryVideoSource &source : spec.primaryVideoSources)
        source.path = QFileInfo(source.path).absoluteFilePath();
    for (FfmpegJoinTransition &join : spec.joinTransitions)
        join.path = QFileInfo(join.path).absoluteFilePath();
    const bool plan = !spec.primaryVideoSources.isEmpty();
    const QString probePath = plan ? spec.primaryVideoSources.first().path : spec.sourcePath;
    std::optional<FfmpegMediaInfo> background;
    try {
        background = co_await m_driver.probeMedia(probePath);
    } catch (const FfmpegExportAborted &) {
        throw;
    } catch (const std::exception &e) {
        chunkLog().debug(QStringLiteral("Could not probe the background for its frame size."),
            {{"type", QString::fromLatin1(typeid(e).name())}});
    }
    qint64 endMs = 0;
    QList<FfmpegExportChunk> chunks;
    if (plan) {
        if (spec.primaryVideoSources.first().outputStartMs != spec.clipStartMs)
            throw std::invalid_argument("primaryVideoSources: primary plan does not begin at clipStartMs ("
                + std::to_string(spec.clipStartMs) + ")");
        chunks = primaryChunkRanges(kMinimumMs, spec.primaryVideoSources, kChunkMs);
        chunkLog().info(QStringLiteral("Background recorded as several files."),
            {{"files", int(spec.primaryVideoSources.size())}, {"chunks", int(chunks.size())}});
        endMs = spec.primaryVideoSources.last().outputEndMs;
    } else {
        if (spec.clipEndMs) {
            endMs = *spec.clipEndMs;
        } else {
            std::optional<qint64> lengthUs;
            try {
                lengthUs = co_await probeSourceDuration(spec.sourcePath);
            } catch (const std::exception &e) {
                chunkLog().debug(QStringLiteral("Could not read the source length for a whole-video export."),
                    {{"type", QString::fromLatin1(typeid(e).name())}});
            }
            if (lengthUs)
                endMs = *lengthUs / 1000;
            if (lengthUs && spec.clipStartMs < endMs) {
                chunkLog().debug(QStringLiteral("Whole-video export reads to the end of its source."),
                    {{"clipStartMs", spec.clipStartMs}, {"endMs", endMs}});
            } else {
                Json fields {{"clipStartMs", spec.clipStartMs}};
                if (lengthUs)
                    fields["probedMs"] = endMs;
                chunkLog().warning(
                    QStringLiteral("Whole-video export has no readable source length; refusing it."), fields);
            }
        }
        if (endMs <= spec.clipStartMs)
            throw FfmpegExportFailure(QStringLiteral("lapVideoUnavailable"));
        chunks = chunkRanges(spec.clipStartMs, endMs, kChunkMs, kMinimumMs);
    }
    if (chunks.isEmpty())
        throw FfmpegExportFailure(QStringLiteral("lapVideoUnavailable"));
    const ProbedFootage footage = co_await probeFootage(spec);

    m_workspace.ensureCreated();
    const bool single = chunks.size() == 1 && !spec.audioMixPath;
    std::optional<FfmpegVideoEncoder> checkpoint;
    int finalized = 0;
    if (!single) {
        finalized = m_workspace.finalizedChunkCount(chunks);
        if (finalized > 0)
            checkpoint = m_workspace.recordedEncoder();
    }

    // frame size and encoder
    const std::optional<FfmpegFrameSize> frame = background ? background->frameSize : std::nullopt;
    FfmpegExportFrameSize size = renderSizeFor(spec.mainCameraQuarterTurns, spec.portraitLayout, frame);
    FfmpegExportFrameSize trialSize = size;
    if (size.width > 4096 || size.height > 2160)
        trialSize = encodableRenderSize(size.height, size.width, false);
    const FfmpegEncoderSelection selection
        = co_await m_selector.select(cancel, trialSize.height, spec.preferHevc, checkpoint, trialSize.width);
    const FfmpegVideoEncoder encoder = selection.encoder;
    if (frame)
        size = co_await fitToEncoder(m_selector, size, cancel, encoder);
    {
        Json fields {{"basis", frame ? "source" : "fallback"}, {"width", size.width}, {"height", size.height}};
        if (frame) {
            fields["sourceWidth"] = frame->sourceWidth;
            fields["sourceHeight"] = frame->sourceHeight;
            fields["capped"]
                = qint64(size.width) * size.height < qint64(frame->sourceWidth / 2 * 2) * (frame->sourceHeight / 2 * 2);
        }
        fields["encoder"] = ffmpegEncoderName(encoder);
        fields["bitrate"] = exportVideoBitrate(ffmpegEncoderCodec(encoder), size.width, size.height);
        if (frame)
            chunkLog().info(QStringLiteral("Export frame resolved."), fields);
        else
            chunkLog().warning(
                QStringLiteral("Background frame size unreadable; exporting at the 1080p fallback."), fields);
    }

    std::shared_ptr<const FfmpegOverlayStack> stack;
    {
        const QList<QRect> regions
            = spec.overlayRegions ? spec.overlayRegions(size.width, size.height) : QList<QRect> {};
        // ffmpeg's overlay filter copies the whole background frame for every blend, on its one
        // filter thread: one blend over the regions' bounding box costs far less than one per
        // region. Within the box only the regions are painted and converted.
        stack = regions.isEmpty()
            ? std::make_shared<const FfmpegOverlayStack>(size.width, size.height)
            : std::make_shared<const FfmpegOverlayStack>(
                FfmpegOverlayStack::boundingBox(size.width, size.height, regions));
        if (!stack->isWholeFrame())
            chunkLog().info(QStringLiteral("Overlay encoded in parts."),
                {{"regions", int(stack->regions().size())}, {"width", stack->width()}, {"height", stack->height()}});
    }
    // A few threads that stay with the render: each thread paints with painters, chrome and
    // shaped text of its own, which a thread new to the export makes afresh. Borrowed from Qt's
    // global pool, whose threads Qt's raster engine fills on without handing rows to other
    // threads. Declared before the frames' painting, so every frame job has ended before it goes.
    FfmpegOverlayPaintThreads workers(
        *QThreadPool::globalInstance(), std::clamp(QThread::idealThreadCount() / 4, 2, kPaintThreads));
    auto painting = std::make_shared<FfmpegOverlayFramePainting>();
    painting->workers = &workers;
    painting->paint = spec.paintOverlay;
    painting->paintInto = spec.paintOverlayInto;
    if (spec.paintOverlayInto)
        painting->canvases = std::make_shared<OverlayCanvasPool>(size.width, size.height);
    if (spec.paintOverlayOverBase)
        painting->layered
            = std::make_shared<FfmpegLayeredOverlayFrames>(size.width, size.height, stack, spec.paintOverlayOverBase);
    painting->stack = std::move(stack);
    painting->width = size.width;
    painting->height = size.height;

    const int count = int(chunks.size());
    if (single) {
        chunkLog().info(QStringLiteral("Rendering a single-chunk export."), {{"durationMs", endMs - spec.clipStartMs}});
        // written beside the output and renamed, so a stopped run never leaves a torn export
        const QString partial = output + QStringLiteral(".partial.mp4");
        // lambdas with captures go in statements of their own: g++ 12 destroys them twice inside co_await
        std::function<void(double)> onFraction = [&](double f) {
            report({FfmpegExportProgress::Phase::rendering, f, 1, 1});
        };
        co_await renderChunk(spec, chunks.first(), partial, true, encoder, 0, size.width, size.height, cancel,
            std::move(onFraction), footage, painting);
        replaceFile(partial, output);
        m_workspace.deleteChunks();
        co_return output;
    }

    if (finalized > 0 && checkpoint != encoder) {
        chunkLog().warning(QStringLiteral("Discarding an export checkpoint made with a different encoder."),
            {{"finalized", finalized},
                {"checkpointEncoder", checkpoint ? ffmpegEncoderName(*checkpoint) : QStringLiteral("unrecorded")},
                {"encoder", ffmpegEncoderName(encoder)}});
        m_workspace.deleteChunks();
    }
    if (m_workspace.bindFrameSize(size.width, size.height))
        chunkLog().info(QStringLiteral("Checkpoint was rendered at another frame size; starting over."),
            {{"width", size.width}, {"height", size.height}});
    m_workspace.recordEncoder(encoder);
    finalized = m_workspace.finalizedChunkCount(chunks);
    if (finalized > 0)
        chunkLog().info(QStringLiteral("Resuming an export from its chunk checkpoint."),
            {{"finalized", finalized}, {"chunks", count}});

    // the share of each chunk that is encoded; the progress is their sum
    std::vector<double> encoded(std::size_t(count), 0.0);
    std::vector<FfmpegExportChunk> remaining;
    for (const FfmpegExportChunk &chunk : chunks) {
        if (chunk.index < finalized) {
            encoded[std::size_t(chunk.index)] = 1.0;
        } else {
            // Chunks encoded side by side finish in any order. One finished after a missing one
            // may come from a run whose encoder was not checked against this one's, so it is
            // encoded again with the rest and never joined as it is.
            m_workspace.discardChunk(chunk);
            remaining.push_back(chunk);
        }
    }
    CancelSource stopChunks;
    const Subscription forwardCancel = cancel.onCancel([&stopChunks] { stopChunks.cancel(); });
    // A chunk's lane frees once its last frame is handed over: while its encoder drains its
    // last frames on a few cores, the next chunk already starts.
    std::vector<SharedFuture<>> encodings;
    std::function<QCoro::Task<>(const FfmpegExportChunk &)> encodeNext = [&, this](const FfmpegExportChunk &chunk) {
        auto lane = std::make_shared<SharedPromise<>>();
        std::function<void(double)> onFraction = [&encoded, &report, count, index = chunk.index, lane](double f) {
            encoded[std::size_t(index)] = f;
            double sum = 0.0;
            for (double share : encoded)
                sum += share;
            report({FfmpegExportProgress::Phase::rendering, sum / count * 0.95, index + 1, count});
            if (f >= 1.0)
                lane->setValue();
        };
        encodings.push_back(SharedFuture<>::fromTask(encodeChunk(
            spec, chunk, encoder, size.width, size.height, stopChunks, std::move(onFraction), footage, painting, lane)));
        return lane->future().toTask();
    };
    std::function<bool()> keepGoing = [&stopChunks] { return !stopChunks.isCancelled(); };
    auto encodeAll = drainBounded(std::move(remaining), m_concurrentChunks, std::move(encodeNext), std::move(keepGoing));
    co_await encodeAll;
    // every encoder has ended before a failure goes up, so none writes on after it; the chunk
    // that failed goes up, not those stopped because of it
    std::exception_ptr failure;
    std::exception_ptr stopped;
    for (const SharedFuture<> &encoding : encodings) {
        try {
            co_await encoding;
        } catch (const FfmpegExportAborted &) {
            if (!stopped)
                stopped = std::current_exception();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure || stopped)
        std::rethrow_exception(failure ? failure : stopped);
    // stopped before a chunk could start: nothing failed, yet chunks are missing
    if (stopChunks.isCancelled())
        throw FfmpegExportAborted();
    report({FfmpegExportProgress::Phase::concatenating, 0.95, std::nullopt, count});

    const qint64 shift = spec.audioMixPath ? -spec.clipStartMs : 0;
    const QString audioPath = spec.audioMixPath ? QFileInfo(*spec.audioMixPath).absoluteFilePath() : spec.sourcePath;
    const qint64 start = chunks.first().startMs + shift;
    const qint64 end = chunks.last().endMs + shift;
    writeFileAtomically(m_workspace.concatListFile(),
        chunkConcatList(chunks, [this](const FfmpegExportChunk &c) { return m_workspace.chunkFile(c); }).toUtf8());
    QList<FfmpegSplitAudioSource> audioSources;
    if (!spec.audioMixPath) {
        for (const FfmpegPrimaryVideoSource &source : renderedPrimarySources(spec.primaryVideoSources, kMinimumMs))
            audioSources.append({source.path, source.sourceStartMs, source.sourceEndMs});
    }
    chunkLog().info(QStringLiteral("Joining export chunks on the planned timeline."),
        {{"chunks", count}, {"durationMs", end - start}, {"splitAudio", !audioSources.isEmpty()}});
    std::optional<QString> splitAudio;
    if (!audioSources.isEmpty())
        splitAudio = co_await splitAudioList(m_driver, m_workspace, audioSources);
    FfmpegConcatCommand join;
    join.codec = ffmpegEncoderCodec(encoder);
    join.listPath = m_workspace.concatListFile();
    join.audioPath = audioPath;
    join.outputPath = output + QStringLiteral(".partial.mp4");
    join.audioStartMs = start;
    join.audioDurationMs = end - start;
    join.splitAudioListPath = splitAudio;
    // split files without sound give a silent export rather than a failed join
    join.withAudio = audioSources.isEmpty() || splitAudio.has_value();
    co_await m_driver.runArguments(join.toArguments());
    auto checking = checkJoinedLength(join.outputPath, end - start);
    co_await checking;
    replaceFile(join.outputPath, output);
    m_workspace.deleteChunks();
    report({FfmpegExportProgress::Phase::rendering, 1.0, count, count});
    co_return output;
}

QCoro::Task<> FfmpegChunkedExportRenderer::checkJoinedLength(QString joinedPath, qint64 plannedMs)
{
    // A join that drops a chunk's picture still ends where its sound does: only the video
    // track's own length tells.
    // A long recording's index passes any fixed limit: its length is read without the tables.
    std::optional<qint64> videoUs;
    try {
        videoUs = co_await Mp4DisplayFrameProbe::probeLongVideoDuration(joinedPath);
    } catch (const std::exception &) {
        videoUs.reset();
    }
    const qint64 videoMs = videoUs ? *videoUs / 1000 : 0;
    // a frame or two of rounding at each end is not a loss
    const qint64 toleranceMs = kJoinToleranceMs + plannedMs / 200;
    if (videoUs && std::abs(videoMs - plannedMs) <= toleranceMs)
        co_return;
    chunkLog().warning(QStringLiteral("Joined export's picture does not match its plan; failing the export."),
        {{"plannedMs", plannedMs}, {"videoMs", videoUs ? Json(videoMs) : Json()}});
    QFile::remove(joinedPath);
    // the chunks that gave it are no use to a retry
    m_workspace.deleteChunks();
    throw FfmpegExportFailure(QStringLiteral("exportFailed"));
}

QCoro::Task<std::optional<qint64>> FfmpegChunkedExportRenderer::probeSourceDuration(QString path)
{
    const Mp4DisplayFrameProbe header(kMp4ProbeMoovLimitBytes);
    // a failure is the caller's to log: its message names what the length was for
    const std::optional<qint64> fromHeader = co_await header.probeVideoDuration(path);
    if (fromHeader && *fromHeader > 0)
        co_return fromHeader;
    chunkLog().debug(QStringLiteral("No video track length in the container header; asking ffmpeg."));
    const std::optional<FfmpegMediaInfo> info = co_await m_driver.probeMedia(path);
    if (!info)
        co_return std::nullopt;
    co_return copyOf(info->durationUs);
}

QCoro::Task<FfmpegChunkedExportRenderer::ProbedFootage> FfmpegChunkedExportRenderer::probeFootage(
    const FfmpegExportRenderSpec &spec)
{
    ProbedFootage footage;
    if (spec.layout) {
        const FfmpegCameraSlots counts = cameraTileSlots(*spec.layout, spec.cameraSources);
        if (counts.cameraSlots > 0)
            chunkLog().info(QStringLiteral("Export camera tiles resolved."),
                {{"cameraSlots", counts.cameraSlots}, {"withFootage", counts.withFootage},
                    {"sources", int(spec.cameraSources.size())}});
    }
    QMap<QString, FfmpegFrameSize> tileSizes = co_await probeCameraTiles(spec);
    footage.tileSizes = std::move(tileSizes);
    // Cut sizes: the pictures of the plan, then the files the joins dissolve from.
    QStringList sized;
    for (const FfmpegPrimaryVideoSource &source : spec.primaryVideoSources) {
        if (source.orientation)
            sized << source.path;
    }
    for (const FfmpegJoinTransition &join : spec.joinTransitions)
        sized << join.path;
    sized.removeDuplicates();
    for (const QString &path : sized) {
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        const std::optional<FfmpegMediaInfo> info = co_await m_driver.probeMedia(path);
        if (info && info->frameSize)
            footage.cutSizes.insert(path, *info->frameSize);
    }
    if (!sized.isEmpty())
        chunkLog().debug(QStringLiteral("Spliced cuts probed for shape."),
            {{"files", int(sized.size())}, {"measured", int(footage.cutSizes.size())}});

    // Join sources: the length of each file a join dissolves from.
    if (!spec.joinTransitions.isEmpty()) {
        QStringList joined;
        for (const FfmpegJoinTransition &join : spec.joinTransitions)
            joined << join.path;
        joined.removeDuplicates();
        int missing = 0;
        int unreadable = 0;
        for (const QString &path : joined) {
            if (path.isEmpty() || !QFileInfo(path).isFile()) {
                ++missing;
                continue;
            }
            std::optional<qint64> lengthUs;
            try {
                lengthUs = co_await probeSourceDuration(path);
            } catch (const std::exception &e) {
                chunkLog().debug(QStringLiteral("Could not read the length of a join dissolve's file."),
                    {{"type", QString::fromLatin1(typeid(e).name())}});
            }
            if (!lengthUs || *lengthUs < 1) {
                ++unreadable;
                continue;
            }
            footage.joinLengthsMs.insert(path, *lengthUs / 1000);
        }
        const Json fields {{"joins", int(spec.joinTransitions.size())}, {"files", int(joined.size())},
            {"missing", missing}, {"unreadable", unreadable}};
        if (missing == 0 && unreadable == 0)
            chunkLog().info(QStringLiteral("Join dissolves resolved."), fields);
        else
            chunkLog().warning(QStringLiteral("Join dissolve footage is missing; those joins will hard-cut."), fields);
    }
    co_return footage;
}

QCoro::Task<> FfmpegChunkedExportRenderer::encodeChunk(const FfmpegExportRenderSpec &spec, FfmpegExportChunk chunk,
    FfmpegVideoEncoder encoder, int width, int height, CancelSource &stopChunks, std::function<void(double)> onFraction,
    const ProbedFootage &footage, std::shared_ptr<const FfmpegOverlayFramePainting> painting,
    std::shared_ptr<SharedPromise<>> lane)
{
    try {
        const QString partial = m_workspace.partialChunkFile(chunk);
        co_await renderChunk(spec, chunk, partial, false, encoder, m_encoderThreads, width, height, stopChunks.token(),
            std::move(onFraction), footage, std::move(painting));
        m_workspace.finalizeChunk(chunk);
        lane->setValue();
    } catch (...) {
        // the chunks beside this one are killed; the caller removes their partial files
        stopChunks.cancel();
        lane->setValue();
        throw;
    }
}

QCoro::Task<QMap<QString, FfmpegFrameSize>> FfmpegChunkedExportRenderer::probeCameraTiles(
    const FfmpegExportRenderSpec &spec)
{
    QMap<QString, FfmpegFrameSize> sizes;
    const QStringList paths = cameraTilePaths(spec.cameraSources);
    if (paths.isEmpty())
        co_return sizes;
    int missing = 0;
    int unreadable = 0;
    for (const QString &path : paths) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            ++missing;
            continue;
        }
        const QString absolute = QFileInfo(path).absoluteFilePath();
        const std::optional<FfmpegMediaInfo> info = co_await m_driver.probeMedia(absolute);
        if (!info || !info->frameSize) {
            ++unreadable;
            continue;
        }
        sizes.insert(path, *info->frameSize);
    }
    const Json fields {{"files", int(paths.size())}, {"missing", missing}, {"unreadable", unreadable}};
    if (missing == 0 && unreadable == 0)
        chunkLog().info(QStringLiteral("Camera tile footage probed."), fields);
    else
        chunkLog().warning(QStringLiteral("Camera tile footage is missing; exporting without it."), fields);
    co_return sizes;
}

QCoro::Task<> FfmpegChunkedExportRenderer::renderChunk(const FfmpegExportRenderSpec &spec, FfmpegExportChunk chunk,
    QString outputPath, bool withAudio, FfmpegVideoEncoder encoder, int encoderThreads, int width, int height,
    CancelToken cancel, std::function<void(double)> onFraction, const ProbedFootage &footage,
    std::shared_ptr<const FfmpegOverlayFramePainting> painting)
{
    const qint64 length = chunk.endMs - chunk.startMs;
    const int frameCount = int(roundHalfAwayFromZero(double(length) * kFrameRate / 1000.0));
    if (frameCount <= 0 || (!spec.paintOverlay && !spec.paintOverlayInto && !spec.paintOverlayOverBase))
        throw FfmpegExportFailure(QStringLiteral("lapVideoUnavailable"));

    FfmpegExportCommand command;
    command.inputPath = chunk.sourcePath.value_or(spec.sourcePath);
    command.outputPath = outputPath;
    command.width = width;
    command.height = height;
    command.frameRate = kFrameRate;
    command.encoder = encoder;
    command.videoBitrate = exportVideoBitrate(ffmpegEncoderCodec(encoder), width, height);
    command.encoderThreads = encoderThreads;
    command.inputStartMs = chunk.sourceOffsetMs.value_or(chunk.startMs);
    command.durationMs = length;
    command.withAudio = withAudio;
    command.mirror = chunk.orientation ? chunk.orientation->mirror : spec.mainCameraMirror;
    command.quarterTurns = chunk.orientation ? chunk.orientation->quarterTurns : spec.mainCameraQuarterTurns;
    const auto cutSize = footage.cutSizes.constFind(command.inputPath);
    command.takesAnotherShape = cutTakesAnotherShape(
        cutSize == footage.cutSizes.cend() ? std::nullopt : std::optional(*cutSize), width, height, chunk.orientation);
    command.joinDissolves
        = joinDissolvesForChunk(chunk, footage.joinLengthsMs, footage.cutSizes, width, height, spec.joinTransitions);
    if (!command.joinDissolves.isEmpty()) {
        QStringList dissolves;
        for (const FfmpegJoinDissolve &dissolve : command.joinDissolves)
            dissolves << dissolve.toString();
        chunkLog().trace(QStringLiteral("Chunk join dissolves"),
            {{"chunk", chunk.index}, {"range", chunk.toString()}, {"dissolves", int(command.joinDissolves.size())},
                {"detail", dissolves.join(QStringLiteral("; "))}});
    }
    if (spec.layout) {
        command.cameraTiles = cameraTilesForChunk(chunk.startMs - spec.clipStartMs, footage.tileSizes, *spec.layout,
            length, height, width, spec.cameraSources);
        int reads = 0;
        QStringList readTexts;
        for (FfmpegCameraTile &tile : command.cameraTiles) {
            for (FfmpegCameraTileRead &read : tile.reads) {
                read.window.path = QFileInfo(read.window.path).absoluteFilePath();
                readTexts << read.toString();
                ++reads;
            }
        }
        if (!command.cameraTiles.isEmpty())
            chunkLog().trace(QStringLiteral("Chunk camera tiles"),
                {{"chunk", chunk.index}, {"range", chunk.toString()}, {"tiles", int(command.cameraTiles.size())},
                    {"reads", reads},
                    {"detail", readTexts.join(QStringLiteral("; "))}});
    }
    command.backgroundFraming = spec.mainCameraFraming;
    command.overlayPixels = FfmpegOverlayPixels::yuva420p;
    command.overlayStack = *painting->stack;

    const qint64 startMs = chunk.startMs;
    FfmpegPipelinedFrames frames(frameCount, [painting = std::move(painting), startMs](int i) {
        const qint64 at = startMs + roundHalfAwayFromZero(i * 1000.0 / kFrameRate);
        return paintOverlayOnWorker(painting, at);
    });
    std::function<void(int)> onFrame = [onFraction, frameCount](int written) {
        if (onFraction)
            onFraction(std::clamp(double(written) / frameCount, 0.0, 1.0));
    };
    co_await m_driver.run(command, frames, cancel, frameCount, std::move(onFrame));
}

} // namespace quintrel
