#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One media file as a camera lists it or a folder scan finds it.
struct ImportMediaFile {
    QString folder;
    QString name;
    std::optional<qint64> sizeBytes;
    std::optional<qint64> durationMs;

    // Files are compared by this key wherever two listings meet.
    QString fileKey() const { return folder + u'/' + name; }

    bool operator==(const ImportMediaFile &) const = default;
};

} // namespace quintrel
