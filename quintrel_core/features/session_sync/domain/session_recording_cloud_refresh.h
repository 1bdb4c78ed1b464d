#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The slice of a user's sessions one cloud refresh covers. Rows written by this build carry
// no layout, so their key ends in "*" (every layout).
struct SessionRecordingCloudRefreshScope {
    QString dateKey;
    QString trackId;
    std::optional<QString> layoutId;

    // "<dateKey>|<percent-encoded trackId>|*"
    QString key() const;
    bool operator==(const SessionRecordingCloudRefreshScope &) const = default;
};

// YYYY-MM-DD from the calendar fields the time carries (a wall-clock reading gives the
// recording's local date on every computer; a UTC instant its UTC date).
QString sessionRecordingCloudDateKey(const QDateTime &time);

// A URI component: letters, digits and - _ . ! ~ * ' ( ) kept, everything else as its UTF-8
// bytes in upper-case %XX.
QString cloudUriComponent(const QString &text);

} // namespace quintrel
