/*
 * Builds a zip of one session folder and reports its path and size. The coroutine first awaits an
 * optional generated manifest, then runs the blocking buildArchive on a worker and logs the
 * counts. buildArchive walks the folder, lets ArchiveFilter decide on each entry and count it, and
 * adds the generated manifest last. The folder's own manifest is left out whenever a generated one
 * is there, so the archive gets a single manifest entry at its top level.
 */
#include "quintrel_core/features/interchange/data/file_session_data_export_service.h"

#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/interchange/data/zip_archive_writer.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>

namespace quintrel {

namespace {

AppLogger &exportLog()
{
    return AppLog::of("session_data_export");
}

// Gives the part of a path below root, with forward slashes. When the path is not below root, only
// its last component is returned.
QString relativePath(QString entity, QString root)
{
    entity.replace(QLatin1Char('\\'), QLatin1Char('/'));
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The closing slash keeps a sibling from matching: with root /s/ab, the path /s/abc/x is not
    // taken as lying below it.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    if (entity.startsWith(root))
        return entity.mid(root.size());
    return entity.mid(entity.lastIndexOf(QLatin1Char('/')) + 1);
}

// Decides per listed entity whether it goes into the archive, and counts.
struct ArchiveFilter {
    QString root;
    // True when a generated manifest will be added after the walk.
    bool hasManifest = false;
    int includedFiles = 0;
    int skippedVideos = 0;
    int skippedAudio = 0;
    int skippedTemporaryFiles = 0;

    // Matches the folder itself and what lies in it, but not names that merely begin alike: for
    // "video", both "video" and "video/a.bin" match, while "videos/a.bin" does not. The relative
    // path must already be in lower case.
    static bool underFolder(const QString &relative, const char *folder)
    {
        const QLatin1String name(folder);
        return relative == name || (relative.startsWith(name) && relative.mid(name.size()).startsWith(QLatin1Char('/')));
    }

    // The tests run in order and the first match decides, so video/a.tmp counts as a temporary
    // file and not as a video. Directories can be refused too, but they never change a count.
    bool include(const QFileInfo &entity)
    {
        const bool isFile = !entity.isDir();
        const QString relative = relativePath(entity.filePath(), root).toLower();
        if (isFile && entity.filePath().toLower().endsWith(QLatin1String(".tmp"))) {
            ++skippedTemporaryFiles;
            return false;
        }
        // Applies to the top level only; a manifest.json in a subfolder still goes in. It is not
        // counted as skipped, because the generated one takes its place.
        if (isFile && hasManifest && relative == QLatin1String("manifest.json"))
            return false;
        if (underFolder(relative, "video") ||
            (isFile && (relative.endsWith(QLatin1String(".lrv")) || isSupportedSessionVideoFilePath(relative)))) {
            if (isFile)
                ++skippedVideos;
            return false;
        }
        if (underFolder(relative, "audio") || (isFile && isSupportedSessionAudioFilePath(entity.filePath()))) {
            if (isFile)
                ++skippedAudio;
            return false;
        }
        if (isFile)
            ++includedFiles;
        return true;
    }
};

unsigned modeOf(const QFileInfo &info)
{
    // lstat describes a link itself and not its target. If it fails, usual defaults for folders
    // and files stand in.
    struct stat st {};
    if (::lstat(QFile::encodeName(info.filePath()).constData(), &st) != 0)
        return info.isDir() ? 0755 : 0644;
    // Drops the file-type bits and keeps the permissions: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

} // namespace

void ensurePrivateDirectory(const QString &path)
{
    // A folder that is already there keeps the permissions it has.
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path))
        throw SessionDataExportError(QStringLiteral("Could not create the folder %1.").arg(path).toStdString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

FileSessionDataExportService::FileSessionDataExportService(QString sessionsRoot, QString workDirectory,
                                                           ManifestFor manifestFor)
    : sessionsRoot_(std::move(sessionsRoot)), workDirectory_(std::move(workDirectory)), manifestFor_(std::move(manifestFor))
{
}

// Turns free text into a file-name part of 1 to 64 characters from A-Z, a-z, 0-9, dot, underscore
// and hyphen. "My Ride: 5/6" becomes "My_Ride_5_6".
QString FileSessionDataExportService::safeFileName(const QString &text)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    static const QRegularExpression separators(QStringLiteral("_+"));
    QString out = text.trimmed();
    out.replace(unsafe, QStringLiteral("_"));
    // Still needed after the first replacement, because underscores in the text itself may sit
    // next to inserted ones: "a_ /b" becomes "a__b" and only here "a_b".
    out.replace(separators, QStringLiteral("_"));
    while (out.startsWith(QLatin1Char('_')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('_')))
        out.chop(1);
    // Text with nothing usable, such as "///", has been stripped to nothing by now.
    if (out.isEmpty())
        return QStringLiteral("session");
    return out.left(64);
}

SessionDataArchiveExportResult FileSessionDataExportService::buildArchive(const QString &workDirectory,
                                                                          const QString &fileName,
                                                                          const std::optional<QString> &manifest,
                                                                          const QString &sessionsRoot,
                                                                          const QString &storageKey)
{
    const QString folderName = sessionFolderName(storageKey);
    const QString folder = QDir(sessionsRoot).filePath(QStringLiteral("sessions/") + folderName);
    const bool folderExists = QFileInfo(folder).isDir();
    // A missing folder is acceptable when there is a manifest; the archive then holds just that
    // one entry.
    if (!folderExists && !manifest)
        throw SessionDataExportError("Session data is not available on this device.");

    ensurePrivateDirectory(workDirectory);
    const QString archivePath = QDir(workDirectory).filePath(fileName);
    // The file name depends only on the key, so an earlier export of the same session may still be
    // here and has to go first.
    if (QFileInfo::exists(archivePath) && !QFile::remove(archivePath))
        throw SessionDataExportError(QStringLiteral("Could not replace %1.").arg(archivePath).toStdString());

    ArchiveFilter filter{folder, manifest.has_value()};
    ZipArchiveWriter zip(archivePath); // discards itself, and so its partial file, on a failure
    if (folderExists) {
        // Hidden and system entries are asked for explicitly, as a plain listing would leave them
        // out. Without the FollowSymlinks flag the walk does not descend into linked folders.
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo entity = it.fileInfo();
            // Refusing a folder does not stop the iterator from entering it, so files below video
            // or audio still arrive here and are counted one by one.
            if (!filter.include(entity))
                continue;
            const QString name = folderName + QLatin1Char('/') + relativePath(entity.filePath(), folder);
            const auto modified = static_cast<std::time_t>(entity.lastModified().toSecsSinceEpoch());
            // isDir() follows links, so both branches also test isSymLink(); links themselves are
            // not written.
            if (entity.isDir() && !entity.isSymLink())
                zip.addDirectory(name + QLatin1Char('/'), modeOf(entity), modified);
            else if (!entity.isSymLink())
                zip.addFile(name, entity.filePath(), true, modeOf(entity), modified);
        }
    }
    if (manifest) {
        zip.addBytes(folderName + QStringLiteral("/manifest.json"), manifest->toUtf8(), true, 0644,
                     std::time(nullptr));
        // The walk passed over the folder's own manifest without counting it, so the generated one
        // is counted here.
        ++filter.includedFiles;
    }
    // The archive must be closed before its size is read below.
    zip.close();

