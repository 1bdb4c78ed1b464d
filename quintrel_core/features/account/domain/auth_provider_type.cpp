/*
 * Translates the identity service's provider ids into the app's provider types, and those types
 * into text names. Ids are compared whole and case-sensitively, so "custom", "anonymous" and an
 * empty id come out as unknown.
 */
#include "quintrel_core/features/account/domain/auth_provider_type.h"

namespace quintrel {

QString nameOf(AuthProviderType type)
{
    switch (type) {
    case AuthProviderType::emailPassword:
        return QStringLiteral("emailPassword");
    case AuthProviderType::google:
        return QStringLiteral("google");
    case AuthProviderType::apple:
        return QStringLiteral("apple");
    case AuthProviderType::unknown:
        break;
    }
    // A value outside the enumerators also lands here, so there is a name for any input.
    return QStringLiteral("unknown");
}

AuthProviderType authProviderTypeFromId(const QString &providerId)
{
    if (providerId == auth_provider_id::password())
        return AuthProviderType::emailPassword;
    if (providerId == auth_provider_id::google())
        return AuthProviderType::google;
    if (providerId == auth_provider_id::apple())
        return AuthProviderType::apple;
    return AuthProviderType::unknown;
}

} // namespace quintrel
