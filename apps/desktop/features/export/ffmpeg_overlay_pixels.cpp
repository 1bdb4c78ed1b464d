/*
 * Converts a packed RGBA overlay frame into one contiguous buffer holding the Y, U, V and A planes
 * in that order, walking the image in 2×2 blocks. Luma and alpha are written for each pixel and
 * chroma once per block, and a block without a visible pixel takes a shorter route that skips the
 * weighted mean. No state is kept between calls.
 */
#include "apps/desktop/features/export/ffmpeg_overlay_pixels.h"

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

namespace {

// BT.709 with studio swing, in 16.16 fixed point
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
// The U and V coefficients each sum to zero, so a grey pixel gives exactly 128 and the extremes
// stay within 16 to 240. Changing one coefficient needs a balancing change in its row.
constexpr int kUr = -6596, kUg = -22189, kUb = 28785;
constexpr int kVr = 28785, kVg = -26145, kVb = -2640;

// Adding 1 << 15, one half in 16.16, makes the shift round to nearest. Black gives 16 and white 16
// + 56284 * 255 / 65536 = 235, so the result fits a uchar without a clamp.
inline int overlayLuma(const uchar *px)
{
    return ((16 << 16) + kYr * px[0] + kYg * px[1] + kYb * px[2] + (1 << 15)) >> 16;
}

} // namespace

QByteArray rgbaToYuva420p(const QByteArray &rgba, int width, int height)
{
    const qsizetype area = qsizetype(width) * height;
    // The size must match exactly because the loops index the source without further bounds
    // checks.
    if (width <= 0 || height <= 0 || rgba.size() != area * 4) {
        throw std::invalid_argument(QStringLiteral("Overlay frame is %1 bytes; %2x%3 RGBA needs exactly %4.")
                                        .arg(rgba.size())
                                        .arg(width)
                                        .arg(height)
                                        .arg(area * 4)
                                        .toStdString());
    }
    // Rounding up gives an odd last column or row its own chroma sample: 5×3 has 3×2 chroma planes
    // and 15 * 2 + 6 * 2 = 42 bytes in all.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const qsizetype chromaArea = qsizetype(chromaWidth) * chromaHeight;
    // The buffer starts uninitialised, so both routes below must write each luma, alpha and chroma
    // byte of their block.
    QByteArray out(area * 2 + chromaArea * 2, Qt::Uninitialized);
    auto *yPlane = reinterpret_cast<uchar *>(out.data());
    uchar *uPlane = yPlane + area;
    uchar *vPlane = uPlane + chromaArea;
    uchar *aPlane = vPlane + chromaArea;
    const auto *src = reinterpret_cast<const uchar *>(rgba.constData());

    for (int cy = 0; cy < chromaHeight; ++cy) {
        const int y0 = cy * 2;
        const int rows = y0 + 1 < height ? 2 : 1;
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const int x0 = cx * 2;
            const int cols = x0 + 1 < width ? 2 : 1;
            const qsizetype c = qsizetype(cy) * chromaWidth + cx;
            // most of an overlay is clear: a clear block needs no colour at all
            bool clear = true;
            for (int dy = 0; dy < rows && clear; ++dy) {
                const uchar *px = src + (qsizetype(y0 + dy) * width + x0) * 4;
                // px[7] is the alpha of the right-hand neighbour; testing cols first keeps an odd
                // right edge from reading beyond its row.
                clear = px[3] == 0 && (cols == 1 || px[7] == 0);
            }
            if (clear) {
                for (int dy = 0; dy < rows; ++dy) {
                    const qsizetype at = qsizetype(y0 + dy) * width + x0;
                    for (int dx = 0; dx < cols; ++dx) {
                        const uchar *px = src + (at + dx) * 4;
                        yPlane[at + dx] = uchar(overlayLuma(px));
                        aPlane[at + dx] = 0;
                    }
                }
                // With no alpha to weight by, the top-left pixel alone supplies the block's
                // chroma.
                const uchar *px = src + (qsizetype(y0) * width + x0) * 4;
                const int r = px[0], g = px[1], b = px[2];
                uPlane[c] = uchar(((128 << 16) + kUr * r + kUg * g + kUb * b + (1 << 15)) >> 16);
                vPlane[c] = uchar(((128 << 16) + kVr * r + kVg * g + kVb * b + (1 << 15)) >> 16);
                continue;
            }
            qint64 weight = 0, sumR = 0, sumG = 0, sumB = 0;
            int plainR = 0, plainG = 0, plainB = 0;
            for (int dy = 0; dy < rows; ++dy) {
                const qsizetype row = qsizetype(y0 + dy) * width;
                for (int dx = 0; dx < cols; ++dx) {
                    const qsizetype at = row + x0 + dx;
                    const uchar *px = src + at * 4;
                    const int a = px[3];
                    aPlane[at] = uchar(a);
                    yPlane[at] = uchar(overlayLuma(px));
                    weight += a;
                    sumR += qint64(a) * px[0];
                    sumG += qint64(a) * px[1];
                    sumB += qint64(a) * px[2];
                    plainR += px[0];
                    plainG += px[1];
                    plainB += px[2];
                }
            }
            int r, g, b;
            if (weight > 0) {
                // One opaque red pixel among three clear black ones gives r = 255, where a plain
                // mean would give 64. Adding half the weight rounds to nearest.
                r = int((sumR + weight / 2) / weight);
                g = int((sumG + weight / 2) / weight);
                b = int((sumB + weight / 2) / weight);
            } else {
                const int n = rows * cols;
                r = (plainR + n / 2) / n;
                g = (plainG + n / 2) / n;
                b = (plainB + n / 2) / n;
            }
            uPlane[c] = uchar(((128 << 16) + kUr * r + kUg * g + kUb * b + (1 << 15)) >> 16);
            vPlane[c] = uchar(((128 << 16) + kVr * r + kVg * g + kVb * b + (1 << 15)) >> 16);
        }
    }
    return out;
}

} // namespace quintrel
