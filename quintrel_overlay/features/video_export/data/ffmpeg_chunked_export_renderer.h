#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_camera_tiles.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_encoder_selector.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_workspace.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_layered_overlay_frames.h"

#include "quintrel_core/platform/cancel_token.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

// What the renderer needs of one composed export: the background clip, the stretch of it, the
// output name, the sound and the overlay painter.
struct FfmpegExportRenderSpec {
    QString sourcePath;
    qint64 clipStartMs = 0;
    std::optional<qint64> clipEndMs; // none: to the clip's end
    QString outputFileName;
    std::optional<QString> audioMixPath; // a frozen mix starting at clipStartMs
    bool preferHevc = false;
    bool portraitLayout = false;
    bool mainCameraMirror = false;
    int mainCameraQuarterTurns = 0;
    FfmpegBackgroundFraming mainCameraFraming;
    // A background recorded as several files or cuts; empty: sourcePath alone.
    QList<FfmpegPrimaryVideoSource> primaryVideoSources;
    QList<FfmpegJoinTransition> joinTransitions;
    // Footage of the layout's camera elements, drawn by ffmpeg as tiles. The layout is the
    // export's own, camera elements included; none: no tiles.
    QList<SessionVideoExportSource> cameraSources;
    std::optional<SessionVideoLayoutDocument> layout;
    // The overlay at a time of the clip's timeline, as straight RGBA of width × height. Runs on
    // worker threads, so it must only read shared immutable data.
    std::function<QByteArray(qint64 timeMs, int width, int height)> paintOverlay;
    // Instead of paintOverlay: paints the overlay at a time into a canvas of the export size,
    // ARGB32 premultiplied (Qt's fastest to paint) and cleared to transparent. Each worker reuses its own canvas.
    std::function<void(qint64 timeMs, QImage &canvas)> paintOverlayInto;
    // Instead of both: paints the overlay over its base picture (see FfmpegOverlayBasePainter);
    // only what a frame changes of its base is converted.
    FfmpegOverlayBasePainter paintOverlayOverBase;
    // Where the overlay can carry pixels at an export size; only those parts are encoded. Unset
    // or empty: the whole frame.
    std::function<QList<QRect>(int width, int height)> overlayRegions;
};

struct FfmpegExportProgress {
    enum class Phase { rendering, concatenating };
    Phase phase = Phase::rendering;
    double fraction = 0.0;
    std::optional<int> chunk; // 1-based
    int chunkCount = 0;

    bool operator==(const FfmpegExportProgress &) const = default;
};

// The export cannot be rendered; reason is "sourceVideoMissing" or "lapVideoUnavailable".
class FfmpegExportFailure : public std::runtime_error {
public:
    explicit FfmpegExportFailure(QString reason);
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// One background file of a plan of several, as far as its sound is concerned.
struct FfmpegSplitAudioSource {
    QString path;
    qint64 sourceStartMs = 0;
    qint64 sourceEndMs = 0;

    bool operator==(const FfmpegSplitAudioSource &) const = default;
};

// Cuts each file's sound into the workspace and writes their concat list; none when a file has
// no sound (or cannot be probed), so the export goes out silent instead of failing its join.
QCoro::Task<std::optional<QString>> splitAudioList(
    FfmpegExportDriver &driver, const FfmpegExportWorkspace &workspace, QList<FfmpegSplitAudioSource> sources);

// How one export paints and converts its overlay frames, with the canvases and converted frames
// its chunks share.
struct FfmpegOverlayFramePainting;

// Renders an export as resumable chunks of 10 s and joins them with the sound.
class FfmpegChunkedExportRenderer {
public:
    static constexpr double kFrameRate = 30.0;
    static constexpr qint64 kChunkMs = 10'000;
    static constexpr qint64 kMinimumMs = 17;
    // How far a joined file's picture may end from its plan, before the per-mille share.
    static constexpr qint64 kJoinToleranceMs = 100;
    // The most chunks encoded at once, whatever the cores (see concurrentChunks).
    static constexpr int kMostConcurrentChunks = 3;
    // Threads that paint and convert overlay frames: a frame costs a few ms and the encoders take
    // a few dozen a second, so a handful keep ahead of them.
    static constexpr int kPaintThreads = 4;

    // The chunks and their encoders share `cores` cores.
    FfmpegChunkedExportRenderer(FfmpegExportDriver &driver, FfmpegExportWorkspace workspace,
        FfmpegEncoderSelector &encoderSelector, int cores = QThread::idealThreadCount());

    // The finished file. A failed or stopped run removes its partial files; finished chunks stay.
    QCoro::Task<QString> render(FfmpegExportRenderSpec spec, CancelToken cancel,
        std::function<void(const FfmpegExportProgress &)> onProgress = {});

private:
    // Chunks encoded at once on a machine of that many cores: one ffmpeg leaves cores idle while
    // it starts, seeks, fills and drains its encoder, so two at least; past that one for every
    // five cores, up to kMostConcurrentChunks, as an encoder gains less from each thread past
    // five or so.
    static int concurrentChunks(int cores);

    QCoro::Task<QString> renderIn(FfmpegExportRenderSpec spec, QString outputPath, CancelToken cancel,
        std::function<void(const FfmpegExportProgress &)> onProgress);
    struct ProbedFootage {
        QMap<QString, FfmpegFrameSize> cutSizes;
        QMap<QString, qint64> joinLengthsMs;
        QMap<QString, FfmpegFrameSize> tileSizes; // by the path as the export names it
    };
    QCoro::Task<ProbedFootage> probeFootage(const FfmpegExportRenderSpec &spec);
    QCoro::Task<QMap<QString, FfmpegFrameSize>> probeCameraTiles(const FfmpegExportRenderSpec &spec);
    // µs; the MP4/MOV header first (at most 8 MiB of it), ffmpeg only when it names no length.
    QCoro::Task<std::optional<qint64>> probeSourceDuration(QString path);
    // Fails the export when the joined file's picture is not as long as the plan.
    QCoro::Task<> checkJoinedLength(QString joinedPath, qint64 plannedMs);
    // encoderThreads 0: the encoder takes every core.
    QCoro::Task<> renderChunk(const FfmpegExportRenderSpec &spec, FfmpegExportChunk chunk, QString outputPath,
        bool withAudio, FfmpegVideoEncoder encoder, int encoderThreads, int width, int height, CancelToken cancel,
        std::function<void(double)> onFraction, const ProbedFootage &footage,
        std::shared_ptr<const FfmpegOverlayFramePainting> painting);
    // renderChunk into the chunk's partial file, then the checkpoint; a failure stops the
    // chunks encoded beside it. The lane is set when the chunk ends, if its frames did not set it first.
    QCoro::Task<> encodeChunk(const FfmpegExportRenderSpec &spec, FfmpegExportChunk chunk, FfmpegVideoEncoder encoder,
        int width, int height, CancelSource &stopChunks, std::function<void(double)> onFraction,
        const ProbedFootage &footage, std::shared_ptr<const FfmpegOverlayFramePainting> painting,
        std::shared_ptr<SharedPromise<>> lane);

    FfmpegExportDriver &m_driver;
    FfmpegExportWorkspace m_workspace;
    FfmpegEncoderSelector &m_selector;
    int m_concurrentChunks;
    int m_encoderThreads; // each encoder's share of the cores
};

} // namespace quintrel
