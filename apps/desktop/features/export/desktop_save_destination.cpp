/*
 * Lets the user pick where an export is saved and holds the picked name on disk, so that two
 * exports do not settle on the same file. A claim is normally a hidden, empty reservation beside
 * the target, or an empty file at the target itself when the reservation's name would be too long.
 * The search for a free name treats both as taken and moves on to a numbered name. A single save
 * runs panel, claim, then extension repair, while a batch save claims straight in a given folder.
 * The claims live only in the file system, so they stay until moved, released or discarded.
 */
#include "apps/desktop/features/export/desktop_save_destination.h"

#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QStandardPaths>
#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {

namespace {

const QString kSaveDestinationScope = QStringLiteral("desktop.export_destination");

// With the unnumbered name and (2) to (99), 99 names are tried before giving up.
constexpr int kLastSaveNumber = 99;

QByteArray saveDestinationBytes(const QString &path) { return QFile::encodeName(path); }

bool saveDestinationExists(const QString &path)
{
    // lstat looks at the link itself, so a symbolic link whose target is gone still occupies its
    // name.
    struct stat info {};
    return ::lstat(saveDestinationBytes(path).constData(), &info) == 0;
}

// A regular file of no bytes at the path; never follows the path's last link.
bool emptySaveFileAt(const QString &path)
{
    struct stat info {};
    return ::lstat(saveDestinationBytes(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Something is at the name, or an export waits for it.
bool saveDestinationTaken(const QString &path)
{
    return saveDestinationExists(path) || saveDestinationExists(desktopSaveReservationPath(path));
}

// For base "/v/lap" and extension ".mp4" this tries "/v/lap.mp4", "/v/lap (2).mp4" and so on. It
// only looks: the name is not held until claimSaveName succeeds, which can still fail if another
// export gets there first.
std::optional<QString> unclaimedSavePath(const QString &base, const QString &extension)
{
    if (!saveDestinationTaken(base + extension))
        return base + extension;
    for (int n = 2; n <= kLastSaveNumber; ++n) {
        const QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
        if (!saveDestinationTaken(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString withoutTrailingDotsOrSpaces(const QString &path)
{
    qsizetype end = path.size();
    while (end > 0 && (path[end - 1] == QLatin1Char('.') || path[end - 1] == QLatin1Char(' ')))
        --end;
    const QString kept = path.left(end);
    // Trimming "/v/lap. ." gives "/v/lap", but "/v/..." would shrink to the bare folder "/v/", so
    // a path left without a file name is returned untouched.
    if (kept.isEmpty() || kept.endsWith(QLatin1Char('/')) || kept.endsWith(QLatin1Char('\\')))
        return path;
    return kept;
}

// 0, or the error number; never replaces an existing file.
int createEmptySaveFile(const QString &path)
{
    // O_EXCL makes the check and the creation one step: of two exports racing for a name, one gets
    // the file and the other EEXIST. Only the file's existence matters, so the descriptor is
    // closed at once.
    const int fd = ::open(saveDestinationBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Holds a free name by its reservation; 0, or the error number.
int claimSaveName(const QString &path)
{
    // The reservation's name is 9 bytes longer than the target's. Where names are limited to 255
    // bytes, a 250-byte name would need 259, and the fallback below applies.
    const int error = createEmptySaveFile(desktopSaveReservationPath(path));
    // The marks made the name too long for the folder: the name holds itself, as it always could.
    return error == ENAMETOOLONG ? createEmptySaveFile(path) : error;
}

// 0, or the error number; an existing target is never replaced.
int renameSaveFileNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = saveDestinationBytes(from);
    const QByteArray target = saveDestinationBytes(to);
    // The no-replace flag lets the kernel refuse an occupied target within the rename itself.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean the flag or the call is not supported here, so the plain rename is
    // tried; any other error is a real failure and is returned.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace flag: the name was free a moment ago.
    if (saveDestinationExists(to))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

// Moves the claim of one name to another free one: the reservation, or an empty file that holds
// the name itself. 0, or the error number.
int moveSaveClaim(const QString &from, const QString &to)
{
    const QString reservation = desktopSaveReservationPath(from);
    if (saveDestinationExists(reservation)) {
        const int error = renameSaveFileNoReplace(reservation, desktopSaveReservationPath(to));
        // too long for the marks: the empty file holds the new name itself
        return error == ENAMETOOLONG ? renameSaveFileNoReplace(reservation, to) : error;
    }
    // Without a reservation the claim is the empty file at the name, so that file is moved, and it
    // then holds the new name directly too.
    return renameSaveFileNoReplace(from, to);
}

// Zero is logged as an empty JSON value, not as the number 0.
Json osErrorField(int error)
{
    Json fields = Json::object();
    fields["os_error"] = error ? Json(error) : Json();
    return fields;
}

} // namespace

// "/v/lap.mp4" is reserved by "/v/.lap.mp4.pending". It sits in the target's own folder, so
// creating it also shows whether that folder accepts files, and the leading dot hides it from
// ordinary listings.
QString desktopSaveReservationPath(const QString &chosenPath)
{
    const QFileInfo chosen(chosenPath);
    return QDir(chosen.path()).filePath(QLatin1Char('.') + chosen.fileName() + QStringLiteral(".pending"));
}

// Accepts either form of claim. A file with content at either path does not count as one.
bool desktopSaveNameHeld(const QString &chosenPath)
{
    return emptySaveFileAt(desktopSaveReservationPath(chosenPath)) || emptySaveFileAt(chosenPath);
}

// Returns 0 when the reservation was removed, ENOENT when there was none, and EEXIST when
// something other than an empty regular file has that name; that is left in place.
int releaseDesktopSaveReservation(const QString &chosenPath)
{
    const QString reservation = desktopSaveReservationPath(chosenPath);
    if (!emptySaveFileAt(reservation))
        return saveDestinationExists(reservation) ? EEXIST : ENOENT;
    return ::unlink(saveDestinationBytes(reservation).constData()) == 0 ? 0 : errno;
}

int discardDesktopSaveClaim(const QString &chosenPath)
{
    const int reservation = releaseDesktopSaveReservation(chosenPath);
    // Stays ENOENT when the name is absent or holds anything but an empty file, so a finished
    // video there is not deleted.
    int atName = ENOENT;
    if (emptySaveFileAt(chosenPath))
        atName = ::unlink(saveDestinationBytes(chosenPath).constData()) == 0 ? 0 : errno;
    // A claim usually has just one of the two forms, so removing either counts as success.
    // Otherwise a missing reservation gives way to the result at the name: ENOENT with EACCES
    // reports EACCES.
    if (reservation == 0 || atName == 0)
        return 0;
    return reservation != ENOENT ? reservation : atName;
}

namespace {

// Tries the wished folder, then the videos folder, then home. It runs each time a panel opens, so
// a folder deleted in the meantime is passed over.
QString desktopPanelStartFolder(const QString &startFolder)
{
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
        return startFolder;
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir())
        return videos;
    return QDir::homePath();
}

} // namespace

// Walks from the newest path back, skipping empty entries and folders that no longer exist. With
// "/a/x.mp4", "/gone/y.mp4" and an empty entry last, the result is "/a" if only that folder
// remains. An empty result makes the panels use their default folder.
QString desktopLastExportFolder(const QList<QString> &destinationPathsOldestFirst)
{
    for (auto it = destinationPathsOldestFirst.crbegin(); it != destinationPathsOldestFirst.crend(); ++it) {
        if (it->isEmpty())
            continue;
        const QString folder = QFileInfo(*it).absolutePath();
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return QString();
}

DesktopFilePanels DesktopFilePanels::system(QWidget *parent, QString startFolder)
{
    // The panels may be opened long after this call. QPointer turns null if the widget has been
    // destroyed, and the dialog then opens without a parent.
    QPointer<QWidget> owner(parent);
    DesktopFilePanels panels;
    // The captures live in the lambda object, not in the coroutine's frame. Nothing here suspends,
    // so the body finishes within the call; an added co_await would first need the captures copied
    // into locals.
    panels.saveFile = [owner, startFolder](QString title, QString suggestedName) -> QCoro::Task<std::optional<QString>> {
        const QString proposed = QDir(desktopPanelStartFolder(startFolder)).filePath(suggestedName);
        const QString path = QFileDialog::getSaveFileName(owner, title, proposed);
        if (path.isEmpty())
            co_return std::nullopt;
        co_return path;
    };
    panels.chooseFolder = [owner, startFolder](QString title) -> QCoro::Task<std::optional<QString>> {
        const QString path = QFileDialog::getExistingDirectory(owner, title, desktopPanelStartFolder(startFolder));
        if (path.isEmpty())
            co_return std::nullopt;
        co_return path;
    };
    // When the variable is set, the save panel is answered without a dialog by joining its folder
    // with the suggested name. The folder panel stays interactive.
    if (const QString answer = qEnvironmentVariable(kAutomationSaveFolderVariable); !answer.isEmpty()) {
        panels.saveFile = [answer](QString, QString suggestedName) -> QCoro::Task<std::optional<QString>> {
            co_return QDir(answer).filePath(suggestedName);
        };
    }
    return panels;
}

QString desktopSaveExtensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot (0): "lap.mp4" gives ".mp4", while ".hidden" has
    // no extension.
    if (dot <= 0)
        return QString();
    return fileName.mid(dot);
}

QCoro::Task<std::optional<DesktopSaveDestination>> chooseDesktopSaveDestination(DesktopFilePanels panels, QString title,
                                                                                QString suggestedFileName)
{
    auto save = panels.saveFile;
    std::function<QCoro::Task<std::optional<QString>>()> panel = [save, title, suggestedFileName] {
        return save(title, suggestedFileName);
    };
    auto opening = openNativeFilePanel<std::optional<QString>>(std::move(panel));
    const std::optional<QString> chosen = co_await opening;
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    // Cleaned first so that the existence checks, the reservation and the returned path all use
    // one spelling.
    const QString path = QDir::cleanPath(*chosen);
    const QString extension = desktopSaveExtensionOf(suggestedFileName);
    if (saveDestinationExists(path)) {
        // The panel asked before replacing an existing file; it stays whole until the new one is
        // moved over it, so a blocked, failed or cancelled export leaves it as it was.
        if (!extension.isEmpty() && !withoutTrailingDotsOrSpaces(path).endsWith(extension, Qt::CaseInsensitive)) {
            // The earlier file is not a claim to move: claim a free name with the extension.
            const std::optional<QString> free = unclaimedSavePath(withoutTrailingDotsOrSpaces(path), extension);
            // The true flag marks a name claimed here, and false an existing file the user agreed
            // to replace. With "/v/lap" present and ".mp4" expected, "/v/lap.mp4" is claimed and
            // "/v/lap" left alone; if no name can be claimed, the existing file is the answer
            // after all.
            if (free && claimSaveName(*free) == 0)
                co_return DesktopSaveDestination{*free, true};
        }
        co_return DesktopSaveDestination{path, false};
    }
    QString claimed = path;
    if (saveDestinationExists(desktopSaveReservationPath(path))) {
        // Another export waits for this name, and the panel could not see it: the next free
        // number goes to this one, so neither is delivered over the other.
        const QString own = desktopSaveExtensionOf(QFileInfo(path).fileName());
        // The number goes before the extension the user typed, not the suggested one: a reserved
        // "/v/lap.mp4" leads to "/v/lap (2).mp4".
        const std::optional<QString> free = unclaimedSavePath(path.left(path.size() - own.size()), own);
        if (!free) {
            logbridge::write(LogLevel::warning, kSaveDestinationScope,
                             QStringLiteral("Save destination not claimed: every numbered name is taken."));
            co_return std::nullopt;
        }
        claimed = *free;
    }
    if (const int error = claimSaveName(claimed); error != 0) {
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Save destination not claimed: the folder refused the file."), osErrorField(error));
        co_return std::nullopt;
    }
    // The claim must come first, because the repair moves an existing claim: "/v/.lap.pending"
    // becomes "/v/.lap.mp4.pending". If the repair fails it returns the claimed path, so the
    // result is a held name either way.
    auto repairing = ensureSaveDestinationExtension(claimed, extension);
    const QString repaired = co_await repairing;
    co_return DesktopSaveDestination{repaired, true};
}

// Claims nothing in the folder; a cancelled or empty answer gives none.
QCoro::Task<std::optional<QString>> chooseDesktopSaveFolder(DesktopFilePanels panels, QString title)
{
    auto choose = panels.chooseFolder;
    std::function<QCoro::Task<std::optional<QString>>()> panel = [choose, title] { return choose(title); };
    auto opening = openNativeFilePanel<std::optional<QString>>(std::move(panel));
    const std::optional<QString> folder = co_await opening;
    if (!folder || folder->isEmpty())
        co_return std::nullopt;
    co_return folder;
}

// Search and claim run without suspending, so the name is held once the call returns. Two sessions
// that both want "lap.mp4" therefore get "lap.mp4" and "lap (2).mp4", even before either video is
// written.
QCoro::Task<std::optional<QString>> claimDesktopSaveDestinationIn(QString folderPath, QString fileName)
{
    const QString extension = desktopSaveExtensionOf(fileName);
    const QString stem = fileName.left(fileName.size() - extension.size());
    const QString base = QDir(folderPath).filePath(stem);
    const std::optional<QString> free = unclaimedSavePath(base, extension);
    if (!free) {
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Batch save destination not claimed: every numbered name is taken."));
        co_return std::nullopt;
    }
    const int error = claimSaveName(*free);
    if (error != 0) {
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Batch save destination not claimed: the folder refused the file."), osErrorField(error));
        co_return std::nullopt;
    }
    co_return free;
}

QCoro::Task<QString> ensureSaveDestinationExtension(QString chosenPath, QString extension)
{
    if (extension.isEmpty())
        co_return chosenPath;
    const QString base = withoutTrailingDotsOrSpaces(chosenPath);
    // Case is ignored, so "/v/lap.MP4" is kept, while "/v/lap." is trimmed and becomes
    // "/v/lap.mp4".
    if (base.endsWith(extension, Qt::CaseInsensitive))
        co_return chosenPath;
    Json fields = Json::object();
    fields["extension"] = toStd(extension);
    const std::optional<QString> free = unclaimedSavePath(base, extension);
    if (!free) {
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Save destination kept without its extension: every numbered name is taken."), fields);
        co_return chosenPath;
    }
    // On failure the claim still sits under the chosen path, which is why that path is returned
    // and not the free one.
    const int error = moveSaveClaim(chosenPath, *free);
    if (error != 0) {
        fields["os_error"] = error;
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Save destination kept without its extension: the placeholder could not be moved."),
                         fields);
        co_return chosenPath;
    }
    // True when the plain name was taken and a number had to be added.
    fields["numbered"] = *free != base + extension;
    logbridge::write(LogLevel::info, kSaveDestinationScope,
                     QStringLiteral("Appended the export extension to the chosen save destination."), fields);
    co_return copyOf(*free);
}

} // namespace quintrel
