#pragma once

#include <QtGui/QAccessible>
#include <QtCore/QObject>

namespace quintrel {

// Registers, once for the whole program, the interface assistive tools meet for every Widget.
// Qt keeps the interface it made for a widget on the first look at it, so call this before the
// first such widget is shown.
template <class Widget, class Interface>
void installDesktopAccessibleFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory([](const QString &, QObject *object) -> QAccessibleInterface * {
            if (auto *widget = dynamic_cast<Widget *>(object))
                return new Interface(widget);
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}

} // namespace quintrel
