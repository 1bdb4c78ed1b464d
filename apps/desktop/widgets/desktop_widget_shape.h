#pragma once

#include <QtCore/QString>

class QWidget;

namespace quintrel {

// What a built widget tree shows, as one text: class, key, text and tooltip of every widget below
// the root, in order. A part built again from its model is compared with the one on screen and
// the one on screen kept when they agree, so its focus and state survive.
// The texts of widgets keyed `skipTextOf` are left out: the caller carries them over itself.
QString desktopWidgetShape(const QWidget *root, const QString &skipTextOf = {});

} // namespace quintrel
