#include "apps/desktop/widgets/desktop_workbench.h"

#include "quintrel_ui/platform/focus_keeper.h"

#include "apps/desktop/platform/desktop_reduced_motion.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

constexpr double kWorkbenchMargin = 24;
constexpr int kWorkbenchSlideMs = 180;

void workbenchStartDetached(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

// The inspector on the surface-container colour, in a vertical scroll area.
class DesktopInspectorPane final : public QScrollArea {
public:
    explicit DesktopInspectorPane(QWidget *content, QWidget *parent) : QScrollArea(parent)
    {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Its controls take the focus; the pane itself would show none.
        setFocusPolicy(Qt::NoFocus);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, DesktopColors::of(DesktopColors::surfaceContainer));
        setPalette(pal);
        setAutoFillBackground(true);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        setWidget(content);
    }
};

} // namespace

DesktopWorkbenchLayout desktopWorkbenchLayout(double width, double inspectorWidth, double minimumBenchWidth,
    double textScale, bool inspectorCollapsed, bool hasStackedBench)
{
    const double r = textScale > 0 ? textScale : 1.0;
    if (!inspectorCollapsed && (width - kDesktopWorkbenchChrome - inspectorWidth) / r < minimumBenchWidth)
        return {hasStackedBench ? DesktopWorkbenchMode::stackedList : DesktopWorkbenchMode::stacked, inspectorWidth};
    const double maxWidth = std::clamp(width - kDesktopWorkbenchChrome - minimumBenchWidth * r,
        DesktopShellLayoutStore::kInspectorMin, DesktopShellLayoutStore::kInspectorMax);
    return {DesktopWorkbenchMode::sideBySide, maxWidth};
}

double desktopSplitStackInspectorHeight(double availableHeight, double textScale)
{
    if (textScale > 1.25)
        return std::clamp(0.42 * availableHeight, 176.0, 224.0);
    return std::clamp(0.32 * availableHeight, 144.0, 184.0);
}

DesktopWorkbench::DesktopWorkbench(QWidget *header, QWidget *subheader, QWidget *footBar, QWidget *bench, QWidget *inspector,
    DesktopShellLayoutStore &layoutStore, double minimumBenchWidth, Keys keys, QWidget *parent)
    : DesktopWorkbench(Parts{header, subheader, footBar, bench, nullptr, inspector, nullptr}, layoutStore,
          minimumBenchWidth, std::move(keys), parent)
{
}

