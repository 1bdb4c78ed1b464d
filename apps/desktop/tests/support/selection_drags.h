#pragma once

// Drags the mouse across labels inside a selection area, as a user selecting text would.

#include "apps/desktop/shell/desktop_selection_area.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <memory>

namespace quintrel::testing {

// The English catalogue, for the texts of the selection's menu.
struct EnglishLocalization final : LocalizationService {
    EnglishLocalization() { setLocale(AppLocale::fromString(QStringLiteral("en"))); }
};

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

// A drag that begins at the start of `from` and ends in the middle of `to`; the pointer's grab
// gives `from` every move and the release.
inline void dragFromInto(QLabel *from, QLabel *to)
{
    const auto send = [from](QEvent::Type type, QLabel *over, QPoint at, Qt::MouseButtons held) {
        const QPointF global = over->mapToGlobal(QPointF(at));
        QMouseEvent event(type, from->mapFromGlobal(global), global, global,
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(from, &event);
    };
    const QPoint middle(to->width() / 2, to->height() / 2);
    send(QEvent::MouseButtonPress, from, {1, from->height() / 2}, Qt::LeftButton);
    send(QEvent::MouseMove, from, {from->width() / 2, from->height() / 2}, Qt::LeftButton);
    send(QEvent::MouseMove, to, middle, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, middle, Qt::NoButton);
}

// With `area` made a selection area, drags across every shown label under `within` and names
// those left with text selected.
inline QStringList labelsADragSelects(QWidget *area, QWidget *within)
{
    EnglishLocalization localization;
    std::unique_ptr<DesktopSelectionArea> selection(DesktopSelectionArea::install(area, localization));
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
