/*
 * Works out from the text of a path which mounted drive should hold a clip, then asks the file
 * system why the clip cannot be read. classify() looks at the drive's folder before the file;
 * explainUnavailableFootage() runs it on each pair and lets LinkedFootageUnavailability::leading()
 * pick one answer per group. The checks run on the calling thread, so a call takes as long as the
 * file system needs to answer.
 */
#include "quintrel_core/features/media_import/data/linked_footage_classifier.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace quintrel {

QList<LinkedFootageMountPrefix> defaultLinkedFootageMountPrefixes()
{
    return {{QStringLiteral("/media"), 2}, {QStringLiteral("/run/media"), 2}, {QStringLiteral("/mnt"), 1}};
}

std::optional<QString> linkedFootageVolumeRootOf(const QString &path)
{
    return linkedFootageVolumeRootOf(path, defaultLinkedFootageMountPrefixes());
}

std::optional<QString> linkedFootageVolumeRootOf(const QString &path, const QList<LinkedFootageMountPrefix> &prefixes)
{
    // Cleaned first, so that /mnt/../home/a.mov is judged as /home/a.mov and not as a file on a
    // drive. A relative path has no root.
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList parts = clean.mid(1).split(QLatin1Char('/'));
    for (const LinkedFootageMountPrefix &prefix : prefixes) {
        const QStringList head = QDir::cleanPath(prefix.folder).mid(1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // For /media/user/card/a.mov and the prefix /media with depth 2, head has 1 part and depth
        // is 3. The path has 4 parts, so its root is /media/user/card; that folder itself has just
        // 3 and is passed over.
        const qsizetype depth = head.size() + prefix.depth;
        // The root must hold the path: the mount folder itself is no drive.
        if (prefix.depth < 1 || parts.size() <= depth || parts.mid(0, head.size()) != head)
            continue;
        return QLatin1Char('/') + parts.mid(0, depth).join(QLatin1Char('/'));
    }
    return std::nullopt;
}

LinkedFootageUnavailability LinkedFootageClassifier::classify(const QString &path) const
{
    const auto folderThere = directoryExists ? directoryExists : [](const QString &p) { return QFileInfo(p).isDir(); };
    // A folder or FIFO in the clip's place is no clip: only a regular file is there but unreadable.
    const auto fileThere = fileExists ? fileExists : [](const QString &p) { return QFileInfo(p).isFile(); };
    // The drive goes first: with its folder gone the file test fails too, and the clip would be
    // reported as fileMissing.
    if (const auto root = linkedFootageVolumeRootOf(path, mountPrefixes); root && !folderThere(*root))
        return {LinkedFootageUnavailableReason::volumeMissing, QFileInfo(*root).fileName()};
    if (fileThere(path))
        return {LinkedFootageUnavailableReason::permissionDenied, std::nullopt};
    return {LinkedFootageUnavailableReason::fileMissing, std::nullopt};
}

QMap<QString, LinkedFootageUnavailability> LinkedFootageClassifier::explainUnavailableFootage(
    const QList<std::pair<QString, QString>> &groupedPaths) const
{
    QMap<QString, QList<LinkedFootageUnavailability>> byGroup;
    for (const auto &[group, path] : groupedPaths)
        byGroup[group].append(classify(path));
    QMap<QString, LinkedFootageUnavailability> answer;
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        // A group for which leading() gives no answer is left out of the map.
        if (auto leading = LinkedFootageUnavailability::leading(it.value()))
            answer.insert(it.key(), *leading);
    }
    return answer;
}

} // namespace quintrel
