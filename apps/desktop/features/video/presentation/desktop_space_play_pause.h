#pragma once

#include "apps/desktop/features/video/presentation/desktop_on_screen_key_target.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace quintrel {

class DesktopSpacePlayPause;

// Marks a view as something the space bar plays and pauses. It registers with the nearest
// DesktopSpacePlayPause above it (the view's own included) whenever its surroundings change, and
// counts while its view is on screen and enabled() holds.
class DesktopSpacePlayPauseTarget final : public DesktopOnScreenKeyTarget {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> enabled;
        std::function<bool()> playing;
        std::function<void()> play;
        std::function<void()> pause;
    };

    DesktopSpacePlayPauseTarget(QWidget *view, Actions actions);
    ~DesktopSpacePlayPauseTarget() override;

    bool isEnabled() const { return !m_actions.enabled || m_actions.enabled(); }
    bool isPlaying() const { return m_actions.playing && m_actions.playing(); }
    void play() const;
    void pause() const;
    // The root this target is registered with; none without one above it.
    DesktopSpacePlayPause *root() const { return m_root; }

protected:
    void surroundingsChanged() override;

private:
    friend class DesktopSpacePlayPause;

    Actions m_actions;
    QPointer<DesktopSpacePlayPause> m_root;
};

// The space bar over a window's content: a press without Ctrl, Alt or Meta, while no focused
// control takes Space itself (a text field, a button, a check box, a list), pauses every enabled on-screen target registered here when any plays, else plays them
// all. Its repeats and its release are taken as well; anything else passes on.
class DesktopSpacePlayPause final : public QObject {
    Q_OBJECT
public:
    explicit DesktopSpacePlayPause(QWidget *scope);
    ~DesktopSpacePlayPause() override;

    // Whether keys typed into this widget edit text.
    static bool editsText(const QWidget *focus);
    // Whether the widget acts on Space itself, so that Space is left to it.
    static bool takesSpace(const QWidget *focus);
    // The root nearest above the widget, the widget's own included; none when there is none.
    static DesktopSpacePlayPause *nearest(const QWidget *widget);
    const QList<DesktopSpacePlayPauseTarget *> &targets() const { return m_targets; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DesktopSpacePlayPauseTarget;

    bool handle(QWidget *receiver, QKeyEvent *event);
    void add(DesktopSpacePlayPauseTarget *target);
    void remove(DesktopSpacePlayPauseTarget *target);

    QPointer<QWidget> m_scope;
    QList<DesktopSpacePlayPauseTarget *> m_targets;
    bool m_holding = false;
};

} // namespace quintrel