DesktopWorkbench::DesktopWorkbench(
    Parts parts, DesktopShellLayoutStore &layoutStore, double minimumBenchWidth, Keys keys, QWidget *parent)
    : QWidget(parent)
    , m_header(parts.header)
    , m_subheader(parts.subheader)
    , m_footBar(parts.footBar)
    , m_bench(parts.bench)
    , m_stackedBench(parts.stackedBench)
    , m_inspector(parts.inspector)
    , m_stackedInspector(parts.stackedInspector)
    , m_onFormChanged(std::move(parts.onFormChanged))
    , m_reducedMotion(parts.reducedMotion)
    , m_store(layoutStore)
    , m_minimumBenchWidth(minimumBenchWidth)
    , m_keys(std::move(keys))
    , m_inspectorWidth(layoutStore.readInspectorWidth())
{
    setObjectName(m_keys.stack);
    // Parented in reading order, which is the order Tab takes: the foot bar comes last.
    for (QWidget *w : {m_header, m_subheader, m_bench, m_stackedBench, m_stackedInspector}) {
        if (w)
            w->setParent(this);
    }
    if (m_stackedBench)
        m_stackedBench->hide();
    if (m_stackedInspector) {
        m_stackedInspector->hide();
        m_stackedInspector->installEventFilter(this);
    }
    m_inspector->installEventFilter(this);
    m_bench->setObjectName(m_keys.bench);
    m_inspectorPane = new DesktopInspectorPane(m_inspector, this);
    m_inspectorPane->setObjectName(m_keys.inspector);
    if (m_stackedBench) {
        m_stackList = new QScrollArea(this);
        m_stackList->setObjectName(m_keys.stack + QStringLiteral("-list"));
        m_stackList->setWidgetResizable(true);
        m_stackList->setFocusPolicy(Qt::NoFocus);
        m_stackList->setFrameShape(QFrame::NoFrame);
        m_stackList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_stackColumn = new QWidget();
        auto *column = new QVBoxLayout(m_stackColumn);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_stackList->setWidget(m_stackColumn);
        m_stackList->hide();
    }
    m_seam = new DesktopPaneSplitter(Qt::Horizontal, DesktopPaneEdge::leading, this);
    m_seam->setObjectName(m_keys.seam);
    m_seam->setOnChanged([this](double proposed) {
        m_inspectorWidth = std::clamp(proposed, DesktopShellLayoutStore::kInspectorMin, m_layout.maxInspectorWidth);
        relayout();
    });
    m_seam->setOnChangeEnd([this](double) { workbenchStartDetached(m_store.writeInspectorWidth(m_inspectorWidth)); });
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kWorkbenchSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    if (m_footBar)
        m_footBar->setParent(this);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_fraction = value.toDouble();
        relayout();
    });
    applyForm(DesktopWorkbenchMode::sideBySide);
    // Tab into the workbench from outside starts at its first stop (Backtab at its last): the
    // window's own order follows the order widgets were made in, and a part made again comes last.
    m_focusWatch = connect(
        qApp, &QApplication::focusChanged, this, [this](QWidget *was, QWidget *now) { enteredByKeyboard(was, now); });
}

void DesktopWorkbench::enteredByKeyboard(QWidget *was, QWidget *now)
{
    if (!was || !now || !isAncestorOf(now) || isAncestorOf(was) || was->window() != window())
        return;
    const Qt::FocusReason reason = FocusKeeper::lastFocusReason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        return;
    // Parts made after the controls beyond the workbench (a form rebuilt for the width) follow
    // them in the chain, which would pass those controls over: they come first.
    if (QWidget *outside = nextStopOutside(was, reason == Qt::TabFocusReason)) {
        outside->setFocus(reason);
        return;
    }
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        return;
    QWidget *start = reason == Qt::TabFocusReason ? stops.front() : stops.back();
    if (start != now)
        desktopFocusAndReveal(start, reason);
}

QWidget *DesktopWorkbench::nextStopOutside(QWidget *from, bool next) const
{
    for (QWidget *w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w == this)
            return nullptr;
        if (!isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()
            && !qobject_cast<QScrollArea *>(w) && w->window() == window())
            return w;
    }
    return nullptr;
}

DesktopWorkbench::~DesktopWorkbench()
{
    // Children still hand their focus on as they go; by then this is no workbench to ask.
    disconnect(m_focusWatch);
    *m_alive = false;
    m_collapsedSubscription.cancel();
    if (m_workspace)
        m_workspace->removeInspectorHost(this);
}

bool DesktopWorkbench::isInspectorCollapsed() const
{
    // Outside a workspace the inspector never collapses.
    return m_workspace && m_workspace->inspectorCollapsed()->value();
}

void DesktopWorkbench::attachToWorkspace()
{
    DesktopWorkspaceController *found = DesktopWorkspaceScope::maybeOf(this);
    if (found == m_workspace)
        return;
    if (m_workspace)
        m_workspace->removeInspectorHost(this);
    m_collapsedSubscription.cancel();
    m_workspace = found;
    if (m_workspace) {
        m_workspace->addInspectorHost(this);
        m_collapsedSubscription = m_workspace->inspectorCollapsed()->addListener([this] { onCollapsedChanged(); });
    }
    m_fraction = isInspectorCollapsed() ? 0 : 1;
    relayout();
}

