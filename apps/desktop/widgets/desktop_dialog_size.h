#pragma once

#include <QtCore/QSize>

class QWidget;

namespace quintrel {

// The size a dialog opens at: the size it asks for, within the available area of the screen,
// less room for the window frame and title bar, so its buttons stay on a 1,366 × 768 screen.
QSize desktopDialogSizeWithin(QSize wanted, QSize available);

// The same on the screen the anchor (the dialog's parent, or the dialog) is on; the primary
// screen without one.
QSize desktopDialogSize(const QWidget *anchor, QSize wanted);

} // namespace quintrel
