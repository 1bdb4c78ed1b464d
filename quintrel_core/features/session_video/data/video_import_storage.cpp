/*
 * Maps session keys, folders and file names to paths under one storage root, and deletes video
 * files there. Path building and the managed-path tests work on text alone, while the deleting
 * methods also resolve links and require the real folders to lie inside the session library.
 * Normalised absolute paths serve as identities: reserved names, other imports' plans and the
 * entries of video_links.json are all compared in that form. The numbered names given out by
 * uniqueDestinationFor are the ones removeUnreferencedNameVariants later looks for.
 */
#include "quintrel_core/features/session_video/data/video_import_storage.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session_video/domain/session_video_file.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <filesystem>
#include <optional>
#include <system_error>

namespace quintrel {

namespace fs = std::filesystem;

namespace {

// This and its inverse below both use Qt's file name encoding, so a name read from a directory
// leads back to the same entry.
fs::path videoStorageFsPath(const QString &path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString videoStorageQPath(const fs::path &path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The link-free path of an existing entry, or nullopt when it cannot be resolved.
std::optional<QString> videoStorageRealPath(const QString &path)
{
    std::error_code error;
    const fs::path real = fs::canonical(videoStorageFsPath(path), error);
    if (error)
        return std::nullopt;
    return videoStorageQPath(real);
}

bool videoStorageRealWithin(const QString &real, const QString &realDirectory, bool allowEqual)
{
    if (allowEqual && real == realDirectory)
        return true;
    // The separator keeps "/a/video2" from counting as inside "/a/video".
    const QString prefix = realDirectory.endsWith(QLatin1Char('/')) ? realDirectory : realDirectory + QLatin1Char('/');
    return real.startsWith(prefix);
}

bool videoStorageEntryExists(const QString &path, std::error_code &error)
{
    // Links are not followed, so a dangling link exists. Absence clears the error, which lets
    // callers tell a missing entry (false, no error) from one that could not be examined (false
    // with an error).
    const fs::file_status status = fs::symlink_status(videoStorageFsPath(path), error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        error.clear();
        return false;
    }
    return !error && fs::exists(status);
}

bool isAsciiVideoStorageName(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() > 127)
            return false;
    }
    return true;
}

QPair<QString, QString> splitVideoStorageName(const QString &name)
{
    // The dot stays with the extension, so "a.b.mp4" splits into "a.b" and ".mp4" and a number can
    // go between them.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

} // namespace

VideoImportStorage::VideoImportStorage(QString storageRoot)
    : m_root(QDir::cleanPath(QFileInfo(storageRoot).absoluteFilePath()))
{
}

// Replaces each UTF-16 unit outside the kept set by "_", so separators vanish and the result is a
// single path component. Different names can end up equal: "a b.mp4" and "a?b.mp4" both become
// "a_b.mp4".
QString VideoImportStorage::sanitizedPathPart(const QString &part)
{
    QString out = part;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'-';
        if (!kept)
            c = QLatin1Char('_');
    }
    // "." and ".." consist of kept characters only, yet would point at a folder, so they are
    // replaced as a whole.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("video");
    return out;
}

// A relative path is taken from the storage root, an absolute one stands as it is. ".." is
// resolved in the text without touching the disk, so links are not seen here.
QString VideoImportStorage::normalizedAbsolutePath(const QString &path) const
{
    return QDir::cleanPath(QDir(m_root).absoluteFilePath(path));
}

QString VideoImportStorage::managedPathIdentity(const QString &path) const
{
    // Case-sensitive: on this file system "Clip.mp4" and "clip.mp4" are two files.
    return normalizedAbsolutePath(path);
}

// A SessionPathError raised for the key passes through here; isManagedVideoPath and
// deleteManagedVideoFiles catch it, the other callers let it out.
QString VideoImportStorage::sessionDirectory(const QString &storageKey) const
{
    return m_root + QLatin1Char('/') + sessionRelativeDirectory(storageKey);
}

QString VideoImportStorage::videoDirectory(const QString &storageKey) const
{
    return sessionDirectory(storageKey) + QStringLiteral("/video");
}

QString VideoImportStorage::managedFileFor(
    const QString &fileName, const QString &folder, const QString &storageKey) const
{
    return videoDirectory(storageKey) + QLatin1Char('/') + sanitizedPathPart(folder) + QLatin1Char('/')
        + sanitizedPathPart(fileName);
}

// deleteManagedVideoFiles appends the same ".part" suffix to find partial downloads, so the two
// must stay equal.
SessionVideoDownloadDestination VideoImportStorage::destinationFor(
    const QString &fileName, const QString &folder, const QString &storageKey) const
{
    const QString file = managedFileFor(fileName, folder, storageKey);
    return {file, file + QStringLiteral(".part")};
}

// Tries the plain name, then "clip-2.mp4", "clip-3.mp4" and so on, and records the winner in
// `reserved`; passing the same set for a whole batch keeps its files apart. Only the two sets are
// consulted, not the disk. The returned name is the unsanitised candidate.
UniqueSessionVideoDestination VideoImportStorage::uniqueDestinationFor(const QString &fileName, const QString &folder,
    const QString &storageKey, QSet<QString> &reserved, const QSet<QString> &plannedByOtherImports) const
{
    const auto [stem, extension] = splitVideoStorageName(fileName);
    QString candidate = fileName;
    for (qint64 n = 2;; ++n) {
        // Compared after sanitising, so with "a b.mp4" reserved, "a?b.mp4" moves on to "a?b-2.mp4"
        // although the given names differ.
        const QString identity = managedPathIdentity(managedFileFor(candidate, folder, storageKey));
        if (!reserved.contains(identity) && !plannedByOtherImports.contains(identity)) {
            reserved.insert(identity);
            break;
        }
        candidate = stem + QLatin1Char('-') + QString::number(n) + extension;
    }
    return {destinationFor(candidate, folder, storageKey), candidate};
}

// Both sides are normalised first, so a path that climbs out through ".." fails. The directory
// itself does not count as within.
bool VideoImportStorage::isWithinDirectory(const QString &path, const QString &directory) const
{
    QString prefix = normalizedAbsolutePath(directory);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return normalizedAbsolutePath(path).startsWith(prefix);
}

// Accepts the video folder written with a trailing slash, anything below it, and a supported video
// file directly in the session folder. This is a test on text; the deleting methods check the real
// location themselves.
bool VideoImportStorage::isManagedVideoPath(const QString &storageKey, const QString &path) const
{
    QString sessionFolder;
    try {
        sessionFolder = sessionDirectory(storageKey);
    } catch (const SessionPathError &) {
        return false;
    }
    const QString videoFolder = normalizedAbsolutePath(videoDirectory(storageKey)) + QLatin1Char('/');
    QString normalized = normalizedAbsolutePath(path);
    // The folder itself counts only when written as a folder, with its trailing separator.
    if (path.endsWith(QLatin1Char('/')) && normalized == videoFolder.chopped(1))
        return true;
    if (isWithinDirectory(normalized, videoFolder))
        return true;
    // Comparing the parent folder for equality admits direct children only, not files in other
    // subfolders of the session.
    return QFileInfo(normalized).path() == normalizedAbsolutePath(sessionFolder)
        && supportedSessionVideoFileExtension(normalized).has_value();
}

QSet<QString> VideoImportStorage::managedPathIdentities(const QString &storageKey, const QStringList &localPaths) const
{
    QSet<QString> identities;
    for (const QString &path : localPaths) {
        if (!path.isEmpty() && isManagedVideoPath(storageKey, path))
            identities.insert(managedPathIdentity(path));
    }
    return identities;
}

QSet<QString> VideoImportStorage::managedPathIdentities(
    const QString &storageKey, const QList<SessionVideoSegment> &clips) const
{
    QStringList localPaths;
    for (const SessionVideoSegment &clip : clips)
        localPaths.append(clip.localPath);
    return managedPathIdentities(storageKey, localPaths);
}

QSet<QString> VideoImportStorage::sidecarLocalPaths(const QString &storageKey) const
{
    QFile file(sessionDirectory(storageKey) + QStringLiteral("/video_links.json"));
    if (!file.exists())
        return {};
    // An unreadable file throws, because an empty set would make every linked file look
    // unreferenced to removeUnreferencedNameVariants.
    if (!file.open(QIODevice::ReadOnly))
        throw SessionVideoStorageError(("Could not read the video links: " + file.errorString()).toStdString());
    const auto document = tryParseJson(file.readAll());
    // readAll reports a failed read only through the error state, so this must come before the
    // parsed result is used.
    if (file.error() != QFileDevice::NoError)
        throw SessionVideoStorageError(("Could not read the video links: " + file.errorString()).toStdString());
    QSet<QString> paths;
    if (!document || !document->is_object())
        return paths;
    const Json *segments = jsonField(*document, "segments");
    if (!segments || !segments->is_array())
        return paths;
    for (const Json &segment : *segments) {
        if (!segment.is_object())
            continue;
        const Json *localPath = jsonField(segment, "localPath");
        if (localPath && localPath->is_string())
            paths.insert(fromStd(localPath->get<std::string>()));
    }
    return paths;
}

namespace {

// The real video/ folder of a session, when it and the session folder stay inside the real
// sessions/ folder; links that lead elsewhere give nullopt.
std::optional<QString> containedRealVideoDirectory(
    const QString &sessionsDirectory, const QString &sessionDirectory, const QString &videoDirectory)
{
    const auto realSessions = videoStorageRealPath(sessionsDirectory);
    const auto realSession = videoStorageRealPath(sessionDirectory);
    const auto realVideo = videoStorageRealPath(videoDirectory);
    if (!realSessions || !realSession || !realVideo)
        return std::nullopt;
    // Equality is refused at both levels: a session folder that resolves to the sessions folder
    // itself, or a video folder that resolves to the session folder, does not pass.
    if (!videoStorageRealWithin(*realSession, *realSessions, false)
        || !videoStorageRealWithin(*realVideo, *realSession, false))
        return std::nullopt;
    return realVideo;
}

} // namespace

// Builds a pattern per copied name, then deletes regular files that match one and are neither
// linked in video_links.json nor planned by an import; answers how many went. For "clip.mp4" the
// file "clip-2.mp4" is a candidate, "clip.mp4" itself never is. The links are read before the
// first deletion, so a read error leaves the folders untouched.
int VideoImportStorage::removeUnreferencedNameVariants(const QList<SessionVideoCopiedName> &copiedNames,
    const QString &storageKey, const QSet<QString> &plannedIdentities) const
{
    QHash<QString, QList<QRegularExpression>> patternsByFolder;
    QStringList folders;
    for (const auto &[name, folder] : copiedNames) {
        // Sanitised as in managedFileFor, because the pattern has to match the name on disk.
        const auto [stem, extension] = splitVideoStorageName(sanitizedPathPart(name));
        const QString folderPart = sanitizedPathPart(folder);
        if (!patternsByFolder.contains(folderPart))
            folders.append(folderPart);
        // Escaped: a "." in a name is a dot, never "any character".
        patternsByFolder[folderPart].append(
            QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(stem)
                                   + QStringLiteral("-[0-9]+") + QRegularExpression::escape(extension)),
                QRegularExpression::CaseInsensitiveOption));
    }

    QSet<QString> referenced;
    for (const QString &path : sidecarLocalPaths(storageKey))
        referenced.insert(managedPathIdentity(path));

    const QString sessionsFolder = m_root + QStringLiteral("/sessions");
    const QString videoFolder = videoDirectory(storageKey);
    int removed = 0;
    for (const QString &folder : std::as_const(folders)) {
        const QString managedFolder = videoFolder + QLatin1Char('/') + folder;
        std::error_code existsError;
        // A missing folder is passed over silently; one that cannot be examined goes on to the
        // containment check.
        if (!videoStorageEntryExists(managedFolder, existsError) && !existsError)
            continue;
        const auto realVideo = containedRealVideoDirectory(sessionsFolder, sessionDirectory(storageKey), videoFolder);
        const auto realFolder = videoStorageRealPath(managedFolder);
        if (!realVideo || !realFolder || !videoStorageRealWithin(*realFolder, *realVideo, false)) {
            AppLog::of("session_video_link_store")
                .warning("Skipped a managed video folder that leads outside the session folder.");
            continue;
        }
        const auto &patterns = patternsByFolder.value(folder);
        for (const fs::directory_entry &entry : fs::directory_iterator(videoStorageFsPath(*realFolder))) {
            // The entry's own status is used, so links are left in place even when their names
            // match.
            if (!fs::is_regular_file(entry.symlink_status()))
                continue;
            const QString name = videoStorageQPath(entry.path().filename());
            // Variants are named from sanitised, plain ASCII names; anything else only looks like one.
            if (!isAsciiVideoStorageName(name))
                continue;
            const bool isVariant = std::any_of(patterns.cbegin(), patterns.cend(),
                [&name](const QRegularExpression &p) { return p.match(name).hasMatch(); });
            if (!isVariant)
                continue;
            // Built from the managed path, not the real one. If the root is reached through a link
            // the two differ, and a referenced file would no longer be recognised.
            const QString identity = managedPathIdentity(managedFolder + QLatin1Char('/') + name);
            if (referenced.contains(identity) || plannedIdentities.contains(identity))
                continue;
            std::error_code removeError;
            fs::remove(entry.path(), removeError);
            if (removeError) {
                AppLog::of("session_video_link_store")
                    .warning("Could not remove an unreferenced managed video variant.",
                        Json {{"errorType", "filesystem_error"}});
                continue;
            }
            ++removed;
        }
    }
    return removed;
}

