/*
 * Checks where the texts of Qt's dialogs and menus come from: Qt's own translation if it has one,
 * else the program's catalogue, else the English source. Most tests call
 * QtStandardTranslations::apply() with a locale and its catalogue, then look texts up through
 * QCoreApplication::translate() or read them off real menus. The last test asks a
 * ToolkitCatalogueTranslator directly, without installing it. Installed translators act on the
 * whole process, so the QtStandardTranslations objects are kept local to a test or a loop pass.
 */
#include "apps/desktop/app/qt_standard_translations.h"
#include "apps/desktop/app/toolkit_catalogue_translator.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QStringList>
#include <QtCore/QTranslator>
#include <QtGui/QAction>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Callers that pass *catalogueOf(...) straight to apply() destroy the catalogue at the end of that
// statement, so lookups made later must not depend on it.
std::unique_ptr<AppLocalizations> catalogueOf(const char *language)
{
    return lookupAppLocalizations(AppLocale::fromString(QString::fromLatin1(language)));
}

// One lookup as Qt makes it (context, source and disambiguation) with the language to make it in.
// The expected text is a getter, so it is read from the catalogue the test has loaded and not
// spelled out here.
struct FilledText {
    const char *language;
    const char *context;
    const char *source;
    // Null when Qt gives the text no second meaning to tell apart.
    const char *disambiguation;
    QString (*expected)(const AppLocalizations &);
};

// Texts Qt's shipped translations leave English: Thai and Indonesian have none at all, Arabic
// lacks the file list's types.
const FilledText kFilled[] = {
    {"ar", "QAbstractFileIconProvider", "Folder", "All other platforms", [](const AppLocalizations &l) { return l.toolkitFolder(); }},
    {"ar", "QAbstractFileIconProvider", "Drive", nullptr, [](const AppLocalizations &l) { return l.toolkitDrive(); }},
    {"th", "QPlatformTheme", "Cancel", nullptr, [](const AppLocalizations &l) { return l.cancel(); }},
    {"th", "QFileDialog", "File &name:", nullptr, [](const AppLocalizations &l) { return l.toolkitFileName(); }},
    {"id", "QFileSystemModel", "Date Modified", nullptr, [](const AppLocalizations &l) { return l.toolkitDateModified(); }},
    {"id", "QPlatformTheme", "&Yes", nullptr, [](const AppLocalizations &l) { return l.toolkitYes(); }},
    {"th", "QLineEdit", "Cu&t", nullptr, [](const AppLocalizations &l) { return l.toolkitCut(); }},
    {"id", "QLineEdit", "&Undo", nullptr, [](const AppLocalizations &l) { return l.undo(); }},
    {"th", "QWidgetTextControl", "&Paste", nullptr, [](const AppLocalizations &l) { return l.toolkitPaste(); }},
    {"id", "QWidgetTextControl", "Select All", nullptr, [](const AppLocalizations &l) { return l.selectionSelectAll(); }},
};

TEST(ToolkitCatalogueTranslator, FillsTheDialogTextsQtLeavesEnglish)
{
    for (const FilledText &text : kFilled) {
        SCOPED_TRACE(std::string(text.language) + " " + text.source);
        const auto l10n = catalogueOf(text.language);
        QtStandardTranslations translations;
        translations.apply(AppLocale::fromString(QString::fromLatin1(text.language)), *l10n);
        const QString shown = QCoreApplication::translate(text.context, text.source, text.disambiguation);
        EXPECT_EQ(shown, text.expected(*l10n));
        // translate() returns the source when nothing answers, and a catalogue entry could itself
        // still be English. The mnemonic is removed first, so "&Yes" is compared as "Yes".
        EXPECT_NE(shown, QString::fromLatin1(text.source).remove(QLatin1Char('&')));
    }
}

// The menus Qt builds for a text field and for selectable text read in the language throughout.
TEST(ToolkitCatalogueTranslator, TextFieldAndSelectableTextMenusHaveNoEnglishLeft)
{
    // Written without mnemonics, to match the labels as they are stripped below.
    const QStringList english = {QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("Cut"),
        QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")};
    for (const char *language : {"th", "id"}) {
        SCOPED_TRACE(language);
        QtStandardTranslations translations;
        translations.apply(AppLocale::fromString(QString::fromLatin1(language)), *catalogueOf(language));
        QLineEdit field(QStringLiteral("Lap seven"));
        QTextEdit text(QStringLiteral("Lap seven"));
        // The caller owns these menus. Declared after the two widgets, they are deleted before
        // them.
        const std::unique_ptr<QMenu> fieldMenu(field.createStandardContextMenu());
        const std::unique_ptr<QMenu> textMenu(text.createStandardContextMenu());
        int shown = 0;
        for (QMenu *menu : {fieldMenu.get(), textMenu.get()}) {
            for (const QAction *action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                // An action's text may carry a shortcut after a tab and an ampersand for its
                // mnemonic: "Cu&t\tCtrl+X" becomes "Cut".
                const QString label = action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
                EXPECT_FALSE(english.contains(label)) << label.toStdString();
                ++shown;
            }
        }
        // Empty menus would pass the loop above, so at least 12 labels must have been looked at,
        // counted over both menus.
        EXPECT_GE(shown, 12);
    }
}

TEST(ToolkitCatalogueTranslator, LeavesQtsOwnTranslationFirst)
{
    // Loaded but never installed, so it gives Qt's own answer to compare with. If loading failed,
    // that answer would be empty, hence the assertion.
    QTranslator qt;
    ASSERT_TRUE(qt.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QtStandardTranslations translations;
    translations.apply(AppLocale::fromString(QStringLiteral("de")), *catalogueOf("de"));
    // Qt's keeps its mnemonic, which a catalogue text has none of.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), qt.translate("QFileDialog", "&Open"));
}

TEST(ToolkitCatalogueTranslator, FollowsALanguageSwitchAndStepsAsideForEnglish)
{
    QtStandardTranslations translations;
    translations.apply(AppLocale::fromString(QStringLiteral("th")), *catalogueOf("th"));
    // Applied to the same object on purpose: the Indonesian texts must replace the Thai ones, not
    // queue up behind them.
    translations.apply(AppLocale::fromString(QStringLiteral("id")), *catalogueOf("id"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), catalogueOf("id")->cancel());
    translations.apply(AppLocale::fromString(QStringLiteral("en")), *catalogueOf("en"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    // With no translator answering, the source comes back unchanged, ampersand included.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
}

TEST(ToolkitCatalogueTranslator, LeavesTheFileNameForQtToFillIn)
{
    const auto l10n = catalogueOf("th");
    // Built on a named catalogue that lives to the end of the test, unlike the temporaries passed
    // to apply() elsewhere.
    const ToolkitCatalogueTranslator translator(*l10n);
    // The translation must still contain %1, because Qt fills in the name itself. Filling it with
    // "lap 1.mp4" has to give the same sentence the catalogue builds for that name.
    const QString question = translator.translate("QFileDialog", "%1 already exists.\nDo you want to replace it?");
    EXPECT_EQ(question.arg(QStringLiteral("lap 1.mp4")), l10n->toolkitReplaceFile(QStringLiteral("lap 1.mp4")));
    // Another meaning of the same word is not this one.
    EXPECT_TRUE(translator.translate("QAbstractFileIconProvider", "Folder").isEmpty());
    // The disambiguation is part of the key, so the same word is answered once it is given.
    EXPECT_EQ(translator.translate("QAbstractFileIconProvider", "Folder", "All other platforms"), l10n->toolkitFolder());
}

} // namespace
} // namespace quintrel
