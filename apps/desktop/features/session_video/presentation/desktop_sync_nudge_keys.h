#pragma once

#include "apps/desktop/features/video/presentation/desktop_on_screen_key_target.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace quintrel {

// The sync workspace's frame nudges from the keyboard: "," moves the video one frame earlier and
// "." one frame later, on every press and repeat while the workspace is on screen and enabled()
// holds, without Ctrl, Alt or Meta and outside a text field. Letting go of a key logs how many
// frames it moved. The handler goes with the workspace.
class DesktopSyncNudgeKeys final : public DesktopOnScreenKeyTarget {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> enabled;
        std::function<void()> earlier;
        std::function<void()> later;
    };

    DesktopSyncNudgeKeys(QWidget *workspace, Actions actions);
    ~DesktopSyncNudgeKeys() override;

protected:
    bool filterEvent(QObject *watched, QEvent *event) override;

private:
    struct Held {
        bool earlier = false;
        int frames = 0;
    };

    bool handle(QWidget *receiver, QKeyEvent *event);

    Actions m_actions;
    QHash<int, Held> m_held;
};

} // namespace quintrel
