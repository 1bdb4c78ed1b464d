/*
 * Draws a thin seam and turns a left-button drag on it into proposed sizes for the neighbouring
 * pane. A press takes the size last given to setSize as the start, each move adds its step to the
 * distance travelled and reports the sum, and the release reports that sum once more. The
 * proposals are not clamped here and do not change m_size.
 */
#include "apps/desktop/widgets/desktop_pane_splitter.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

namespace quintrel {

QString nameOf(DesktopPaneEdge edge)
{
    return edge == DesktopPaneEdge::leading ? QStringLiteral("DesktopPaneEdge.leading")
                                            : QStringLiteral("DesktopPaneEdge.trailing");
}

// The sign of the step is flipped once for right-to-left and once for a leading edge. From 200, a
// move of 30 to the right gives 230 for a trailing edge and 170 for a leading one; in
// right-to-left text the leading edge flips twice and gives 230.
double desktopPaneProposedSize(double startSize, double travelled, double delta, Qt::Orientation axis,
    DesktopPaneEdge edge, bool rightToLeft, double *travelledOut)
{
    double step = delta;
    if (axis == Qt::Horizontal && rightToLeft)
        step = -step;
    if (edge == DesktopPaneEdge::leading)
        step = -step;
    const double total = travelled + step;
    if (travelledOut)
        *travelledOut = total;
    // The whole distance from the start, so a clamped owner follows the pointer back.
    return startSize + total;
}

DesktopPaneSplitter::DesktopPaneSplitter(Qt::Orientation axis, DesktopPaneEdge edge, QWidget *parent)
    : QWidget(parent)
    , m_axis(axis)
    , m_edge(edge)
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(axis == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    // A horizontal axis means dragging sideways, so the seam is an upright band and its width is
    // the fixed side.
    if (axis == Qt::Horizontal)
        setFixedWidth(kThickness);
    else
        setFixedHeight(kThickness);
}

void DesktopPaneSplitter::setShowIdleLine(bool show)
{
    m_showIdleLine = show;
    update();
}

QColor DesktopPaneSplitter::lineColor() const
{
    if (m_hovering || m_dragging)
        return DesktopColors::of(DesktopColors::primary);
    return m_showIdleLine ? DesktopColors::of(DesktopColors::outlineVariant) : QColor(Qt::transparent);
}

void DesktopPaneSplitter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor color = lineColor();
    if (color.alpha() == 0)
        return;
    // With a thickness of 7 the line falls on pixel 3, leaving three pixels on each side.
    if (m_axis == Qt::Horizontal)
        painter.fillRect(QRect(width() / 2, 0, 1, height()), color);
    else
        painter.fillRect(QRect(0, height() / 2, width(), 1), color);
}

void DesktopPaneSplitter::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void DesktopPaneSplitter::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QWidget::leaveEvent(event);
}

void DesktopPaneSplitter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    // The start is copied, so an owner that calls setSize during the drag does not shift the base
    // of later proposals.
    m_dragStartSize = m_size;
    m_travelled = 0;
    // Global positions, because the band itself moves as the pane is resized and local ones would
    // shift with it.
    m_lastPos = event->globalPosition();
    update();
    event->accept();
}

void DesktopPaneSplitter::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const QPointF pos = event->globalPosition();
    const double delta = m_axis == Qt::Horizontal ? pos.x() - m_lastPos.x() : pos.y() - m_lastPos.y();
    m_lastPos = pos;
    // m_travelled goes in by value and comes back through the pointer, so each move continues from
    // the last total.
    const double proposed = desktopPaneProposedSize(
        m_dragStartSize, m_travelled, delta, m_axis, m_edge, layoutDirection() == Qt::RightToLeft, &m_travelled);
    if (m_onChanged)
        m_onChanged(proposed);
    event->accept();
}

void DesktopPaneSplitter::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Cleared before the callback, so an owner asking isDragging() there is told that the drag is
    // over.
    m_dragging = false;
    update();
    if (m_onChangeEnd)
        m_onChangeEnd(m_dragStartSize + m_travelled);
    event->accept();
}

} // namespace quintrel
