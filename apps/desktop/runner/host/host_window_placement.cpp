/*
 * Turns a wanted origin and size into the window's first frame and minimum size by scaling, then
 * fitting to the work area.
 */
#include "apps/desktop/runner/host/host_window_placement.h"

#include <algorithm>

namespace quintrel {

HostWindowPlacement placeHostWindow(double scale, const std::optional<QRect> &workArea, QPoint origin, QSize size)
{
    int x = static_cast<int>(origin.x() * scale);
    int y = static_cast<int>(origin.y() * scale);
    int width = static_cast<int>(size.width() * scale);
    int height = static_cast<int>(size.height() * scale);
    QSize minimum(static_cast<int>(kHostWindowMinimumSize.width() * scale),
        static_cast<int>(kHostWindowMinimumSize.height() * scale));
    if (workArea) {
        const int left = workArea->left();
        const int top = workArea->top();
        // Left plus width is the edge one past the last pixel; QRect::right() would be one less.
        const int right = workArea->left() + workArea->width();
        const int bottom = workArea->top() + workArea->height();
        width = std::min(width, right - left);
        height = std::min(height, bottom - top);
        x = std::max(x, left);
        y = std::max(y, top);
        // The height is already cut to the area, so this cannot push y above top. At scale 2 on
        // 1920 x 1080 from (0, 0), 2880 x 1800 becomes 1920 x 1080 and y goes from 20 to 0.
        y = std::min(y, bottom - height);
        x = std::min(x, right - width);
        // A minimum larger than the screen would keep the window's foot and end off it for good.
        minimum = minimum.boundedTo(QSize(width, height));
    }
    return {QRect(x, y, width, height), minimum};
}

} // namespace quintrel
