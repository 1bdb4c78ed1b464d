/*
 * A null widget or a dpi of 0 gives 1; 144 dpi gives 1.5.
 */
#include "apps/desktop/widgets/desktop_text_scale.h"

#include <QtWidgets/QWidget>

namespace quintrel {

double desktopTextScale(const QWidget *widget)
{
    if (!widget)
        return 1.0;
    const double scale = widget->logicalDpiY() / 96.0;
    return scale > 0 ? scale : 1.0;
}

} // namespace quintrel
