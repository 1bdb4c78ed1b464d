/*
 * Builds a bar from a sidebar toggle, a back arrow, a breadcrumb and actions, and moves the
 * actions to a wrapping second row when the width is short. relayout decides where the actions go
 * and what is visible; the setters for back, breadcrumb and actions end in it, and a resize calls
 * it only when the number of rows changes. Parts given to the setters become children of the bar,
 * which hides them at once and deletes them later when they are replaced. After such a change
 * orderTabStops joins the new parts to the Tab order.
 */
#include "apps/desktop/widgets/desktop_toolbar.h"

#include "apps/desktop/shell/desktop_selection_area.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_space_claim.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

// A vertical line 1 x 16 with 8 of space on each side.
class ToolbarSeparatorLine final : public QWidget {
public:
    explicit ToolbarSeparatorLine(QWidget *parent) : QWidget(parent) { setFixedSize(17, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(8, 0, 1, 16), DesktopColors::of(DesktopColors::outlineVariant));
    }
};

} // namespace

double desktopToolbarMinimumHeight(double textScale)
{
    // A text scale of 1.5 gives 38 + 15 = 53; scales below 1 keep the height at 38.
    return textScale <= 1.0 ? 38.0 : 38.0 + (textScale - 1.0) * 30.0;
}

bool desktopToolbarUsesTwoRows(int actionCount, double availableWidth, double textScale)
{
    // The width is measured in units of the text scale: 1000 pixels at 1.5 count as about 667 and
    // need two rows, while at 1.0 they fit in one. A single action stays inline at any width.
    return actionCount >= 2 && availableWidth / textScale < 720.0;
}

DesktopBreadcrumbLink::DesktopBreadcrumbLink(const QString &label, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_action(std::move(action))
{
    setObjectName(QStringLiteral("desktop-breadcrumb-link-") + label);
    setFocusPolicy(Qt::StrongFocus);
    claimDesktopSpaceKey(this);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(label);
    setAccessibleDescription(QStringLiteral("link"));
    setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize DesktopBreadcrumbLink::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_label) + 2, fm.height() + 2);
}

QSize DesktopBreadcrumbLink::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // The smallest width is that of the ellipsis alone, so a layout can squeeze a long name and
    // paintEvent shortens it to fit.
    return QSize(fm.horizontalAdvance(QStringLiteral("…")) + 2, fm.height() + 2);
}

void DesktopBreadcrumbLink::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool lit = m_hovered || hasFocus();
    p.setPen(DesktopColors::of(lit ? DesktopColors::primary : DesktopColors::onSurfaceVariant));
    const QString shown = fontMetrics().elidedText(m_label, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
    // Hover and focus share the text colour, so the underline is what tells focus apart.
    if (hasFocus())
        p.fillRect(QRect(0, height() - 1, fontMetrics().horizontalAdvance(shown), 1), DesktopColors::of(DesktopColors::primary));
}

void DesktopBreadcrumbLink::mouseReleaseEvent(QMouseEvent *event)
{
    // The action runs on release and only inside the link, so a press can be called off by moving
    // away first.
    if (rect().contains(event->position().toPoint()) && m_action)
        m_action();
}

void DesktopBreadcrumbLink::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        if (m_action)
            m_action();
        event->accept();
        return;
    }
    // Other keys are left to the parent widget.
    event->ignore();
}

void DesktopBreadcrumbLink::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void DesktopBreadcrumbLink::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void DesktopBreadcrumbLink::focusInEvent(QFocusEvent *event)
{
    // The colour and the underline depend on hasFocus(), so gaining or losing focus needs a
    // repaint.
    update();
    QWidget::focusInEvent(event);
}

void DesktopBreadcrumbLink::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

