/*
 * Builds a modal question with three buttons and turns the way it was closed into an optional
 * bool. The two answering buttons store their value and then accept, while cancelling rejects and
 * leaves the value unset. The coroutine opens the dialog, takes over the answer when the dialog
 * finishes, logs it and returns it. Callers must tell an empty result from false, since false
 * means that both are kept.
 */
#include "apps/desktop/features/media_import/presentation/desktop_replace_missing_footage_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace quintrel {

DesktopReplaceMissingFootageDialog::DesktopReplaceMissingFootageDialog(LocalizationService &localization, QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &l10n = localization.l10n();
    setObjectName(QStringLiteral("desktop-replace-missing-footage"));
    setWindowTitle(l10n.desktopReplaceMissingFootageTitle());
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(l10n.desktopReplaceMissingFootageTitle(), this);
    title->setObjectName(QStringLiteral("desktop-replace-missing-footage-title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    auto *body = new QLabel(l10n.desktopReplaceMissingFootageBody(), this);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(440);
    layout->addWidget(title);
    layout->addWidget(body);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(l10n.cancel(), this);
    cancel->setObjectName(QStringLiteral("desktop-replace-missing-footage-cancel"));
    cancel->setFlat(true);
    // Push buttons in a dialog are auto-default and become its default button while focused.
    // Turning this off here and on the replace button leaves keep as the default wherever the
    // focus is.
    cancel->setAutoDefault(false);
    auto *keep = new QPushButton(l10n.desktopReplaceMissingFootageKeepBoth(), this);
    keep->setObjectName(QStringLiteral("desktop-replace-missing-footage-keep"));
    keep->setDefault(true);
    setDesktopButtonVariant(keep, "filled");
    auto *replace = new QPushButton(l10n.desktopReplaceMissingFootageReplace(), this);
    replace->setObjectName(QStringLiteral("desktop-replace-missing-footage-replace"));
    replace->setFlat(true);
    replace->setAutoDefault(false);
    replace->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::error).name()));
    buttons->addWidget(cancel);
    buttons->addWidget(keep);
    buttons->addWidget(replace);
    layout->addLayout(buttons);
    keep->setFocus(Qt::OtherFocusReason);
    // Focus given to the dialog itself also goes to the keep button.
    setFocusProxy(keep);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(keep, &QPushButton::clicked, this, [this] {
        // Set before accept(), which emits finished at once; the handler in
        // confirmReplaceMissingFootage reads the answer at that moment.
        m_answer = false;
        accept();
    });
    connect(replace, &QPushButton::clicked, this, [this] {
        m_answer = true;
        accept();
    });
}

QCoro::Task<std::optional<bool>> confirmReplaceMissingFootage(QWidget *parent, LocalizationService &localization)
{
    auto *dialog = new DesktopReplaceMissingFootageDialog(localization, parent);
    // Holds the answer apart from the dialog, so nothing after the wait has to touch the dialog
    // again. It stays empty if finished is never emitted.
    auto answer = std::make_shared<std::optional<bool>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer] { *answer = dialog->answer(); });
    co_await openDialogUntilClosed(dialog);
    // Two tests on one optional: the first asks whether there is an answer at all, the second
    // reads it. An answer of false is therefore logged as keep_both, not as cancelled.
    const char *named = !*answer ? "cancelled" : (**answer ? "replace" : "keep_both");
    AppLog::of(QStringLiteral("desktop.import"))
        .info(QStringLiteral("Asked whether to replace footage that cannot be found."), Json {{"answer", named}});
    co_return copyOf(*answer);
}

} // namespace quintrel
