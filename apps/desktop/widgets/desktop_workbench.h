#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVariantAnimation;

namespace quintrel {

class DesktopPaneSplitter;
class DesktopReducedMotion;
class DesktopShellLayoutStore;
class DesktopWorkspaceController;

// stacked: the bench over an inspector of fixed height; stackedList: a stacked bench and the
// inspector under it, scrolling as one list.
enum class DesktopWorkbenchMode { sideBySide, stacked, stackedList };

struct DesktopWorkbenchLayout {
    DesktopWorkbenchMode mode = DesktopWorkbenchMode::sideBySide;
    // The widest the seam may make the inspector (side by side only).
    double maxInspectorWidth = 460;
    bool operator==(const DesktopWorkbenchLayout &) const = default;
};

// Margins of 24 on each side of the bench and the 7-wide seam.
inline constexpr double kDesktopWorkbenchChrome = 55;

// Side by side while the bench keeps its minimum width (times the text scale) beside the
// inspector; a collapsed inspector is always side by side. A page that gives a stacked bench
// stacks as one list.
DesktopWorkbenchLayout desktopWorkbenchLayout(double width, double inspectorWidth, double minimumBenchWidth,
    double textScale, bool inspectorCollapsed, bool hasStackedBench = false);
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

    // Everything but bench and inspector may be null. The stacked bench replaces the bench in
    // the stacked layout; the stacked inspector replaces the inspector there.
    struct Parts {
        QWidget *header = nullptr;
        QWidget *subheader = nullptr;
        QWidget *footBar = nullptr;
        QWidget *bench = nullptr;
        QWidget *stackedBench = nullptr;
        QWidget *inspector = nullptr;
        QWidget *stackedInspector = nullptr;
        // Told after each change of form, once the parts sit where that form shows them: a page
        // can move a widget that both benches share into the one shown.
        std::function<void(DesktopWorkbenchMode)> onFormChanged;
        // Where the desktop asks for less motion the inspector shows and hides at once.
        const DesktopReducedMotion *reducedMotion = nullptr;
    };

    // Takes ownership of the parts.
    DesktopWorkbench(Parts parts, DesktopShellLayoutStore &layoutStore, double minimumBenchWidth, Keys keys,
        QWidget *parent = nullptr);
    DesktopWorkbench(QWidget *header, QWidget *subheader, QWidget *footBar, QWidget *bench, QWidget *inspector,
        DesktopShellLayoutStore &layoutStore, double minimumBenchWidth, Keys keys, QWidget *parent = nullptr);
    ~DesktopWorkbench() override;

    const DesktopWorkbenchLayout &currentLayout() const { return m_layout; }
    double inspectorWidth() const { return m_inspectorWidth; }
    bool isInspectorCollapsed() const;
    DesktopWorkspaceController *workspace() const { return m_workspace; }

    // Where Tab goes next inside the workbench: header, bench, inspector and foot bar, each in
    // reading order, whatever order their widgets were made in.
    QList<QWidget *> tabStops() const;

protected:
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attachToWorkspace();
    void enteredByKeyboard(QWidget *was, QWidget *now);
    // The window's Tab order holds the workbench as one block where the workbench itself stands
    // in the focus chain: the first control outside it from `from` on, or none when the walk
    // meets the workbench first (or finds nothing).
    QWidget *nextStopOutside(QWidget *from, bool next) const;
    void relayout();
    void onCollapsedChanged();
    void applyForm(DesktopWorkbenchMode mode);

    QWidget *m_header;
    QWidget *m_subheader;
    QWidget *m_footBar;
    QWidget *m_bench;
    QWidget *m_stackedBench;
    QWidget *m_inspector;
    QWidget *m_stackedInspector;
    std::function<void(DesktopWorkbenchMode)> m_onFormChanged;
    const DesktopReducedMotion *m_reducedMotion;
    QScrollArea *m_inspectorPane;
    // The stacked list: stacked bench and inspector pane in one scrolling column.
    QScrollArea *m_stackList = nullptr;
    QWidget *m_stackColumn = nullptr;
    std::optional<DesktopWorkbenchMode> m_form;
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
    QMetaObject::Connection m_focusWatch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
