#include "apps/desktop/app/desktop_file_dialog_fit.h"

#include "apps/desktop/widgets/desktop_dialog_size.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include <algorithm>

namespace quintrel {

namespace {

// Room the side bar, the margins and the file name's label take beside the list's columns.
constexpr int kBesideColumns = 260;
constexpr int kMinimumHeight = 440;

} // namespace

DesktopFileDialogFit::DesktopFileDialogFit(QObject *owner)
    : QObject(owner)
{
}

DesktopFileDialogFit *DesktopFileDialogFit::install(QObject *owner)
{
    auto *fit = new DesktopFileDialogFit(owner);
    QCoreApplication::instance()->installEventFilter(fit);
    return fit;
}

void DesktopFileDialogFit::fit(QFileDialog &dialog)
{
    int buttonsWidth = 0;
    for (QDialogButtonBox *box : dialog.findChildren<QDialogButtonBox *>()) {
        for (QAbstractButton *button : box->buttons()) {
            const int needed = button->sizeHint().width() + button->fontMetrics().horizontalAdvance(QLatin1Char('M'));
            button->setMinimumWidth(std::max(button->minimumWidth(), needed));
            buttonsWidth = std::max(buttonsWidth, button->minimumWidth());
        }
    }
    int columnsWidth = 0;
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = details->header();
        const QFontMetrics metrics = header->fontMetrics();
        for (int section = 0; section < header->count(); ++section) {
            const QString title = details->model()
                ? details->model()->headerData(section, Qt::Horizontal).toString()
                : QString();
            const int wanted = std::max(header->sectionSize(section), metrics.horizontalAdvance(title) + 4 * metrics.height());
            header->resizeSection(section, wanted);
            columnsWidth += wanted;
        }
    }
    // A path reads left to right whatever the language around it.
    if (auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo")))
        lookIn->setLayoutDirection(Qt::LeftToRight);
    const QSize wanted(std::max({dialog.width(), dialog.sizeHint().width(), columnsWidth + buttonsWidth + kBesideColumns}),
        std::max({dialog.height(), dialog.sizeHint().height(), kMinimumHeight}));
    dialog.resize(desktopDialogSize(dialog.parentWidget() ? dialog.parentWidget() : &dialog, wanted));
}

bool DesktopFileDialogFit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(watched))
            fit(*dialog);
    }
    return false;
}

} // namespace quintrel
