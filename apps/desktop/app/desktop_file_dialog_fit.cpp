#include "apps/desktop/app/desktop_file_dialog_fit.h"

#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtGui/QFileSystemModel>
#include <QtGui/QIcon>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>

#include <algorithm>

namespace quintrel {

namespace {

// Room the side bar, the margins and the file name's label take beside the list's columns.
constexpr int kBesideColumns = 260;
constexpr int kMinimumHeight = 440;
// The file list's columns: name, size, type, date modified.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// The program's language (Qt writes the list's dates and sizes in the system's).
QString listedLocaleName()
{
    return QLocale().bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_'));
}

QString listedDate(const QDateTime &modified)
{
    return formatLocaleWallClockSkeleton(modified.toLocalTime(), QStringLiteral("yMMMdjm"), listedLocaleName());
}

QString longestListedDate()
{
    return listedDate(QDateTime(QDate(2000, 12, 28), QTime(22, 58, 58)));
}

// Each cell of the file list in its own direction (a Latin file name, a date or "4.6 KB" keep
// their order in a right-to-left dialog), its date and size in the program's language.
class FileListCells final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (const auto *files = qobject_cast<const QFileSystemModel *>(index.model())) {
            if (index.column() == kDateColumn)
                option->text = listedDate(files->lastModified(index));
            else if (index.column() == kSizeColumn && !files->isDir(index))
                option->text = formatStorageBytes(files->size(index), listedLocaleName());
        }
        option->text = inOwnDirection(option->text);
    }
};

const char *const kPathCombo = "desktopPathCombo";

// As Qt paints the folder box (its path cut in the middle), on a painter that lays the text out
// left to right: a painter takes the application's direction, not the box's.
void paintPath(QComboBox &combo)
{
    QStylePainter painter(&combo);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setPen(combo.palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = false;
    option.frame = combo.hasFrame();
    option.subControls = QStyle::SC_All;
    if (combo.view() && combo.view()->isVisible())
        option.state |= QStyle::State_On;
    option.currentIcon = combo.itemIcon(combo.currentIndex());
    option.iconSize = combo.iconSize();
    const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
    option.currentText = option.fontMetrics.elidedText(combo.currentText(), Qt::ElideMiddle, field.width() - option.iconSize.width() - 4);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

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
            // Fusion draws an icon button's text right to left past the button's edge; the
            // program's buttons carry no icons either.
            button->setIcon(QIcon());
            const int needed = button->sizeHint().width() + button->fontMetrics().horizontalAdvance(QLatin1Char('M'));
            button->setMinimumWidth(std::max(button->minimumWidth(), needed));
            buttonsWidth = std::max(buttonsWidth, button->minimumWidth());
        }
    }
    if (!dynamic_cast<FileListCells *>(dialog.itemDelegate()))
        dialog.setItemDelegate(new FileListCells(&dialog));
    int columnsWidth = 0;
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = details->header();
        const QFontMetrics metrics = header->fontMetrics();
        const QFontMetrics rows = details->fontMetrics();
        for (int section = 0; section < header->count(); ++section) {
            const QString title = details->model()
                ? details->model()->headerData(section, Qt::Horizontal).toString()
                : QString();
            int wanted = std::max(header->sectionSize(section), metrics.horizontalAdvance(title) + 4 * metrics.height());
            // The longest date fits whole.
            if (section == kDateColumn)
                wanted = std::max(wanted, rows.horizontalAdvance(longestListedDate()) + 2 * rows.height());
            header->resizeSection(section, wanted);
            columnsWidth += wanted;
        }
    }
    // A path reads left to right whatever the language around it.
    if (auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo"))) {
        lookIn->setLayoutDirection(Qt::LeftToRight);
        lookIn->setProperty(kPathCombo, true);
    }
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
    if (event->type() == QEvent::Paint) {
        if (auto *combo = qobject_cast<QComboBox *>(watched); combo && combo->property(kPathCombo).toBool()) {
            paintPath(*combo);
            return true;
        }
    }
    return false;
}

} // namespace quintrel
