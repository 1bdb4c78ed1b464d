#include "quintrel_core/platform/held_temp_folder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace quintrel {

namespace {

// The folder opened without following a link, for its lock; -1 when it is no folder.
int openFolder(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

HeldTempFolder::HeldTempFolder(const QString &parent, const QString &prefix)
{
    // A sweep may take the folder between its making and its locking: then it is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray name = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
        if (!::mkdtemp(name.data()))
            break;
        const int fd = openFolder(name);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(name.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_fd = fd;
            m_path = QFile::decodeName(name);
            return;
        }
        ::close(fd);
    }
    throw std::runtime_error("A private work folder could not be created in the temporary folder.");
}

HeldTempFolder::~HeldTempFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HeldTempFolder::remove()
{
    if (m_fd < 0)
        return true;
    // Removed while still held, so that no sweep races the removal.
    const bool removed = QDir(m_path).removeRecursively();
    ::close(m_fd);
    m_fd = -1;
    return removed;
}

int sweepEndedTempFolders(const QString &parent, const QString &prefix)
{
    // Read by name alone: the shared temporary folder can hold thousands of entries, and only
    // the few of the prefix are looked at further. Names match as QDir's filters do, whatever
    // their case.
    const QByteArray parentPath = QFile::encodeName(parent);
    DIR *dir = ::opendir(parentPath.constData());
    if (!dir)
        return 0;
    const QByteArray asciiPrefix = prefix.toLatin1();
    const bool ascii = QString::fromLatin1(asciiPrefix) == prefix
        && std::all_of(asciiPrefix.begin(), asciiPrefix.end(), [](char c) { return c > 0; });
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const bool match = ascii ? ::strncasecmp(name, asciiPrefix.constData(), size_t(asciiPrefix.size())) == 0
                                 : QFile::decodeName(name).startsWith(prefix, Qt::CaseInsensitive);
        if (match)
            names.append(parentPath + '/' + name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray &path : names) {
        // Links and files do not open as a folder.
        const int fd = openFolder(path);
        if (fd < 0)
            continue;
        struct stat info {};
        // Another user's folder, or one a running process holds, stays. Locked here, it stays
        // free of a new holder while it goes.
        if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (QDir(QFile::decodeName(path)).removeRecursively())
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace quintrel
