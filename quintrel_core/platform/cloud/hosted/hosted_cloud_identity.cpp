/*
 * Signs users in against REST endpoints and keeps the resulting session: a refresh token, a cached
 * ID token and the current user, all in one shared Core. Requests go through post, which turns
 * transport failures, non-200 statuses and answers that are not JSON objects into
 * CloudBackendException. Both sign-in methods obtain a grant and hand it to adopt, which looks the
 * account up before it replaces the session and saves it. idToken serves the cached token or
 * awaits a refresh, and a refused refresh can end in dropSession. The session number is compared
 * again after an await, so a late answer cannot overwrite newer state.
 */
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_identity.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/hosted/hosted_rest_call.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/secret_file_store.h"

#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkRequest>

#include <utility>

namespace quintrel {

namespace {

AppLogger &hostedIdentityLog() { return AppLog::of("hosted_identity"); }

// One pair of the table below: the service's error word and the code that callers see. Both point
// at string literals, so nothing has to be freed.
struct HostedIdentityCodeEntry {
    const char *service;
    const char *code;
};

// Several words may share one code: USER_NOT_FOUND and EMAIL_NOT_FOUND both become
// "user-not-found". Take care when adding a word, because some of these codes also count in
// endsHostedSession: a refresh that fails with such a word signs the user out.
constexpr HostedIdentityCodeEntry kHostedIdentityCodes[] = {
    {"INVALID_CUSTOM_TOKEN", "invalid-custom-token"},
    {"CREDENTIAL_MISMATCH", "custom-token-mismatch"},
    {"USER_DISABLED", "user-disabled"},
    {"USER_NOT_FOUND", "user-not-found"},
    {"EMAIL_NOT_FOUND", "user-not-found"},
    {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
    {"ADMIN_ONLY_OPERATION", "admin-restricted-operation"},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests"},
    {"TOKEN_EXPIRED", "user-token-expired"},
    {"INVALID_REFRESH_TOKEN", "invalid-user-token"},
    {"INVALID_ID_TOKEN", "invalid-user-token"},
    {"MISSING_REFRESH_TOKEN", "internal-error"},
    {"INVALID_GRANT_TYPE", "internal-error"},
    {"INVALID_API_KEY", "invalid-api-key"},
    {"API_KEY_INVALID", "invalid-api-key"},
    {"QUOTA_EXCEEDED", "quota-exceeded"},
    {"INVALID_EMAIL", "invalid-email"},
    {"EMAIL_EXISTS", "email-already-in-use"},
    {"WEAK_PASSWORD", "weak-password"},
    {"INVALID_PASSWORD", "wrong-password"},
    {"INVALID_LOGIN_CREDENTIALS", "invalid-credential"},
};

// The codes after which the refresh token will never work again.
bool endsHostedSession(const QString &code)
{
    // Codes such as "internal-error", "quota-exceeded" or "too-many-requests" are not listed, so a
    // refresh that fails with one of them keeps the session and a later idToken call can try
    // again.
    return code == cloud_code::userTokenExpired() || code == QLatin1String("invalid-user-token")
        || code == QLatin1String("user-disabled") || code == QLatin1String("user-not-found");
}

CloudBackendException hostedIdentityError(const QString &code, const std::optional<QString> &message = std::nullopt)
{
    return CloudBackendException(cloud_plugin::auth(), code, message);
}

// The claims of a token, decoded but not verified: they only describe the session; the
// services check the signature.
Json hostedTokenClaims(const QString &raw)
{
    // A JWT is "header.payload.signature", so the claims are the second part, in URL-safe Base64.
    // A text without a dot, a payload that does not parse and a payload that is not an object all
    // give an empty object, so callers can look claims up without checking first.
    const QStringList parts = raw.split(u'.');
    if (parts.size() < 2)
        return Json::object();
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    auto claims = tryParseJson(payload);
    return claims && claims->is_object() ? *claims : Json::object();
}

bool isHostedAnonymousToken(const Json &claims)
{
    const Json *firebase = jsonField(claims, "firebase");
    // A token without the claim is not anonymous: an empty optional never equals the string.
    return firebase && firebase->is_object() && jsonString(*firebase, "sign_in_provider") == QStringLiteral("anonymous");
}

} // namespace

QString hostedIdentityCodeOf(const QString &serviceError)
{
    // The word before the first colon decides, and it must match exactly, case included:
    // "WEAK_PASSWORD : Too short" gives "WEAK_PASSWORD" and so "weak-password".
    const QString head = serviceError.section(u':', 0, 0).trimmed();
    for (const auto &entry : kHostedIdentityCodes) {
        if (head == QLatin1String(entry.service))
            return QString::fromLatin1(entry.code);
    }
    // An unlisted word ends here. This code does not end a session, so an error the table does not
    // know cannot sign anybody out.
    return QStringLiteral("internal-error");
}

// State and work behind HostedCloudIdentity. It lives in a shared_ptr so that a coroutine holding
// its own copy can finish after the owner is gone. The services are plain references and have to
// outlive such coroutines as well.
struct HostedCloudIdentity::Core : std::enable_shared_from_this<Core> {
    Options options;
    SecretFileStore &secrets;
    QNetworkAccessManager &http;
    TimerService &timers;
    const Clock &clock;
    CloudUserChanges changes;
    // Set together with the current user by restore and adopt and cleared with it by dropSession;
    // idToken and save need both to be there.
    std::optional<QString> refreshToken;
    // Empty after restore, so the first idToken call after a start goes to the service.
    std::optional<CloudIdToken> token;
    // The refresh that is running or the last one that finished. adopt and dropSession clear it,
    // so callers in a new session do not wait for the old session's answer.
    std::optional<SharedFuture<CloudIdToken>> refreshing;
    // Moves on every sign-in and sign-out, so that an answer that comes back after one
    // changes nothing.
    quint64 session = 0;