DesktopToolbar::DesktopToolbar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-toolbar"));
    // The bar is navigation and commands: a drag over the current place's name selects nothing.
    setProperty(DesktopSelectionArea::kOptOutProperty, true);
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    // The bar never holds the window wide: narrow, the actions move to their own rows.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The bottom margin of 1 keeps the child widgets off the border line that paintEvent draws
    // there.
    column->setContentsMargins(8, 0, 8, 1);
    column->setSpacing(0);

    auto *lead = new QWidget(this);
    m_leadRow = new QHBoxLayout(lead);
    m_leadRow->setContentsMargins(0, 0, 0, 0);
    m_leadRow->setSpacing(0);
    m_separator = new ToolbarSeparatorLine(lead);
    m_back = makeDesktopIconButton(QStringLiteral("desktop-toolbar-back"), QStringLiteral("arrow_back"), {}, lead, 18);
    // The arrow points to where back is: rightwards in right-to-left text.
    m_back->setIcon(desktopIcon(QStringLiteral("arrow_back"), DesktopColors::of(DesktopColors::onSurface), 18,
        layoutDirection() == Qt::RightToLeft));
    // The handler is looked up at the time of the click, so setBack can replace it without
    // connecting again.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    m_breadcrumb = new QWidget(lead);
    m_breadcrumb->setObjectName(QStringLiteral("desktop-toolbar-breadcrumb"));
    m_crumbRow = new QHBoxLayout(m_breadcrumb);
    m_crumbRow->setContentsMargins(0, 0, 0, 0);
    m_crumbRow->setSpacing(0);
    m_leadRow->addWidget(m_separator);
    m_leadRow->addWidget(m_back);
    m_leadRow->addSpacing(4);
    // The stretch gives the breadcrumb the spare width, which pushes the inline actions to the far
    // end.
    m_leadRow->addWidget(m_breadcrumb, 1);
    m_actionsInline = new QHBoxLayout();
    m_actionsInline->setSpacing(4);
    m_leadRow->addLayout(m_actionsInline);
    column->addWidget(lead);

    m_secondRow = new QWidget(this);
    m_secondRow->setObjectName(QStringLiteral("desktop-toolbar-actions-row"));
    auto *secondColumn = new QVBoxLayout(m_secondRow);
    secondColumn->setContentsMargins(0, 0, 0, 8);
    m_actionsSecond = new DesktopWrapRow(Qt::AlignRight, 4, 4, m_secondRow);
    secondColumn->addWidget(m_actionsSecond);
    column->addWidget(m_secondRow);
    m_secondRow->hide();
    // Hides the arrow and runs the first relayout. That uses the rows, the separator and the wrap
    // row, so it has to come after they are all built.
    setBack(nullptr, {});
}

void DesktopToolbar::setSidebarToggle(QWidget *toggle)
{
    if (m_toggle) {
        // Hidden at once: the old button may be the one whose click is being handled.
        m_toggle->hide();
        m_leadRow->removeWidget(m_toggle);
        m_toggle->deleteLater();
    }
    // Null leaves the bar without a toggle. The new toggle must be another widget than the old
    // one, which is already due for deletion.
    m_toggle = toggle;
    if (toggle) {
        toggle->setParent(m_leadRow->parentWidget());
        m_leadRow->insertWidget(0, toggle);
        toggle->show();
    }
    orderTabStops();
}

void DesktopToolbar::setBack(std::function<void()> onBack, const QString &tooltip)
{
    m_onBack = std::move(onBack);
    m_back->setToolTip(tooltip);
    m_back->setAccessibleName(tooltip);
    // A back arrow without a handler is not shown at all.
    m_back->setVisible(bool(m_onBack));
    relayout();
}

void DesktopToolbar::setBreadcrumbItems(const QList<QWidget *> &items)
{
    // Taking an item out of the layout leaves its widget alive, so the two are deleted separately.
    // The slashes go the same way as the links, and the stretch at the end has no widget.
    while (QLayoutItem *item = m_crumbRow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_crumbItems = items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A slash goes before each item but the first, so three items get two slashes.
        if (i > 0) {
            auto *slash = new QLabel(QStringLiteral("/"), m_breadcrumb);
            slash->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
            QPalette pal = slash->palette();
            pal.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::outlineVariant));
            slash->setPalette(pal);
            slash->setContentsMargins(8, 0, 8, 0);
            m_crumbRow->addWidget(slash);
        }
        items[i]->setParent(m_breadcrumb);
        m_crumbRow->addWidget(items[i], 0);
        items[i]->show();
    }
    // The stretch takes up the remaining width and keeps the items together at the start.
    m_crumbRow->addStretch(1);
    orderTabStops();
    relayout();
}

