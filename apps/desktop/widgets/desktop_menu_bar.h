#pragma once

// The application's menu commands around the root's content. This desktop builds no native
// menu: the content shows unchanged and the commands are kept for hosts that have one.

#include <QtWidgets/QWidget>

#include <functional>

namespace quintrel {

class DesktopMenuBar final : public QWidget {
    Q_OBJECT
public:
    struct Commands {
        std::function<void()> checkForUpdates;
        std::function<void()> openSettings; // optional
        std::function<void()> openBackgroundTasks; // optional
        std::function<void()> signOut; // optional
    };

    // Takes ownership of the content.
    DesktopMenuBar(QWidget *content, Commands commands, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    const Commands &commands() const { return m_commands; }

private:
    QWidget *m_content;
    Commands m_commands;
};

} // namespace quintrel
