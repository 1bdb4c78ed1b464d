#include "apps/desktop/shell/desktop_shell.h"

#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/unsaved_work_guard.h"

#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"

#include <map>

namespace quintrel {

struct DesktopShell::Parts {
    std::shared_ptr<DesktopBoolValue> inspectorCollapsed;
    std::map<DesktopDestination, std::unique_ptr<DesktopWorkspaceController>> controllers;
    std::map<DesktopDestination, QWidget *> pages;
};

DesktopShell::DesktopShell(DesktopShellServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_parts(std::make_unique<Parts>())
    , m_unsavedWork(std::make_unique<UnsavedWorkGuard>())
{
    setObjectName(QStringLiteral("desktop-shell"));
    m_parts->inspectorCollapsed = std::make_shared<DesktopBoolValue>(false);
    for (DesktopDestination d : kDesktopDestinations)
        m_parts->controllers[d] = std::make_unique<DesktopWorkspaceController>(m_parts->inspectorCollapsed);
}

DesktopShell::~DesktopShell() = default;

bool DesktopShell::isVisited(DesktopDestination destination) const { return m_parts->pages.count(destination) > 0; }

QWidget *DesktopShell::page(DesktopDestination destination) const
{
    const auto it = m_parts->pages.find(destination);
    return it == m_parts->pages.end() ? nullptr : it->second;
}

DesktopWorkspaceController &DesktopShell::workspace(DesktopDestination destination) const
{
    return *m_parts->controllers.at(destination);
}

QCoro::Task<> DesktopShell::selectDestination(DesktopDestination destination)
{
    m_destination = destination;
    co_return;
}

void DesktopShell::openBackgroundTasks() {}
void DesktopShell::toggleSidebar() {}
void DesktopShell::toggleInspector() {}
void DesktopShell::buildPages() {}
void DesktopShell::ensurePage(DesktopDestination) {}
void DesktopShell::refreshChrome() {}
void DesktopShell::refreshTexts() {}
void DesktopShell::applySidebarWidth(double, bool) {}

} // namespace quintrel
