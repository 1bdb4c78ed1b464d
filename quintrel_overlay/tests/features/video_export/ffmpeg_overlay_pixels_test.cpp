#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quintrel {
namespace {

QByteArray solidRgba(int width, int height, uchar r, uchar g, uchar b, uchar a)
{
    QByteArray frame(qsizetype(width) * height * 4, Qt::Uninitialized);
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
        {255, 255, 255, 255, 235, 128, 128},
        {0, 0, 0, 255, 16, 128, 128},
        {255, 0, 0, 200, 63, 102, 240},
        {0, 255, 0, 255, 173, 42, 26},
        {0, 0, 255, 0, 32, 240, 118},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        const QByteArray out = rgbaToYuva420p(solidRgba(4, 2, c.r, c.g, c.b, c.a), 4, 2);
        ASSERT_EQ(out.size(), ffmpegOverlayFrameBytes(FfmpegOverlayPixels::yuva420p, 4, 2));
        EXPECT_EQ(uchar(out[0]), c.y);
        EXPECT_EQ(uchar(out[8]), c.u); // first chroma sample
        EXPECT_EQ(uchar(out[10]), c.v);
        EXPECT_EQ(uchar(out[12]), c.a); // first alpha sample
    }
}

TEST(RgbaToYuva420p, TransparentNeighboursDoNotDarkenTheChromaAndOddSizesKeepTheirEdge)
{
    // one opaque red pixel among transparent black ones: the block's chroma is red's
    QByteArray frame = solidRgba(3, 3, 0, 0, 0, 0);
    frame[0] = char(255);
    frame[3] = char(255);
    const QByteArray out = rgbaToYuva420p(frame, 3, 3);
    const qsizetype area = 9, chroma = 4;
    ASSERT_EQ(out.size(), area * 2 + chroma * 2);
    EXPECT_EQ(uchar(out[area]), 102);
    EXPECT_EQ(uchar(out[area + chroma]), 240);
    // the lone pixels of the right column and bottom row are blocks of their own
    EXPECT_EQ(uchar(out[area + 3]), 128);
    EXPECT_EQ(uchar(out[area + 2 * chroma]), 255); // alpha of the red pixel
    EXPECT_EQ(uchar(out[area + 2 * chroma + 1]), 0);
}

