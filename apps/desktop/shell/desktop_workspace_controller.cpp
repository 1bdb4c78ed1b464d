/*
 * Keeps the state around a workspace page (breadcrumb trail, actions, inspector hosts, escape
 * interceptor) and tells listeners when the part they can see changes. Pages push a trail and
 * actions through setWorkspace, and goUp later calls back into them. Host changes arrive through
 * the event loop, so they take effect after the call that asked for them. Once disposed, the
 * controller ignores further changes.
 */
#include "apps/desktop/shell/desktop_workspace_controller.h"

#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

void DesktopBoolValue::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    notifyListeners();
}

DesktopWorkspaceController::DesktopWorkspaceController(std::shared_ptr<DesktopBoolValue> inspectorCollapsed)
    : m_inspectorCollapsed(std::move(inspectorCollapsed))
{
}

bool DesktopWorkspaceController::sameLabels(const QList<DesktopBreadcrumbSegment> &a, const QList<DesktopBreadcrumbSegment> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Callbacks are compared just by presence, so a fresh closure under an unchanged label
        // counts as the same.
        if (a[i].label != b[i].label || bool(a[i].onTap) != bool(b[i].onTap))
            return false;
    }
    return true;
}

bool DesktopWorkspaceController::sameActions(const QList<DesktopWorkspaceAction> &a, const QList<DesktopWorkspaceAction> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto &x = a[i];
        const auto &y = b[i];
        if (x.id != y.id || x.label != y.label || x.icon != y.icon || x.primary != y.primary
            || x.outlined != y.outlined || bool(x.onPressed) != bool(y.onPressed))
            return false;
    }
    return true;
}

void DesktopWorkspaceController::setWorkspace(QList<DesktopBreadcrumbSegment> trail, QList<DesktopWorkspaceAction> actions)
{
    if (m_disposed)
        return;
    // Must run before the moves below, which overwrite the old lists it compares against.
    const bool same = sameLabels(m_trail, trail) && sameActions(m_actions, actions);
    // Stored in every case so the toolbar calls the latest functions.
    m_trail = std::move(trail);
    m_actions = std::move(actions);
    if (!same)
        notifyListeners();
}

void DesktopWorkspaceController::addInspectorHost(const void *host) { setInspectorHost(host, true); }

void DesktopWorkspaceController::removeInspectorHost(const void *host) { setInspectorHost(host, false); }

void DesktopWorkspaceController::setInspectorHost(const void *host, bool add)
{
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive, host, add] {
        // The expiry test comes first so that m_disposed isn't read through a destroyed object.
        if (alive.expired() || m_disposed)
            return;
        const bool wasEmpty = m_inspectorHosts.empty();
        if (add)
            m_inspectorHosts.insert(host);
        else
            m_inspectorHosts.erase(host);
        // Adding a second host is silent. Swapping hosts by add then remove never notifies, while
        // remove then add does so twice.
        if (wasEmpty != m_inspectorHosts.empty())
            notifyListeners();
    });
}

void DesktopWorkspaceController::setEscapeInterceptor(EscapeInterceptor interceptor, const void *owner)
{
    if (m_disposed)
        return;
    m_escapeInterceptor = std::move(interceptor);
    m_escapeOwner = m_escapeInterceptor ? owner : nullptr;
}

bool DesktopWorkspaceController::hasEscapeInterceptor(const void *owner) const
{
    return m_escapeInterceptor && m_escapeOwner == owner;
}

void DesktopWorkspaceController::clearEscapeInterceptor(const void *owner)
{
    // An owner whose interceptor has since been replaced leaves the newer one in place.
    if (hasEscapeInterceptor(owner))
        setEscapeInterceptor(nullptr);
}

bool DesktopWorkspaceController::canGoUp() const
{
    // The last segment is the current place, so the target is the one before it: index 1 in a
    // trail of three.
    return m_trail.size() >= 2 && bool(m_trail[m_trail.size() - 2].onTap);
}

bool DesktopWorkspaceController::goUp(bool leaveModeFirst)
{
    if (m_disposed)
        return false;
    if (leaveModeFirst && m_escapeInterceptor) {
        // A copy: the interceptor may replace itself.
        const EscapeInterceptor interceptor = m_escapeInterceptor;
        // False means there was no mode to leave, and the trail is tried next.
        if (interceptor())
            return true;
    }
    if (!canGoUp())
        return false;
    // Copied because the tap may call setWorkspace, which would replace the function while it
    // runs.
    const auto tap = m_trail[m_trail.size() - 2].onTap;
    tap();
    return true;
}

void DesktopWorkspaceController::dispose()
{
    // Set first, so host changes still queued in the loop do nothing.
    m_disposed = true;
    m_escapeInterceptor = nullptr;
    ChangeNotifier::dispose();
}

} // namespace quintrel
