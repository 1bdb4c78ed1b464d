#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace quintrel {

// Marks a view as something the space bar plays and pauses. It counts while its view is shown
// on screen and enabled() holds.
class DesktopSpacePlayPauseTarget final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> enabled;
        std::function<bool()> playing;
        std::function<void()> play;
        std::function<void()> pause;
    };

    DesktopSpacePlayPauseTarget(QWidget *view, Actions actions);

    bool isOnScreen() const;
    bool isEnabled() const { return !m_actions.enabled || m_actions.enabled(); }
    bool isPlaying() const { return m_actions.playing && m_actions.playing(); }
    void play() const;
    void pause() const;

private:
    QPointer<QWidget> m_view;
    Actions m_actions;
};

// The space bar over a window's content: a press without Ctrl, Alt or Meta, outside a text
// field, pauses every enabled on-screen target of the scope when any plays, else plays them all.
// Its repeats and its release are taken as well; anything else passes on.
class DesktopSpacePlayPause final : public QObject {
    Q_OBJECT
public:
    explicit DesktopSpacePlayPause(QWidget *scope);
    ~DesktopSpacePlayPause() override;

    // Whether keys typed into this widget edit text.
    static bool editsText(const QWidget *focus);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handle(QWidget *receiver, QKeyEvent *event);

    QPointer<QWidget> m_scope;
    bool m_holding = false;
};

} // namespace quintrel
