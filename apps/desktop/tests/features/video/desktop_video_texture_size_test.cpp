#include "apps/desktop/features/video/desktop_video_texture_size.h"
#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quintrel;

namespace quintrel::testing {

TEST(DesktopVideoTextureSize, TwiceTheDrawnSizeInSixtyFourthsOfTheNative)
{
    struct Case {
        QSize native;
        QSizeF surface;
        std::optional<QSize> expected;
    };
    const Case cases[] = {
        {{3840, 2160}, {960, 540}, QSize(1920, 1080)},
        {{3840, 2160}, {1000, 563}, QSize(2040, 1148)},
        {{3840, 2160}, {20, 10}, QSize(60, 34)},
        {{1920, 1080}, {2000, 1200}, QSize(1920, 1080)},
        {{1920, 1080}, {1, 1}, QSize(30, 17)},
        {{8, 8}, {1, 1}, QSize(8, 8)}, // never above the native size
        {{0, 1080}, {100, 100}, std::nullopt},
        {{1920, 1080}, {0, 100}, std::nullopt},
        {{1920, 1080}, {std::numeric_limits<double>::infinity(), 100}, std::nullopt},
        {{1920, 1080}, {std::numeric_limits<double>::quiet_NaN(), 100}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopVideoTextureSize(c.native, c.surface), c.expected) << c.native.width() << "x" << c.surface.width();

    // Drawn by libmpv's own filter into memory: the drawn size itself.
    const Case drawn[] = {
        {{1920, 1080}, {480, 270}, QSize(480, 270)},
        {{1920, 1080}, {400, 400}, QSize(400, 225)}, // letterboxed
        {{3840, 2160}, {960, 600}, QSize(960, 540)},
        {{1920, 1080}, {2000, 1200}, QSize(1920, 1080)},
        {{1920, 1080}, {1, 1}, QSize(16, 16)},
        {{1920, 1080}, {0, 100}, std::nullopt},
    };
    for (const auto &c : drawn)
        EXPECT_EQ(desktopVideoTextureSize(c.native, c.surface, DesktopVideoTextureFit::drawn), c.expected)
            << c.native.width() << "x" << c.surface.width();

    // 1.5 device pixels per logical pixel, scaled by 0.5 by the parent: 0.75 × the logical size.
    const QSizeF measured = desktopSurfacePhysicalSize({400, 200}, QTransform::fromScale(0.5, 0.5), 1.5);
    EXPECT_DOUBLE_EQ(measured.width(), 300);
    EXPECT_DOUBLE_EQ(measured.height(), 150);
    const QSizeF rotated = desktopSurfacePhysicalSize({400, 200}, QTransform().rotate(90), 1.0);
    EXPECT_NEAR(rotated.width(), 400, 1e-9);
}

TEST(DesktopVideoTextureSize, AppliesOnceAfterABurstAndOnlyWithANativeSize)
{
    FakeTime time;
    QList<QSize> applied;
    DesktopVideoTextureSizer sizer(time, [&](QSize texture) { applied.append(texture); });

    sizer.nativeSize(3840, 2160); // no measurement yet: nothing
    EXPECT_TRUE(applied.isEmpty());

    for (int step = 0; step < 100; ++step) { // resized continuously for one second
        sizer.surfaceMeasured(QSizeF(500 + step * 5, 300));
        time.advance(10);
    }
    EXPECT_TRUE(applied.isEmpty());
    time.advance(139);
    EXPECT_TRUE(applied.isEmpty());
    time.advance(1);
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.front(), desktopVideoTextureSize({3840, 2160}, {995, 300}));

    sizer.nativeSize(3840, 2160); // the same again: no resize
    sizer.nativeSize(std::nullopt, 2160);
    EXPECT_EQ(applied.size(), 1);

    // A new media applies its first native size to the known surface at once.
    sizer.reset();
    sizer.nativeSize(1920, 1080);
    ASSERT_EQ(applied.size(), 2);
    EXPECT_EQ(applied.back(), desktopVideoTextureSize({1920, 1080}, {995, 300}));
}

TEST(DesktopVideoTextureSize, FollowsAViewResizedWhilePlaying)
{
    FakeTime time;
    QList<QSize> applied;
    DesktopVideoTextureSizer sizer(time, [&](QSize texture) { applied.append(texture); });
    sizer.nativeSize(1920, 1080);
    sizer.surfaceMeasured(QSizeF(960, 540));
    time.advance(150);
    ASSERT_EQ(applied.size(), 1);

    // Playing paints every frame, measuring the same size each time; a resize still applies.
    sizer.surfaceMeasured(QSizeF(480, 270));
    for (int frame = 0; frame < 30; ++frame) {
        time.advance(33);
        sizer.surfaceMeasured(QSizeF(480, 270));
    }
    ASSERT_EQ(applied.size(), 2);
    EXPECT_EQ(applied.back(), desktopVideoTextureSize({1920, 1080}, {480, 270}));
}

} // namespace quintrel::testing
