#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quintrel {

// Paints the overlay at a time over a canvas of the export size (ARGB32 premultiplied) in two
// steps: it first hands holdBase its base picture (the pixels its frames share, of the canvas's
// size and format); once that returns, the canvas holds the base wherever its pixels are read,
// and the rest of the frame is painted over it. damage comes in as `whole`; a painter that
// knows where it painted over the base sets it to that. Runs on worker threads.
using FfmpegOverlayBasePainter = std::function<void(
    qint64 timeMs, QImage &canvas, const std::function<void(const QImage &base)> &holdBase, OverlayDamage &damage)>;

// The overlay frames of one export as YUVA 4:2:0 of a stack, from a painter whose frames differ
// from their base in small parts only: the tiles of a frame that differ from its base are
// converted, the rest comes from the base's own converted samples. Canvases and frames are
// reused with what they last held, so a frame costs its changed tiles rather than every covered
// pixel; where the painter tells its damage, only the tiles it reaches are compared. Each frame has the samples that converting the whole painted frame gives. Safe to use
// from several threads at once.
class FfmpegLayeredOverlayFrames {
public:
    static constexpr int kTileWidth = 16;
    static constexpr int kTileHeight = 8;

    FfmpegLayeredOverlayFrames(
        int width, int height, std::shared_ptr<const FfmpegOverlayStack> stack, FfmpegOverlayBasePainter paint);
    ~FfmpegLayeredOverlayFrames();
    FfmpegLayeredOverlayFrames(const FfmpegLayeredOverlayFrames &) = delete;
    FfmpegLayeredOverlayFrames &operator=(const FfmpegLayeredOverlayFrames &) = delete;

    // The frame at a time, of yuva420pFrameBytes(stack) bytes. A frame handed out is reused once
    // its last outside holder lets go of it.
    QByteArray frameAt(qint64 timeMs);

private:
    // kTileHeight rows of one covered part of a region, in tiles of kTileWidth columns (the
    // last one narrower where the part is)
    struct Band {
        qsizetype region = 0;
        QRect rect;
        std::size_t firstTile = 0;
        int tiles = 0;
    };
    // One covered part of a region; its bands follow each other in m_bands from firstBand.
    struct Part {
        QRect rect;
        std::size_t firstBand = 0;
    };
    struct Base {
        quint64 id = 0;
        QImage image;
        QByteArray samples;
        std::vector<quint8> clearTiles; // per tile: no pixel of the base there
    };
    struct Canvas {
        QImage image;
        quint64 baseId = 0; // the base the canvas holds wherever it is read; 0: none yet
        std::vector<quint8> changed; // per tile, of the frame being made on it
        OverlayDamage damage;
        std::vector<quint8> reached; // per tile: inside the damage
    };
    struct Frame {
        QByteArray bytes;
        quint64 baseId = 0;
        std::vector<quint8> changed; // per tile: differs from the base's samples
    };

    std::shared_ptr<const Base> baseFor(const QImage &image);
    std::unique_ptr<Canvas> takeCanvas();
    void giveBack(std::unique_ptr<Canvas> canvas);
    Frame takeFrame();
    void keep(Frame frame);
    // Calls step with each run of neighbouring tiles of a band for which `take` holds: its
    // region, its rectangle and its first tile.
    template <typename Take, typename Step> void forEachRun(const Take &take, const Step &step) const;

    int m_width;
    int m_height;
    std::shared_ptr<const FfmpegOverlayStack> m_stack;
    FfmpegOverlayBasePainter m_paint;
    std::vector<Band> m_bands;
    std::vector<Part> m_parts;
    std::size_t m_tileCount = 0;
    qsizetype m_frameBytes = 0;

    std::mutex m_basesMutex;
    quint64 m_lastBaseId = 0;
    std::vector<std::shared_ptr<const Base>> m_bases;
    // images already matched to a base, by cache key
    std::vector<std::pair<qint64, std::shared_ptr<const Base>>> m_baseKeys;

    std::mutex m_canvasMutex;
    std::vector<std::unique_ptr<Canvas>> m_freeCanvases;

    std::mutex m_frameMutex;
    std::vector<Frame> m_frames;
};

} // namespace quintrel
