/*
 * Turns the signed-in user's ID token into a short status string and publishes it for failure
 * reports. refresh() fetches the token and passes its claims and raw text on; the token reader
 * finds the provider and the linked identity keys, and describeAuthIdentity reduces them to a
 * small fixed vocabulary. Problems on the way become a status of their own instead of an
 * exception.
 */
#include "quintrel_core/features/account/data/cloud_auth_identity_probe.h"

#include "quintrel_core/features/account/domain/auth_provider_type.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QByteArray>

namespace quintrel {

namespace {

// Null stands for missing, not an object and empty alike, so an empty "firebase" claim makes the
// caller try its next source.
const Json *identityProbeNonEmptyMap(const Json &object, std::string_view key)
{
    const Json *value = object.is_object() ? jsonField(object, key) : nullptr;
    return value && value->is_object() && !value->empty() ? value : nullptr;
}

std::optional<Json> identityProbePayload(const QString &rawToken)
{
    // A JWT is header.payload.signature, so index 1 is the payload. The signature is not looked
    // at.
    const QStringList segments = rawToken.split(u'.');
    if (segments.size() < 2)
        return std::nullopt;
    QByteArray segment = segments.at(1).toLatin1();
    // JWT segments drop their trailing '='. This puts them back: 10 characters get two, 12 get
    // none.
    while (segment.size() % 4 != 0)
        segment.append('=');
    // With the abort flag a stray character fails the decoding; without it Qt would skip the
    // character and decode the rest.
    const auto decoded = QByteArray::fromBase64Encoding(
        segment, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Also refuses text that is not UTF-8.
    return tryParseJson(*decoded);
}

} // namespace

QCoro::Task<void> CloudAuthIdentityProbe::refresh()
{
    if (!m_identity.currentUser()) {
        AppObservability::setAuthIdentityStatus(QStringLiteral("signed_out"));
        co_return;
    }
    QString status;
    try {
        const CloudIdToken token = co_await m_identity.idToken(false);
        status = describeAuthIdentityFromToken(token.claims, token.raw);
    } catch (const CloudBackendException &e) {
        AppLog::of("auth_identity")
            .debug(QStringLiteral("Could not read the ID token for a failure report."), {{"code", toStd(e.code())}});
        // Code "unavailable" gives "token_error:unavailable". A backend code "unknown" reads the
        // same as the catch-all below.
        status = QStringLiteral("token_error:") + e.code();
    } catch (...) {
        AppLog::of("auth_identity")
            .debug(QStringLiteral("Could not read the ID token for a failure report."),
                {{"type", toStd(ErrorInfo::current().typeName)}});
        status = QStringLiteral("token_error:unknown");
    }
    AppObservability::setAuthIdentityStatus(status);
}

QString describeAuthIdentityFromToken(const Json &claims, const QString &rawToken)
{
    std::optional<Json> identity;
    if (const Json *claim = identityProbeNonEmptyMap(claims, "firebase")) {
        identity = *claim;
    } else if (const auto payload = identityProbePayload(rawToken)) {
        // The member is copied because the parsed payload ends with this branch.
        if (const Json *member = identityProbeNonEmptyMap(*payload, "firebase"))
            identity = *member;
    }
    // In the flat form the whole claims object stands in for the map, so "identities" is then
    // looked up at its top level too.
    if (!identity && claims.is_object() && jsonString(claims, "sign_in_provider"))
        identity = claims;
    if (!identity)
        return describeAuthIdentity(std::nullopt, std::nullopt);

    const auto provider = jsonString(*identity, "sign_in_provider");
    std::optional<QStringList> identities;
    if (const Json *map = jsonField(*identity, "identities"); map && map->is_object()) {
        identities = QStringList();
        // Only the keys are taken; the values never reach the status.
        for (auto it = map->begin(); it != map->end(); ++it)
            identities->append(QString::fromStdString(it.key()));
    }
    return describeAuthIdentity(identities, provider);
}

QString describeAuthIdentity(const std::optional<QStringList> &identities, const std::optional<QString> &provider)
{
    QStringList kinds;
    for (const QString &key : identities.value_or(QStringList())) {
        const bool known
            = key == QLatin1String("email") || key == auth_provider_id::google() || key == auth_provider_id::apple();
        const QString kind = known ? key : QStringLiteral("other");
        // Several unlisted keys collapse into one "other": an anonymous user with "email", "phone"
        // and "x" becomes "linked_guest:email+other".
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    // Sorting makes the joined text independent of the order of the keys.
    kinds.sort();
    if (!provider || provider->isEmpty())
        return QStringLiteral("member:unknown");
    if (*provider == auth_provider_id::anonymous())
        return kinds.isEmpty() ? QStringLiteral("guest") : QStringLiteral("linked_guest:") + kinds.join(u'+');
    const bool named = *provider == auth_provider_id::password() || *provider == auth_provider_id::google()
        || *provider == auth_provider_id::apple() || *provider == auth_provider_id::custom();
    return QStringLiteral("member:") + (named ? *provider : QStringLiteral("other"));
}

} // namespace quintrel