    Core(Options o, SecretFileStore &s, QNetworkAccessManager &h, TimerService &t, const Clock &c)
        : options(std::move(o))
        , secrets(s)
        , http(h)
        , timers(t)
        , clock(c)
    {
    }

    QUrl urlOf(const QUrl &base, const QString &tail) const
    {
        QUrl url = base;
        // The tail is appended to the base's own path rather than replacing it: "/base" and
        // "/v1/token" give "/base/v1/token". A query on the base would be replaced by the key.
        url.setPath(url.path() + tail);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("key"), options.apiKey);
        url.setQuery(query);
        return url;
    }

    // The parameters are taken by value because the coroutine has to own them across its awaits.
    QCoro::Task<Json> post(QUrl url, QByteArray contentType, QByteArray body)
    {
        QNetworkRequest request(url);
        request.setRawHeader("Content-Type", contentType);
        // Asked for anew on each request, so a token the host has replaced is used from the next
        // call on.
        auto attesting = hostedAttestationHeader(options.attestationToken);
        const std::optional<QByteArray> attestation = co_await attesting;
        if (attestation)
            request.setRawHeader("X-Firebase-AppCheck", *attestation);
        HostedRestReply reply;
        // The failure is carried out of the handler as text and thrown below as an identity error,
        // so callers have one exception type to catch for service and transport failures.
        std::optional<QString> transportFailure;
        try {
            reply = co_await sendHostedRest(http, std::move(request), "POST", std::move(body), options.requestTimeoutMs, kReplyMaxBytes, timers);
        } catch (const HostedTransportError &e) {
            transportFailure = QString::fromUtf8(e.what());
        }
        if (transportFailure)
            throw hostedIdentityError(cloud_code::networkRequestFailed(), *transportFailure);
        const auto parsed = tryParseJson(reply.body);
        // The body is parsed before the status is judged because a refusal carries its reason as
        // JSON too, in "message" under "error". Without such a text, only the HTTP status can be
        // reported.
        if (reply.status != 200) {
            const Json *error = parsed && parsed->is_object() ? jsonField(*parsed, "error") : nullptr;
            const QString text = error ? jsonString(*error, "message").value_or(QString()) : QString();
            if (text.isEmpty())
                throw hostedIdentityError(QStringLiteral("internal-error"),
                    QStringLiteral("The identity service answered HTTP %1.").arg(reply.status));
            // The part after the first colon becomes the message, later colons included:
            // "WEAK_PASSWORD : Too short" gives "Too short". A text without a colon is used whole.
            // The cut at 500 characters bounds what a long answer puts into the exception.
            const QString detail = text.section(u':', 1).trimmed();
            throw hostedIdentityError(hostedIdentityCodeOf(text), (detail.isEmpty() ? text : detail).left(500));
        }
        if (!parsed || !parsed->is_object())
            throw hostedIdentityError(QStringLiteral("internal-error"), QStringLiteral("The identity service's answer is not JSON."));
        co_return copyOf(*parsed);
    }