    SessionDataArchiveExportResult result;
    result.exported = {archivePath, QFileInfo(archivePath).size()};
    result.includedFiles = filter.includedFiles;
    result.skippedVideos = filter.skippedVideos;
    result.skippedAudio = filter.skippedAudio;
    result.skippedTemporaryFiles = filter.skippedTemporaryFiles;
    return result;
}

// The key is taken by value, so it lives in the coroutine frame across the suspensions.
QCoro::Task<SessionDataExport> FileSessionDataExportService::exportSessionData(QString storageKey)
{
    const QString fileName = QStringLiteral("quintrel-") + safeFileName(storageKey) + QStringLiteral(".zip");
    exportLog().info(QStringLiteral("Preparing session data export for storageKey=") + storageKey + QLatin1Char('.'));
    // Copies for the worker's closure, which therefore does not reach back into this object.
    const QString sessionsRoot = sessionsRoot_;
    const QString workDirectory = workDirectory_;
    // Stays empty without a generator, in which case the folder's own manifest is archived like
    // other files.
    std::optional<QString> manifest;
    if (manifestFor_)
        manifest = co_await manifestFor_(storageKey);

    SessionDataArchiveExportResult result;
    try {
        auto job = [workDirectory, fileName, manifest, sessionsRoot, storageKey] {
            return buildArchive(workDirectory, fileName, manifest, sessionsRoot, storageKey);
        };
        auto build = runOnWorker(std::move(job));
        result = co_await build;
    } catch (const std::exception &error) {
        // Logs the error's type but not its message; the rethrow hands the caller the original
        // exception.
        exportLog().warning(QStringLiteral("Session data export failed for storageKey=") + storageKey +
                      QStringLiteral(" errorType=") + ErrorInfo::of(error).typeName + QLatin1Char('.'));
        throw;
    }
    exportLog().info(QStringLiteral("Prepared session data export for storageKey=%1 fileSizeBytes=%2 includedFiles=%3 "
                              "skippedVideos=%4 skippedAudio=%5 skippedTemporaryFiles=%6.")
                   .arg(storageKey)
                   .arg(result.exported.sizeBytes)
                   .arg(result.includedFiles)
                   .arg(result.skippedVideos)
                   .arg(result.skippedAudio)
                   .arg(result.skippedTemporaryFiles));
    co_return result.exported;
}

} // namespace quintrel
