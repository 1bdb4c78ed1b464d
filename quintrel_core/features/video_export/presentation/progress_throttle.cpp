/*
 * Thins out progress reports with a single-shot timer: add() either passes a report or parks it,
 * and windowEnded() passes the parked one.
 */
#include "quintrel_core/features/video_export/presentation/progress_throttle.h"

#include <cmath>

namespace quintrel {

ProgressThrottle::ProgressThrottle(TimerService &timers, qint64 windowMs,
                                   std::function<void(const SessionVideoExportProgress &)> receiver)
    : m_timers(timers), m_windowMs(windowMs), m_receiver(std::move(receiver))
{
}

void ProgressThrottle::add(const SessionVideoExportProgress &progress)
{
    if (m_closed)
        return;
    // NaN is tested separately because it fails every comparison and would otherwise count as
    // finished and pass at once.
    const bool unfinished = progress.fraction && (*progress.fraction < 1.0 || std::isnan(*progress.fraction));
    if (m_windowRunning && m_lastPhase == progress.phase && unfinished) {
        m_pending = progress;
        return;
    }
    m_pending.reset();
    pass(progress);
}

void ProgressThrottle::close()
{
    m_closed = true;
    m_window.cancel();
    m_windowRunning = false;
    m_pending.reset();
}

void ProgressThrottle::pass(const SessionVideoExportProgress &progress)
{
    m_lastPhase = progress.phase;
    m_window.cancel();
    m_windowRunning = true;
    m_window = m_timers.singleShot(m_windowMs, [this] { windowEnded(); });
    // last: the receiver may close the throttle
    m_receiver(progress);
}

void ProgressThrottle::windowEnded()
{
    m_windowRunning = false;
    // With nothing parked no new window opens, so the next report passes at once.
    if (!m_pending || m_closed)
        return;
    const SessionVideoExportProgress latest = *m_pending;
    // Emptied before passing, so a report the receiver adds in turn is not wiped afterwards.
    m_pending.reset();
    pass(latest);
}

} // namespace quintrel