    QCoro::Task<Json> identityCall(QString method, Json body)
    {
        // The method name follows the colon of the path, so "lookup" is posted to
        // "/v1/accounts:lookup" under the endpoint.
        co_return co_await post(urlOf(options.identityEndpoint, QStringLiteral("/v1/accounts:") + method), "application/json", toJsonBytes(body));
    }

    CloudIdToken tokenOf(const QString &raw, const std::optional<QString> &expiresIn) const
    {
        CloudIdToken id;
        id.raw = raw;
        id.claims = hostedTokenClaims(raw);
        const qint64 nowMs = clock.nowUtcMs();
        bool ok = false;
        // The lifetime arrives as text in seconds. "1800" puts the expiry 1,800,000 ms from now; a
        // missing, non-numeric, zero or negative value falls back to 3600 seconds.
        const qint64 seconds = expiresIn ? expiresIn->toLongLong(&ok) : 0;
        // "iat" counts seconds and is scaled to milliseconds. Without it our clock stands in, cut
        // to a full second: 12,345 ms becomes 12,000.
        id.issuedAtMs = jsonInt(id.claims, "iat").value_or(nowMs / 1000) * 1000;
        // Counted from our clock: the service's iat may come from a clock that differs.
        id.expiresAtMs = nowMs + (ok && seconds > 0 ? seconds : 3600) * 1000;
        return id;
    }

    // The user record of the account the ID token belongs to.
    QCoro::Task<CloudUser> lookup(CloudIdToken id, QString uid)
    {
        Json body = Json::object();
        body["idToken"] = toStd(id.raw);
        const Json answer = co_await identityCall(QStringLiteral("lookup"), std::move(body));
        const Json *users = jsonField(answer, "users");
        if (!users || !users->is_array() || users->empty() || !users->front().is_object())
            throw hostedIdentityError(QStringLiteral("user-not-found"), QStringLiteral("The identity service knows no such account."));
        const Json &record = users->front();
        CloudUser user;
        user.uid = jsonString(record, "localId").value_or(QString());
        // The record has to be the account the grant named. Otherwise one account's profile would
        // be kept beside another account's tokens.
        if (user.uid.isEmpty() || user.uid != uid)
            throw hostedIdentityError(QStringLiteral("internal-error"), QStringLiteral("The identity service described another account."));
        user.email = jsonString(record, "email");
        user.displayName = jsonString(record, "displayName");
        user.isEmailVerified = jsonBool(record, "emailVerified").value_or(false);
        // Entries that are not objects or lack an ID are skipped, and a repeated provider is kept
        // once, at its first place.
        if (const Json *providers = jsonField(record, "providerUserInfo"); providers && providers->is_array()) {
            for (const Json &provider : *providers) {
                if (const auto providerId = provider.is_object() ? jsonString(provider, "providerId") : std::nullopt;
                    providerId && !providerId->isEmpty() && !user.providerIds.contains(*providerId))
                    user.providerIds.push_back(*providerId);
            }
        }
        // All three signs must agree: no provider, no e-mail and the token's own claim.
        // signInAnonymously returns the current user on this flag, so a wrong true would hand a
        // full account to a caller who wants an anonymous one.
        user.isAnonymous = user.providerIds.isEmpty() && !user.email && isHostedAnonymousToken(id.claims);
        co_return user;
    }

    void save() const
    {
        try {
            // Makes the secret file follow the session in memory: no session means no file.
            // Callers therefore update the refresh token and the current user before they call
            // this.
            if (!refreshToken || !changes.current()) {
                secrets.remove(QString::fromLatin1(kSecretName));
                return;
            }
            // restore looks for "refreshToken" and "user" under these names; renaming either would
            // discard the sign-ins already kept.
            const Json state = {{"version", 1}, {"refreshToken", toStd(*refreshToken)}, {"user", toJson(*changes.current())}};
            secrets.write(QString::fromLatin1(kSecretName), QString::fromUtf8(toJsonBytes(state)));
        } catch (const SecretFileError &e) {
            // The session goes on in memory; it does not survive a restart then.
            hostedIdentityLog().warning(QStringLiteral("The hosted sign-in could not be kept."), Json {{"reason", e.what()}});
        }
    }

