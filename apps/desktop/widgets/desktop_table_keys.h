#pragma once

#include <functional>

class QKeyEvent;
class QScrollBar;

namespace quintrel {

// Arrow keys move the selection (clamped, no wrap), Home and End jump, Enter opens. Gives
// whether the key was handled; nothing is handled on an empty table.
bool handleDesktopTableKey(const QKeyEvent &event, int selectedIndex, const std::function<void(int)> &select,
    const std::function<void()> &open, int rowCount);
bool isDesktopTableKey(const QKeyEvent &event);

// Scrolls the list the least so that the row is fully visible; the bar's page step is the
// visible height.
void revealDesktopTableRow(QScrollBar *bar, int index, int rowHeight);

} // namespace quintrel
