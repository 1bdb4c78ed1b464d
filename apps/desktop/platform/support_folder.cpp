/*
 * Finds the support folder's path and makes sure that a folder is there which this process can
 * write to, or throws with the path and the reason.
 */
#include "apps/desktop/platform/support_folder.h"

#include "quintrel_core/platform/private_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {

// The base is built first, so the message reads path before it is moved into m_path.
SupportFolderError::SupportFolderError(QString path, const QString &reason)
    : std::runtime_error(QStringLiteral("The support folder %1 cannot be used: %2").arg(path, reason).toStdString())
    , m_path(std::move(path))
{
}

QString resolveSupportFolder()
{
    // An empty variable counts as unset. A relative one is resolved against the current directory:
    // "x/../data" in /w gives "/w/data".
    const QString overridden = qEnvironmentVariable("QUINTREL_SUPPORT_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QFileInfo(overridden).absoluteFilePath());
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void ensureSupportFolder(const QString &path)
{
    if (path.isEmpty())
        throw SupportFolderError(path, QStringLiteral("the system names no application-data folder"));
    // A folder that exists already keeps its mode.
    if (!QFileInfo::exists(path)) {
        if (const auto failure = makePrivateFolder(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
            throw SupportFolderError(path, *failure);
    }
    const QFileInfo created(path);
    if (!created.isDir())
        throw SupportFolderError(path, QStringLiteral("it is not a folder"));
    // Creating entries in a folder takes both write and search permission.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        throw SupportFolderError(path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace quintrel
