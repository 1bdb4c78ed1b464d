/*
 * Derives the Tab order of part of a window from where its controls lie and applies it.
 * desktopTabStops collects the controls and their boxes in two parallel lists, desktopReadingOrder
 * returns indices into them, and desktopOrderTabStops chains the result. Positions are read at the
 * time of the call, so the layout has to be settled before it.
 */
#include "apps/desktop/widgets/desktop_reading_order.h"

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <numeric>

namespace quintrel {

QList<int> desktopReadingOrder(const QList<QRect> &boxes, Qt::LayoutDirection direction)
{
    QList<int> byTop(boxes.size());
    std::iota(byTop.begin(), byTop.end(), 0);
    std::stable_sort(byTop.begin(), byTop.end(), [&](int a, int b) { return boxes[a].top() < boxes[b].top(); });
    QList<int> order;
    QList<int> row;
    const auto endRow = [&] {
        std::stable_sort(row.begin(), row.end(), [&](int a, int b) {
            return direction == Qt::RightToLeft ? boxes[a].right() > boxes[b].right() : boxes[a].left() < boxes[b].left();
        });
        order += row;
        row.clear();
    };
    for (const int i : byTop) {
        if (!row.isEmpty()) {
            // The row is still sorted by top here, so its front is its highest box. With a top of
            // 10 and a height of 20, a box starting at 19 joins the row and one at 20 begins the
            // next.
            const QRect &first = boxes[row.front()];
            if (boxes[i].top() >= first.top() + first.height() / 2)
                endRow();
        }
        row.append(i);
    }
    // The last row has no following box to close it.
    endRow();
    return order;
}

QList<QWidget *> desktopTabStops(QWidget *root)
{
    QList<QWidget *> stops;
    QList<QRect> boxes;
    if (!root || !root->isVisible())
        return stops;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (qobject_cast<QScrollArea *>(w))
            continue;
        stops.append(w);
        // Mapped into the root's coordinates, so that controls with different parents can be
        // compared.
        boxes.append(QRect(w->mapTo(root, QPoint(0, 0)), w->size()));
    }
    QList<QWidget *> ordered;
    for (const int i : desktopReadingOrder(boxes, root->layoutDirection()))
        ordered.append(stops[i]);
    return ordered;
}

void desktopOrderTabStops(QWidget *root)
{
    const QList<QWidget *> stops = desktopTabStops(root);
    if (stops.isEmpty())
        return;
    // The nearest control before the root that takes Tab, outside it; the root keeps its place.
    QWidget *previous = nullptr;
    // The focus chain is a ring, so coming back to the root means that no stop was found outside
    // it.
    for (QWidget *w = root->previousInFocusChain(); w && w != root; w = w->previousInFocusChain()) {
        if (!root->isAncestorOf(w) && w->window() == root->window() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            previous = w;
            break;
        }
    }
    for (QWidget *stop : stops) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

void desktopFocusAndReveal(QWidget *control, Qt::FocusReason reason)
{
    control->setFocus(reason);
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        // The ancestor test leaves out areas that hold the control outside their scrolled content.
        if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget() && scroll->widget()->isAncestorOf(control))
            scroll->ensureWidgetVisible(control);
    }
}

} // namespace quintrel
