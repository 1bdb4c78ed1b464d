/*
 * Caps a requested dialog size to the screen, width and height separately; with no screen an
 * invalid QSize goes in and the request comes back unchanged.
 */
#include "apps/desktop/widgets/desktop_dialog_size.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace quintrel {

namespace {

// What a window manager's frame and title bar usually take.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

} // namespace

QSize desktopDialogSizeWithin(QSize wanted, QSize available)
{
    if (!available.isValid() || available.isEmpty())
        return wanted;
    // Wanted 900 × 800 in 1366 × 728 available gives 900 × 680. The floor of 1 keeps the cap
    // positive when the area is smaller than the frame.
    return QSize(std::min(wanted.width(), std::max(available.width() - kFrameWidth, 1)),
        std::min(wanted.height(), std::max(available.height() - kFrameHeight, 1)));
}

QSize desktopDialogSize(const QWidget *anchor, QSize wanted)
{
    const QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    return desktopDialogSizeWithin(wanted, screen ? screen->availableSize() : QSize());
}

} // namespace quintrel
