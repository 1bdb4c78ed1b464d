/*
 * Judges a path by its file name alone, without opening the file: the text after the last dot is
 * lower-cased and looked up in one shared list.
 */
#include "quintrel_core/features/session_video/domain/session_video_file.h"

#include <algorithm>

namespace quintrel {

const QStringList &supportedSessionVideoFileExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("mp4"),
        QStringLiteral("mov"),
        QStringLiteral("m4v"),
        QStringLiteral("avi"),
        QStringLiteral("mkv"),
        QStringLiteral("3gp"),
        QStringLiteral("webm"),
        QStringLiteral("mts"),
        QStringLiteral("m2ts"),
    };
    return extensions;
}

std::optional<QString> supportedSessionVideoFileExtension(const QString &path)
{
    const qsizetype nameStart = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')) + 1;
    const qsizetype dot = path.lastIndexOf(u'.');
    // The dot must lie inside the file name: "clips.v2/ride" has its dot at 5 and its name at 9,
    // so nothing is returned.
    if (dot < nameStart)
        return std::nullopt;
    const QString extension = path.mid(dot + 1).toLower();
    if (!supportedSessionVideoFileExtensions().contains(extension))
        return std::nullopt;
    return extension;
}

} // namespace quintrel
