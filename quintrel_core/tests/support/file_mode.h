#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

#include <sys/stat.h>

namespace quintrel::testing {

// The permission bits of a file or folder (0600, 0700, ...), or -1 when nothing is there.
inline int fileModeOf(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace quintrel::testing
