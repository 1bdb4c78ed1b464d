/*
 * Decides by file extension alone, without opening the file, whether a path counts as session
 * video or session audio.
 */
#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"

#include <QtCore/QStringList>

namespace quintrel {

namespace {

// Cuts out the last segment first, so a dot in a folder name is not taken for an extension:
// "/a.mp4/clip" gives "", "C:\v\A.MP4" gives "mp4". An empty result is in neither list.
QString extensionOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

bool isSupportedSessionVideoFilePath(const QString &path)
{
    static const QStringList extensions = {"mp4", "mov", "m4v", "avi", "mkv", "3gp", "webm", "mts", "m2ts"};
    return extensions.contains(extensionOf(path));
}

bool isSupportedSessionAudioFilePath(const QString &path)
{
    static const QStringList extensions = {"wav", "m4a", "mp3", "aac"};
    return extensions.contains(extensionOf(path));
}

} // namespace quintrel
