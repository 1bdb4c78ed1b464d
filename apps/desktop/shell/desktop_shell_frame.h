#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QHBoxLayout;

namespace quintrel {

class DesktopPaneSplitter;

struct DesktopShellFrameLayout {
    double sidebarWidth = 240;
    // False for the collapsed rail and with large text: a plain divider replaces the seam.
    bool draggable = true;
    bool operator==(const DesktopShellFrameLayout &) const = default;
};

// The sidebar's width and seam for the window width and the user's text scale.
DesktopShellFrameLayout desktopShellFrameLayout(bool collapsed, double textScale, double storedWidth, double windowWidth);

// The main window's fixed frame: toolbar on top, sidebar with its seam, the body, status bar.
class DesktopShellFrame final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the four parts.
    DesktopShellFrame(QWidget *sidebar, QWidget *toolbar, QWidget *body, QWidget *statusBar, QWidget *parent = nullptr);

    void setSidebarWidth(double width);
    void setSidebarCollapsed(bool collapsed);
    void setOnResize(std::function<void(double)> fn);
    void setOnResizeEnd(std::function<void(double)> fn);
    const DesktopShellFrameLayout &currentLayout() const { return m_layout; }
    DesktopPaneSplitter *seam() const { return m_seam; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QWidget *m_sidebar;
    QWidget *m_divider;
    DesktopPaneSplitter *m_seam;
    double m_storedWidth = 240;
    bool m_collapsed = false;
    DesktopShellFrameLayout m_layout;
};

} // namespace quintrel
