#include "apps/desktop/shell/desktop_workspace_scope.h"

#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopWorkspaceScope::DesktopWorkspaceScope(DesktopWorkspaceController &controller, QWidget *page, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_page(page)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    page->setParent(this);
    column->addWidget(page);
}

DesktopWorkspaceController *DesktopWorkspaceScope::maybeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<const DesktopWorkspaceScope *>(w))
            return &scope->controller();
    }
    return nullptr;
}

} // namespace quintrel
