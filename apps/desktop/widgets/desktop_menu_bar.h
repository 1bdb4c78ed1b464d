#pragma once

// The application's menu commands above the root's content, as a native menu bar: one
// application menu with the update check, settings, background tasks and sign-out.

#include <QtWidgets/QWidget>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace quintrel {

class AppLocalizations;

class DesktopMenuBar final : public QWidget {
    Q_OBJECT
public:
    struct Commands {
        std::function<void()> checkForUpdates;
        std::function<void()> openSettings; // optional
        std::function<void()> openBackgroundTasks; // optional
        std::function<void()> signOut; // optional
    };

    // Takes ownership of the content. An absent command has no menu item.
    DesktopMenuBar(QWidget *content, Commands commands, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    const Commands &commands() const { return m_commands; }
    QMenuBar *menuBar() const { return m_bar; }
    // The menu texts in the interface language.
    void applyTexts(const AppLocalizations &l10n);
    // Settings, background tasks and sign-out need an account; without one they are disabled.
    void setSignedIn(bool signedIn);

private:
    QAction *addCommand(const char *objectName, const std::function<void()> &command);

    QWidget *m_content;
    Commands m_commands;
    QMenuBar *m_bar;
    QMenu *m_appMenu;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_openSettings = nullptr;
    QAction *m_openBackgroundTasks = nullptr;
    QAction *m_signOut = nullptr;
};

} // namespace quintrel
