#include "apps/desktop/widgets/desktop_widget_shape.h"

#include "apps/desktop/widgets/desktop_inspector_parts.h"

#include <QtCore/QStringList>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

namespace quintrel {

QString desktopWidgetShape(const QWidget *root, const QString &skipTextOf)
{
    QStringList parts;
    for (const QWidget *w : root->findChildren<QWidget *>()) {
        parts << QString::fromLatin1(w->metaObject()->className()) + u'#' + w->objectName() + u'#' + w->toolTip();
        if (!skipTextOf.isEmpty() && w->objectName() == skipTextOf)
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(w))
            parts << label->text();
        else if (const auto *field = qobject_cast<const DesktopInspectorField *>(w))
            parts << field->shownLabel() << field->shownValue();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            parts << button->text() + (button->isChecked() ? u'+' : u'-');
    }
    return parts.join(QChar(0));
}

} // namespace quintrel
