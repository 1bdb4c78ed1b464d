#pragma once

#include "apps/desktop/shell/desktop_workspace_controller.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

namespace quintrel {

// What a page publishes to its workspace: it calls publish after every change, and the trail
// reaches the controller of the nearest scope on the next loop turn. When the page goes, it
// clears the workspace only if its own trail is still the one shown, so a successor's trail
// is never wiped.
class DesktopWorkspaceTrail {
public:
    explicit DesktopWorkspaceTrail(QWidget *page) : m_page(page) {}
    DesktopWorkspaceTrail(const DesktopWorkspaceTrail &) = delete;
    DesktopWorkspaceTrail &operator=(const DesktopWorkspaceTrail &) = delete;
    ~DesktopWorkspaceTrail();

    void publish(QList<DesktopBreadcrumbSegment> trail, QList<DesktopWorkspaceAction> actions = {});

private:
    struct State {
        QList<DesktopBreadcrumbSegment> trail;
        QList<DesktopWorkspaceAction> actions;
        QPointer<QWidget> page;
        DesktopWorkspaceController *controller = nullptr;
        std::weak_ptr<bool> controllerAlive;
        bool scheduled = false;
    };
    QPointer<QWidget> m_page;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace quintrel
