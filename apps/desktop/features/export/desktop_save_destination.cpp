#include "apps/desktop/features/export/desktop_save_destination.h"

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

constexpr int kLastSaveNumber = 99;

QByteArray saveDestinationBytes(const QString &path) { return QFile::encodeName(path); }

bool saveDestinationTaken(const QString &path)
{
    struct stat info {};
    return ::lstat(saveDestinationBytes(path).constData(), &info) == 0;
}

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
    if (kept.isEmpty() || kept.endsWith(QLatin1Char('/')) || kept.endsWith(QLatin1Char('\\')))
        return path;
    return kept;
}

// 0, or the error number; never replaces an existing file.
int createSavePlaceholder(const QString &path)
{
    const int fd = ::open(saveDestinationBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// 0, or the error number; an existing target is never replaced.
int renameSavePlaceholder(const QString &from, const QString &to)
{
    const QByteArray source = saveDestinationBytes(from);
    const QByteArray target = saveDestinationBytes(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace flag: the name was free a moment ago.
    if (saveDestinationTaken(to))
        return EEXIST;
    return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

Json osErrorField(int error)
{
    Json fields = Json::object();
    fields["os_error"] = error ? Json(error) : Json();
    return fields;
}

} // namespace

namespace {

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
    QPointer<QWidget> owner(parent);
    DesktopFilePanels panels;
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
    const QString path = QDir::cleanPath(*chosen);
    // The panel asked before replacing an existing file; it stays whole until the new one is
    // moved over it, so a blocked, failed or cancelled export leaves it as it was.
    int error = createSavePlaceholder(path);
    const bool existing = error == EEXIST;
    if (existing)
        error = 0;
    if (error != 0) {
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Save destination not claimed: the folder refused the file."), osErrorField(error));
        co_return std::nullopt;
    }
    if (existing && !desktopSaveExtensionOf(suggestedFileName).isEmpty()
        && !withoutTrailingDotsOrSpaces(path).endsWith(desktopSaveExtensionOf(suggestedFileName), Qt::CaseInsensitive)) {
        // The earlier file is not a placeholder to move: claim a free name with the extension.
        const QString base = withoutTrailingDotsOrSpaces(path);
        const QString extension = desktopSaveExtensionOf(suggestedFileName);
        const std::optional<QString> free = unclaimedSavePath(base, extension);
        if (free && createSavePlaceholder(*free) == 0)
            co_return DesktopSaveDestination{*free, true};
        co_return DesktopSaveDestination{path, false};
    }
    auto repairing = ensureSaveDestinationExtension(path, desktopSaveExtensionOf(suggestedFileName));
    const QString repaired = co_await repairing;
    // An earlier file is never renamed: only a placeholder of ours can have moved.
    co_return DesktopSaveDestination{repaired, !existing};
}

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
    const int error = createSavePlaceholder(*free);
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
    const int error = renameSavePlaceholder(chosenPath, *free);
    if (error != 0) {
        fields["os_error"] = error;
        logbridge::write(LogLevel::warning, kSaveDestinationScope,
                         QStringLiteral("Save destination kept without its extension: the placeholder could not be moved."),
                         fields);
        co_return chosenPath;
    }
    fields["numbered"] = *free != base + extension;
    logbridge::write(LogLevel::info, kSaveDestinationScope,
                     QStringLiteral("Appended the export extension to the chosen save destination."), fields);
    co_return *free;
}

} // namespace quintrel