void DesktopToolbar::setActions(const QList<QWidget *> &actions)
{
    for (QWidget *w : std::as_const(m_actions)) {
        w->hide();
        // Which row holds an action depends on the last relayout, so it is taken out of both.
        m_actionsInline->removeWidget(w);
        m_actionsSecond->takeItem(w);
        w->deleteLater();
    }
    m_actions = actions;
    // The actions must be in the bar's window before orderTabStops can link them. setParent also
    // hides them until relayout puts them in a row and shows them.
    for (QWidget *w : actions)
        w->setParent(this);
    orderTabStops();
    relayout();
}

void DesktopToolbar::orderTabStops()
{
    // Parts made again join the end of the window's Tab chain; Tab crosses the bar as it reads,
    // from where the bar stands in the window's order (its lead row is never made again).
    QList<QWidget *> order{m_leadRow->parentWidget()};
    if (m_toggle)
        order << m_toggle;
    // The back arrow keeps its place even while hidden, since Tab passes over hidden widgets.
    order << m_back << m_crumbItems << m_actions;
    // Each call puts a widget right behind the one before it, so going through the list from the
    // front gives the whole order.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void DesktopToolbar::relayout()
{
    const double scale = desktopTextScale(this);
    const int minHeight = qRound(desktopToolbarMinimumHeight(scale));
    m_leadRow->parentWidget()->setMinimumHeight(minHeight);
    // The separator shows only when a back arrow or a breadcrumb follows it.
    m_separator->setVisible(!m_crumbItems.isEmpty() || bool(m_onBack));
    // Kept so that resizeEvent can tell whether a new width changes the answer.
    m_twoRows = desktopToolbarUsesTwoRows(int(m_actions.size()), width(), scale);
    // All actions leave both rows before any is added, so none is placed twice and they keep the
    // order given to setActions.
    for (QWidget *w : std::as_const(m_actions)) {
        m_actionsInline->removeWidget(w);
        m_actionsSecond->takeItem(w);
    }
    for (QWidget *w : std::as_const(m_actions)) {
        if (m_twoRows) {
            m_actionsSecond->addItem(w);
        } else {
            // Actions coming back from the second row become children of the lead widget again.
            // Changing the parent hides a widget, hence the show() after it.
            w->setParent(m_leadRow->parentWidget());
            m_actionsInline->addWidget(w);
        }
        w->show();
    }
    m_secondRow->setVisible(m_twoRows);
    // The extra pixel is the border line below the lead row.
    setMinimumHeight(minHeight + 1);
}

void DesktopToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool twoRows = desktopToolbarUsesTwoRows(int(m_actions.size()), width(), desktopTextScale(this));
    // Rebuilding only when the answer flips keeps an ordinary resize cheap, and a resize caused by
    // relayout itself does not run it over and over.
    if (twoRows != m_twoRows)
        relayout();
}

void DesktopToolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The background is painted here because automatic filling is switched off in the constructor.
    p.fillRect(rect(), DesktopColors::of(DesktopColors::surfaceContainer));
    p.fillRect(QRect(0, height() - 1, width(), 1), DesktopColors::of(DesktopColors::outlineVariant));
}

bool DesktopToolbar::event(QEvent *event)
{
    // Another screen can have another font dpi, which changes the minimum height and the width at
    // which the actions move.
    if (event->type() == QEvent::ScreenChangeInternal)
        relayout();
    if (event->type() == QEvent::LayoutDirectionChange) {
        // The direction is drawn into the icon when it is made, so a change of direction needs a
        // new one.
        m_back->setIcon(desktopIcon(QStringLiteral("arrow_back"), DesktopColors::of(DesktopColors::onSurface), 18,
            layoutDirection() == Qt::RightToLeft));
    }
    return QWidget::event(event);
}

} // namespace quintrel
