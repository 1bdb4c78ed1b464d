#pragma once

#include <QtCore/QString>

class QWidget;

namespace quintrel {

class DesktopElidedLabel;

// A section heading of the layout list ("Built-in layouts", "My layouts"), 28 high on the
// container colour.
DesktopElidedLabel *makeLayoutSectionBand(const QString &label, QWidget *parent);

} // namespace quintrel
