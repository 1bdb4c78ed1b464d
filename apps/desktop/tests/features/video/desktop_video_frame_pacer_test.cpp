#include "apps/desktop/features/video/desktop_video_frame_pacer.h"
#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {

TEST(DesktopVideoFramePacer, TellsOfABurstOnceAtOnceAndOnceForItsNewestFrame)
{
    FakeTime time;
    int told = 0;
    DesktopVideoFramePacer pacer(time, 15, [&] { ++told; });

    pacer.frameDrawn();
    EXPECT_EQ(told, 1);
    for (int frame = 0; frame < 5; ++frame) { // untimed playback: frames 2 ms apart
        time.advance(2);
        pacer.frameDrawn();
    }
    EXPECT_EQ(told, 1);
    time.advance(5);
    EXPECT_EQ(told, 2); // the newest frame, when the interval ends
    time.advance(100);
    EXPECT_EQ(told, 2); // nothing drawn since: no more

    // Frames further apart than the interval (60 fps footage) are each told at once.
    for (int frame = 0; frame < 10; ++frame) {
        pacer.frameDrawn();
        EXPECT_EQ(told, 3 + frame);
        time.advance(16);
    }
}

} // namespace quintrel::testing
