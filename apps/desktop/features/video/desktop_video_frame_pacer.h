#pragma once

#include "quintrel_core/platform/timer_service.h"

#include <functional>

namespace quintrel {

// Tells of drawn frames at most once an interval, always of the newest: the first frame after
// a quiet interval at once, frames drawn within it once when it ends.
//
// Frames due faster than that (untimed playback) need not all be drawn, since only the newest
// of an interval would be seen: the drawing side holds a frame due within an interval of the
// last drawn one and tells frameHeld(); when the interval ends, drawHeld() has it draw the
// newest held frame, which answers whether one was still held. Timed playback up to 60 fps
// draws every frame.
class DesktopVideoFramePacer {
public:
    DesktopVideoFramePacer(TimerService &timers, qint64 intervalMs, std::function<void()> tell,
                           std::function<bool()> drawHeld = {});

    // Whether a frame due at dueUs is held rather than drawn, the last drawn one due at
    // lastDrawnDueUs (microseconds of one clock; 0 for none: drawn). Any thread.
    bool holds(qint64 dueUs, qint64 lastDrawnDueUs) const;
    void frameDrawn();
    void frameHeld();

private:
    void startInterval();

    TimerService &m_timers;
    const qint64 m_intervalMs;
    std::function<void()> m_tell;
    std::function<bool()> m_drawHeld;
    bool m_waiting = false;
    bool m_pending = false;
    bool m_held = false;
    TimerHandle m_timer;
};

} // namespace quintrel
