/*
 * Filters the whole application's events and turns an unmodified Enter press on the focused button
 * into click(), consuming the event; other events pass on.
 */
#include "apps/desktop/widgets/desktop_enter_activation.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

namespace quintrel {

DesktopEnterActivation::DesktopEnterActivation(QObject *parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool DesktopEnterActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // The numeric pad's Enter carries KeypadModifier, so that flag is ignored; Ctrl+Enter still
    // passes through.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible())
        return false;
    // A push button with autoDefault off is clicked here even inside a dialog.
    if (auto *push = qobject_cast<QPushButton *>(button); push && push->autoDefault() && qobject_cast<QDialog *>(push->window()))
        return false;
    button->click();
    return true;
}

} // namespace quintrel
