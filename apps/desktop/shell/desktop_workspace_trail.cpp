/*
 * Carries a page's newest trail and actions to its controller on a later loop turn, through a
 * state that the queued call shares and keeps alive.
 */
#include "apps/desktop/shell/desktop_workspace_trail.h"

#include "apps/desktop/shell/desktop_workspace_scope.h"

#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

void DesktopWorkspaceTrail::publish(QList<DesktopBreadcrumbSegment> trail, QList<DesktopWorkspaceAction> actions)
{
    m_state->trail = std::move(trail);
    m_state->actions = std::move(actions);
    m_state->page = m_page;
    // A turn already queued reads the state when it runs, so two publishes in a row arrive as one
    // call with the second one's values.
    if (m_state->scheduled)
        return;
    m_state->scheduled = true;
    postToLoop([state = m_state] {
        state->scheduled = false;
        if (!state->page)
            return;
        DesktopWorkspaceController *controller = DesktopWorkspaceScope::maybeOf(state->page);
        state->controller = controller;
        if (!controller)
            return;
        // The raw pointer outlives this turn, so the token goes with it for the destructor's
        // deferred call to check first.
        state->controllerAlive = controller->aliveToken();
        controller->setWorkspace(state->trail, state->actions);
    });
}

DesktopWorkspaceTrail::~DesktopWorkspaceTrail()
{
    DesktopWorkspaceController *controller = m_state->controller;
    if (!controller)
        return;
    postToLoop([controller, alive = m_state->controllerAlive, trail = m_state->trail] {
        if (alive.expired())
            return;
        // Only our own list, not an equal one a successor published.
        if (controller->trail().isSharedWith(trail))
            controller->setWorkspace({}, {});
    });
}

} // namespace quintrel
