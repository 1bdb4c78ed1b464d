#pragma once

#include <QtCore/QString>

namespace quintrel {

// A sign-in provider linked to an account, as far as this app tells them apart.
enum class AuthProviderType { emailPassword, google, apple, unknown };

QString nameOf(AuthProviderType type);

// The identity service's provider ids.
namespace auth_provider_id {
inline QString password() { return QStringLiteral("password"); }
inline QString google() { return QStringLiteral("google.com"); }
inline QString apple() { return QStringLiteral("apple.com"); }
inline QString custom() { return QStringLiteral("custom"); }
inline QString anonymous() { return QStringLiteral("anonymous"); }
} // namespace auth_provider_id

// "password", the Google and the Apple id; anything else is unknown.
AuthProviderType authProviderTypeFromId(const QString &providerId);

} // namespace quintrel
