#pragma once

#include <QtCore/QList>
#include <QtCore/QRect>

class QWidget;

namespace quintrel {

// The order a reader meets boxes in: rows from the top, each row from the reading start. A box
// joins the row of the box before it while its top lies above the middle of that row's first
// box. Indices into the boxes.
QList<int> desktopReadingOrder(const QList<QRect> &boxes, Qt::LayoutDirection direction);

// The controls below root that Tab stops at, in reading order: shown, enabled and taking focus
// by Tab. Scroll areas that only hold other widgets are passed over: their content takes the
// focus, and a focused scroll area shows nothing.
QList<QWidget *> desktopTabStops(QWidget *root);

// Threads the window's Tab order through the root's stops in reading order, from where the root
// stands in that order: a part made again joins it at the window's end, past the controls beyond.
void desktopOrderTabStops(QWidget *root);

// Gives the control the keyboard focus and scrolls every scroll area around it to show it.
void desktopFocusAndReveal(QWidget *control, Qt::FocusReason reason);

} // namespace quintrel
