/*
 * Opens, probes and lists files through POSIX calls and hands failures back as errno values. An
 * opened descriptor sits in a move-only owner, so the early returns of the opening code close it
 * on their way out. A folder walk recurses through one Walker that writes files, unreadable
 * folders and a possible failure into a shared result. When something below the root cannot be
 * read, the walk checks the root again, to tell a single bad folder from a root that has gone.
 */
#include "quintrel_core/features/folder_media/data/regular_file_access.h"

#include "quintrel_core/features/session_video/domain/session_storage_maintenance.h"

#include <QtCore/QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace quintrel {

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int FileDescriptor::close()
{
    if (m_fd < 0)
        return 0;
    // release() clears m_fd before ::close runs, so the destructor does not close the same number
    // again even when this close reports an error.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

RegularFileOpen openRegularFileForReading(const QString &path)
{
    RegularFileOpen answer;
    const QByteArray encoded = QFile::encodeName(path);
    FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) {
        answer.error = errno;
        return answer;
    }
    struct stat status {};
    // The type is read from the open descriptor, not from the path, so it describes the very file
    // that will be read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0) {
        answer.error = errno;
        return answer;
    }
    if (!S_ISREG(status.st_mode)) {
        answer.notRegular = true;
        return answer;
    }
    // O_NONBLOCK was needed for the open alone. It is cleared here while the other status flags
    // are kept, so later reads wait for data as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        answer.error = errno;
        return answer;
    }
    answer.sizeBytes = qint64(status.st_size);
    answer.fd = std::move(fd);
    return answer;
}

ReadabilityProbe probeReadable(const QString &path, bool folder)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    // ENOENT and ENOTDIR mean that nothing is there, which counts as not readable without an
    // error; other errno values are passed on.
    if (::stat(encoded.constData(), &status) != 0)
        return {false, errno == ENOENT || errno == ENOTDIR ? 0 : errno};
    if (folder) {
        if (!S_ISDIR(status.st_mode))
            return {};
        DIR *dir = ::opendir(encoded.constData());
        if (!dir)
            return {false, errno};
        // readdir returns null both at the end and on an error, so errno must be 0 beforehand to
        // tell them apart. One read is enough to catch a folder that opens but cannot be listed,
        // and an empty folder still counts as readable.
        errno = 0;
        ::readdir(dir);
        const int readError = errno;
        ::closedir(dir);
        return {readError == 0, readError};
    }
    if (!S_ISREG(status.st_mode))
        return {};
    // The kind is checked again inside this open, because the path may name something else by now.
    // The descriptor closes when the probe returns.
    RegularFileOpen open = openRegularFileForReading(path);
    if (open.notRegular)
        return {};
    return {open.fd.isOpen(), open.error};
}

namespace {

struct Walker {
    FolderWalk &walk;
    std::string root;

    // A false result with error 0 means the root is gone or is no folder; a non-zero error means
    // the check itself failed.
    bool rootExists(int &error) const
    {
        struct stat status {};
        if (::stat(root.c_str(), &status) == 0) {
            error = 0;
            return S_ISDIR(status.st_mode);
        }
        error = (errno == ENOENT || errno == ENOTDIR) ? 0 : errno;
        return false;
    }

    // False when the walk broke off; walk.failure says why.
    bool walkFolder(const std::string &folder, bool isListedFolder)
    {
        DIR *dir = ::opendir(folder.c_str());
        if (!dir) {
            // The errno is saved first, since the root check in skipOrFail makes a stat call that
            // can overwrite it.
            const int error = errno;
            return skipOrFail(folder, error, isListedFolder);
        }
        const int dirFd = ::dirfd(dir);
        bool ok = true;
        for (;;) {
            errno = 0;
            dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    ok = skipOrFail(folder, errno, isListedFolder);
                break;
            }
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            struct stat status {};
            std::string path = folder;
            if (path.empty() || path.back() != '/')
                path.push_back('/');
            path.append(name);
            // With AT_SYMLINK_NOFOLLOW a link reports its own type, which matches neither branch
            // below. Links are therefore dropped, and a link back to a parent cannot make the walk
            // loop.
            if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone between the listing and the status: the root decides.
                const int error = errno;
                int rootError = 0;
                if (!rootExists(rootError)) {
                    walk.failure = std::make_pair(QFile::decodeName(path.c_str()), rootError ? rootError : error);
                    walk.rootCheckFailed = rootError != 0;
                    ok = false;
                    break;
                }
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                if (isExcludedFromMediaScan(QFile::decodeName(name))) {
                    ++walk.hiddenFoldersSkipped;
                    continue;
                }
                // A false result climbs through all levels, each closing its own directory. One
                // directory stays open per level of depth.
                if (!walkFolder(path, false)) {
                    ok = false;
                    break;
                }
            } else if (S_ISREG(status.st_mode)) {
                // Seconds and nanoseconds become milliseconds: 5 s and 250,000,000 ns give 5,250.
                walk.files.append(FolderWalkEntry {QFile::decodeName(path.c_str()), qint64(status.st_size),
                    qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000});
            }
        }
        ::closedir(dir);
        return ok;
    }

    bool skipOrFail(const std::string &folder, int error, bool isListedFolder)
    {
        int rootError = 0;
        // For the listed folder the root is not checked, so rootError stays 0 and the failure
        // carries the folder's own error.
        if (isListedFolder || !rootExists(rootError)) {
            walk.failure = std::make_pair(QFile::decodeName(folder.c_str()), rootError ? rootError : error);
            walk.rootCheckFailed = rootError != 0;
            return false;
        }
        // Files already listed from this folder before the error stay in the result.
        walk.unreadableFolders.append({QFile::decodeName(folder.c_str()), error});
        return true;
    }
};

} // namespace

FolderWalk walkFolder(const QString &root, const QString &folder)
{
    FolderWalk walk;
    Walker walker {walk, QFile::encodeName(root).toStdString()};
    // The returned flag can be dropped because walk.failure tells the same. Files found before a
    // failure remain listed.
    walker.walkFolder(QFile::encodeName(folder).toStdString(), true);
    return walk;
}

} // namespace quintrel
