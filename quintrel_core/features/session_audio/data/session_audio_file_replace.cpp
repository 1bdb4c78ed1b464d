/*
 * Swaps a file's content in one step: rename within a folder replaces the target atomically, so a
 * reader finds the old bytes or the new ones, not a mix.
 */
#include "quintrel_core/features/session_audio/data/session_audio_file_replace.h"

#include "quintrel_core/platform/atomic_write.h"

#include <QtCore/QFile>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quintrel {

void replaceSessionAudioFile(const QString &target, const QByteArray &bytes)
{
    const QString partial = target + QStringLiteral(".partial");
    {
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush() || ::fsync(file.handle()) != 0) {
            // The text is taken first because close() resets the device's error.
            const QString reason = file.errorString();
            file.close();
            QFile::remove(partial);
            throw FileWriteError(partial, reason);
        }
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
        // Read errno before remove(), which may overwrite it.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partial);
        throw FileWriteError(target, reason);
    }
}

} // namespace quintrel
