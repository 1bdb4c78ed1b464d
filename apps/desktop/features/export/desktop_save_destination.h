#pragma once

// Where an export's result goes: the save panel for one file, the folder picker for a batch,
// a free numbered name claimed inside a folder, and the repair of a name whose extension the
// user removed. None always means no destination. A free chosen name is claimed at once by an
// empty file, so a later choice never takes a name an earlier one holds; an existing file the
// user chose to replace is left whole until the export is delivered over it.

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QWidget;

namespace quintrel {

// Names a folder that answers every save panel in place of the user with the suggested name
// inside it. For automated runs of the real program only.
inline constexpr const char *kAutomationSaveFolderVariable = "QUINTREL_AUTOMATION_SAVE_FOLDER";

// The native panels; tests replace them. Each answers a path, or none when cancelled.
struct DesktopFilePanels {
    std::function<QCoro::Task<std::optional<QString>>(QString title, QString suggestedName)> saveFile;
    std::function<QCoro::Task<std::optional<QString>>(QString title)> chooseFolder;

    // QFileDialog, owned by the window (may be null), opening in the start folder; without one
    // (or when it is gone) in the user's videos folder, else the home folder. The save panel is
    // the automation answer when that is set.
    static DesktopFilePanels system(QWidget *parent, QString startFolder = QString());
};

// The folder of the most recently recorded destination that still exists; empty when none does.
QString desktopLastExportFolder(const QList<QString> &destinationPathsOldestFirst);

// The text from the last "." on, when that dot is not the first character; else empty.
QString desktopSaveExtensionOf(const QString &fileName);

// A file the save panel gave: its path, and whether this choice created it empty (else it is a
// file the user had and chose to replace).
struct DesktopSaveDestination {
    QString path;
    bool claimedEmpty = false;

    bool operator==(const DesktopSaveDestination &) const = default;
};

QCoro::Task<std::optional<DesktopSaveDestination>> chooseDesktopSaveDestination(DesktopFilePanels panels, QString title,
                                                                                QString suggestedFileName);
QCoro::Task<std::optional<QString>> chooseDesktopSaveFolder(DesktopFilePanels panels, QString title);
// A newly created empty file for the name in the folder, numbered " (2)" to " (99)" when taken.
QCoro::Task<std::optional<QString>> claimDesktopSaveDestinationIn(QString folderPath, QString fileName);
// The chosen path, or its placeholder moved to a free name that ends with the extension.
QCoro::Task<QString> ensureSaveDestinationExtension(QString chosenPath, QString extension);

} // namespace quintrel
