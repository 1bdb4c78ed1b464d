#pragma once

#include "quintrel_core/platform/cloud/cloud_user.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

class LocalCloudKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Signs and checks the embedded backend's tokens: compact JWTs with HS256 over a per-install
// key. The key never leaves this object and is never logged.
class LocalCloudSigner {
public:
    // Throws LocalCloudKeyError for a key shorter than 32 bytes.
    explicit LocalCloudSigner(QByteArray key);

    // Reads the key file, or creates it (and its folder) with 32 random bytes and mode 0600
    // when it is missing; a key file that group or others may read is set back to 0600.
    // Throws LocalCloudKeyError when it cannot be read or written, or holds no usable key.
    static LocalCloudSigner openKeyFile(const QString &path);

    QString sign(const Json &claims) const;
    // The claims when the token is a well-formed HS256 JWT with a right signature and an
    // integer "exp" (seconds since the epoch) after nowMs; otherwise nullopt.
    std::optional<Json> verify(const QString &token, qint64 nowMs) const;

private:
    QByteArray m_key;
};

// Takes as long for a near miss as for a total miss, so timing tells nothing of a secret.
bool localCloudSecretsEqual(const QByteArray &a, const QByteArray &b);

inline constexpr qint64 kLocalTokenLifetimeMs = 3600 * 1000;

// Every kind below carries "iss" "quintrel-local", "typ", "sub", and "iat" and "exp" in whole
// seconds; a verifier accepts only its own typ.

// ID tokens carry typ "id", sub and user_id (the uid), email, email_verified, name,
// sign_in_provider, iat and exp; one hour.
CloudIdToken mintLocalIdToken(const LocalCloudSigner &signer, const CloudUser &user, qint64 nowMs);
// The uid of a valid, unexpired ID token.
std::optional<QString> verifyLocalIdToken(const LocalCloudSigner &signer, const QString &token, qint64 nowMs);

// Custom tokens (typ "custom") name a uid that the identity signs in; one hour.
QString mintLocalCustomToken(const LocalCloudSigner &signer, const QString &uid, qint64 nowMs);
std::optional<QString> verifyLocalCustomToken(const LocalCloudSigner &signer, const QString &token, qint64 nowMs);

// Attestation tokens (typ "app_check") name the backend application id; one hour.
struct LocalAppCheckToken {
    QString token;
    qint64 expiresAtMs = 0;
    qint64 ttlMs = 0;

    bool operator==(const LocalAppCheckToken &) const = default;
};
LocalAppCheckToken mintLocalAppCheckToken(const LocalCloudSigner &signer, const QString &appId, qint64 nowMs);
bool verifyLocalAppCheckToken(const LocalCloudSigner &signer, const QString &token, const QString &appId, qint64 nowMs);

} // namespace quintrel
