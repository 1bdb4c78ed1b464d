#include "apps/desktop/platform/single_instance_lock.h"

#include "apps/desktop/platform/support_folder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quintrel {

namespace {
// Process-wide by nature: the lock belongs to the process, not to any object.
const SingleInstanceLock *g_processLock = nullptr;
} // namespace

const SingleInstanceLock *SingleInstanceLock::tryAcquire(const QString &supportFolder)
{
    const QString path
        = QDir::cleanPath(QFileInfo(supportFolder).absoluteFilePath()) + QLatin1Char('/') + QLatin1String(kFileName);
    if (g_processLock)
        return g_processLock->path() == path ? g_processLock : nullptr;
    ensureSupportFolder(supportFolder);
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return nullptr;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    // Never closed: the descriptor is the lock until the process ends.
    g_processLock = new SingleInstanceLock(path, descriptor);
    return g_processLock;
}

} // namespace quintrel
