#pragma once

#include <QtCore/QString>

namespace quintrel {

// A member's public handle: unique once normalised.
class CommunityHandle {
public:
    // Trimmed, one leading "@" dropped, lower case.
    static QString normalize(const QString &handle);
    // 3 to 20 of a-z, 0-9 and "_" once normalised.
    static bool isValid(const QString &handle);
};

// The link a friend scans to send a request.
class FriendCode {
public:
    static QString encode(const QString &uid);
};

} // namespace quintrel
