/*
 * Builds sessions from cloud users, filters out the unusable ones and compares states for the
 * account streams. Both equivalences rest on one provider comparison, which in turn relies on
 * fromUser keeping each provider once.
 */
#include "quintrel_core/features/account/domain/auth_session.h"

#include "quintrel_core/platform/cloud/cloud_user.h"

namespace quintrel {

namespace {

bool authSessionSameProviderSet(const QList<AuthProviderType> &a, const QList<AuthProviderType> &b)
{
    // With equal sizes and no duplicates, checking one direction is enough: {google, apple}
    // matches {apple, google}.
    if (a.size() != b.size())
        return false;
    for (const auto provider : a) {
        if (!b.contains(provider))
            return false;
    }
    return true;
}

} // namespace

bool AuthSession::hasUsableSession() const
{
    if (providers.contains(AuthProviderType::google) || providers.contains(AuthProviderType::apple))
        return true;
    // Reached only without Google or Apple, so an unverified address does not block an account
    // that also has one of those linked.
    if (providers.contains(AuthProviderType::emailPassword))
        return isEmailVerified;
    return false;
}

QStringList AuthSession::providerNames() const
{
    QStringList names;
    for (const auto provider : providers)
        names.append(nameOf(provider));
    return names;
}

AuthSession AuthSession::fromUser(const CloudUser &user)
{
    AuthSession session;
    session.uid = user.uid;
    session.email = user.email;
    session.displayName = user.displayName;
    session.isEmailVerified = user.isEmailVerified;
    for (const QString &id : user.providerIds) {
        const auto type = authProviderTypeFromId(id);
        // Different ids can map to one type: "custom" and "anonymous" together leave a single
        // unknown.
        if (!session.providers.contains(type))
            session.providers.append(type);
    }
    if (session.providers.isEmpty())
        session.providers.append(AuthProviderType::unknown);
    return session;
}

AuthState usableAuthState(const std::optional<CloudUser> &user)
{
    if (!user)
        return std::nullopt;
    auto session = AuthSession::fromUser(*user);
    if (!session.hasUsableSession())
        return std::nullopt;
    return session;
}

bool equivalentAuthIdentity(const AuthState &a, const AuthState &b)
{
    // Two absent states are equal, one absent state differs from a present one, and past this
    // point both can be dereferenced.
    if (!a || !b)
        return !a && !b;
    return a->uid == b->uid && a->isEmailVerified == b->isEmailVerified
        && a->hasUsableSession() == b->hasUsableSession() && authSessionSameProviderSet(a->providers, b->providers);
}

bool equivalentAuthSession(const AuthState &a, const AuthState &b)
{
    if (!a || !b)
        return !a && !b;
    return a->uid == b->uid && a->email == b->email && a->displayName == b->displayName
        && a->isEmailVerified == b->isEmailVerified && authSessionSameProviderSet(a->providers, b->providers);
}

} // namespace quintrel
