/*
 * Identifies a version of a video file by its absolute path, size and modification time, and
 * supplies the hashes that let identities and chapter keys serve in hashed containers. A file that
 * cannot be identified gives none instead of an exception.
 */
#include "quintrel_core/features/video_playback/domain/session_video_file_identity.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/path_tag.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace quintrel {

size_t qHash(const SessionVideoFileIdentity &identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.path, identity.sizeBytes, identity.modifiedMs);
}

size_t qHash(const SessionVideoMappingEntryKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.groupId, key.chapterIndex);
}

std::optional<SessionVideoFileIdentity> sessionVideoFileIdentityOf(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    if (QDir::isRelativePath(path)) {
        AppLog::of("session_video_stage").warning(QStringLiteral("Session video file path is not absolute"),
                                                  {{"file", pathTag(path)}});
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // Without a valid time, two versions of equal size could not be told apart, so there is no
    // identity.
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return std::nullopt;
    // Whole milliseconds since the epoch already round down, also before 1970.
    return SessionVideoFileIdentity{info.absoluteFilePath(), info.size(), modified.toMSecsSinceEpoch()};
}

// Nothing is awaited here, so the file system is queried on the thread that runs the coroutine.
QCoro::Task<std::optional<SessionVideoFileIdentity>> resolveSessionVideoFileIdentity(QString path)
{
    co_return sessionVideoFileIdentityOf(path);
}

} // namespace quintrel