namespace {

enum class ManagedDeleteStep { done, failed };

// Removes the file (or link, never its target) at path when its real folder is realVideo or
// lies inside it.
ManagedDeleteStep deleteVideoFileIfManaged(const QString &path, const QString &realVideo)
{
    std::error_code error;
    // An absent file counts as done, so the caller still goes on to its ".part" file.
    if (!videoStorageEntryExists(path, error))
        return error ? ManagedDeleteStep::failed : ManagedDeleteStep::done;
    const QFileInfo info(path);
    const auto realParent = videoStorageRealPath(info.path());
    if (!realParent)
        return ManagedDeleteStep::failed;
    // A file whose real folder lies elsewhere is left alone, yet reported as done. Equality is
    // allowed here because files may lie directly in the video folder.
    if (!videoStorageRealWithin(*realParent, realVideo, true))
        return ManagedDeleteStep::done;
    // The parent is already link-free and the last component is left unresolved, so a link at this
    // place is itself what gets removed.
    const fs::path target = videoStorageFsPath(*realParent) / videoStorageFsPath(info.fileName());
    const fs::file_status status = fs::symlink_status(target, error);
    if (error)
        return ManagedDeleteStep::failed;
    if (!fs::is_regular_file(status) && !fs::is_symlink(status))
        return ManagedDeleteStep::done;
    fs::remove(target, error);
    return error ? ManagedDeleteStep::failed : ManagedDeleteStep::done;
}

} // namespace

