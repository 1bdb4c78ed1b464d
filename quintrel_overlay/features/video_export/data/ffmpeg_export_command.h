#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_encoder.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

enum class FfmpegColorSpace { bt709 };

struct FfmpegOrientation {
    bool mirror = false;
    int quarterTurns = 0;

    bool operator==(const FfmpegOrientation &) const = default;
};

// Pan and zoom of the background picture, clamped before use.
struct FfmpegBackgroundFraming {
    double panX = 0.0;
    double panY = 0.0;
    double zoomScale = 1.0;

    bool operator==(const FfmpegBackgroundFraming &) const = default;
};

// One fade-out of the outgoing cut over a join, inside one chunk.
struct FfmpegJoinDissolve {
    QString path;
    qint64 readStartMs = 0;
    qint64 readLengthMs = 0;
    qint64 atMs = 0;
    qint64 fadeElapsedMs = 0;
    qint64 fadeDurationMs = 0;
    FfmpegOrientation orientation;
    bool takesAnotherShape = false;

    bool operator==(const FfmpegJoinDissolve &) const = default;
    QString toString() const;
};

// A stretch of camera footage read for one chunk: [startMs, endMs) of the file, its first frame
// shown atMs into the chunk.
struct FfmpegCameraTileWindow {
    QString path;
    qint64 startMs = 0;
    qint64 endMs = 0;
    qint64 atMs = 0;

    bool operator==(const FfmpegCameraTileWindow &) const = default;
    QString toString() const;
};

// Which source pixels a tile takes (in the stored, unturned frame) and where the visible part
// lands in the output frame.
struct FfmpegCameraTileFraming {
    int cropX = 0;
    int cropY = 0;
    int cropWidth = 0;
    int cropHeight = 0;
    bool whole = false;
    int scaledWidth = 0;
    int scaledHeight = 0;
    int trimX = 0;
    int trimY = 0;
    int trimWidth = 0;
    int trimHeight = 0;
    int atX = 0;
    int atY = 0;

    bool operator==(const FfmpegCameraTileFraming &) const = default;
    QString toString() const;
};

struct FfmpegCameraTileRead {
    FfmpegCameraTileWindow window;
    FfmpegCameraTileFraming framing;

    bool operator==(const FfmpegCameraTileRead &) const = default;
    QString toString() const;
};

struct FfmpegCameraTile {
    bool mirror = false;
    int quarterTurns = 0;
    QList<FfmpegCameraTileRead> reads;

    bool operator==(const FfmpegCameraTile &) const = default;
};

// The encode of one chunk: background, dissolves, camera tiles and the piped overlay frames in
// one filter graph.
// How overlay frames travel on the pipe. yuva420p is converted on our workers, so ffmpeg's
// single filter thread only blends.
enum class FfmpegOverlayPixels { rgba, yuva420p };

QString ffmpegOverlayPixelFormatName(FfmpegOverlayPixels pixels);
qsizetype ffmpegOverlayFrameBytes(FfmpegOverlayPixels pixels, int width, int height);

struct FfmpegExportCommand {
    QString inputPath;
    QString outputPath;
    int width = 0;
    int height = 0;
    double frameRate = 30.0;
    FfmpegVideoEncoder encoder = FfmpegVideoEncoder::x264;
    FfmpegColorSpace colorSpace = FfmpegColorSpace::bt709;
    QString videoBitrate;
    // Threads of the encoder; 0 leaves it to ffmpeg (every core).
    int encoderThreads = 0;
    qint64 inputStartMs = 0;
    qint64 durationMs = 0;
    bool withAudio = false;
    QList<FfmpegCameraTile> cameraTiles;
    QList<FfmpegJoinDissolve> joinDissolves;
    bool mirror = false;
    int quarterTurns = 0;
    bool takesAnotherShape = false;
    FfmpegBackgroundFraming backgroundFraming;
    FfmpegOverlayPixels overlayPixels = FfmpegOverlayPixels::rgba;
    // The parts of the overlay that travel on the pipe (yuva420p only); none: the whole frame.
    std::optional<FfmpegOverlayStack> overlayStack;

    // Bytes of one overlay frame on the pipe.
    qsizetype overlayFrameBytes() const;
    QStringList toArguments() const;
    QString filterGraph() const;

    bool operator==(const FfmpegExportCommand &) const = default;

private:
    bool stacked() const;
    QString overlayInputSize() const;
};

// The join of finished chunks with the export's sound.
struct FfmpegConcatCommand {
    FfmpegVideoCodec codec = FfmpegVideoCodec::h264;
    QString listPath;
    QString audioPath;
    QString outputPath;
    qint64 audioStartMs = 0;
    qint64 audioDurationMs = 0;
    std::optional<QString> splitAudioListPath;
    bool withAudio = false;

    QStringList toArguments() const;
    bool operator==(const FfmpegConcatCommand &) const = default;
};

// Copies one background file's first audio stream, from startMs for durationMs.
struct FfmpegAudioPartCommand {
    QString inputPath;
    QString outputPath;
    qint64 startMs = 0;
    qint64 durationMs = 0;

    QStringList toArguments() const;
    bool operator==(const FfmpegAudioPartCommand &) const = default;
};

// "30" for a whole rate, a decimal number otherwise.
QString ffmpegFrameRateText(double frameRate);

} // namespace quintrel
