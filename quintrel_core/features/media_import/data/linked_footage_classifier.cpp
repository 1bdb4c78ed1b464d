#include "quintrel_core/features/media_import/data/linked_footage_classifier.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace quintrel {

std::optional<QString> linkedFootageVolumeRootOf(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList parts = clean.mid(1).split(QLatin1Char('/'));
    // Components taken by the root, counted from the top: the mount folder and its name.
    qsizetype depth = 0;
    if (parts.size() > 2 && parts[0] == QLatin1String("media"))
        depth = 3;
    else if (parts.size() > 3 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media"))
        depth = 4;
    else if (parts.size() > 1 && parts[0] == QLatin1String("mnt"))
        depth = 2;
    if (depth == 0 || parts.size() <= depth)
        return std::nullopt;
    return QLatin1Char('/') + parts.mid(0, depth).join(QLatin1Char('/'));
}

LinkedFootageUnavailability LinkedFootageClassifier::classify(const QString &path) const
{
    const auto folderThere = directoryExists ? directoryExists : [](const QString &p) { return QFileInfo(p).isDir(); };
    const auto fileThere = fileExists ? fileExists : [](const QString &p) { return QFileInfo::exists(p); };
    if (const auto root = linkedFootageVolumeRootOf(path); root && !folderThere(*root))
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
        if (auto leading = LinkedFootageUnavailability::leading(it.value()))
            answer.insert(it.key(), *leading);
    }
    return answer;
}

} // namespace quintrel
