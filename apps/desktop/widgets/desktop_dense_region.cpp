#include "apps/desktop/widgets/desktop_dense_region.h"

#include <QtCore/QVariant>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

const char *const DesktopDenseRegion::property = "desktopDense";

DesktopDensity desktopDensity(bool compact)
{
    if (!compact)
        return {};
    return {22, 22, 22, 32};
}

bool isInDesktopDenseRegion(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(DesktopDenseRegion::property).toBool())
            return true;
    }
    return false;
}

DesktopDensity desktopDensityAt(const QWidget *widget)
{
    return desktopDensity(isInDesktopDenseRegion(widget));
}

DesktopDenseRegion::DesktopDenseRegion(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setProperty(property, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

} // namespace quintrel