TEST(FfmpegOverlayStack, RegionsGrowToEvenEdgesAndOverlapsAreCutAway)
{
    const struct {
        const char *name;
        QList<QRect> rects;
        QList<QRect> regions;
    } cases[] = {
        {"odd edges grow outwards", {QRect(3, 5, 7, 3)}, {QRect(2, 4, 8, 4)}},
        {"an overlap stays with the first", {QRect(0, 0, 10, 10), QRect(8, 8, 10, 10)},
            {QRect(0, 0, 10, 10), QRect(10, 8, 8, 2), QRect(8, 10, 10, 8)}},
        {"a covered rectangle vanishes", {QRect(0, 0, 20, 20), QRect(4, 4, 4, 4)}, {QRect(0, 0, 20, 20)}},
        {"apart stay apart, top first", {QRect(60, 60, 10, 10), QRect(0, 0, 10, 10)},
            {QRect(0, 0, 10, 10), QRect(60, 60, 10, 10)}},
        {"clipped to the frame", {QRect(-10, 90, 30, 40)}, {QRect(0, 90, 20, 10)}},
        {"nothing left", {QRect(200, 200, 5, 5)}, {QRect(0, 0, 2, 2)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FfmpegOverlayStack(100, 100, c.rects).regions(), c.regions);
    }
    QList<QRect> many;
    for (int i = 0; i < 30; ++i)
        many << QRect(i * 3, i * 3, 2, 2);
    EXPECT_EQ(FfmpegOverlayStack(100, 100, many).regions(), (QList<QRect> {QRect(0, 0, 90, 90)}));
    const FfmpegOverlayStack stack(100, 100, {QRect(0, 0, 10, 10), QRect(60, 60, 20, 6)});
    // packed side by side on one shelf
    EXPECT_EQ(stack.width(), 30);
    EXPECT_EQ(stack.height(), 10);
    EXPECT_EQ(stack.stackedLeft(1), 10);
    EXPECT_EQ(stack.stackedTop(1), 0);
    EXPECT_FALSE(stack.isWholeFrame());
    EXPECT_TRUE(FfmpegOverlayStack(100, 100, {QRect(-5, -5, 200, 200)}).isWholeFrame());
}

TEST(RgbaToYuva420p, StackedRegionsEqualTheirPartOfTheWholeFrameAndPadClear)
{
    // an 8 × 4 frame: a red 2 × 2 block at (6, 0), a half-clear green row at (0, 2)
    QByteArray frame = solidRgba(8, 4, 0, 0, 0, 0);
    const auto set = [&frame](int x, int y, uchar r, uchar g, uchar b, uchar a) {
        char *px = frame.data() + (y * 8 + x) * 4;
        px[0] = char(r), px[1] = char(g), px[2] = char(b), px[3] = char(a);
    };
    set(6, 0, 255, 0, 0, 255), set(7, 0, 255, 0, 0, 255), set(6, 1, 255, 0, 0, 255), set(7, 1, 255, 0, 0, 255);
    set(0, 2, 0, 255, 0, 128), set(1, 2, 0, 255, 0, 128), set(2, 2, 0, 255, 0, 128), set(3, 2, 0, 255, 0, 128);
    const QByteArray whole = rgbaToYuva420p(frame, 8, 4);
    const auto yOf = [](const QByteArray &f, int w, int x, int y) { return uchar(f[y * w + x]); };
    const auto aOf = [](const QByteArray &f, int w, int h, int x, int y) {
        return uchar(f[w * h + 2 * ((w / 2) * (h / 2)) + y * w + x]);
    };
    const auto uOf
        = [](const QByteArray &f, int w, int h, int cx, int cy) { return uchar(f[w * h + cy * (w / 2) + cx]); };
    const auto convert = [&frame](const FfmpegOverlayStack &stack) {
        return rgbaToYuva420p(reinterpret_cast<const uchar *>(frame.constData()), 32, FfmpegRgbaAlpha::straight, stack);
    };

    // red at (0, 0) of the stack, green beside it
    const FfmpegOverlayStack shelf(8, 4, {QRect(6, 0, 2, 2), QRect(0, 2, 4, 2)});
    ASSERT_EQ(shelf.width(), 6);
    ASSERT_EQ(shelf.height(), 2);
    const QByteArray parts = convert(shelf);
    ASSERT_EQ(parts.size(), 6 * 2 * 2 + 3 * 2);
    EXPECT_EQ(yOf(parts, 6, 0, 0), yOf(whole, 8, 6, 0));
    EXPECT_EQ(aOf(parts, 6, 2, 1, 1), 255);
    EXPECT_EQ(uOf(parts, 6, 2, 0, 0), uOf(whole, 8, 4, 3, 0));
    EXPECT_EQ(yOf(parts, 6, 5, 0), yOf(whole, 8, 3, 2));
    EXPECT_EQ(aOf(parts, 6, 2, 5, 0), 128);
    EXPECT_EQ(uOf(parts, 6, 2, 2, 0), uOf(whole, 8, 4, 1, 1));

    // a tall region beside a short one leaves a clear corner
    const FfmpegOverlayStack padded(8, 4, {QRect(0, 0, 2, 4), QRect(6, 0, 2, 2)});
    ASSERT_EQ(padded.width(), 4);
    ASSERT_EQ(padded.height(), 4);
    const QByteArray withPad = convert(padded);
    EXPECT_EQ(aOf(withPad, 4, 4, 0, 2), 128);
    EXPECT_EQ(aOf(withPad, 4, 4, 3, 1), 255);
    EXPECT_EQ(aOf(withPad, 4, 4, 3, 3), 0);
    EXPECT_EQ(yOf(withPad, 4, 3, 3), 16);
    EXPECT_EQ(uOf(withPad, 4, 4, 1, 1), 128);
}

TEST(RgbaToYuva420p, PremultipliedPixelsGiveTheStraightResultWithinOneStep)
{
    const struct {
        uchar r, g, b, a;
    } cases[] = {{255, 0, 0, 200}, {20, 20, 20, 160}, {255, 255, 255, 1}, {0, 0, 0, 0}, {90, 200, 30, 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a));
        const QByteArray straight = rgbaToYuva420p(solidRgba(2, 2, c.r, c.g, c.b, c.a), 2, 2);
        const auto mul = [&c](uchar v) { return uchar((v * c.a + 127) / 255); };
        const QByteArray premultiplied = solidRgba(2, 2, mul(c.r), mul(c.g), mul(c.b), c.a);
        const QByteArray out = rgbaToYuva420p(reinterpret_cast<const uchar *>(premultiplied.constData()), 8,
            FfmpegRgbaAlpha::premultiplied, FfmpegOverlayStack(2, 2));
        ASSERT_EQ(out.size(), straight.size());
        for (qsizetype i = 0; i < out.size(); ++i) {
            // a pixel that is almost clear carries almost no colour either way
            const int tolerance = c.a < 16 ? 255 : 1;
            EXPECT_LE(std::abs(int(uchar(out[i])) - int(uchar(straight[i]))), tolerance) << "byte " << i;
        }
    }
}

