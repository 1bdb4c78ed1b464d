/*
 * Filters the window's UpdateRequest events and swallows one while a frame is due. The swallowed
 * request is later replaced by a newly posted one, when the frame arrives, when nothing is
 * expected any more or when the deadline timer fires.
 */
#include "apps/desktop/features/session_video/presentation/session_video_redraw_pacer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

namespace quintrel {

SessionVideoRedrawPacer::SessionVideoRedrawPacer(TimerService &timers, const Clock &clock)
    : m_timers(timers)
    , m_clock(clock)
{
}

SessionVideoRedrawPacer::~SessionVideoRedrawPacer()
{
    setWindow(nullptr);
}

void SessionVideoRedrawPacer::setWindow(QWidget *window)
{
    if (window == m_window)
        return;
    if (m_window) {
        // Qt posts no other redraw while one is out: a held one must go before the filter does.
        stopExpecting();
        m_window->removeEventFilter(this);
    }
    m_window = window;
    m_framePending = false;
    m_releasing = false;
    if (m_window)
        m_window->installEventFilter(this);
}

void SessionVideoRedrawPacer::expectFrame(qint64 withinMs)
{
    m_dueUntilMs = m_clock.monotonicMs() + withinMs;
}

void SessionVideoRedrawPacer::frameArrived()
{
    m_dueUntilMs.reset();
    if (m_held)
        release();
    else
        m_framePending = true;
}

void SessionVideoRedrawPacer::stopExpecting()
{
    m_dueUntilMs.reset();
    if (m_held)
        release();
}

void SessionVideoRedrawPacer::release()
{
    m_held = false;
    m_deadline = {};
    if (!m_window)
        return;
    // Lets the posted request through even if expectFrame() sets a new due time before it is
    // delivered.
    m_releasing = true;
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool SessionVideoRedrawPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    // Two one-time passes: for the request release() posted, and for the one following a frame
    // that found nothing held.
    if (std::exchange(m_releasing, false) || std::exchange(m_framePending, false))
        return false;
    const qint64 now = m_clock.monotonicMs();
    if (m_held || !m_dueUntilMs || now >= *m_dueUntilMs)
        return false;
    m_held = true;
    // With a frame due at 1100 and a request at 1060, the timer runs 40 ms.
    m_deadline = m_timers.singleShot(*m_dueUntilMs - now, [this] {
        m_deadline.release();
        stopExpecting();
    });
    return true;
}

} // namespace quintrel
