#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/app/desktop_file_dialog_fit.h"
#include "apps/desktop/app/qt_standard_translations.h"
#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

struct DialogLanguage {
    const char *locale;
    Qt::LayoutDirection direction;
};

class DesktopFileDialogFitTest : public ::testing::TestWithParam<DialogLanguage> { };

TEST_P(DesktopFileDialogFitTest, OpensWithItsButtonsAndColumnTitlesWhole)
{
    applyDesktopTheme(*qApp);
    QtStandardTranslations translations;
    translations.apply(AppLocale::fromString(QString::fromLatin1(GetParam().locale)));
    QApplication::setLayoutDirection(GetParam().direction);
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("laps")));
    QObject owner;
    DesktopFileDialogFit::install(&owner);

    QFileDialog dialog(nullptr, QString(), folder.path(), QStringLiteral("Session logs (*.csv *.gpx *.vbo *.txt *.nmea *.rcz)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QApplication::processEvents();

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
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

INSTANTIATE_TEST_SUITE_P(Languages, DesktopFileDialogFitTest,
    ::testing::Values(DialogLanguage {"ar", Qt::RightToLeft}, DialogLanguage {"de", Qt::LeftToRight}));

} // namespace
} // namespace quintrel
