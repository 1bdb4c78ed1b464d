#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// An attestation token as the desktop holds it. Times are UTC milliseconds since the epoch.
struct DesktopAppCheckToken {
    QString token;
    qint64 expiresAtMs = 0; // when we stop using it
    std::optional<qint64> issuerExpiresAtMs; // what the backend stated; none for a link token
    std::optional<QString> uid; // none for a link token until an account claims it

    DesktopAppCheckToken forAccount(const QString &accountUid) const
    {
        DesktopAppCheckToken copy = *this;
        copy.uid = accountUid;
        return copy;
    }

    bool operator==(const DesktopAppCheckToken &) const = default;
};

} // namespace quintrel
