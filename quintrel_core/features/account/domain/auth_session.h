#pragma once

#include "quintrel_core/features/account/domain/auth_provider_type.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

struct CloudUser;

// The signed-in account. Sessions have no operator==: streams compare them by one of the
// equivalences below, which deliberately ignore some fields.
struct AuthSession {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
    // Unique, in insertion order; never empty.
    QList<AuthProviderType> providers;
    bool isEmailVerified = false;

    // Google or Apple, or an e-mail account whose address is verified.
    bool hasUsableSession() const;
    QStringList providerNames() const;

    // The user's provider ids mapped, {unknown} when it has none. Any user gives a session,
    // usable or not.
    static AuthSession fromUser(const CloudUser &user);
};

// What an account stream carries: the usable session, or none.
using AuthState = std::optional<AuthSession>;

// Only usable sessions are published; anonymous and custom-only identities give none.
AuthState usableAuthState(const std::optional<CloudUser> &user);

// Equivalence of the repository's stream: same uid, verification, usability and provider
// set. An e-mail or display-name change alone is no new state.
bool equivalentAuthIdentity(const AuthState &a, const AuthState &b);
// Equivalence of the attested stream: also the e-mail and display name must match.
bool equivalentAuthSession(const AuthState &a, const AuthState &b);

} // namespace quintrel
