/*
 * Answers Qt's requests for the texts of its own dialogs and text menus from the program's
 * catalogue. A fixed table pairs each text, as Qt identifies it, with a function that reads the
 * matching catalogue entry. The constructor runs the whole table once against the given catalogue
 * and stores the results in m_texts, and translate() then only looks them up. Both sides build
 * their lookup key with keyOf(), so a change to the key's form reaches the stored rows and the
 * requests together. A request without a row gets a null QString, which sends Qt on to its other
 * translators.
 */
#include "apps/desktop/app/toolkit_catalogue_translator.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QByteArray>

namespace quintrel {

namespace {

// Qt fills a file name in with QString::arg.
const QString kQtArgument = QStringLiteral("%1");

// One row of the table: the first three fields identify a text the way Qt does, and the last one
// fetches its replacement. Rows are matched exactly, so the same word needs a row for each context
// and each spelling that asks for it: "Open" and "&Open" under QFileDialog are two rows that share
// one catalogue text.
struct ToolkitText {
    // The translation context Qt passes along, which for these texts is a Qt class name; "Delete"
    // is listed under QFileDialog, QLineEdit and QWidgetTextControl separately.
    const char *context;
    // Has to equal Qt's English source character for character, with its ampersand, line breaks
    // and %1, or the lookup misses and the row has no effect.
    const char *source;
    // Null where Qt gives none. "Type", "Folder" and "Shortcut" carry "All other platforms", and
    // without it their keys would not match Qt's request.
    const char *disambiguation;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the
    // catalogue as their argument. Rows for texts with a file name pass "%1" itself as that name,
    // which leaves the marker in the result for Qt to fill in later.
    QString (*text)(const AppLocalizations &);
};

// The texts of the dialogs the program shows, as Qt 6 asks for them.
const ToolkitText kToolkitTexts[] = {
    {"QPlatformTheme", "OK", nullptr, [](const AppLocalizations &l) { return l.toolkitOk(); }},
    {"QPlatformTheme", "Cancel", nullptr, [](const AppLocalizations &l) { return l.cancel(); }},
    {"QPlatformTheme", "&Yes", nullptr, [](const AppLocalizations &l) { return l.toolkitYes(); }},
    {"QPlatformTheme", "&No", nullptr, [](const AppLocalizations &l) { return l.toolkitNo(); }},
    {"QPlatformTheme", "Open", nullptr, [](const AppLocalizations &l) { return l.desktopOpen(); }},
    {"QPlatformTheme", "Save", nullptr, [](const AppLocalizations &l) { return l.save(); }},
    {"QFileDialog", "Open", nullptr, [](const AppLocalizations &l) { return l.desktopOpen(); }},
    {"QFileDialog", "&Open", nullptr, [](const AppLocalizations &l) { return l.desktopOpen(); }},
    {"QFileDialog", "&Save", nullptr, [](const AppLocalizations &l) { return l.save(); }},
    {"QFileDialog", "&Choose", nullptr, [](const AppLocalizations &l) { return l.toolkitChoose(); }},
    {"QFileDialog", "Save As", nullptr, [](const AppLocalizations &l) { return l.toolkitSaveAs(); }},
    {"QFileDialog", "Find Directory", nullptr, [](const AppLocalizations &l) { return l.toolkitFindDirectory(); }},
    {"QFileDialog", "Look in:", nullptr, [](const AppLocalizations &l) { return l.toolkitLookIn(); }},
    {"QFileDialog", "File &name:", nullptr, [](const AppLocalizations &l) { return l.toolkitFileName(); }},
    {"QFileDialog", "Files of type:", nullptr, [](const AppLocalizations &l) { return l.toolkitFilesOfType(); }},
    {"QFileDialog", "Directory:", nullptr, [](const AppLocalizations &l) { return l.toolkitDirectory(); }},
    {"QFileDialog", "All Files (*)", nullptr, [](const AppLocalizations &l) { return l.toolkitAllFiles(); }},
    {"QFileDialog", "Back", nullptr, [](const AppLocalizations &l) { return l.back(); }},
    {"QFileDialog", "Forward", nullptr, [](const AppLocalizations &l) { return l.toolkitForward(); }},
    {"QFileDialog", "Parent Directory", nullptr, [](const AppLocalizations &l) { return l.toolkitParentDirectory(); }},
    {"QFileDialog", "Create New Folder", nullptr, [](const AppLocalizations &l) { return l.toolkitCreateNewFolder(); }},
    {"QFileDialog", "List View", nullptr, [](const AppLocalizations &l) { return l.toolkitListView(); }},
    {"QFileDialog", "Detail View", nullptr, [](const AppLocalizations &l) { return l.toolkitDetailView(); }},
    {"QFileDialog", "Go back", nullptr, [](const AppLocalizations &l) { return l.toolkitGoBack(); }},
    {"QFileDialog", "Go forward", nullptr, [](const AppLocalizations &l) { return l.toolkitGoForward(); }},
    {"QFileDialog", "Go to the parent directory", nullptr, [](const AppLocalizations &l) { return l.toolkitGoToParent(); }},
    {"QFileDialog", "Create a New Folder", nullptr, [](const AppLocalizations &l) { return l.toolkitCreateANewFolder(); }},
    {"QFileDialog", "Change to list view mode", nullptr, [](const AppLocalizations &l) { return l.toolkitChangeToListView(); }},
    {"QFileDialog", "Change to detail view mode", nullptr, [](const AppLocalizations &l) { return l.toolkitChangeToDetailView(); }},
    {"QFileDialog", "List of places and bookmarks", nullptr, [](const AppLocalizations &l) { return l.toolkitPlacesList(); }},
    {"QFileDialog", "Sidebar", nullptr, [](const AppLocalizations &l) { return l.toolkitSidebar(); }},
    {"QFileDialog", "Files", nullptr, [](const AppLocalizations &l) { return l.toolkitFiles(); }},
    {"QFileDialog", "Directories", nullptr, [](const AppLocalizations &l) { return l.toolkitDirectories(); }},
    {"QFileDialog", "&Rename", nullptr, [](const AppLocalizations &l) { return l.toolkitRename(); }},
    {"QFileDialog", "&Delete", nullptr, [](const AppLocalizations &l) { return l.deleteAction(); }},
    {"QFileDialog", "Delete", nullptr, [](const AppLocalizations &l) { return l.deleteAction(); }},
    {"QFileDialog", "Show &hidden files", nullptr, [](const AppLocalizations &l) { return l.toolkitShowHiddenFiles(); }},
    {"QFileDialog", "&New Folder", nullptr, [](const AppLocalizations &l) { return l.toolkitNewFolder(); }},
    {"QFileDialog", "New Folder", nullptr, [](const AppLocalizations &l) { return l.toolkitNewFolder(); }},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?", nullptr,
        [](const AppLocalizations &l) { return l.toolkitReplaceFile(kQtArgument); }},
    {"QFileDialog", "Are you sure you want to delete '%1'?", nullptr,
        [](const AppLocalizations &l) { return l.toolkitDeleteQuestion(kQtArgument); }},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?", nullptr,
        [](const AppLocalizations &l) { return l.toolkitDeleteWriteProtected(kQtArgument); }},
    {"QFileDialog", "Could not delete directory.", nullptr, [](const AppLocalizations &l) { return l.toolkitDeleteFolderFailed(); }},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.", nullptr,
        [](const AppLocalizations &l) { return l.toolkitFileNotFound(kQtArgument); }},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.", nullptr,
        [](const AppLocalizations &l) { return l.toolkitDirectoryNotFound(kQtArgument); }},
    {"QFileSystemModel", "Name", nullptr, [](const AppLocalizations &l) { return l.name(); }},
    {"QFileSystemModel", "Size", nullptr, [](const AppLocalizations &l) { return l.toolkitSize(); }},
    {"QFileSystemModel", "Type", "All other platforms", [](const AppLocalizations &l) { return l.toolkitType(); }},
    {"QFileSystemModel", "Date Modified", nullptr, [](const AppLocalizations &l) { return l.toolkitDateModified(); }},
    {"QFileSystemModel", "Computer", nullptr, [](const AppLocalizations &l) { return l.toolkitComputer(); }},
    {"QAbstractFileIconProvider", "Drive", nullptr, [](const AppLocalizations &l) { return l.toolkitDrive(); }},
    {"QAbstractFileIconProvider", "Folder", "All other platforms", [](const AppLocalizations &l) { return l.toolkitFolder(); }},
    {"QAbstractFileIconProvider", "Shortcut", "All other platforms", [](const AppLocalizations &l) { return l.toolkitShortcut(); }},
    {"QAbstractFileIconProvider", "Unknown", nullptr, [](const AppLocalizations &l) { return l.toolkitUnknown(); }},
    // The context menus of text fields and of selectable text.
    {"QLineEdit", "&Undo", nullptr, [](const AppLocalizations &l) { return l.undo(); }},
    {"QLineEdit", "&Redo", nullptr, [](const AppLocalizations &l) { return l.redo(); }},
    {"QLineEdit", "Cu&t", nullptr, [](const AppLocalizations &l) { return l.toolkitCut(); }},
    {"QLineEdit", "&Copy", nullptr, [](const AppLocalizations &l) { return l.selectionCopy(); }},
    {"QLineEdit", "&Paste", nullptr, [](const AppLocalizations &l) { return l.toolkitPaste(); }},
    {"QLineEdit", "Delete", nullptr, [](const AppLocalizations &l) { return l.deleteAction(); }},
    {"QLineEdit", "Select All", nullptr, [](const AppLocalizations &l) { return l.selectionSelectAll(); }},
    {"QWidgetTextControl", "&Undo", nullptr, [](const AppLocalizations &l) { return l.undo(); }},
    {"QWidgetTextControl", "&Redo", nullptr, [](const AppLocalizations &l) { return l.redo(); }},
    {"QWidgetTextControl", "Cu&t", nullptr, [](const AppLocalizations &l) { return l.toolkitCut(); }},
    {"QWidgetTextControl", "&Copy", nullptr, [](const AppLocalizations &l) { return l.selectionCopy(); }},
    {"QWidgetTextControl", "&Paste", nullptr, [](const AppLocalizations &l) { return l.toolkitPaste(); }},
    {"QWidgetTextControl", "Delete", nullptr, [](const AppLocalizations &l) { return l.deleteAction(); }},
    {"QWidgetTextControl", "Select All", nullptr, [](const AppLocalizations &l) { return l.selectionSelectAll(); }},
};

