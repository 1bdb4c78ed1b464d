#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// The signed-in backend user as the identity service reports it.
struct CloudUser {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
    bool isEmailVerified = false;
    bool isAnonymous = false;
    QStringList providerIds; // "password", "google.com", "apple.com", "custom", ...

    bool operator==(const CloudUser &) const = default;
};

// An ID token: the raw text sent as a bearer and its decoded claims.
struct CloudIdToken {
    QString raw;
    Json claims = Json::object();
    qint64 issuedAtMs = 0;
    qint64 expiresAtMs = 0;

    bool operator==(const CloudIdToken &) const = default;
};

Json toJson(const CloudUser &user);
// Lenient: a missing or ill-typed field takes its default; nullopt without a uid.
std::optional<CloudUser> cloudUserFromJson(const Json &json);

} // namespace quintrel
