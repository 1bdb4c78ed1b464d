/*
 * Filters a widget's mouse and touch events into select, open and secondary-press callbacks. The
 * armed timer tells that a first press or tap was recent, and m_openOnRelease that the press now
 * held is the second one. A mouse selects and arms on the press, while touch waits for the
 * release. While enabled, the filter consumes the mouse presses and releases, so the target's own
 * handlers do not get them.
 */
#include "apps/desktop/widgets/desktop_select_or_open.h"

#include "apps/desktop/shell/desktop_selection_area.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QTouchEvent>
#include <QtWidgets/QWidget>

namespace quintrel {

DesktopSelectOrOpen::DesktopSelectOrOpen(QWidget *target, Actions actions, TimerService *timers, bool enabled)
    : QObject(target)
    , m_actions(std::move(actions))
    , m_ownTimers(timers ? nullptr : std::make_unique<QtTimerService>())
    , m_timers(timers ? timers : m_ownTimers.get())
    , m_enabled(enabled)
{
    target->installEventFilter(this);
    // Without this attribute Qt delivers touch to the widget only as synthesized mouse events.
    target->setAttribute(Qt::WA_AcceptTouchEvents);
    // A drag over a row that acts on clicks selects none of its text.
    target->setProperty(DesktopSelectionArea::kOptOutProperty, true);
}

void DesktopSelectOrOpen::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) {
        // Both marks are dropped, so a press begun before disabling cannot open anything after
        // enabling again.
        disarm();
        m_openOnRelease = false;
    }
}

void DesktopSelectOrOpen::arm()
{
    m_arm = m_timers->singleShot(kDoubleClickMs, [this] { m_arm.release(); });
}

void DesktopSelectOrOpen::pointerDown(bool primary, bool secondary, bool mouse, QPoint global)
{
    if (!primary && !secondary)
        return;
    // Selecting comes first, so the row is already selected when the owner's callback runs. A
    // primary press after this counts as a first press again.
    if (secondary && !primary) {
        if (m_actions.onSelect)
            m_actions.onSelect();
        disarm();
        m_openOnRelease = false;
        if (m_actions.onSecondaryPress)
            m_actions.onSecondaryPress(global);
        return;
    }
    if (!isArmed()) {
        m_openOnRelease = false;
        if (mouse) {
            if (m_actions.onSelect)
                m_actions.onSelect();
            arm();
        }
        return;
    }
    // Disarming makes a third quick press start over: with mouse presses at 0, 200 and 400 ms, the
    // second opens on its release and the third only selects and arms.
    disarm();
    m_openOnRelease = true;
    if (mouse && m_actions.onSelect)
        m_actions.onSelect();
}

void DesktopSelectOrOpen::tapRelease(bool mouse)
{
    if (m_openOnRelease) {
        // Cleared before onOpen, so nothing that the callback sets off finds the mark still set.
        m_openOnRelease = false;
        if (m_actions.onOpen)
            m_actions.onOpen();
        return;
    }
    if (!mouse) {
        if (m_actions.onSelect)
            m_actions.onSelect();
        arm();
    }
}

bool DesktopSelectOrOpen::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_enabled)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Qt reports the second press as a double click; both are presses here.
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Mouse events that Qt makes from touch follow the touch rules: they select on release,
        // not on press.
        const bool synthesized = mouse->source() != Qt::MouseEventNotSynthesized;
        pointerDown(mouse->button() == Qt::LeftButton, mouse->button() == Qt::RightButton, !synthesized,
            mouse->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            tapRelease(mouse->source() == Qt::MouseEventNotSynthesized);
        return true;
    }
    case QEvent::TouchBegin:
        pointerDown(true, false, false, {});
        // Accepting the begin event is what makes Qt send the rest of the touch, including its
        // end, to this target.
        event->accept();
        return true;
    case QEvent::TouchEnd:
        tapRelease(false);
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quintrel
