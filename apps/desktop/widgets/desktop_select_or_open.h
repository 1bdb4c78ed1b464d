#pragma once

// The file-list behaviour of a row: a press selects, a second primary press within 300 ms
// opens on its release, a secondary press selects (and its owner may show a menu). Touch and
// pen select on the release of a tap instead.

#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QObject>
#include <QtCore/QPoint>

#include <functional>
#include <memory>

class QWidget;

namespace quintrel {

class DesktopSelectOrOpen final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDoubleClickMs = 300;

    struct Actions {
        std::function<void()> onSelect;
        std::function<void()> onOpen; // optional
        std::function<void(QPoint globalPosition)> onSecondaryPress; // optional
    };

    // Watches the target's mouse and touch events; the target owns this object. Without a
    // timer service the Qt event loop's timers are used.
    DesktopSelectOrOpen(QWidget *target, Actions actions, TimerService *timers = nullptr, bool enabled = true);

    void setEnabled(bool enabled);
    bool isArmed() const { return m_arm.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arm();
    void disarm() { m_arm.cancel(); }
    void pointerDown(bool primary, bool secondary, bool mouse, QPoint global);
    void tapRelease(bool mouse);

    Actions m_actions;
    std::unique_ptr<QtTimerService> m_ownTimers;
    TimerService *m_timers;
    bool m_enabled;
    bool m_openOnRelease = false;
    TimerHandle m_arm;
};

} // namespace quintrel
