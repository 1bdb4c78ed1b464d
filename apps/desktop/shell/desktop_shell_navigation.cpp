/*
 * Hands the shell's navigation to pages by storing its address as a dynamic property on a scope
 * widget and looking it up through the parents.
 */
#include "apps/desktop/shell/desktop_shell_navigation.h"

#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

namespace quintrel {
namespace {

constexpr const char *kShellNavigationProperty = "quintrelShellNavigation";

} // namespace

const DesktopShellNavigation *DesktopShellNavigation::maybeOf(const QWidget *widget)
{
    // The search starts at the widget itself and the nearest scope wins; a null widget gives null.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kShellNavigationProperty);
        if (value.isValid())
            return reinterpret_cast<const DesktopShellNavigation *>(value.value<quintptr>());
    }
    return nullptr;
}

void DesktopShellNavigation::install(QWidget *scope, const DesktopShellNavigation *navigation)
{
    scope->setProperty(kShellNavigationProperty, QVariant::fromValue(reinterpret_cast<quintptr>(navigation)));
}

} // namespace quintrel