    // Called from the constructor and sends nothing: whether the refresh token still works shows
    // at the first refresh.
    void restore()
    {
        std::optional<QString> text;
        try {
            text = secrets.read(QString::fromLatin1(kSecretName));
        } catch (const SecretFileError &e) {
            hostedIdentityLog().warning(QStringLiteral("The kept hosted sign-in could not be read."), Json {{"reason", e.what()}});
        }
        // Nothing kept, or a read that failed. The file stays as it is then, while content that
        // was read but makes no sense is removed below.
        if (!text)
            return;
        const auto state = tryParseJson(text->toUtf8());
        const Json *userJson = state && state->is_object() ? jsonField(*state, "user") : nullptr;
        const auto user = userJson ? cloudUserFromJson(*userJson) : std::nullopt;
        const auto refresh = state && state->is_object() ? jsonString(*state, "refreshToken") : std::nullopt;
        if (!user || !refresh || refresh->isEmpty()) {
            hostedIdentityLog().warning(QStringLiteral("The kept hosted sign-in was unreadable; signed out."));
            secrets.remove(QString::fromLatin1(kSecretName));
            return;
        }
        refreshToken = *refresh;
        changes.setCurrent(*user);
    }

    // Takes over a session the service has just granted.
    QCoro::Task<CloudUser> adopt(Json granted)
    {
        const auto idText = jsonString(granted, "idToken");
        const auto refresh = jsonString(granted, "refreshToken");
        // Both tokens are required before anything changes, so an incomplete grant leaves the
        // earlier session as it was.
        if (!idText || !refresh || idText->isEmpty() || refresh->isEmpty())
            throw hostedIdentityError(QStringLiteral("internal-error"), QStringLiteral("The identity service granted no usable session."));
        const CloudIdToken id = tokenOf(*idText, jsonString(granted, "expiresIn"));
        // A custom-token sign-in names its account only inside the token.
        auto uid = jsonString(granted, "localId");
        if (!uid)
            uid = jsonString(id.claims, "user_id");
        if (!uid || uid->isEmpty())
            throw hostedIdentityError(QStringLiteral("internal-error"), QStringLiteral("The identity service granted no usable session."));
        // Taken before the lookup, so the latest sign-in wins. If one sign-in takes 1 and a second
        // takes 2 while the first still waits, the first finds 2, throws and leaves the second's
        // session alone.
        const quint64 started = ++session;
        // Keeps Core alive while the lookup is awaited.
        auto self = shared_from_this();
        CloudUser user = co_await self->lookup(id, *uid);
        if (self->session != started)
            throw hostedIdentityError(QStringLiteral("internal-error"), QStringLiteral("Another sign-in or sign-out came first."));
        self->refreshing.reset();
        // The tokens are in place before the user is set, so a listener that reacts by asking for
        // an ID token meets the new session. save comes last because it reads the current user.
        self->token = id;
        self->refreshToken = *refresh;
        self->changes.setCurrent(user);
        self->save();
        co_return user;
    }

    void dropSession()
    {
        // The new number makes a pending adopt or refresh discard its answer. By the time save
        // runs, token and user are both gone, so it removes the file.
        ++session;
        refreshing.reset();
        token.reset();
        refreshToken.reset();
        changes.setCurrent(std::nullopt);
        save();
    }

