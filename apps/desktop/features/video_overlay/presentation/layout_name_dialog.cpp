/*
 * Asks for a layout's name in a dialog and hands the answer back through a coroutine. Submitting
 * writes the answer to a shared holder before the dialog is accepted, and the coroutine reads it
 * there once the dialog has closed. Any other way of closing leaves the holder empty, which the
 * caller receives as no answer.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_name_dialog.h"

#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/platform/dialog_until_closed.h"
#include "quintrel_core/platform/copy_of.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <memory>

namespace quintrel {

namespace {

// Limits only the minimum width asked for; the field may still grow with the dialog.
constexpr int kLayoutNameFieldMaxWidth = 560;

} // namespace

// The strings are taken by value and live in the coroutine; l10n is a reference, and each use of
// it comes before the co_await.
QCoro::Task<std::optional<LayoutNameAnswer>> askLayoutName(
    QWidget *parent, const AppLocalizations &l10n, QString title, QString initialName, bool askOrientation)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("desktop-layout-name"));
    // The dialog deletes itself on closing, so neither it nor its children may be touched after
    // the co_await.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(l10n.name(), dialog);
    label->setObjectName(QStringLiteral("desktop-layout-name-label"));
    layout->addWidget(label);
    auto *field = new QLineEdit(initialName, dialog);
    field->setObjectName(QStringLiteral("desktop-layout-name-field"));
    field->setAccessibleName(l10n.name());
    label->setBuddy(field);
    // The whole suggested name shows (a copy's " (copy)" ends it), up to a width that fits small
    // screens, with room to type on. The field's size hint is 17 "x" plus its frame and padding.
    field->ensurePolished(); // the style sheet's padding counts
    const QFontMetrics metrics(field->font());
    const int chrome = field->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    // With a size hint of 150 and an "x" of 7, chrome is 150 - 119 = 31. A name 200 wide with an
    // average character of 6 then asks for 31 + 200 + 12 = 243; one 600 wide would ask for 643 and
    // gets 560; an empty one keeps the hint's 150.
    field->setMinimumWidth(std::min(kLayoutNameFieldMaxWidth,
        std::max(field->sizeHint().width(), chrome + metrics.horizontalAdvance(initialName) + 2 * metrics.averageCharWidth())));
    layout->addWidget(field);
    // Stays null when no orientation is asked for, which submit reads as leaving the orientation
    // out.
    QRadioButton *landscape = nullptr;
    if (askOrientation) {
        layout->addSpacing(16);
        landscape = new QRadioButton(l10n.videoLayoutLandscapeFrame(), dialog);
        landscape->setObjectName(QStringLiteral("desktop-layout-orientation-landscape"));
        // Radio buttons under one parent exclude each other, so one is always chosen and submit
        // need only ask this one.
        landscape->setChecked(true);
        auto *portrait = new QRadioButton(l10n.videoLayoutPortraitFrame(), dialog);
        portrait->setObjectName(QStringLiteral("desktop-layout-orientation-portrait"));
        layout->addWidget(landscape);
        layout->addWidget(portrait);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n.cancel(), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(l10n.save(), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("desktop-layout-name-confirm"));
    setDesktopButtonVariant(save, "filled");
    save->setDefault(true);
    layout->addWidget(buttons);
    // Shared between submit and this coroutine, so the answer outlives the dialog.
    auto answer = std::make_shared<std::optional<LayoutNameAnswer>>();
    auto submit = [=] {
        const QString name = field->text().trimmed();
        // A name of spaces trims to nothing: the dialog stays open and no answer is written.
        if (name.isEmpty())
            return;
        std::optional<VideoOverlayLayoutOrientation> orientation;
        if (landscape)
            orientation = landscape->isChecked() ? VideoOverlayLayoutOrientation::landscape
                                                 : VideoOverlayLayoutOrientation::portrait;
        *answer = LayoutNameAnswer {name, orientation};
        dialog->accept();
    };
    // Save goes to submit and not straight to accept, so it cannot pass by the blank check.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, submit);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    field->setFocus();
    co_await openDialogUntilClosed(dialog);
    co_return copyOf(*answer);
}

} // namespace quintrel
