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
    explicit DesktopShellFrame(QWidget *parent = nullptr);

    // The four parts are made as this frame's children, so placing them moves nothing and
    // polishes no tree a second time.
    void place(QWidget *sidebar, QWidget *toolbar, QWidget *body, QWidget *statusBar);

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

    QWidget *m_sidebar = nullptr;
    QWidget *m_divider = nullptr;
    DesktopPaneSplitter *m_seam = nullptr;
    double m_storedWidth = 240;
    bool m_collapsed = false;
    DesktopShellFrameLayout m_layout;
};

} // namespace quintrel
