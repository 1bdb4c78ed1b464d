#include "apps/desktop/theme/desktop_style.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtWidgets/QStyleFactory>

namespace quintrel {

DesktopStyle::DesktopStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int DesktopStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return DesktopMetrics::scrollBarThickness;
    case PM_ButtonIconSize:
    case PM_SmallIconSize:
        return DesktopMetrics::buttonIconSize;
    case PM_ToolBarIconSize:
        return DesktopMetrics::iconSize;
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int DesktopStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return DesktopMetrics::tooltipDelayMs;
    case SH_ScrollBar_Transient:
        return 0;
    case SH_ScrollView_FrameOnlyAroundContents:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

} // namespace quintrel
