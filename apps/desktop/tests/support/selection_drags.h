#pragma once

// Drags the mouse across labels inside a selection area, as a user selecting text would.

#include "apps/desktop/shell/desktop_selection_area.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <memory>

namespace quintrel::testing {

inline void sendSelectionMouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    const QPointF global = target->mapToGlobal(QPointF(at));
    QMouseEvent event(type, QPointF(at), global, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

inline void dragAcross(QLabel *label)
{
    const int y = label->height() / 2;
    sendSelectionMouse(label, QEvent::MouseButtonPress, {1, y}, Qt::LeftButton);
    sendSelectionMouse(label, QEvent::MouseMove, {label->width() / 2, y}, Qt::LeftButton);
    sendSelectionMouse(label, QEvent::MouseMove, {label->width() - 1, y}, Qt::LeftButton);
    sendSelectionMouse(label, QEvent::MouseButtonRelease, {label->width() - 1, y}, Qt::NoButton);
}

// With `area` made a selection area, drags across every shown label under `within` and names
// those left with text selected.
inline QStringList labelsADragSelects(QWidget *area, QWidget *within)
{
    std::unique_ptr<DesktopSelectionArea> selection(DesktopSelectionArea::install(area));
    QStringList selected;
    for (QLabel *label : within->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        dragAcross(label);
        if (label->hasSelectedText())
            selected << label->objectName() + QLatin1Char(':') + label->text();
    }
    return selected;
}

} // namespace quintrel::testing
