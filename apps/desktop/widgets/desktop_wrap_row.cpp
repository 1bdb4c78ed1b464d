/*
 * Lays out a list of widgets in lines that wrap at the available width, without a QLayout. The
 * method place does the line breaking for both measuring and moving, so heightForWidth and the
 * real arrangement share one rule. It runs with apply set when an item is added, on a resize, on a
 * direction change and when a child asks for a new layout. The inspector's button group is such a
 * row inside a plain column.
 */
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include <QtCore/QEvent>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

// The hint is raised to the minimum, then capped by the maximum. The last step turns the -1 of a
// widget without a size hint into 0, so it cannot shrink a line.
QSize wrapRowItemSize(const QWidget *item)
{
    return item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize()).expandedTo(QSize(0, 0));
}

} // namespace

DesktopWrapRow::DesktopWrapRow(Qt::Alignment alignment, int spacing, int lineSpacing, QWidget *parent)
    : QWidget(parent)
    , m_alignment(alignment)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DesktopWrapRow::addItem(QWidget *item)
{
    // One just made in the row is already its last child: set again, its parent would only
    // restyle it.
    if (item->parentWidget() != this || children().last() != item)
        item->setParent(this);
    m_items.append(item);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    item->show();
    updateGeometry();
    place(width(), true);
}

// Only the list forgets the item: it remains a child of the row with its last geometry, and the
// caller decides what becomes of it.
void DesktopWrapRow::takeItem(QWidget *item)
{
    m_items.removeOne(item);
    updateGeometry();
}

int DesktopWrapRow::place(int width, bool apply) const
{
    struct Line {
        QList<QWidget *> items;
        int width = 0;
        int height = 0;
    };
    // One empty line from the start keeps lines.last() valid; a row without items comes out 0
    // high.
    QList<Line> lines(1);
    for (QWidget *item : m_items) {
        if (item->isHidden() && !apply)
            continue;
        const QSize s = wrapRowItemSize(item);
        Line &line = lines.last();
        const int needed = line.items.isEmpty() ? s.width() : line.width + m_spacing + s.width();
        // With spacing 8 and width 200, items of 100 and 80 need 188 and share a line; a third of
        // 60 would need 256 and starts the next. An item wider than the row gets a line to itself.
        if (!line.items.isEmpty() && needed > width) {
            lines.append(Line());
            lines.last().items << item;
            lines.last().width = s.width();
            lines.last().height = s.height();
            continue;
        }
        line.items << item;
        line.width = needed;
        line.height = std::max(line.height, s.height());
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int y = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        if (apply) {
            int x = 0;
            const Qt::Alignment h = QStyle::visualAlignment(layoutDirection(), m_alignment) & Qt::AlignHorizontal_Mask;
            if (h & Qt::AlignHCenter)
                x = (width - line.width) / 2;
            else if (h & Qt::AlignRight)
                x = width - line.width;
            int cursor = x;
            for (qsizetype k = 0; k < line.items.size(); ++k) {
                // Filled from the left in either direction, so right to left the items are taken
                // last to first and the first ends up rightmost.
                QWidget *item = line.items[rtl ? line.items.size() - 1 - k : k];
                const QSize s = wrapRowItemSize(item);
                item->setGeometry(cursor, y + (line.height - s.height()) / 2, s.width(), s.height());
                cursor += s.width() + m_spacing;
            }
        }
        y += line.height + (i + 1 < lines.size() ? m_lineSpacing : 0);
    }
    return y;
}

int DesktopWrapRow::heightForWidth(int width) const { return place(width, false); }

QSize DesktopWrapRow::sizeHint() const
{
    int w = 0;
    for (QWidget *item : m_items)
        w += wrapRowItemSize(item).width() + (w ? m_spacing : 0);
    return QSize(w, place(std::max(width(), 1), false));
}

QSize DesktopWrapRow::minimumSizeHint() const
{
    int w = 0;
    for (QWidget *item : m_items)
        w = std::max(w, wrapRowItemSize(item).width());
    // As narrow as the widest item; the height is left to heightForWidth.
    return QSize(w, 0);
}

void DesktopWrapRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(width(), true);
}

bool DesktopWrapRow::event(QEvent *event)
{
    // A child whose size hint changes posts a LayoutRequest to the row, and with no QLayout to
    // answer it the row has to place its items itself.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LayoutRequest)
        place(width(), true);
    return QWidget::event(event);
}

DesktopInspectorActions::DesktopInspectorActions(const QList<QWidget *> &buttons, QWidget *parent)
    : QWidget(parent)
    , m_row(new DesktopWrapRow(Qt::AlignHCenter, 8, 4, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_row);
    for (QWidget *button : buttons)
        m_row->addItem(button);
}

} // namespace quintrel