TEST(RgbaToYuva420p, Argb32CanvasesConvertAsTheSamePictureInRgba8888)
{
    // red, green, blue and half-clear strokes over clear: a swapped red and blue would show in every plane
    QImage argb(14, 6, QImage::Format_ARGB32_Premultiplied);
    argb.fill(Qt::transparent);
    {
        QPainter painter(&argb);
        painter.fillRect(QRect(0, 0, 4, 6), QColor(255, 0, 0));
        painter.fillRect(QRect(4, 0, 3, 3), QColor(0, 200, 0, 180));
        painter.fillRect(QRect(7, 1, 5, 4), QColor(10, 40, 250, 90));
    }
    // between premultiplied formats Qt only moves the bytes
    const QImage rgba = argb.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const FfmpegOverlayStack stack(14, 6, {QRect(0, 0, 12, 6)});
    EXPECT_EQ(rgbaToYuva420p(argb.constBits(), argb.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, stack),
        rgbaToYuva420p(rgba.constBits(), rgba.bytesPerLine(), FfmpegRgbaAlpha::premultiplied, stack));
}

// Each 2 x 2 block (or edge strip) of `out` is what that block of `reference` gives alone.
void expectEachBlockAlone(const QByteArray &reference, int width, int height, FfmpegRgbaAlpha alpha, const QByteArray &out)
{
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const qsizetype area = width * height, chromaArea = chromaWidth * chromaHeight;
    ASSERT_EQ(out.size(), area * 2 + chromaArea * 2);
    for (int cy = 0; cy < chromaHeight; ++cy) {
        for (int cx = 0; cx < chromaWidth; ++cx) {
            SCOPED_TRACE(::testing::Message() << "block " << cx << "," << cy);
            const int w = std::min(2, width - cx * 2), h = std::min(2, height - cy * 2);
            QByteArray block(w * h * 4, char(0));
            for (int y = 0; y < h; ++y)
                std::memcpy(block.data() + y * w * 4, reference.constData() + ((cy * 2 + y) * width + cx * 2) * 4, w * 4);
            const QByteArray alone = rgbaToYuva420p(
                reinterpret_cast<const uchar *>(block.constData()), w * 4, alpha, FfmpegOverlayStack(w, h));
            const qsizetype blockArea = w * h;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const qsizetype at = qsizetype(cy * 2 + y) * width + cx * 2 + x;
                    EXPECT_EQ(out[at], alone[y * w + x]) << "luma " << x << "," << y;
                    EXPECT_EQ(out[area + 2 * chromaArea + at], alone[blockArea + 2 + y * w + x]) << "alpha";
                }
            }
            EXPECT_EQ(out[area + cy * chromaWidth + cx], alone[blockArea]) << "u";
            EXPECT_EQ(out[area + chromaArea + cy * chromaWidth + cx], alone[blockArea + 1]) << "v";
        }
    }
}

