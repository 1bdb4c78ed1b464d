/*
 * Checks the conversion of RGBA frames to planar YUV with alpha by reading single bytes out of the
 * planes. The output holds full-size luma, two chroma planes with one sample per 2x2 block, then
 * full-size alpha.
 */
#include "apps/desktop/features/export/ffmpeg_overlay_pixels.h"
#include "apps/desktop/features/export/ffmpeg_export_command.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QByteArray solidRgba(int width, int height, uchar r, uchar g, uchar b, uchar a)
{
    QByteArray frame(qsizetype(width) * height * 4, Qt::Uninitialized);
    // Writes all four bytes of each pixel, which the uninitialized buffer relies on.
    for (qsizetype i = 0; i < frame.size(); i += 4) {
        frame[i] = char(r);
        frame[i + 1] = char(g);
        frame[i + 2] = char(b);
        frame[i + 3] = char(a);
    }
    return frame;
}

TEST(RgbaToYuva420p, ConvertsWithStudioSwingBt709)
{
    const struct {
        uchar r, g, b, a;
        int y, u, v;
    } cases[] = {
        {255, 255, 255, 255, 235, 128, 128}, {0, 0, 0, 255, 16, 128, 128},  {255, 0, 0, 200, 63, 102, 240},
        {0, 255, 0, 255, 173, 42, 26},       {0, 0, 255, 0, 32, 240, 118},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        const QByteArray out = rgbaToYuva420p(solidRgba(4, 2, c.r, c.g, c.b, c.a), 4, 2);
        ASSERT_EQ(out.size(), ffmpegOverlayFrameBytes(FfmpegOverlayPixels::yuva420p, 4, 2));
        EXPECT_EQ(uchar(out[0]), c.y);
        // A 4x2 frame has 8 luma bytes, 2 U, 2 V and 8 alpha, so the planes start at 0, 8, 10 and
        // 12.
        EXPECT_EQ(uchar(out[8]), c.u);  // first chroma sample
        EXPECT_EQ(uchar(out[10]), c.v);
        EXPECT_EQ(uchar(out[12]), c.a); // first alpha sample
    }
}

TEST(RgbaToYuva420p, TransparentNeighboursDoNotDarkenTheChromaAndOddSizesKeepTheirEdge)
{
    // one opaque red pixel among transparent black ones: the block's chroma is red's
    QByteArray frame = solidRgba(3, 3, 0, 0, 0, 0);
    // Sets red and alpha of the top left pixel. Weighting by alpha keeps U at 102, where a plain
    // average over the block would give about 121.
    frame[0] = char(255);
    frame[3] = char(255);
    const QByteArray out = rgbaToYuva420p(frame, 3, 3);
    // Odd sizes round up: 3x3 has 2x2 chroma samples, 26 bytes in all.
    const qsizetype area = 9, chroma = 4;
    ASSERT_EQ(out.size(), area * 2 + chroma * 2);
    EXPECT_EQ(uchar(out[area]), 102);
    EXPECT_EQ(uchar(out[area + chroma]), 240);
    // the lone pixels of the right column and bottom row are blocks of their own
    EXPECT_EQ(uchar(out[area + 3]), 128);
    EXPECT_EQ(uchar(out[area + 2 * chroma]), 255); // alpha of the red pixel
    EXPECT_EQ(uchar(out[area + 2 * chroma + 1]), 0);
}

TEST(RgbaToYuva420p, RefusesAFrameOfTheWrongSize)
{
    EXPECT_THROW(rgbaToYuva420p(QByteArray(4 * 2 * 4 - 1, char(0)), 4, 2), std::invalid_argument);
    // An empty buffer fits a 0x0 frame, yet that size is refused too.
    EXPECT_THROW(rgbaToYuva420p(QByteArray(), 0, 0), std::invalid_argument);
}

} // namespace
} // namespace quintrel
