#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

class QWidget;

namespace quintrel {

// What a confirmation asks: the question, what answering yes does, and the catalogue's own
// words on its buttons (the stock Yes and No come from Qt's translations, in another language
// than the page's).
struct DesktopConfirmationTexts {
    QString question;
    QString warning; // none: the question says it all
    QString confirm;
    QString cancel;
    QString confirmKey; // none: the dialog's key + "-accept"
    bool filledConfirm = false; // the confirm button stands out as the page's main action
    // A third way out beside confirm and cancel ("Save" beside "Discard"); none: two buttons.
    QString alternative;
    QString alternativeKey; // none: the dialog's key + "-alternative"
};

enum class DesktopConfirmationChoice { confirmed, alternative, cancelled };

// The program's confirmation: the question in the dialog itself, as a window's title bar is not
// shown everywhere, the warning under it and no platform icon. The dialog is `key`, its confirm
// button the texts' confirmKey or else `key` + "-accept"; Cancel is the default. Window-modal: gives true once the confirm
// button was chosen, false when the dialog was closed otherwise or its parent went.
QCoro::Task<bool> askDesktopConfirmation(QWidget *parent, DesktopConfirmationTexts texts, QString key);
// The same with the texts' alternative as a third button: which of the three was chosen
// (cancelled also when the dialog was closed otherwise or its parent went).
QCoro::Task<DesktopConfirmationChoice> askDesktopConfirmationChoice(
    QWidget *parent, DesktopConfirmationTexts texts, QString key);

} // namespace quintrel
