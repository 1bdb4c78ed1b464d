/*
 * Calls a named server function over HTTPS with a JSON body and returns its result, or throws
 * CallableFunctionsException with a status name as its code. A call first obtains the tokens, then
 * builds the request and hands it to postCallable, which sends it through sendCallableOnce and
 * follows redirects within the same origin. A time limit covers the sending with its redirects.
 * The last reply is then either unwrapped to its result or mapped to an error, preferably from the
 * error body and otherwise from the HTTP status.
 */
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <array>
#include <exception>
#include <memory>

namespace quintrel {

namespace {

AppLogger &callablesLog() { return AppLog::of("desktop.callables"); }

// The codes that may come from a reply's body. callableErrorFrom ignores names outside this list,
// so callers do not meet a code made up by a server or a proxy.
constexpr std::array<const char *, 17> kCallableStatusNames {"ok", "cancelled", "unknown", "invalid-argument",
    "deadline-exceeded", "not-found", "already-exists", "permission-denied", "resource-exhausted",
    "failed-precondition", "aborted", "out-of-range", "unimplemented", "internal", "unavailable", "data-loss",
    "unauthenticated"};

bool isCallableStatusName(const QString &code)
{
    for (const char *name : kCallableStatusNames) {
        if (code == QLatin1String(name))
            return true;
    }
    return false;
}

// The fallback when the body names no usable code. Statuses without a case, such as 500 or a
// redirect that was not followed, become "internal".
QString callableCodeForHttpStatus(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("invalid-argument");
    case 401:
        return QStringLiteral("unauthenticated");
    case 403:
        return QStringLiteral("permission-denied");
    case 404:
        return QStringLiteral("not-found");
    case 409:
        return QStringLiteral("aborted");
    case 429:
        return QStringLiteral("resource-exhausted");
    case 499:
        return QStringLiteral("cancelled");
    case 501:
        return QStringLiteral("unimplemented");
    case 503:
        return QStringLiteral("unavailable");
    case 504:
        return QStringLiteral("deadline-exceeded");
    default:
        return QStringLiteral("internal");
    }
}

// The failure of a reply whose status is not 200, from its {"error": {...}} body when it has one.
CallableFunctionsException callableErrorFrom(int status, const std::optional<Json> &body)
{
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<Json> details;
    if (body && body->is_object()) {
        if (const Json *error = jsonField(*body, "error"); error && error->is_object()) {
            // The body spells codes in capitals with underscores: "PERMISSION_DENIED" becomes
            // "permission-denied", the form used in kCallableStatusNames.
            if (auto named = jsonString(*error, "status"); named && !named->isEmpty())
                code = named->toLower().replace(u'_', u'-');
            message = jsonString(*error, "message");
            if (const Json *more = jsonField(*error, "details"))
                details = *more;
        }
    }
    // An unknown name is replaced by the code for the HTTP status, but the message and details of
    // the body are kept. A 503 with an HTML page from a proxy gives "unavailable" and the general
    // message below.
    if (!code || !isCallableStatusName(*code))
        code = callableCodeForHttpStatus(status);
    if (!message)
        message = QStringLiteral("Callable failed with HTTP %1.").arg(status);
    return CallableFunctionsException(*code, *message, std::move(details));
}

// An empty body and one that is not JSON both end as no value. The caller decides by the status
// whether that is an error.
std::optional<Json> decodeCallableBody(const QByteArray &body)
{
    if (body.isEmpty())
        return std::nullopt;
    return tryParseJson(body);
}

struct CallableReply {
    int status = 0;
    QByteArray body;
    QUrl location; // where a redirect points, resolved; empty otherwise
};

// Redirects followed within one call, as many as the server may chain.
constexpr int kCallableMaxRedirects = 10;

// A redirect is followed only within the same origin, so tokens never go to another host and
// never over plain http.
bool isCallableRedirectAllowed(const QUrl &from, const QUrl &to)
{
    return from.scheme() == to.scheme() && from.host() == to.host() && from.port() == to.port();
}

bool isCallableTransportFailure(QNetworkReply::NetworkError error)
{
    // Connection, TLS and proxy failures; content and protocol errors come with an HTTP status.
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

bool isCallableRedirectStatus(int status)
{
    // Only statuses that point to another address count. 304, for one, is not among them and is
    // passed on as an ordinary reply.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request, read to its end; a redirect is answered, not followed. It holds nothing of the
// client, so it may run on after the caller stopped waiting; the reply is bounded in size and
// deleted when it ends.
QCoro::Task<CallableReply> sendCallableOnce(
    QNetworkAccessManager &http, QNetworkRequest request, bool post, QByteArray payload)
{
    // The guarded pointer turns null if the reply is destroyed during the wait, for instance
    // together with the network manager.
    QPointer<QNetworkReply> reply = post ? http.post(request, payload) : http.get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    // The signal handlers share these with the coroutine, so neither side depends on the other's
    // lifetime.
    auto received = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);

    auto done = std::make_shared<SharedPromise<>>();
    auto finished = done->future();
    QNetworkReply *raw = reply.data();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, received, oversized] {
        if (*oversized)
            return;
        *received += raw->readAll();
        // Checking on each arrival stops a too large download early instead of buffering it whole.
        // The flag has to be set before abort(), which leads to the finished signal and so to the
        // code after the wait.
        if (received->size() > kCallableReplyMaxBytes) {
            *oversized = true;
            received->clear();
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::finished, raw, [done] { done->setValue(); });
    // Covers a reply destroyed before it finished. This handler has no context object, since the
    // reply itself is what goes away.
    QObject::connect(raw, &QObject::destroyed, [done] { done->setValue(); });
    // A reply that was finished before the handlers were connected would not signal again, and the
    // wait would hang.
    if (raw->isFinished())
        done->setValue();
    co_await finished;

    if (!reply) {
        // The object no longer exists, so the deleter must not run on it.
        owner.release();
        throw CallableFunctionsException(
            QStringLiteral("unavailable"), QStringLiteral("The HTTP client was shut down."));
    }
    // This has to come before the transport check. An aborted reply carries
    // OperationCanceledError, which lies in the transport range and would turn the size error into
    // "unavailable".
    if (*oversized)
        throw CallableFunctionsException(QStringLiteral("internal"),
            QStringLiteral("The callable's reply is larger than %1 bytes.").arg(kCallableReplyMaxBytes));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transport error counts even when a status had already arrived, because the body may then
    // be cut short.
    if (isCallableTransportFailure(reply->error()) || !status.isValid())
        throw CallableFunctionsException(QStringLiteral("unavailable"), reply->errorString());
    *received += reply->readAll();
    // Bytes read only after the end did not pass the check in the readyRead handler, so the limit
    // is tested once more on the whole.
    if (received->size() > kCallableReplyMaxBytes)
        throw CallableFunctionsException(QStringLiteral("internal"),
            QStringLiteral("The callable's reply is larger than %1 bytes.").arg(kCallableReplyMaxBytes));
    CallableReply answer {status.toInt(), std::move(*received), {}};
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (isCallableRedirectStatus(answer.status) && target.isValid() && !target.isEmpty())
        answer.location = reply->url().resolved(target);
    co_return answer;
}

// The POST with the redirects it may follow. They are followed here rather than by the HTTP
// client, whose own following lets a call now and then end without any status.
QCoro::Task<CallableReply> postCallable(QNetworkAccessManager &http, QNetworkRequest request, QByteArray payload)
{
    // Targets are compared with the address of the first request, so a chain cannot drift to
    // another origin step by step.
    const QUrl origin = request.url();
    bool post = true;
    for (int redirects = 0;; ++redirects) {
        auto sending = sendCallableOnce(http, request, post, payload);
        CallableReply reply = co_await sending;
        if (reply.location.isEmpty())
            co_return reply;
        // A redirect to another origin is handed back unfollowed and without its body. call then
        // sees a status other than 200 and fails with the code for that status, "internal" for a
        // 302.
        if (!isCallableRedirectAllowed(origin, reply.location)) {
            reply.body.clear();
            co_return reply;
        }
        // The counter equals the redirects already followed, so ten are followed and the eleventh
        // throws.
        if (redirects == kCallableMaxRedirects)
            throw CallableFunctionsException(QStringLiteral("unavailable"), QStringLiteral("Too many redirects."));
        // As browsers do: 307 and 308 repeat the POST, the others fetch the target.
        if (reply.status != 307 && reply.status != 308) {
            // Once the method has changed to GET it stays so for the rest of the chain, even if a
            // 307 follows. The payload and its content type go with the POST, while the token
            // headers stay, as the origin is the same.
            post = false;
            payload.clear();
            request.setRawHeader("Content-Type", QByteArray());
        }
        request.setUrl(reply.location);
    }
}

} // namespace

// Without a timer service from the caller the object makes and owns one. m_timers is taken from
// m_ownTimers, so m_ownTimers has to be declared before it in the class. A passed timer service
// and the network manager are not owned and have to outlive the calls.
HttpsCallableFunctions::HttpsCallableFunctions(QUrl baseUri, std::optional<CloudTokenSource> idToken,
    std::optional<CloudTokenSource> appCheckToken, std::chrono::milliseconds defaultTimeout,
    QNetworkAccessManager &http, TimerService *timers)
    : m_baseUri(std::move(baseUri))
    , m_idToken(std::move(idToken))
    , m_appCheckToken(std::move(appCheckToken))
    , m_defaultTimeout(defaultTimeout)
    , m_http(http)
    , m_ownTimers(timers ? nullptr : std::make_shared<QtTimerService>())
    , m_timers(timers ? timers : m_ownTimers.get())
{
}

QUrl HttpsCallableFunctions::functionUri(const QString &name) const
{
    QStringList segments = m_baseUri.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    segments.append(QString::fromLatin1(QUrl::toPercentEncoding(name)));
    QUrl uri = m_baseUri;
    // The path is already percent-encoded. TolerantMode keeps it so, whereas the default mode
    // would encode the percent signs again and turn "%2F" into "%252F".
    uri.setPath(u'/' + segments.join(u'/'), QUrl::TolerantMode);
    return uri;
}

QCoro::Task<std::optional<Json>> HttpsCallableFunctions::call(
    QString name, Json data, std::optional<std::chrono::milliseconds> timeout)
{
    std::optional<QString> idToken;
    if (m_idToken) {
        // A failing ID token source ends the call, because sending it without the token would make
        // it look signed out. The source's own CallableFunctionsException passes through
        // unchanged, and other failures become "unauthenticated". A source that yields no token is
        // no failure: the request then goes out without an Authorization header.
        std::optional<QString> failure;
        try {
            idToken = co_await (*m_idToken)();
        } catch (const CallableFunctionsException &) {
            throw;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (failure) {
            callablesLog().warning(QStringLiteral("Could not obtain a Firebase ID token for a callable."),
                Json {{"callableAuth", "id_token_unavailable"}});
            throw CallableFunctionsException(
                QStringLiteral("unauthenticated"), QStringLiteral("Could not obtain a Firebase ID token: ") + *failure);
        }
    }

    std::optional<QString> appCheckToken;
    if (m_appCheckToken) {
        // Unlike the ID token, a failure here is only logged and the call goes on without the
        // header.
        bool failed = false;
        try {
            appCheckToken = co_await (*m_appCheckToken)();
        } catch (...) {
            failed = true;
        }
        if (failed) {
            appCheckToken.reset();
            callablesLog().warning(QStringLiteral("App Check token unavailable; sending the callable without one."),
                Json {{"callableAuth", "app_check_unavailable"}});
        }
    }

    QNetworkRequest request(functionUri(name));
    // The HTTP client must not follow redirects itself, or it would bypass the origin check in
    // postCallable.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    if (idToken)
        request.setRawHeader("Authorization", "Bearer " + idToken->toUtf8());
    if (appCheckToken)
        request.setRawHeader("X-Firebase-AppCheck", appCheckToken->toUtf8());
    const QByteArray payload = toJsonBytes(Json {{"data", std::move(data)}});

    // The limit spans the whole chain of redirects, not each request. Time spent on getting the
    // tokens above does not count toward it.
    const qint64 limitMs = timeout.value_or(m_defaultTimeout).count();
    auto post = postCallable(m_http, std::move(request), payload);
    auto limited = withTimeLimit(std::move(post), limitMs, *m_timers);
    CallableReply reply;
    bool timedOut = false;
    try {
        reply = co_await limited;
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (timedOut)
        throw CallableFunctionsException(
            QStringLiteral("deadline-exceeded"), QStringLiteral("The callable did not respond in time."));

    const std::optional<Json> body = decodeCallableBody(reply.body);
    // Only 200 is a success; other statuses, including the rest of the 2xx range, throw.
    if (reply.status != 200)
        throw callableErrorFrom(reply.status, body);
    // A 200 whose body is empty, not JSON or not an object is a call without a result, not an
    // error.
    if (!body || !body->is_object())
        co_return std::nullopt;
    // "result" comes first and "data" stands in when it is missing or null: {"result": null,
    // "data": 5} returns 5. When both are missing or null the call returns nullopt, so callers
    // cannot tell an explicit null from an absent result.
    if (const Json *result = jsonField(*body, "result"); result && !result->is_null())
        co_return copyOf(*result);
    if (const Json *fallback = jsonField(*body, "data"); fallback && !fallback->is_null())
        co_return copyOf(*fallback);
    co_return std::nullopt;
}

} // namespace quintrel
