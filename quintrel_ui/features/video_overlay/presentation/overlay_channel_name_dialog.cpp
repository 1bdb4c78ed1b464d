/*
 * Asks for a channel name in a small dialog and hands it to a coroutine caller. Typing switches
 * the Add button, while Return in the field and the Add button both lead to submit(), which stores
 * the trimmed name and accepts. The free function opens the dialog, waits until it closes and
 * returns what the accepted signal left behind.
 */
#include "quintrel_ui/features/video_overlay/presentation/overlay_channel_name_dialog.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_core/platform/copy_of.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace quintrel {

OverlayChannelNameDialog::OverlayChannelNameDialog(const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(l10n.videoLayoutOtherChannelTitle());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(l10n.videoLayoutChannelNameLabel(), this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("overlay-channel-name-field"));
    m_field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    layout->addWidget(m_field);
    auto *helper = new QLabel(l10n.videoLayoutChannelNameHelper(), this);
    helper->setWordWrap(true);
    helper->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(helper);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(l10n.cancel(), QDialogButtonBox::RejectRole);
    m_add = buttons->addButton(l10n.videoLayoutChannelAddAction(), QDialogButtonBox::AcceptRole);
    m_add->setObjectName(QStringLiteral("overlay-channel-name-add"));
    // The dialog's main action: the desktop theme fills a button of this variant.
    m_add->setProperty("variant", QStringLiteral("filled"));
    m_add->setDefault(true);
    m_add->setEnabled(false);
    layout->addWidget(buttons);
    // The test uses the trimmed text, as submit() does, so a name of spaces alone leaves Add
    // disabled.
    connect(m_field, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_field, &QLineEdit::returnPressed, this, &OverlayChannelNameDialog::submit);
    connect(buttons, &QDialogButtonBox::accepted, this, &OverlayChannelNameDialog::submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_field->setFocus();
}

void OverlayChannelNameDialog::submit()
{
    // Return in the field gets here even while Add is disabled, so the blank check is repeated.
    const QString name = m_field->text().trimmed();
    if (name.isEmpty())
        return;
    // Must be set before accept(), which emits accepted at once; the listener in
    // showOverlayChannelNameDialog reads the answer at that moment.
    m_answer = name;
    accept();
}

QCoro::Task<std::optional<QString>> showOverlayChannelNameDialog(QWidget *parent, const AppLocalizations &l10n)
{
    // The catalogue reference is used before the wait and not after it, so the coroutine does not
    // need it once suspended.
    auto *dialog = new OverlayChannelNameDialog(l10n, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on close, so the result lives outside it, shared by the listener
    // and this coroutine. Cancelling never fires accepted and leaves it empty.
    auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, answer] { *answer = dialog->answer(); });
    co_await openDialogUntilClosed(dialog);
    co_return copyOf(*answer);
}

} // namespace quintrel
