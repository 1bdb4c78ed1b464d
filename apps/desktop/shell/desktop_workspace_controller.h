#pragma once

#include "quintrel_core/platform/change_notifier.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <set>

namespace quintrel {

// One level of a destination's breadcrumb; onTap is absent for the current place and for
// levels that cannot be returned to.
struct DesktopBreadcrumbSegment {
    QString label;
    std::function<void()> onTap;
};

// A toolbar action of the page; its button's objectName is "desktop-workspace-action-<id>".
struct DesktopWorkspaceAction {
    QString id;
    QString label;
    QString icon; // Material icon name
    std::function<void()> onPressed; // absent: shown disabled
    bool primary = false;
    bool outlined = false;
};

// A shared boolean that tells its listeners when it changes (the window-wide inspector flag).
class DesktopBoolValue final : public ChangeNotifier {
public:
    explicit DesktopBoolValue(bool value) : m_value(value) {}
    bool value() const { return m_value; }
    void setValue(bool value);

private:
    bool m_value;
};

// The link between a destination's page and the window chrome: the page publishes its trail
// and actions, the window shows them and walks the trail up for Escape and the back button.
class DesktopWorkspaceController final : public ChangeNotifier {
public:
    explicit DesktopWorkspaceController(std::shared_ptr<DesktopBoolValue> inspectorCollapsed);

    // Stores both; notifies only when what the toolbar shows differs.
    void setWorkspace(QList<DesktopBreadcrumbSegment> trail, QList<DesktopWorkspaceAction> actions = {});
    const QList<DesktopBreadcrumbSegment> &trail() const { return m_trail; }
    const QList<DesktopWorkspaceAction> &actions() const { return m_actions; }
    const std::shared_ptr<DesktopBoolValue> &inspectorCollapsed() const { return m_inspectorCollapsed; }

    // Applied on the next loop turn; notifies when the set goes empty <-> not empty.
    void addInspectorHost(const void *host);
    void removeInspectorHost(const void *host);
    bool hasInspector() const { return !m_inspectorHosts.empty(); }

    using EscapeInterceptor = std::function<bool()>;
    // An interceptor is identified by the owner it was installed with.
    void setEscapeInterceptor(EscapeInterceptor interceptor, const void *owner = nullptr);
    bool hasEscapeInterceptor(const void *owner) const;
    void clearEscapeInterceptor(const void *owner);

    // True when something happened: the interceptor handled it or the trail went up one level.
    bool goUp(bool leaveModeFirst = true);
    // True when the trail has two segments or more and the next-to-last one has an action.
    bool canGoUp() const;

    void dispose() override;
    // Expires when the controller is destroyed: deferred work checks it before touching it.
    std::weak_ptr<bool> aliveToken() const { return m_alive; }

    static bool sameLabels(const QList<DesktopBreadcrumbSegment> &a, const QList<DesktopBreadcrumbSegment> &b);
    static bool sameActions(const QList<DesktopWorkspaceAction> &a, const QList<DesktopWorkspaceAction> &b);

private:
    void setInspectorHost(const void *host, bool add);

    QList<DesktopBreadcrumbSegment> m_trail;
    QList<DesktopWorkspaceAction> m_actions;
    std::shared_ptr<DesktopBoolValue> m_inspectorCollapsed;
    std::set<const void *> m_inspectorHosts;
    EscapeInterceptor m_escapeInterceptor;
    const void *m_escapeOwner = nullptr;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
