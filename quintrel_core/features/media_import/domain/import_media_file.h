#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One media file as a camera lists it or a folder scan finds it.
struct ImportMediaFile {
    QString folder;
    QString name;
    std::optional<qint64> sizeBytes;
    std::optional<qint64> durationMs;
    std::optional<QDateTime> createdAt;  // capture start (UTC for camera files)
    std::optional<QDateTime> modifiedAt; // for camera files the end of capture
    std::optional<QByteArray> thumbnailBytes;
    // Capture start read from the clip's header on the camera's own clock (folders only).
    std::optional<QDateTime> cameraClockStartedAt;

    // The facts a copy may add; absent ones keep the file's value (nothing can be cleared).
    struct Facts {
        std::optional<qint64> sizeBytes;
        std::optional<QDateTime> createdAt;
        std::optional<QDateTime> modifiedAt;
        std::optional<qint64> durationMs;
        std::optional<QByteArray> thumbnailBytes;
        std::optional<QDateTime> cameraClockStartedAt;
    };
    ImportMediaFile copyWith(const Facts &facts) const;

    // Files are compared by this key wherever two listings meet.
    QString fileKey() const { return folder + u'/' + name; }
    // A supported session video; camera listings and matchers consider only these.
    bool isOriginalVideo() const;

    bool operator==(const ImportMediaFile &) const = default;
};

} // namespace quintrel
