#pragma once

#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

namespace quintrel {

// A folder below which drives are mounted, and how many of the path's components below it name
// one drive (/media/<user>/<name> takes two, /mnt/<name> one).
struct LinkedFootageMountPrefix {
    QString folder;
    int depth = 1;
    bool operator==(const LinkedFootageMountPrefix &) const = default;
};
QList<LinkedFootageMountPrefix> defaultLinkedFootageMountPrefixes();

// The mount folder of a removable drive or mounted share that holds the path (/media/<user>/<name>,
// /run/media/<user>/<name>, /mnt/<name>), or none for a path on the system's own disks.
std::optional<QString> linkedFootageVolumeRootOf(const QString &path);
std::optional<QString> linkedFootageVolumeRootOf(const QString &path, const QList<LinkedFootageMountPrefix> &prefixes);

// Why each path of clips whose files are missing cannot be read: a drive that is not mounted,
// a file that is there but unreadable, or a file that is gone.
struct LinkedFootageClassifier {
    std::function<bool(const QString &)> directoryExists; // the local file system when empty
    std::function<bool(const QString &)> fileExists;
    QList<LinkedFootageMountPrefix> mountPrefixes = defaultLinkedFootageMountPrefixes();

    LinkedFootageUnavailability classify(const QString &path) const;
    // Clip group to the leading reason of its files, from (clip group, file path) pairs; empty for
    // no pairs.
    QMap<QString, LinkedFootageUnavailability> explainUnavailableFootage(
        const QList<std::pair<QString, QString>> &groupedPaths) const;
};

} // namespace quintrel
