#pragma once

#include "apps/desktop/shell/desktop_modal_route_observer.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

class QWidget;

namespace quintrel {

// Feeds the route observer from the program's dialogs: a dialog window that shows is pushed
// over the main window, and popped when it hides or goes away. Watches the whole application.
class DesktopDialogRouteFeed final : public QObject {
    Q_OBJECT
public:
    DesktopDialogRouteFeed(DesktopModalRouteObserver &observer, QWidget *mainWindow, QObject *parent = nullptr);
    ~DesktopDialogRouteFeed() override;

    // The route entry of a dialog: its object name and its class name without namespaces.
    static DesktopRouteEntry entryFor(const QObject *dialog, int id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pop(QObject *dialog);

    DesktopModalRouteObserver &m_observer;
    QHash<QObject *, DesktopRouteEntry> m_shown;
    QSet<QObject *> m_watched;
    int m_nextId = 1;
};

} // namespace quintrel
