/*
 * Arranges the main window's fixed parts and decides how wide the sidebar is and whether it can be
 * dragged. A pure function turns the collapsed flag, text scale, wanted width and window width
 * into a layout, and relayout() applies it to the sidebar, seam and divider after a setter call or
 * a resize. place() has to run before the resize callbacks are set, because it creates the seam
 * that takes them.
 */
#include "apps/desktop/shell/desktop_shell_frame.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

DesktopShellFrameLayout desktopShellFrameLayout(bool collapsed, double textScale, double storedWidth, double windowWidth)
{
    if (collapsed)
        return {48, false};
    const bool largeText = textScale > 1.3;
    if (!largeText)
        return {storedWidth, true};
    // Large text asks for at least 320 but leaves 690 to the rest of the window, down to a floor
    // of 210: with 240 stored, a 1000-wide window gives min(320, 310) = 310 and an 800-wide one
    // gives 210.
    const double width = std::min(std::max(storedWidth, 320.0), std::max(windowWidth - 690.0, 210.0));
    return {width, false};
}

DesktopShellFrame::DesktopShellFrame(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-shell-frame"));
}

void DesktopShellFrame::place(QWidget *sidebar, QWidget *toolbar, QWidget *body, QWidget *statusBar)
{
    Q_ASSERT(sidebar->parentWidget() == this && toolbar->parentWidget() == this && body->parentWidget() == this
        && statusBar->parentWidget() == this);
    m_sidebar = sidebar;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar);
    m_divider = new QWidget(this);
    m_divider->setObjectName(QStringLiteral("desktop-sidebar-divider"));
    m_divider->setFixedWidth(1);
    m_divider->setAutoFillBackground(true);
    QPalette pal = m_divider->palette();
    pal.setColor(QPalette::Window, DesktopColors::of(DesktopColors::outlineVariant));
    m_divider->setPalette(pal);
    row->addWidget(m_divider);
    m_seam = new DesktopPaneSplitter(Qt::Horizontal, DesktopPaneEdge::trailing, this);
    m_seam->setObjectName(QStringLiteral("desktop-sidebar-seam"));
    m_seam->setShowIdleLine(true);
    row->addWidget(m_seam);
    row->addWidget(body, 1);
    column->addLayout(row, 1);
    column->addWidget(statusBar);
    relayout();
}

void DesktopShellFrame::setSidebarWidth(double width)
{
    // The wanted width is kept apart from the applied one, so the rail and large text can override
    // it without losing it.
    m_storedWidth = width;
    relayout();
}

void DesktopShellFrame::setSidebarCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    relayout();
}

void DesktopShellFrame::setOnResize(std::function<void(double)> fn) { m_seam->setOnChanged(std::move(fn)); }

void DesktopShellFrame::setOnResizeEnd(std::function<void(double)> fn) { m_seam->setOnChangeEnd(std::move(fn)); }

void DesktopShellFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DesktopShellFrame::relayout()
{
    // Resizes and setter calls may come before place(), when there is nothing to size yet.
    if (!m_sidebar)
        return;
    m_layout = desktopShellFrameLayout(m_collapsed, desktopTextScale(this), m_storedWidth, width());
    m_sidebar->setFixedWidth(qRound(m_layout.sidebarWidth));
    m_seam->setSize(m_layout.sidebarWidth);
    // Seam and divider are neighbours in the row; showing exactly one of them keeps a single line
    // beside the sidebar.
    m_seam->setVisible(m_layout.draggable);
    m_divider->setVisible(!m_layout.draggable);
}

} // namespace quintrel
