#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QRect>

#include <cstddef>

namespace quintrel {

// Straight RGBA of width × height as planar YUVA 4:2:0 (BT.709, limited range), the chroma of each
// 2×2 block weighted by alpha so transparent pixels do not darken the edges. Throws
// std::invalid_argument when the frame is not width × height × 4 bytes.
QByteArray rgbaToYuva420p(const QByteArray &rgba, int width, int height);

// The parts of an overlay frame that can carry pixels, packed in shelves into one smaller frame: ffmpeg then blends
// only those parts instead of a mostly clear full frame, which its single filter thread cannot keep up with at 1080p.
// Every region but a whole frame of odd size has an even position and size, so its chroma samples are the full frame's.
class FfmpegOverlayStack {
public:
    // The whole frame as one region.
    FfmpegOverlayStack(int frameWidth, int frameHeight);
    // Rectangles grown to even edges, clipped to the frame and cut into disjoint pieces (a later
    // rectangle loses what an earlier one covers); more than 24 pieces become their bounding
    // box. No rectangle left: one 2 × 2 region in the corner, so the stream still has frames.
    FfmpegOverlayStack(int frameWidth, int frameHeight, const QList<QRect> &rects);
    // One region, the bounding box of the rectangles' pieces (cut as above): ffmpeg blends the
    // box once, and the pieces stay as the covered parts, the only ones painted and converted.
    static FfmpegOverlayStack boundingBox(int frameWidth, int frameHeight, const QList<QRect> &rects);

    int frameWidth() const { return m_frameWidth; }
    int frameHeight() const { return m_frameHeight; }
    const QList<QRect> &regions() const { return m_regions; }
    // The parts of the regions that can carry pixels, in frame coordinates, disjoint and with
    // even edges: the regions themselves unless made by boundingBox.
    const QList<QRect> &covered() const { return m_covered; }
    // Size of the stacked frame on the pipe.
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isWholeFrame() const;
    // Where region i lies in the stacked frame.
    int stackedLeft(qsizetype i) const { return m_lefts[i]; }
    int stackedTop(qsizetype i) const { return m_tops[i]; }

    bool operator==(const FfmpegOverlayStack &) const = default;

private:
    void measure();

    int m_frameWidth = 0;
    int m_frameHeight = 0;
    QList<QRect> m_regions;
    QList<QRect> m_covered;
    QList<int> m_lefts;
    QList<int> m_tops;
    int m_width = 0;
    int m_height = 0;
};

// premultipliedArgb32: QImage::Format_ARGB32_Premultiplied words, that is B, G, R, A bytes on
// this little-endian build; Qt paints into it several times faster than into RGBA8888.
enum class FfmpegRgbaAlpha { straight, premultiplied, premultipliedArgb32 };

// The stack's regions of an RGBA frame (rows of bytesPerLine) as one YUVA 4:2:0 frame of the
// stack's size; what no region fills is clear. Premultiplied pixels are
// read as they are, without a pass that unmultiplies them first.
QByteArray rgbaToYuva420p(
    const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack);
// The same into `out`, resized to the frame: a buffer of the right size is reused as it is.
void rgbaToYuva420pInto(
    const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack, QByteArray &out);
// The same frame from the stack's covered parts alone: the rest of the frame is clear. `out` is
// empty or a frame this function made for the same stack, whose uncovered parts are still clear,
// so they are written only when it is empty or of another size; a reused frame costs the
// covered pixels and nothing more.
void rgbaToYuva420pCoveredInto(
    const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack, QByteArray &out);
// The same, leaving every covered pixel zero: a canvas comes back clear for its next paint
// without a clearing pass of its own.
void rgbaToYuva420pCoveredClearingInto(
    uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack, QByteArray &out);

// Where a stacked frame's samples of `part` lie: `part` is in frame coordinates, has even edges
// and lies inside the stack's region `region`.
// Converts that part of an RGBA frame into `out`, a frame of the stack's size, with the samples
// the conversion of the whole frame gives it (a 2 × 2 block's samples are its four pixels' alone).
void rgbaToYuva420pPartInto(const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha,
    const FfmpegOverlayStack &stack, qsizetype region, const QRect &part, uchar *out);
// Copies that part's samples from one frame of the stack's size to another.
void copyYuva420pPart(const FfmpegOverlayStack &stack, qsizetype region, const QRect &part, const uchar *from, uchar *to);
// Which columns of sixteen pixels (the last one narrower where the width is not a multiple of
// sixteen) of width × height four-byte pixels differ between two pictures of one stride: sets
// changed[i] to 1 for each that does; the caller clears it first. Where clearInB[i] is set, that
// column of b is known to be all zero and is not read.
void markDifferingColumns(const uchar *a, const uchar *b, qsizetype bytesPerLine, int width, int height,
    const quint8 *clearInB, quint8 *changed);
// Whether width × height four-byte pixels are all zero.
bool argb32PixelsClear(const uchar *pixels, qsizetype bytesPerLine, int width, int height);
// Bytes of a YUVA 4:2:0 frame of the stack's size.
qsizetype yuva420pFrameBytes(const FfmpegOverlayStack &stack);

// Asks the kernel to back the whole 2 MiB pages of a large frame buffer or canvas with huge
// pages, before its first write: a reused buffer then takes a few page faults instead of
// thousands, and lending it to the pipe pins a few pages per frame instead of one per 4 KiB.
// Does nothing where huge pages are not offered.
void adviseOverlayHugePages(void *data, std::size_t bytes);

} // namespace quintrel
