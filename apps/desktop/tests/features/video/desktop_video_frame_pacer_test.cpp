#include "apps/desktop/features/video/desktop_video_frame_pacer.h"
#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

namespace {

// The drawing side as the renderer keeps it: a frame the pacer holds is taken undrawn, and
// when asked, the newest held one is drawn (on another thread: a moment later).
struct HeldDrawing {
    explicit HeldDrawing(FakeTime &time) : time(time) {}

    void arrive(int frame, qint64 dueUs)
    {
        newest = frame;
        newestDueUs = dueUs;
        if (drawnOnce && pacer.holds(dueUs, lastDrawnDueUs)) {
            if (!std::exchange(held, true))
                pacer.frameHeld();
            return;
        }
        draw();
    }
    void draw()
    {
        drawnOnce = true;
        held = false;
        lastDrawnDueUs = newestDueUs;
        drawn.emplace_back(time.monotonicMs() - start, newest);
        pacer.frameDrawn();
    }
    bool drawHeld()
    {
        if (!held)
            return false;
        later = time.singleShot(0, [this] { draw(); });
        return true;
    }

    FakeTime &time;
    const qint64 start = time.monotonicMs();
    int lastTold = -1;
    DesktopVideoFramePacer pacer{time, 15, [this] { lastTold = drawn.back().second; }, [this] { return drawHeld(); }};
    bool drawnOnce = false;
    bool held = false;
    int newest = -1;
    qint64 newestDueUs = 0;
    qint64 lastDrawnDueUs = 0;
    TimerHandle later;
    std::vector<std::pair<qint64, int>> drawn; // (ms, frame)
};

} // namespace

TEST(DesktopVideoFramePacer, HoldsFramesDueWithinAnIntervalOfTheLastDrawnAndDrawsTheNewestAsItEnds)
{
    struct Frame {
        qint64 arrivesMs;
        qint64 dueUs; // when libmpv means to show it, on the same clock; 0 for none
    };
    struct Case {
        const char *name;
        std::vector<Frame> frames;
        std::vector<std::pair<qint64, int>> drawn; // (ms, frame)
    };
    const auto ms = [](qint64 value) { return 1'000'000'000 + value * 1000; };
    const Case cases[] = {
        // Untimed playback: due as they come; the newest of each interval, and the last frame.
        {"untimed",
         {{0, ms(0)}, {2, ms(2)}, {4, ms(4)}, {6, ms(6)}, {8, ms(8)}, {10, ms(10)}, {12, ms(12)}, {14, ms(14)},
          {16, ms(16)}, {18, ms(18)}, {20, ms(20)}},
         {{0, 0}, {15, 7}, {30, 10}}},
        // Timed playback hands each frame over as the one before is shown, a frame ahead.
        {"30 fps", {{0, ms(0)}, {1, ms(33)}, {34, ms(67)}, {68, ms(100)}}, {{0, 0}, {1, 1}, {34, 2}, {68, 3}}},
        {"60 fps",
         {{0, ms(0)}, {1, ms(0) + 16'667}, {17, ms(0) + 33'333}, {34, ms(50)}},
         {{0, 0}, {1, 1}, {17, 2}, {34, 3}}},
        // A seek just after a frame (paused): its frame is drawn when the interval ends.
        {"seek after a frame", {{0, ms(0)}, {5, ms(5)}}, {{0, 0}, {15, 1}}},
        {"seek when quiet", {{0, ms(0)}, {100, ms(100)}}, {{0, 0}, {100, 1}}},
        // Frames without a time (redraws) are drawn.
        {"no due time", {{0, ms(0)}, {2, 0}, {4, ms(4)}}, {{0, 0}, {2, 1}, {4, 2}}},
        // Held after the interval of the last drawn frame ended: held for an interval of its own.
        {"held late", {{0, ms(0)}, {20, ms(10)}}, {{0, 0}, {35, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        HeldDrawing drawing(time);
        for (size_t frame = 0; frame < c.frames.size(); ++frame) {
            time.advance(drawing.start + c.frames[frame].arrivesMs - time.monotonicMs());
            drawing.arrive(int(frame), c.frames[frame].dueUs);
        }
        time.advance(100);
        EXPECT_EQ(drawing.drawn, c.drawn);
        // The views hear of the last frame.
        EXPECT_EQ(drawing.lastTold, c.drawn.back().second);
    }
}

} // namespace quintrel::testing
