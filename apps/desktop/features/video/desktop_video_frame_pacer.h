#pragma once

#include "quintrel_core/platform/timer_service.h"

#include <functional>

namespace quintrel {

// Tells of drawn frames at most once an interval, always of the newest: the first frame after
// a quiet interval at once, frames drawn within it once when it ends.
class DesktopVideoFramePacer {
public:
    DesktopVideoFramePacer(TimerService &timers, qint64 intervalMs, std::function<void()> tell);

    void frameDrawn();

private:
    TimerService &m_timers;
    qint64 m_intervalMs;
    std::function<void()> m_tell;
    bool m_waiting = false;
    bool m_pending = false;
    TimerHandle m_timer;
};

} // namespace quintrel
