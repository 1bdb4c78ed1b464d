/*
 * Opens Qt's own file dialog in three languages, one of them right to left, and checks that its
 * texts are translated and fit. Theme, translations and layout direction are set before the dialog
 * is built, since it is measured as it first appears. The folder it shows holds a single
 * subfolder, whose row supplies the type and date to check.
 */
#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/app/desktop_file_dialog_fit.h"
#include "apps/desktop/app/qt_standard_translations.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// One run of the test: the locale to load and the direction that its script is laid out in.
struct DialogLanguage {
    const char *locale;
    Qt::LayoutDirection direction;
};

class DesktopFileDialogFitTest : public ::testing::TestWithParam<DialogLanguage> { };

TEST_P(DesktopFileDialogFitTest, OpensWithItsButtonsColumnsAndTextsWholeInTheLanguage)
{
    applyDesktopTheme(*qApp);
    QtStandardTranslations translations;
    const AppLocale locale = AppLocale::fromString(QString::fromLatin1(GetParam().locale));
    translations.apply(locale, *lookupAppLocalizations(locale));
    QApplication::setLayoutDirection(GetParam().direction);
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("laps")));
    QObject owner;
    DesktopFileDialogFit::install(&owner);

    QFileDialog dialog(nullptr, QString(), folder.path(), QStringLiteral("Session logs (*.csv *.gpx *.vbo *.txt *.nmea *.rcz)"));
    // A native dialog has no Qt child widgets, and the lookups below need the button box, combo
    // box and tree view.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The detail view is the one with the type and date columns, read below as columns 2 and 3.
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QApplication::processEvents();

    // The report covers the whole dialog, so the button texts are gathered first and only clipped
    // texts equal to one of them fail.
    QStringList buttons;
    for (QDialogButtonBox *box : dialog.findChildren<QDialogButtonBox *>())
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
    ASSERT_FALSE(buttons.isEmpty());
    for (const ClippedText &clipped : clippedTextsIn(dialog))
        EXPECT_FALSE(buttons.contains(clipped.text)) << clipped.text.toStdString();
    // The folder it shows is a path, read left to right within the right-to-left dialog too.
    auto *lookIn = dialog.findChild<QComboBox *>(QStringLiteral("lookInCombo"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->layoutDirection(), Qt::LeftToRight);
    // These are Qt's English source texts, so finding either one means that a button was left
    // untranslated.
    for (const QString &button : buttons)
        EXPECT_FALSE(button == QLatin1String("&Open") || button == QLatin1String("Cancel")) << button.toStdString();

    // The folder's row: its type in the dialog's language, its date whole.
    auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    QAbstractItemModel *files = details->model();
    // Searches afresh on each call, because the file model fills in the background and an index
    // taken earlier may no longer hold.
    const auto lapsRow = [&] {
        const QModelIndex root = details->rootIndex();
        for (int row = 0; row < files->rowCount(root); ++row)
            if (files->index(row, 0, root).data().toString() == QLatin1String("laps"))
                return files->index(row, 0, root);
        return QModelIndex();
    };
    // The row can appear before its details do, so the wait also needs a type text that is not
    // empty.
    ASSERT_TRUE(testing::waitUntil([&] { return lapsRow().isValid() && !lapsRow().siblingAtColumn(2).data().toString().isEmpty(); }));
    const QString type = lapsRow().siblingAtColumn(2).data().toString();
    // Both checks are needed: translate returns the source text when it finds no translation, so
    // the comparison below would also pass with "Folder" on both sides.
    EXPECT_NE(type, QLatin1String("Folder"));
    EXPECT_EQ(type, QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"));
    const QString date = lapsRow().siblingAtColumn(3).data().toString();
    // The column has to be at least as wide as the date measured in the view's own font, or the
    // date would be cut.
    EXPECT_GE(details->header()->sectionSize(3), details->fontMetrics().horizontalAdvance(date)) << date.toStdString();
    // The direction belongs to the whole application, so the Arabic run would otherwise pass
    // right-to-left on to later tests.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The last argument names each run by its locale, so the first one ends in "/ar" in the test
// output.
INSTANTIATE_TEST_SUITE_P(Languages, DesktopFileDialogFitTest,
    ::testing::Values(DialogLanguage {"ar", Qt::RightToLeft}, DialogLanguage {"de", Qt::LeftToRight},
        DialogLanguage {"th", Qt::LeftToRight}),
    [](const ::testing::TestParamInfo<DialogLanguage> &info) { return std::string(info.param.locale); });

} // namespace
} // namespace quintrel
