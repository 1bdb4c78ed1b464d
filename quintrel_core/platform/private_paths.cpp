/*
 * Creates folders and files for this user alone and narrows the mode of those already there. Both
 * functions open the path first and then check and change it through the descriptor, so both steps
 * act on the same object even if the name is changed meanwhile. Success is nullopt; otherwise the
 * text says why.
 */
#include "quintrel_core/platform/private_paths.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {

namespace {

// Reads errno, so it must run straight after the failed call.
QString privatePathError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Takes group and other access away from what the descriptor names, when this user owns
// it; closes the descriptor.
std::optional<QString> tightenPrivatePathAndClose(int descriptor, bool regularFile)
{
    struct stat info { };
    std::optional<QString> failure;
    // Masking with 0700 keeps only the owner's bits: 0644 becomes 0600 and 0755 becomes 0700. The
    // failure text is taken before close(), which could change errno.
    if (::fstat(descriptor, &info) != 0)
        failure = privatePathError();
    else if (regularFile && !S_ISREG(info.st_mode))
        failure = QStringLiteral("not a regular file");
    else if ((info.st_mode & 0077) != 0 && info.st_uid == ::getuid() && ::fchmod(descriptor, info.st_mode & 0700) != 0)
        failure = privatePathError();
    ::close(descriptor);
    return failure;
}

} // namespace

std::optional<QString> makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no folder named");
    // Missing parents are made one by one so each gets the private mode.
    QStringList missing;
    QString current = QFileInfo(path).absoluteFilePath();
    // Climbs to the nearest existing ancestor, prepending so that parents come first: with only /a
    // present, /a/b/c gives /a/b, then /a/b/c. The root is its own parent, which ends the climb.
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : missing) {
        // EEXIST is accepted because another process may have created the folder since the check.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return privatePathError();
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return privatePathError();
    return tightenPrivatePathAndClose(descriptor, false);
}

std::optional<QString> makePrivateFile(const QString &path)
{
    // Without O_TRUNC an existing file keeps its contents. O_NONBLOCK keeps the open from hanging
    // on a named pipe that has no reader.
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (descriptor < 0)
        return privatePathError();
    return tightenPrivatePathAndClose(descriptor, true);
}

} // namespace quintrel
