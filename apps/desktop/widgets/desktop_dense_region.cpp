/*
 * Puts a child in a margin-free layout, which reparents it so that the wrapper deletes it, and
 * marks the wrapper with a dynamic property.
 */
#include "apps/desktop/widgets/desktop_dense_region.h"

#include <QtCore/QVariant>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

const char *const DesktopDenseRegion::property = "desktopDense";

DesktopDenseRegion::DesktopDenseRegion(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setProperty(property, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
}

} // namespace quintrel
