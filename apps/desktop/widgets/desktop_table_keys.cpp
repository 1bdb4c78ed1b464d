/*
 * Maps key presses in a table to select and open callbacks, and scrolls a row into view. The
 * caller keeps the selection: it passes in the current index and receives the new one through
 * select.
 */
#include "apps/desktop/widgets/desktop_table_keys.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QScrollBar>

#include <algorithm>

namespace quintrel {

bool handleDesktopTableKey(const QKeyEvent &event, int selectedIndex, const std::function<void(int)> &select,
    const std::function<void()> &open, int rowCount)
{
    // Key presses include auto-repeat; releases never count.
    if (event.type() != QEvent::KeyPress || rowCount <= 0)
        return false;
    const int last = rowCount - 1;
    // On the last row, Down selects that same row again and still counts as handled.
    const auto pick = [&](int index) { select(std::clamp(index, 0, last)); };
    switch (event.key()) {
    case Qt::Key_Down:
        pick(selectedIndex < 0 ? 0 : selectedIndex + 1);
        return true;
    case Qt::Key_Up:
        pick(selectedIndex < 0 ? 0 : selectedIndex - 1);
        return true;
    case Qt::Key_Home:
        pick(0);
        return true;
    case Qt::Key_End:
        pick(last);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        open();
        return true;
    default:
        return false;
    }
}

bool isDesktopTableKey(const QKeyEvent &event)
{
    // Runs the real handler with empty callbacks, so both agree on the keys; one row gets past its
    // check for an empty table.
    return handleDesktopTableKey(event, 0, [](int) {}, [] {}, 1);
}

void revealDesktopTableRow(QScrollBar *bar, int index, int rowHeight)
{
    if (!bar || index < 0)
        return;
    const int top = index * rowHeight;
    const int bottom = top + rowHeight;
    const int offset = bar->value();
    const int visible = bar->pageStep();
    // With rows of 30 and a view of 200 at offset 0, row 10 ends at 330 and the target becomes
    // 130.
    int target;
    if (top < offset)
        target = top;
    else if (bottom > offset + visible)
        target = bottom - visible;
    else
        return;
    bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}

} // namespace quintrel
