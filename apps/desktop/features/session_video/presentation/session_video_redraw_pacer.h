#pragma once

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <optional>

class QWidget;

namespace quintrel {

// Holds a window's redraws while the stage's next frame is on its way, so that the camera
// tiles, the overlay and the controls are drawn in the same redraw as that frame. A software
// rasteriser composites the whole window on every redraw; each view updating on its own
// timing would composite it several times per stage frame, and a seek's frame would wait
// behind a redraw of the old picture's surroundings. A held redraw goes out with the frame,
// or when the frame is not there by the time it was due.
class SessionVideoRedrawPacer final : public QObject {
public:
    SessionVideoRedrawPacer(TimerService &timers, const Clock &clock);
    ~SessionVideoRedrawPacer() override;

    // The window whose redraws are paced; none lets a held redraw go and paces nothing.
    void setWindow(QWidget *window);
    // The stage's next frame is due within the given time: redraws wait for it until then.
    void expectFrame(qint64 withinMs);
    // The stage drew a frame: a held redraw goes out with it, and the frame's own goes through.
    void frameArrived();
    // No frame is due (paused, released, hidden): a held redraw goes out now.
    void stopExpecting();
    bool holding() const { return m_held; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();

    TimerService &m_timers;
    const Clock &m_clock;
    QPointer<QWidget> m_window;
    std::optional<qint64> m_dueUntilMs;
    bool m_framePending = false;
    bool m_held = false;
    bool m_releasing = false;
    TimerHandle m_deadline;
};

} // namespace quintrel
