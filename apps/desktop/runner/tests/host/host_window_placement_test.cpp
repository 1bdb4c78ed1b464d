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
    };
    for (const auto &c : cases) {
        const auto placement = placeHostWindow(c.scale, c.workArea);
        EXPECT_EQ(placement.frame, c.frame) << c.scale;
        EXPECT_EQ(placement.minimumSize, c.minimum) << c.scale;
    }
}

} // namespace
} // namespace quintrel
