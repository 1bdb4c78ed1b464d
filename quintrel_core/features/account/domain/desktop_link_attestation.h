#pragma once

#include <QtCore/QString>

namespace quintrel {

// The attestation token that arrives with an approved desktop link, before anybody is
// signed in.
struct DesktopLinkAttestation {
    QString token;
    qint64 expiresAtMs = 0; // UTC milliseconds since the epoch
};

} // namespace quintrel