void DesktopWorkbench::onCollapsedChanged()
{
    const double target = isInspectorCollapsed() ? 0 : 1;
    m_slide->stop();
    if (!m_shown || (m_reducedMotion && m_reducedMotion->reduced())) {
        m_fraction = target;
        relayout();
        return;
    }
    m_slide->setStartValue(m_fraction);
    m_slide->setEndValue(target);
    m_slide->start();
    relayout();
}

void DesktopWorkbench::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    attachToWorkspace();
    m_shown = true;
}

bool DesktopWorkbench::eventFilter(QObject *watched, QEvent *event)
{
    // The inspector's height sets the pane's height inside the stacked list.
    if (event->type() == QEvent::LayoutRequest && m_form == DesktopWorkbenchMode::stackedList
        && watched == m_inspectorPane->widget())
        relayout();
    return QWidget::eventFilter(watched, event);
}

void DesktopWorkbench::applyForm(DesktopWorkbenchMode mode)
{
    if (m_form == mode)
        return;
    m_form = mode;
    const bool list = mode == DesktopWorkbenchMode::stackedList;
    QWidget *content = mode != DesktopWorkbenchMode::sideBySide && m_stackedInspector ? m_stackedInspector : m_inspector;
    if (m_inspectorPane->widget() != content) {
        QWidget *previous = m_inspectorPane->takeWidget();
        if (previous) {
            previous->setParent(this);
            previous->hide();
        }
        m_inspectorPane->setWidget(content);
        content->show();
    }
    if (m_stackList) {
        auto *column = static_cast<QVBoxLayout *>(m_stackColumn->layout());
        if (list) {
            column->addWidget(m_stackedBench);
            column->addWidget(m_inspectorPane);
            column->addStretch(1);
            m_inspectorPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_stackedBench->show();
            m_inspectorPane->show();
        } else if (m_inspectorPane->parentWidget() != this) {
            while (QLayoutItem *item = column->takeAt(0))
                delete item;
            m_stackedBench->setParent(this);
            m_stackedBench->hide();
            m_inspectorPane->setParent(this);
            m_inspectorPane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            m_inspectorPane->setMinimumHeight(0);
            m_inspectorPane->setMaximumHeight(QWIDGETSIZE_MAX);
            m_inspectorPane->show();
        }
        m_stackList->setVisible(list);
    }
    m_bench->setVisible(!list);
    if (m_onFormChanged)
        m_onFormChanged(mode);
}

QList<QWidget *> DesktopWorkbench::tabStops() const
{
    QList<QWidget *> parts {m_header, m_subheader};
    if (m_form == DesktopWorkbenchMode::stackedList)
        parts << m_stackList;
    else
        parts << m_bench << m_inspectorPane;
    parts << m_footBar;
    QList<QWidget *> stops;
    for (QWidget *part : parts) {
        if (part && part->isVisible())
            stops += desktopTabStops(part);
    }
    return stops;
}

bool DesktopWorkbench::focusNextPrevChild(bool next)
{
    QWidget *current = window()->focusWidget();
    const QList<QWidget *> stops = tabStops();
    const qsizetype at = stops.indexOf(current);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (stops.isEmpty() || !current)
        return QWidget::focusNextPrevChild(next);
    if (at < 0) {
        if (!isAncestorOf(current))
            return QWidget::focusNextPrevChild(next);
        // A widget that is no stop of its own (a scroll area a click focused): on from the start.
        desktopFocusAndReveal(next ? stops.front() : stops.back(), reason);
        return true;
    }
    const qsizetype to = at + (next ? 1 : -1);
    if (to >= 0 && to < stops.size()) {
        desktopFocusAndReveal(stops[to], reason);
        return true;
    }
    // Past either end: on to the window's next control outside the workbench (the sidebar, the
    // toolbar), counted from where the workbench stands, else round to its other end.
    if (QWidget *outside = nextStopOutside(this, next)) {
        outside->setFocus(reason);
        return true;
    }
    desktopFocusAndReveal(next ? stops.front() : stops.back(), reason);
    return true;
}