// Works on a best-effort basis: a refused key, a missing video folder or one that leads outside
// ends the call quietly, and a file that cannot be removed does not stop the others.
void VideoImportStorage::deleteManagedVideoFiles(const QString &storageKey, const QStringList &paths) const
{
    QString videoFolder;
    try {
        videoFolder = videoDirectory(storageKey);
    } catch (const SessionPathError &) {
        return;
    }
    std::error_code error;
    if (!videoStorageEntryExists(videoFolder, error))
        return;
    const auto realVideo
        = containedRealVideoDirectory(m_root + QStringLiteral("/sessions"), sessionDirectory(storageKey), videoFolder);
    if (!realVideo)
        return;
    // Only paths below the video folder get through, so footage directly in the session folder
    // stays even though isManagedVideoPath accepts it.
    const QString prefix = normalizedAbsolutePath(videoFolder) + QLatin1Char('/');
    QStringList distinct = paths;
    distinct.removeDuplicates();
    for (const QString &path : std::as_const(distinct)) {
        const QString normalized = normalizedAbsolutePath(path);
        if (path.isEmpty() || !normalized.startsWith(prefix))
            continue;
        // If the file could not be removed, its ".part" file is kept as well.
        if (deleteVideoFileIfManaged(normalized, *realVideo) == ManagedDeleteStep::failed)
            continue;
        deleteVideoFileIfManaged(normalized + QStringLiteral(".part"), *realVideo);
    }
}

