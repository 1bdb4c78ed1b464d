/*
 * Wraps one page in a column without margins and finds a controller by walking up the parent chain
 * from a widget.
 */
#include "apps/desktop/shell/desktop_workspace_scope.h"

#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopWorkspaceScope::DesktopWorkspaceScope(DesktopWorkspaceController &controller, QWidget *page, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (page)
        setPage(page);
}

void DesktopWorkspaceScope::setPage(QWidget *page)
{
    m_page = page;
    if (page->parentWidget() != this)
        page->setParent(this);
    layout()->addWidget(page);
}

DesktopWorkspaceController *DesktopWorkspaceScope::maybeOf(const QWidget *widget)
{
    // The walk starts at the widget itself, so a scope passed in answers with its own controller,
    // and null gives null.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<const DesktopWorkspaceScope *>(w))
            return &scope->controller();
    }
    return nullptr;
}

} // namespace quintrel