bool DesktopWorkbench::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        attachToWorkspace();
    // The workbench is its parts' layout: a part whose size hint changed (a header rebuilt
    // with other content) asks its parent for a new layout, which would otherwise keep the
    // height it had, none for a header laid out while it was being rebuilt.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

void DesktopWorkbench::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DesktopWorkbench::relayout()
{
    const double r = desktopTextScale(this);
    const bool collapsed = isInspectorCollapsed();
    m_layout = desktopWorkbenchLayout(width(), m_inspectorWidth, m_minimumBenchWidth, r, collapsed, m_stackedBench != nullptr);
    applyForm(m_layout.mode);
    const int w = width();
    const int h = height();
    const int margin = int(kWorkbenchMargin);
    auto place = [](QWidget *widget, int x, int y, int width, int height) {
        if (widget)
            widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
    };
    auto heightOf = [](QWidget *widget, int width) {
        if (!widget)
            return 0;
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    };
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (m_layout.mode == DesktopWorkbenchMode::sideBySide) {
        const bool showSeam = !collapsed;
        m_seam->setVisible(showSeam);
        m_seam->setSize(m_inspectorWidth);
        const int inspectorShown = int(std::round(m_inspectorWidth * m_fraction));
        const int seamWidth = showSeam ? DesktopPaneSplitter::kThickness : 0;
        const int benchColumn = w - inspectorShown - seamWidth;
        const int columnX = rtl ? w - benchColumn : 0;
        int y = margin;
        const int inner = benchColumn - 2 * margin;
        const int footHeight = heightOf(m_footBar, benchColumn);
        for (QWidget *part : {m_header, m_subheader}) {
            const int ph = heightOf(part, inner);
            place(part, columnX + margin, y, inner, ph);
            y += part ? ph : 0;
        }
        place(m_bench, columnX + margin, y, inner, h - y - footHeight);
        place(m_footBar, columnX, h - footHeight, benchColumn, footHeight);
        const int seamX = rtl ? inspectorShown : benchColumn;
        place(m_seam, seamX, 0, seamWidth, h);
        // Laid out at full width and clipped, so it slides instead of reflowing.
        m_inspectorPane->setVisible(inspectorShown > 0);
        const int inspectorX = rtl ? inspectorShown - int(m_inspectorWidth) : w - inspectorShown;
        place(m_inspectorPane, inspectorX, 0, int(m_inspectorWidth), h);
        return;
    }
    m_seam->hide();
    m_inspectorPane->show();
    if (m_layout.mode == DesktopWorkbenchMode::stackedList) {
        int y = margin;
        const int inner = w - 2 * margin;
        for (QWidget *part : {m_header, m_subheader}) {
            const int ph = heightOf(part, inner);
            place(part, margin, y, inner, ph);
            y += part ? ph : 0;
        }
        const int footHeight = heightOf(m_footBar, w);
        place(m_stackList, 0, y, w, h - y - footHeight);
        place(m_footBar, 0, h - footHeight, w, footHeight);
        const int listWidth = m_stackList->viewport()->width();
        m_inspectorPane->setFixedHeight(heightOf(m_inspectorPane->widget(), listWidth));
        return;
    }
    const int inspectorHeight = int(desktopSplitStackInspectorHeight(h, r));
    int y = margin;
    const int inner = w - 2 * margin;
    for (QWidget *part : {m_header, m_subheader}) {
        const int ph = heightOf(part, inner);
        place(part, margin, y, inner, ph);
        y += part ? ph : 0;
    }
    const int footHeight = heightOf(m_footBar, w);
    place(m_bench, margin, y, inner, h - y - footHeight - inspectorHeight);
    place(m_footBar, 0, h - inspectorHeight - footHeight, w, footHeight);
    place(m_inspectorPane, 0, h - inspectorHeight, w, inspectorHeight);
}

} // namespace quintrel