// Removes all footage and the link file of a session but keeps the session folder and its other
// files. Unlike deleteManagedVideoFiles it throws on failure. The link file goes after the
// footage, so an error on the way leaves it in place.
void VideoImportStorage::deleteSessionVideoStorage(const QString &storageKey) const
{
    const QString sessionFolder = sessionDirectory(storageKey);
    const fs::path sessionPath = videoStorageFsPath(sessionFolder);
    const fs::file_status sessionStatus = fs::symlink_status(sessionPath); // throws on errors other than absence
    if (!fs::exists(sessionStatus))
        return;
    // Deleting through a linked session folder would reach footage outside the session library.
    const auto realSessions = videoStorageRealPath(m_root + QStringLiteral("/sessions"));
    const auto realSession = videoStorageRealPath(sessionFolder);
    // The link test is needed besides the containment test: a link to another session would still
    // resolve inside the sessions folder.
    if (fs::is_symlink(sessionStatus) || !fs::is_directory(sessionStatus) || !realSessions || !realSession
        || !videoStorageRealWithin(*realSession, *realSessions, false))
        throw SessionVideoStorageError("The session folder does not lie inside the sessions folder.");

    // Legacy footage directly in the session folder. A link there is removed, never its target.
    std::vector<fs::path> legacyFiles;
    // Files are collected first and removed afterwards, since it is unspecified whether a
    // directory iterator notices changes made while it runs.
    for (const fs::directory_entry &entry : fs::directory_iterator(sessionPath)) {
        const fs::file_status status = entry.symlink_status();
        if ((fs::is_regular_file(status) || fs::is_symlink(status))
            && supportedSessionVideoFileExtension(videoStorageQPath(entry.path().filename())).has_value())
            legacyFiles.push_back(entry.path());
    }
    for (const fs::path &file : legacyFiles)
        fs::remove(file);

    // remove_all takes a link away without entering it.
    fs::remove_all(sessionPath / "video");
    // Removing a file that does not exist is no error, so a session without links passes through
    // here normally.
    fs::remove(sessionPath / "video_links.json");
    fs::remove(sessionPath / "video_links.json.tmp");
}

} // namespace quintrel
