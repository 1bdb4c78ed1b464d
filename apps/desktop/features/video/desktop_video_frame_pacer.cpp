/*
 * Limits how often drawn frames are announced, with one timer interval and two flags for what
 * arrived during it. When the interval ends, a held frame is tried first, then a pending one.
 */
#include "apps/desktop/features/video/desktop_video_frame_pacer.h"

#include <utility>

namespace quintrel {

DesktopVideoFramePacer::DesktopVideoFramePacer(TimerService &timers, qint64 intervalMs, std::function<void()> tell,
                                               std::function<bool()> drawHeld)
    : m_timers(timers), m_intervalMs(intervalMs), m_tell(std::move(tell)), m_drawHeld(std::move(drawHeld))
{
}

bool DesktopVideoFramePacer::holds(qint64 dueUs, qint64 lastDrawnDueUs) const
{
    // With an interval of 16 ms, a frame due 10000 µs after the last drawn one is held, one due
    // 16000 µs after it is drawn.
    return dueUs > 0 && lastDrawnDueUs > 0 && dueUs - lastDrawnDueUs < m_intervalMs * 1000;
}

void DesktopVideoFramePacer::frameDrawn()
{
    if (m_waiting) {
        m_pending = true;
        return;
    }
    startInterval();
    m_tell();
}

void DesktopVideoFramePacer::frameHeld()
{
    m_held = true;
    if (!m_waiting)
        startInterval();
}

void DesktopVideoFramePacer::startInterval()
{
    m_waiting = true;
    m_timer = m_timers.singleShot(m_intervalMs, [this] {
        m_waiting = false;
        // A held frame is newer than any drawn within the interval: it is told once drawn.
        if (std::exchange(m_held, false) && m_drawHeld && m_drawHeld()) {
            m_pending = false;
            return;
        }
        // m_waiting is already false here, so this call tells at once and opens the next interval.
        if (std::exchange(m_pending, false))
            frameDrawn();
    });
}

} // namespace quintrel