// Clear runs are filled in one go: the planes must still be what each 2 x 2 block (or edge
// strip) gives on its own, across runs that start, end and cross odd edges.
TEST(RgbaToYuva420p, PremultipliedClearRunsConvertAsTheirBlocksAlone)
{
    const int width = 13, height = 7;
    QByteArray frame(width * height * 4, char(0));
    const auto paint = [&](int x, int y, uchar v, uchar a) {
        char *px = frame.data() + (qsizetype(y) * width + x) * 4;
        px[0] = char(v);
        px[1] = char(v / 2);
        px[2] = char(v / 3);
        px[3] = char(a);
    };
    paint(0, 0, 90, 200); // a painted first block
    paint(7, 1, 60, 60); // a lone pixel in the bottom row of a block
    paint(12, 3, 120, 255); // the odd right edge
    paint(4, 6, 30, 90); // the odd last row
    // clear colour bytes under zero alpha change nothing
    QByteArray reference = frame;
    frame[(2 * width + 9) * 4] = char(77);
    const QByteArray out = rgbaToYuva420p(reinterpret_cast<const uchar *>(frame.constData()), width * 4,
        FfmpegRgbaAlpha::premultiplied, FfmpegOverlayStack(width, height));
    expectEachBlockAlone(reference, width, height, FfmpegRgbaAlpha::premultiplied, out);
}

// Clear stretches are scanned several blocks at once where the processor allows: a run must stop
// at its first painted block wherever that lies in a group, and a canvas being cleared must not
// skip a block whose only bytes are colour under zero alpha.
TEST(RgbaToYuva420p, LongClearRunsStopAtTheirFirstPaintedBlock)
{
    const int width = 41, height = 4;
    for (const int x : {0, 7, 8, 9, 17, 30, 38, 39, 40}) {
        SCOPED_TRACE(x);
        QByteArray frame(width * height * 4, char(0));
        char *px = frame.data() + (qsizetype(3) * width + x) * 4;
        px[0] = char(80);
        px[2] = char(40);
        px[3] = char(200);
        const QByteArray out = rgbaToYuva420p(reinterpret_cast<const uchar *>(frame.constData()), width * 4,
            FfmpegRgbaAlpha::premultipliedArgb32, FfmpegOverlayStack(width, height));
        expectEachBlockAlone(frame, width, height, FfmpegRgbaAlpha::premultipliedArgb32, out);

        QByteArray canvas(width * height * 4, char(0));
        canvas[(qsizetype(1) * width + x) * 4] = char(9);
        const FfmpegOverlayStack stack(width, height);
        QByteArray converted;
        rgbaToYuva420pCoveredClearingInto(
            reinterpret_cast<uchar *>(canvas.data()), width * 4, FfmpegRgbaAlpha::premultipliedArgb32, stack, converted);
        EXPECT_EQ(canvas, QByteArray(width * height * 4, char(0)));
    }
}

