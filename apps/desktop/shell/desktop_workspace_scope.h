#pragma once

#include <QtWidgets/QWidget>

namespace quintrel {

class DesktopWorkspaceController;

// Places a destination's controller above its page: anything inside the page finds it with
// maybeOf.
class DesktopWorkspaceScope final : public QWidget {
    Q_OBJECT
public:
    // Without a page yet, the page comes through setPage: made with this scope as its parent.
    DesktopWorkspaceScope(DesktopWorkspaceController &controller, QWidget *page, QWidget *parent = nullptr);

    void setPage(QWidget *page);

    DesktopWorkspaceController &controller() const { return m_controller; }
    QWidget *page() const { return m_page; }
    // The controller of the nearest scope above the widget, or null.
    static DesktopWorkspaceController *maybeOf(const QWidget *widget);

private:
    DesktopWorkspaceController &m_controller;
    QWidget *m_page = nullptr;
};

} // namespace quintrel