// Joins the three parts into one hash key with a zero byte after the context and another after the
// source. For "QFileSystemModel", "Type" and "All other platforms" the key is the three strings in
// that order with a zero byte between neighbours; without a disambiguation it ends at the second
// zero byte.
QByteArray keyOf(const char *context, const char *source, const char *disambiguation)
{
    QByteArray key(context);
    // A C string cannot contain a zero byte, so the separators keep the parts apart: context "ab"
    // with source "c" and context "a" with source "bc" would both give "abc" without them.
    key.append('\0').append(source).append('\0');
    // A null and an empty disambiguation lead to the same key, so a row with nullptr also answers
    // a request that passes "".
    if (disambiguation)
        key.append(disambiguation);
    return key;
}

// A source with a mnemonic ("&Open") is shown by a widget that reads one: a catalogue text
// gets none, and its own ampersands stay literal.
QString asWidgetText(const char *source, QString text)
{
    // The English source decides, not the catalogue text. For a source of "&Save", a text "Save &
    // close" becomes "Save && close", which the widget draws with one ampersand; for a source of
    // "Save" it stays as it is, since doubling would show both. The ampersand may stand anywhere,
    // as in "Cu&t".
    if (QByteArray(source).contains('&'))
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

} // namespace

// Reads every text out of the catalogue now and keeps no reference to l10n, so the catalogue need
// not outlive this object. The language is therefore fixed at construction: a change of language
// takes a new translator.
ToolkitCatalogueTranslator::ToolkitCatalogueTranslator(const AppLocalizations &l10n, QObject *parent)
    : QTranslator(parent)
{
    // The insert replaces an earlier value under an equal key, so if two rows ever had the same
    // context, source and disambiguation, the later one would win without notice.
    for (const ToolkitText &entry : kToolkitTexts)
        m_texts.insert(keyOf(entry.context, entry.source, entry.disambiguation),
            asWidgetText(entry.source, entry.text(l10n)));
}

// Called by Qt for any text it translates once this translator is installed, so most requests may
// have nothing to do with the table. The plural count is ignored because no row has plural forms,
// and m_texts is only read here.
QString ToolkitCatalogueTranslator::translate(
    const char *context, const char *sourceText, const char *disambiguation, int) const
{
    // Each row has both a context and a source, so a request lacking either cannot match and gets
    // the same null answer as an unknown text.
    if (!context || !sourceText)
        return QString();
    // On a miss, value() gives a default QString, which is null. Qt takes null as "not translated
    // here", tries the next installed translator and finally shows the source text.
    return m_texts.value(keyOf(context, sourceText, disambiguation));
}

} // namespace quintrel
