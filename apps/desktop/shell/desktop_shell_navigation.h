#pragma once

#include <QtCore/QString>

#include <functional>

class QWidget;

namespace quintrel {

// What the shell offers the pages inside its body: open the background tasks, open a session.
struct DesktopShellNavigation {
    std::function<void()> openBackgroundTasks;
    std::function<void(const QString &sessionId)> openSession;

    // The navigation of the shell around the widget, or null outside a shell.
    static const DesktopShellNavigation *maybeOf(const QWidget *widget);
    // Makes the navigation reachable from everything below the widget; it must outlive it.
    static void install(QWidget *scope, const DesktopShellNavigation *navigation);
};

} // namespace quintrel
