#include "apps/desktop/shell/desktop_selection_area.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

namespace quintrel {

DesktopSelectionArea *DesktopSelectionArea::install(QWidget *area)
{
    auto *selection = new DesktopSelectionArea(area);
    area->installEventFilter(selection);
    return selection;
}

DesktopSelectionArea::DesktopSelectionArea(QWidget *area)
    : QObject(area)
    , m_area(area)
{
}

bool DesktopSelectionArea::takesSelection(const QLabel *label, const QWidget *area)
{
    if (!label || label->text().isEmpty() || !label->pixmap().isNull())
        return false;
    for (const QWidget *w = label; w; w = w->parentWidget()) {
        if (w->property(kOptOutProperty).toBool())
            return false;
        if (w == area)
            return true;
    }
    return false;
}

bool DesktopSelectionArea::eventFilter(QObject *watched, QEvent *event)
{
    // Mouse events reach the area itself only when nothing beneath it took them.
    if (watched != m_area)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        m_pressed = nullptr;
        if (press->button() != Qt::LeftButton)
            return false;
        auto *label = qobject_cast<QLabel *>(m_area->childAt(m_area->mapFromGlobal(press->globalPosition()).toPoint()));
        if (takesSelection(label, m_area) && !label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) {
            m_pressed = label;
            m_pressGlobal = press->globalPosition();
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        QLabel *label = m_pressed;
        if (!label || !move->buttons().testFlag(Qt::LeftButton)
            || (move->globalPosition() - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_pressed = nullptr;
        label->setTextInteractionFlags(
            label->textInteractionFlags() | Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // The selection starts where the press was, then follows the drag.
        QMouseEvent press(QEvent::MouseButtonPress, label->mapFromGlobal(m_pressGlobal), m_pressGlobal, m_pressGlobal,
            Qt::LeftButton, Qt::LeftButton, move->modifiers());
        QApplication::sendEvent(label, &press);
        QMouseEvent drag(QEvent::MouseMove, label->mapFromGlobal(move->globalPosition()), move->scenePosition(),
            move->globalPosition(), Qt::NoButton, move->buttons(), move->modifiers());
        QApplication::sendEvent(label, &drag);
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = nullptr;
        return false;
    default:
        return false;
    }
}

} // namespace quintrel