// Rows of mixed blocks are converted several blocks at once where the processor allows: every
// alpha, colour bytes above their alpha (clamped), clear blocks among painted ones and blocks
// left over at a row's end must still give each block's own planes.
TEST(RgbaToYuva420p, MixedPremultipliedRowsConvertAsTheirBlocksAlone)
{
    const int width = 41, height = 15;
    QByteArray frame(qsizetype(width) * height * 4, Qt::Uninitialized);
    quint32 state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (qsizetype i = 0; i < frame.size() / 4; ++i) {
        uchar *px = reinterpret_cast<uchar *>(frame.data()) + i * 4;
        const uchar a = uchar(i % 5 == 0 ? 0 : i % 7 == 0 ? 255 : i % 256);
        for (int c = 0; c < 3; ++c)
            px[c] = uchar(i % 11 == 0 ? next() : a == 0 ? 0 : next() % (a + 1u));
        px[3] = a;
    }
    // a whole clear block between painted ones
    for (int y = 2; y < 4; ++y)
        std::memset(frame.data() + (qsizetype(y) * width + 10) * 4, 0, 8);
    const auto alpha = FfmpegRgbaAlpha::premultipliedArgb32;
    const QByteArray out = rgbaToYuva420p(
        reinterpret_cast<const uchar *>(frame.constData()), width * 4, alpha, FfmpegOverlayStack(width, height));
    expectEachBlockAlone(frame, width, height, alpha, out);
    QByteArray canvas = frame;
    QByteArray cleared;
    rgbaToYuva420pCoveredClearingInto(
        reinterpret_cast<uchar *>(canvas.data()), width * 4, alpha, FfmpegOverlayStack(width, height), cleared);
    EXPECT_EQ(cleared, out);
    EXPECT_EQ(canvas, QByteArray(frame.size(), char(0)));
}

// Rows are converted sixteen pixels at a time where the processor allows, each half of such a
// group being clear, one flat pixel or mixed: every mix of those, flat colours that come back
// after another, colour bytes under zero alpha and the blocks past the last group must still give
// each block's own planes, cleared or not, into a fresh frame or one that held another picture.
TEST(RgbaToYuva420p, SixteenPixelGroupsConvertAsTheirBlocksAlone)
{
    const int width = 70, height = 9;
    quint32 state = 777;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    const quint32 flatA = 0x96141e28u, flatB = 0xff0a64c8u;
    const auto frameOf = [&](int kinds) {
        QByteArray frame(qsizetype(width) * height * 4, char(0));
        auto *words = reinterpret_cast<quint32 *>(frame.data());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int half = x / 8;
                // the kind of each half group changes with the row pair, so every pairing occurs
                const int kind = (half + (y / 2) * 3 + kinds) % 6;
                quint32 &px = words[qsizetype(y) * width + x];
                if (kind == 1)
                    px = flatA;
                else if (kind == 2)
                    px = flatB;
                else if (kind == 3)
                    px = next() & 0x00ffffffu; // colour under zero alpha
                else if (kind >= 4) {
                    const quint32 a = next();
                    px = a << 24 | (next() % (a + 1)) << 16 | (next() % (a + 1)) << 8 | next() % (a + 1);
                }
            }
        }
        return frame;
    };
    const auto alpha = FfmpegRgbaAlpha::premultipliedArgb32;
    const FfmpegOverlayStack whole(width, height);
    QByteArray reused;
    for (int kinds = 0; kinds < 6; ++kinds) {
        SCOPED_TRACE(kinds);
        const QByteArray frame = frameOf(kinds);
        QByteArray reference = frame;
        const QByteArray out
            = rgbaToYuva420p(reinterpret_cast<const uchar *>(frame.constData()), width * 4, alpha, whole);
        expectEachBlockAlone(reference, width, height, alpha, out);
        QByteArray canvas = frame;
        rgbaToYuva420pCoveredClearingInto(reinterpret_cast<uchar *>(canvas.data()), width * 4, alpha, whole, reused);
        EXPECT_EQ(reused, out);
        EXPECT_EQ(canvas, QByteArray(frame.size(), char(0)));
    }
}

