/*
 * Builds a modal question dialog from the given texts, waits in a coroutine until it closes and
 * returns which button closed it. The two-way question is the three-way one with its alternative
 * removed, reduced to confirmed or not. The result lives outside the dialog, which deletes itself
 * on closing.
 */
#include "apps/desktop/widgets/desktop_confirmation.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_core/platform/copy_of.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace quintrel {

QCoro::Task<bool> askDesktopConfirmation(QWidget *parent, DesktopConfirmationTexts texts, QString key)
{
    // A leftover alternative would add a third button whose choice this function could only report
    // as false.
    texts.alternative.clear();
    co_return co_await askDesktopConfirmationChoice(parent, std::move(texts), std::move(key))
        == DesktopConfirmationChoice::confirmed;
}

QCoro::Task<DesktopConfirmationChoice> askDesktopConfirmationChoice(
    QWidget *parent, DesktopConfirmationTexts texts, QString key)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(key);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts.question);
    auto *column = new QVBoxLayout(dialog);
    auto *question = new DesktopWrappedLabel(texts.question, dialog);
    question->setObjectName(key + QStringLiteral("-question"));
    // The title style above the body text: title medium is smaller than the body's type.
    question->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    column->addWidget(question);
    if (!texts.warning.isEmpty()) {
        auto *warning = new DesktopWrappedLabel(texts.warning, dialog);
        warning->setObjectName(key + QStringLiteral("-warning"));
        column->addWidget(warning);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *confirm = buttons->addButton(texts.confirm, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(texts.confirmKey.isEmpty() ? key + QStringLiteral("-accept") : texts.confirmKey);
    // Through the theme's helper: the button is polished already, and the look follows the
    // property only once it is polished again.
    if (texts.filledConfirm)
        setDesktopButtonVariant(confirm, "filled");
    QPushButton *alternative = nullptr;
    if (!texts.alternative.isEmpty()) {
        // The apply role fires neither accepted nor rejected of the button box, so this button
        // gets its own clicked connection further down.
        alternative = buttons->addButton(texts.alternative, QDialogButtonBox::ApplyRole);
        alternative->setObjectName(
            texts.alternativeKey.isEmpty() ? key + QStringLiteral("-alternative") : texts.alternativeKey);
    }
    QPushButton *cancel = buttons->addButton(texts.cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(key + QStringLiteral("-cancel"));
    // Enter pressed straight away cancels, so a confirmation takes a deliberate step to the other
    // button.
    cancel->setDefault(true);
    column->addWidget(buttons);
    // Starts as cancelled, so Escape, the window's close button and Cancel need not write
    // anything. It is shared between the handlers and this coroutine because it is read after the
    // dialog has closed, when the dialog and its connections may be gone.
    auto choice = std::make_shared<DesktopConfirmationChoice>(DesktopConfirmationChoice::cancelled);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, choice] {
        *choice = DesktopConfirmationChoice::confirmed;
        dialog->accept();
    });
    if (alternative) {
        QObject::connect(alternative, &QPushButton::clicked, dialog, [dialog, choice] {
            *choice = DesktopConfirmationChoice::alternative;
            dialog->accept();
        });
    }
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    cancel->setFocus();
    co_await openDialogUntilClosed(dialog);
    co_return copyOf(*choice);
}

} // namespace quintrel
