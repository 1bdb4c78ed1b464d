#pragma once

// Where an export's result goes: the save panel for one file, the folder picker for a batch,
// a free numbered name claimed inside a folder, and the repair of a name whose extension the
// user removed. None always means no destination. A free chosen name is claimed at once by an
// empty hidden file beside it (see desktopSaveReservationPath), so a later choice never takes a
// name an earlier one holds and nothing at the chosen name passes for the video before it
// arrives; an existing file the user chose to replace is left whole until the export is
// delivered over it.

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

// The empty file that holds a chosen name until its export arrives: hidden, beside the name, as
// ".<name>.pending". A name too long to take the marks is held by an empty file at the name itself.
QString desktopSaveReservationPath(const QString &chosenPath);
// Whether an empty file of ours holds the name: its reservation, or an empty file at the name.
bool desktopSaveNameHeld(const QString &chosenPath);
// Gives the name up: removes its reservation when that is an empty file. 0, or the error number
// (ENOENT when there was none). A file at the chosen name itself is never touched.
int releaseDesktopSaveReservation(const QString &chosenPath);
// Gives up a claim that no file will fill: its reservation, and an empty file at the name. 0 when
// something went, else the error number (ENOENT when there was nothing to remove).
int discardDesktopSaveClaim(const QString &chosenPath);

// A file the save panel gave: its path, and whether this choice claimed the name (else it is a
// file the user had and chose to replace).
struct DesktopSaveDestination {
    QString path;
    bool claimedEmpty = false;

    bool operator==(const DesktopSaveDestination &) const = default;
};

QCoro::Task<std::optional<DesktopSaveDestination>> chooseDesktopSaveDestination(DesktopFilePanels panels, QString title,
                                                                                QString suggestedFileName);
QCoro::Task<std::optional<QString>> chooseDesktopSaveFolder(DesktopFilePanels panels, QString title);
// A newly claimed name in the folder, numbered " (2)" to " (99)" when taken or held.
QCoro::Task<std::optional<QString>> claimDesktopSaveDestinationIn(QString folderPath, QString fileName);
// The chosen path, or its claim moved to a free name that ends with the extension.
QCoro::Task<QString> ensureSaveDestinationExtension(QString chosenPath, QString extension);

} // namespace quintrel