// Flat panels are filled a run at a time, and a clearing conversion zeroes what it read: both
// must give each block's own planes, whatever the runs' ends, breaks and odd edges.
TEST(RgbaToYuva420p, FlatRunsAndClearingConversionsConvertAsTheirBlocksAlone)
{
    const int width = 23, height = 9;
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.fillRect(QRect(0, 0, 17, 5), QColor(20, 30, 40, 150)); // a panel ending mid-block
        painter.fillRect(QRect(6, 2, 1, 1), QColor(250, 250, 250)); // a break inside the run
        painter.fillRect(QRect(12, 4, 11, 5), QColor(200, 10, 90)); // across the odd edges
    }
    // a stray colour byte under zero alpha: a cleared canvas must lose it too
    canvas.bits()[(7 * width + 3) * 4] = 77;
    QByteArray reference(reinterpret_cast<const char *>(canvas.constBits()), qsizetype(width) * height * 4);
    reference[(7 * width + 3) * 4] = char(0);
    const FfmpegOverlayStack whole(width, height);
    const auto alpha = FfmpegRgbaAlpha::premultipliedArgb32;
    QByteArray kept;
    rgbaToYuva420pCoveredInto(canvas.constBits(), canvas.bytesPerLine(), alpha, whole, kept);
    expectEachBlockAlone(reference, width, height, alpha, kept);
    QByteArray cleared;
    rgbaToYuva420pCoveredClearingInto(canvas.bits(), canvas.bytesPerLine(), alpha, whole, cleared);
    EXPECT_EQ(cleared, kept);
    QImage clear(width, height, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_EQ(canvas, clear);
}

// A bounding box travels as one region, but only its covered pieces are converted: a reused
// frame must come out as the whole box converted from a canvas that is clear off the pieces.
TEST(RgbaToYuva420p, CoveredPiecesOfABoundingBoxEqualTheWholeBoxAndReusedFramesStayClearOffThem)
{
    const int width = 16, height = 10;
    const FfmpegOverlayStack box = FfmpegOverlayStack::boundingBox(width, height, {QRect(1, 1, 3, 2), QRect(9, 5, 4, 3)});
    EXPECT_EQ(box.regions(), QList<QRect> {QRect(0, 0, 14, 8)});
    EXPECT_EQ(box.covered(), (QList<QRect> {QRect(0, 0, 4, 4), QRect(8, 4, 6, 4)}));
    ASSERT_EQ(box.width(), 14);
    ASSERT_EQ(box.height(), 8);

    const auto canvas = [&](uchar shade, bool strayPaint) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(QRect(1, 1, 3, 2), QColor(shade, 40, 200, 180));
        painter.fillRect(QRect(9, 5, 4, 3), QColor(10, shade, 90, 255));
        if (strayPaint)
            painter.fillRect(QRect(5, 5, 2, 2), QColor(255, 255, 255, 255));
        return image;
    };
    const auto wholeBox = [&](const QImage &image) {
        return rgbaToYuva420p(image.constBits(), image.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32,
            FfmpegOverlayStack(width, height, {QRect(0, 0, 14, 8)}));
    };

    QByteArray frame;
    const QImage first = canvas(250, true);
    rgbaToYuva420pCoveredInto(first.constBits(), first.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, box, frame);
    EXPECT_EQ(frame, wholeBox(canvas(250, false)));
    // the next frame reuses the buffer: the pieces change, the stray paint stays out
    const QImage second = canvas(30, true);
    rgbaToYuva420pCoveredInto(second.constBits(), second.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, box, frame);
    EXPECT_EQ(frame, wholeBox(canvas(30, false)));
    // a clearing conversion gives the same frame and zeroes the pieces alone
    QImage third = canvas(30, true);
    QByteArray clearing;
    rgbaToYuva420pCoveredClearingInto(third.bits(), third.bytesPerLine(), FfmpegRgbaAlpha::premultipliedArgb32, box, clearing);
    EXPECT_EQ(clearing, frame);
    QImage stray(width, height, QImage::Format_ARGB32_Premultiplied);
    stray.fill(Qt::transparent);
    QPainter(&stray).fillRect(QRect(5, 5, 2, 2), QColor(255, 255, 255, 255));
    EXPECT_EQ(third, stray);
}

TEST(RgbaToYuva420p, RefusesAFrameOfTheWrongSize)
{
    EXPECT_THROW(rgbaToYuva420p(QByteArray(4 * 2 * 4 - 1, char(0)), 4, 2), std::invalid_argument);
    EXPECT_THROW(rgbaToYuva420p(QByteArray(), 0, 0), std::invalid_argument);
}

} // namespace
} // namespace quintrel
