#include "apps/desktop/features/video/desktop_video_frame_pacer.h"

#include <utility>

namespace quintrel {

DesktopVideoFramePacer::DesktopVideoFramePacer(TimerService &timers, qint64 intervalMs, std::function<void()> tell)
    : m_timers(timers), m_intervalMs(intervalMs), m_tell(std::move(tell))
{
}

void DesktopVideoFramePacer::frameDrawn()
{
    if (m_waiting) {
        m_pending = true;
        return;
    }
    m_waiting = true;
    m_timer = m_timers.singleShot(m_intervalMs, [this] {
        m_waiting = false;
        if (std::exchange(m_pending, false))
            frameDrawn();
    });
    m_tell();
}

} // namespace quintrel