    // Static, with its own shared_ptr, because the task is shared by several callers and may
    // outlast each of them. The session number and uid are noted before the first await, to be
    // compared with the answer.
    static QCoro::Task<CloudIdToken> refresh(std::shared_ptr<Core> self)
    {
        const quint64 started = self->session;
        const QString uid = self->changes.current() ? self->changes.current()->uid : QString();
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        // Encoded beforehand because QUrlQuery leaves a "+" as it is and a form decoder reads that
        // as a space; this way it travels as "%2B".
        form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(self->refreshToken.value_or(QString()))));
        Json answer;
        std::optional<CloudBackendException> failure;
        try {
            answer = co_await self->post(self->urlOf(self->options.secureTokenEndpoint, QStringLiteral("/v1/token")),
                "application/x-www-form-urlencoded", form.toString(QUrl::FullyEncoded).toLatin1());
        } catch (const CloudBackendException &e) {
            failure = e;
        }
        if (failure) {
            // A refusal signs out only the session it was meant for. If another sign-in came in
            // between, the waiting callers still get the error but the new session stays.
            if (self->session == started && endsHostedSession(failure->code())) {
                hostedIdentityLog().warning(
                    QStringLiteral("The hosted session ended; signing out."), Json {{"code", toStd(failure->code())}});
                self->dropSession();
            }
            throw *failure;
        }
        if (self->session != started)
            throw hostedIdentityError(cloud_code::noCurrentUser(), QStringLiteral("Signed out during the token refresh."));
        const auto idText = jsonString(answer, "id_token");
        const auto refresh = jsonString(answer, "refresh_token");
        // An answer without "user_id" counts as another account too, since an empty optional
        // differs from any uid.
        if (!idText || idText->isEmpty() || jsonString(answer, "user_id") != uid)
            throw hostedIdentityError(QStringLiteral("internal-error"), QStringLiteral("The secure-token service answered for another account."));
        CloudIdToken id = self->tokenOf(*idText, jsonString(answer, "expires_in"));
        self->token = id;
        // The service may replace the refresh token along the way. The file is rewritten only when
        // it did, so that the next start does not use the old one.
        if (refresh && !refresh->isEmpty() && refresh != self->refreshToken) {
            self->refreshToken = *refresh;
            self->save();
        }
        co_return id;
    }
};

HostedCloudIdentity::HostedCloudIdentity(
    Options options, SecretFileStore &secrets, QNetworkAccessManager &http, TimerService &timers, const Clock &clock)
    : m_core(std::make_shared<Core>(std::move(options), secrets, http, timers, clock))
{
    // Done before the object is handed out, so currentUser is right from the first call.
    m_core->restore();
}

HostedCloudIdentity::~HostedCloudIdentity() = default;

std::optional<CloudUser> HostedCloudIdentity::currentUser() const { return m_core->changes.current(); }

Subscription HostedCloudIdentity::subscribeUserChanges(UserListener listener) { return m_core->changes.subscribe(std::move(listener)); }

QCoro::Task<CloudUser> HostedCloudIdentity::signInAnonymously()
{
    auto core = m_core;
    // Only an anonymous user is reused. Anyone else who is signed in is replaced by the new
    // account once adopt succeeds.
    if (const auto current = core->changes.current(); current && current->isAnonymous)
        co_return copyOf(*current);
    Json body = Json::object();
    // Asks for the tokens in the answer; adopt refuses a grant without them.
    body["returnSecureToken"] = true;
    Json granted = co_await core->identityCall(QStringLiteral("signUp"), std::move(body));
    co_return co_await core->adopt(std::move(granted));
}

QCoro::Task<CloudUser> HostedCloudIdentity::signInWithCustomToken(QString token)
{
    // There is no shortcut for a user already signed in, because the token may name a different
    // account.
    auto core = m_core;
    Json body = Json::object();
    body["token"] = toStd(token);
    body["returnSecureToken"] = true;
    Json granted = co_await core->identityCall(QStringLiteral("signInWithCustomToken"), std::move(body));
    co_return co_await core->adopt(std::move(granted));
}

QCoro::Task<void> HostedCloudIdentity::signOut()
{
    // Sign-out is local and sends no request. With nothing held it does nothing, so the session
    // number does not move.
    if (m_core->changes.current() || m_core->refreshToken)
        m_core->dropSession();
    co_return;
}

QCoro::Task<CloudIdToken> HostedCloudIdentity::idToken(bool forceRefresh)
{
    auto core = m_core;
    const auto user = core->changes.current();
    if (!user || !core->refreshToken)
        throw hostedIdentityError(cloud_code::noCurrentUser());
    const qint64 nowMs = core->clock.nowUtcMs();
    // With 3600 seconds to live, a token is served from here for the first 3300; with exactly 300
    // left it is refreshed.
    if (!forceRefresh && core->token && core->token->expiresAtMs - nowMs > kRefreshMarginMs) {
        CloudIdToken cached = *core->token;
        co_return cached;
    }
    // A forced call joins a refresh that is still running. One that has finished, even with a
    // failure, is replaced, so an old error is not served again.
    if (!core->refreshing || core->refreshing->isReady())
        core->refreshing = SharedFuture<CloudIdToken>::fromTask(Core::refresh(core));
    // A copy, because a sign-in or sign-out may clear the member while this call waits.
    const SharedFuture<CloudIdToken> running = *core->refreshing;
    CloudIdToken fresh = co_await running;
    co_return fresh;
}

} // namespace quintrel
