#include "apps/desktop/theme/desktop_scroll_behavior.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtWidgets/QAbstractScrollArea>

namespace quintrel {
namespace {

// Exposes the protected viewport margins of any scroll area.
class ScrollBehaviorMargins : public QAbstractScrollArea {
public:
    static void set(QAbstractScrollArea &area, const QMargins &margins)
    {
        using Setter = void (QAbstractScrollArea::*)(const QMargins &);
        (area.*static_cast<Setter>(&ScrollBehaviorMargins::setViewportMargins))(margins);
    }
};

} // namespace

int DesktopScrollBehavior::endPadding(Qt::Orientation axis)
{
    return axis == Qt::Vertical ? DesktopMetrics::scrollContentEndPadding : 0;
}

void DesktopScrollBehavior::apply(QAbstractScrollArea &area, Qt::Orientation axis)
{
    if (axis == Qt::Horizontal) {
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ScrollBehaviorMargins::set(area, QMargins());
        return;
    }
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bar itself takes 9 of the 13: the content ends 4 before it.
    const int extra = endPadding(axis) - DesktopMetrics::scrollBarThickness;
    const bool rtl = area.layoutDirection() == Qt::RightToLeft;
    ScrollBehaviorMargins::set(area, QMargins(rtl ? extra : 0, 0, rtl ? 0 : extra, 0));
}

} // namespace quintrel
