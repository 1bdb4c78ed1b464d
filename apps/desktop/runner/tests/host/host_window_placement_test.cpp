#include "apps/desktop/runner/host/host_window_placement.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(HostWindowPlacement, ScalesThenFitsIntoTheWorkArea)
{
    struct Case {
        double scale;
        std::optional<QRect> workArea;
        QRect frame;
        QSize minimum;
    };
    const Case cases[] = {
        {1.0, QRect(0, 0, 1920, 1040), QRect(10, 10, 1440, 900), QSize(900, 600)},
        {1.5, QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1040), QSize(1350, 900)},
        // 10 x 1.25 truncates to 12.
        {1.25, QRect(0, 0, 2560, 1400), QRect(12, 12, 1800, 1125), QSize(1125, 750)},
        // A panel on top moves the window below it.
        {1.0, QRect(0, 40, 1920, 1040), QRect(10, 40, 1440, 900), QSize(900, 600)},
        {1.5, std::nullopt, QRect(15, 15, 2160, 1350), QSize(1350, 900)},
        // Screens smaller than the scaled minimum: the window and its minimum both fit.
        {1.5, QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720), QSize(1280, 720)},
        // The same screen with the scale applied by the toolkit: its work area in logical pixels.
        {1.0, QRect(0, 0, 853, 480), QRect(0, 0, 853, 480), QSize(853, 480)},
        {1.0, QRect(0, 0, 1024, 600), QRect(0, 0, 1024, 600), QSize(900, 600)},
        {1.0, QRect(0, 27, 1024, 573), QRect(0, 27, 1024, 573), QSize(900, 573)},
        {2.0, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), QSize(1800, 1080)},
        {1.0, QRect(0, 0, 960, 540), QRect(0, 0, 960, 540), QSize(900, 540)},
    };
    for (const auto &c : cases) {
        const auto placement = placeHostWindow(c.scale, c.workArea);
        EXPECT_EQ(placement.frame, c.frame) << c.scale;
        EXPECT_EQ(placement.minimumSize, c.minimum) << c.scale;
        if (c.workArea) {
            EXPECT_TRUE(c.workArea->contains(placement.frame)) << c.scale;
            EXPECT_LE(placement.minimumSize.width(), c.workArea->width()) << c.scale;
            EXPECT_LE(placement.minimumSize.height(), c.workArea->height()) << c.scale;
        }
    }
}

} // namespace
} // namespace quintrel
