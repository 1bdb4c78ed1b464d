#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <memory>

class QVariantAnimation;

namespace quintrel {

class DesktopPaneSplitter;
class DesktopShellLayoutStore;
class DesktopWorkspaceController;

enum class DesktopWorkbenchMode { sideBySide, stacked };

struct DesktopWorkbenchLayout {
    DesktopWorkbenchMode mode = DesktopWorkbenchMode::sideBySide;
    // The widest the seam may make the inspector (side by side only).
    double maxInspectorWidth = 460;
    bool operator==(const DesktopWorkbenchLayout &) const = default;
};

// Margins of 24 on each side of the bench and the 7-wide seam.
inline constexpr double kDesktopWorkbenchChrome = 55;

// Side by side while the bench keeps its minimum width (times the text scale) beside the
// inspector; a collapsed inspector is always side by side.
DesktopWorkbenchLayout desktopWorkbenchLayout(
    double width, double inspectorWidth, double minimumBenchWidth, double textScale, bool inspectorCollapsed);
// The inspector's height under a stacked bench.
double desktopSplitStackInspectorHeight(double availableHeight, double textScale);

// A page's layout of header, bench and inspector: the inspector at the end side behind a
// seam on wide windows, under the bench on narrow ones or with large text. Registers with
// its workspace as an inspector host and follows the window's inspector collapsed flag.
class DesktopWorkbench final : public QWidget {
    Q_OBJECT
public:
    struct Keys {
        QString bench, seam, inspector, stack; // e.g. "background-tasks-bench"
    };

    // Takes ownership of the parts; header, subheader and foot bar may be null.
    DesktopWorkbench(QWidget *header, QWidget *subheader, QWidget *footBar, QWidget *bench, QWidget *inspector,
        DesktopShellLayoutStore &layoutStore, double minimumBenchWidth, Keys keys, QWidget *parent = nullptr);
    ~DesktopWorkbench() override;

    const DesktopWorkbenchLayout &currentLayout() const { return m_layout; }
    double inspectorWidth() const { return m_inspectorWidth; }
    bool isInspectorCollapsed() const;
    DesktopWorkspaceController *workspace() const { return m_workspace; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void attachToWorkspace();
    void relayout();
    void onCollapsedChanged();

    QWidget *m_header;
    QWidget *m_subheader;
    QWidget *m_footBar;
    QWidget *m_bench;
    QWidget *m_inspectorPane;
    DesktopPaneSplitter *m_seam;
    DesktopShellLayoutStore &m_store;
    double m_minimumBenchWidth;
    Keys m_keys;
    double m_inspectorWidth;
    double m_fraction = 1;
    bool m_shown = false;
    DesktopWorkbenchLayout m_layout;
    DesktopWorkspaceController *m_workspace = nullptr;
    Subscription m_collapsedSubscription;
    QVariantAnimation *m_slide = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
