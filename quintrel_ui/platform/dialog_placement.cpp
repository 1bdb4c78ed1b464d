#include "quintrel_ui/platform/dialog_placement.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMargins>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <algorithm>

namespace quintrel {
namespace {

DialogPlacement *g_placement = nullptr;

QMargins frameMarginsOf(const QWidget &window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom()};
}

} // namespace

QPoint placedDialogFrame(const QRect &openerFrame, const QSize &dialogFrame, const QRect &available)
{
    QPoint at(openerFrame.x() + (openerFrame.width() - dialogFrame.width()) / 2,
        openerFrame.y() + (openerFrame.height() - dialogFrame.height()) / 2);
    if (!available.isValid())
        return at;
    // The far edges first, so that a frame larger than the area keeps its title bar and its
    // start side on the screen.
    at.setX(std::max(available.left(), std::min(at.x(), available.x() + available.width() - dialogFrame.width())));
    at.setY(std::max(available.top(), std::min(at.y(), available.y() + available.height() - dialogFrame.height())));
    return at;
}

DialogPlacement::DialogPlacement() : QObject(QCoreApplication::instance())
{
    QCoreApplication::instance()->installEventFilter(this);
}

DialogPlacement &DialogPlacement::install()
{
    if (!g_placement) {
        g_placement = new DialogPlacement();
        connect(g_placement, &QObject::destroyed, [] { g_placement = nullptr; });
    }
    return *g_placement;
}

void DialogPlacement::place(QDialog &dialog)
{
    QWidget *opener = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (opener && !opener->isVisible())
        opener = nullptr;
    const QScreen *screen = opener ? opener->screen() : dialog.screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame a window manager puts round the dialog is known only once it shows: until then
    // the one round its window stands for it (none without a window manager).
    const QMargins own = frameMarginsOf(dialog);
    const QMargins frame = !own.isNull() || !opener ? own : frameMarginsOf(*opener);
    dialog.move(placedDialogFrame(opener ? opener->frameGeometry() : available, dialog.size().grownBy(frame), available));
    // As after Qt's own placement: no place the program chose, so showing it again places it again.
    dialog.setAttribute(Qt::WA_Moved, false);
}

bool DialogPlacement::eventFilter(QObject *watched, QEvent *event)
{
    // The native window's show comes after the dialog's own (which may still size it) and before
    // the window is on screen, so it opens in its place at its size without a jump.
    if (event->type() != QEvent::Show || !watched->isWindowType())
        return false;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() != watched)
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(top); dialog && !dialog->testAttribute(Qt::WA_Moved))
            place(*dialog);
        break;
    }
    return false;
}

} // namespace quintrel
