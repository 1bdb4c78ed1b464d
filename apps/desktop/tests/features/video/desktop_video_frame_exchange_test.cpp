/*
 * Checks how drawn frames pass from a drawing side to a showing side, first on one thread and then
 * across two. beginFrame() lends the pixels, frameDrawn() publishes them and takeNewest() returns
 * the latest published frame. Every test frame is filled with one number, which tells both which
 * frame was taken and whether it is whole.
 */
#include "apps/desktop/features/video/desktop_video_frame_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace quintrel;

namespace quintrel::testing {
namespace {

// The value must not be 0, which uniformValue() keeps for mixed frames. Rows are stepped by the
// stride in bytes, since a row may be longer than its pixels.
void drawFrame(DesktopVideoFrameExchange &exchange, QSize size, quint32 value)
{
    const auto target = exchange.beginFrame(size);
    for (int y = 0; y < size.height(); ++y)
        std::fill_n(reinterpret_cast<quint32 *>(target.pixels + target.stride * y), size.width(), value);
    exchange.frameDrawn();
}

// The one value of every pixel, or 0 for a frame of mixed pixels.
quint32 uniformValue(const QImage &frame)
{
    const quint32 first = reinterpret_cast<const quint32 *>(frame.constScanLine(0))[0];
    for (int y = 0; y < frame.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(frame.constScanLine(y));
        if (!std::all_of(row, row + frame.width(), [first](quint32 pixel) { return pixel == first; }))
            return 0;
    }
    return first;
}

} // namespace

TEST(DesktopVideoFrameExchange, ShowsTheNewestFrameAndNeverDrawsOverTheOneShown)
{
    DesktopVideoFrameExchange exchange;
    EXPECT_TRUE(exchange.takeNewest().isNull());
    EXPECT_TRUE(exchange.newestSize().isEmpty());

    // 33 pixels take 132 bytes, so the stride has to be padded to at least 192 to be a multiple of
    // 64.
    const QSize size(33, 7);
    const auto target = exchange.beginFrame(size);
    // libmpv's vector code: start and rows on 64 bytes.
    EXPECT_EQ(reinterpret_cast<quintptr>(target.pixels) % 64, 0u);
    EXPECT_EQ(target.stride % 64, 0);
    EXPECT_GE(target.stride, 33 * 4);
    exchange.frameDrawn();
    drawFrame(exchange, size, 2);
    drawFrame(exchange, size, 3);
    EXPECT_EQ(exchange.newestSize(), size);

    const QImage &shown = exchange.takeNewest();
    ASSERT_EQ(shown.size(), size);
    EXPECT_EQ(shown.format(), QImage::Format_RGB32);
    EXPECT_EQ(uniformValue(shown), 3u);
    // Drawing on while it is shown, and at another size, leaves the shown frame alone.
    for (quint32 value = 4; value < 10; ++value)
        drawFrame(exchange, QSize(16, 9), value);
    EXPECT_EQ(uniformValue(shown), 3u);
    EXPECT_EQ(exchange.newestSize(), QSize(16, 9));
    // Taken again with nothing new drawn: the same frame.
    const QImage &newest = exchange.takeNewest();
    EXPECT_EQ(newest.size(), QSize(16, 9));
    EXPECT_EQ(uniformValue(newest), 9u);
    EXPECT_EQ(uniformValue(exchange.takeNewest()), 9u);
}

TEST(DesktopVideoFrameExchange, FramesCrossThreadsWholeAndInOrder)
{
    DesktopVideoFrameExchange exchange;
    constexpr quint32 frames = 3000;
    std::thread drawing([&] {
        for (quint32 value = 1; value <= frames; ++value)
            drawFrame(exchange, QSize(64 + int(value % 3), 16), value);
    });
    quint32 last = 0;
    bool whole = true;
    bool ordered = true;
    // Frames may be skipped or taken twice, so the order check allows equal values. A failure ends
    // the loop instead of asserting inside it, because the thread must still be joined.
    while (last < frames && whole && ordered) {
        const QImage &frame = exchange.takeNewest();
        if (frame.isNull())
            continue;
        const quint32 value = uniformValue(frame);
        // The width follows from the value, so value 5 must come 66 wide. This catches a frame
        // that pairs one frame's size with another's pixels.
        whole = value != 0 && frame.width() == 64 + int(value % 3);
        ordered = value >= last;
        last = value;
    }
    drawing.join();
    EXPECT_TRUE(whole) << last;
    EXPECT_TRUE(ordered) << last;
    EXPECT_EQ(uniformValue(exchange.takeNewest()), frames);
}

} // namespace quintrel::testing
