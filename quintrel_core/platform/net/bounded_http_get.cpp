/*
 * Fetches a URL as a coroutine that sleeps until the reply signals something or a timer fires. It
 * first waits for the headers of the final answer, then reads the body piece by piece against the
 * size limit. Failures to connect, to finish in time or to stay within the size are thrown as one
 * exception type with a kind, while an HTTP status other than 200 is returned as a normal response
 * without a body.
 */
#include "quintrel_core/platform/net/bounded_http_get.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

namespace quintrel {

namespace {

enum class Wake { signal, timeout };

// Waits for the next of the given signals of the reply, or the time limit.
QCoro::Task<Wake> nextSignal(QNetworkReply *reply, TimerService &timers, qint64 limitMs, bool includeRequestSent)
{
    auto promise = std::make_shared<SharedPromise<Wake>>();
    auto future = promise->future();
    std::vector<QMetaObject::Connection> connections;
    // The result tells only that some signal fired, not which one, so callers look at the reply's
    // state again after each wake.
    auto wake = [promise] { promise->setValue(Wake::signal); };
    connections.push_back(QObject::connect(reply, &QNetworkReply::readyRead, reply, wake));
    connections.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, wake));
    connections.push_back(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake));
    connections.push_back(QObject::connect(reply, &QNetworkReply::redirected, reply, wake));
    if (includeRequestSent)
        connections.push_back(QObject::connect(reply, &QNetworkReply::requestSent, reply, wake));
    TimerHandle timer = timers.singleShot(limitMs, [promise] { promise->setValue(Wake::timeout); });
    const Wake result = co_await future;
    // A new set of connections is made for each wait; without this they would pile up on the
    // reply.
    for (const auto &c : connections)
        QObject::disconnect(c);
    co_return result;
}

// The headers of the final answer: a redirect that the client follows does not count.
bool hasHeaders(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    // A 302 with a location header counts as headers only once the reply has finished, which means
    // it was not followed. A 304 is no redirect and counts at once.
    const bool followed = code >= 300 && code < 400 && code != 304 && reply->hasRawHeader("location");
    return !followed || reply->isFinished();
}

QString errorName(QNetworkReply::NetworkError error)
{
    // The key is the enumerator's name, such as HostNotFoundError, or null for a value the enum
    // does not list.
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("NetworkError");
}

bool isInflateFailure(QNetworkReply *reply)
{
    // Goes by the wording of the error text; without one of these words the failure is reported by
    // its error name instead.
    const QString text = reply->errorString().toLower();
    return text.contains(QStringLiteral("decompress")) || text.contains(QStringLiteral("inflate"))
        || text.contains(QStringLiteral("corrupt"));
}

} // namespace

// For the path /a and a limit of 10, what() reads "BoundedHttpGetException(tooLarge: /a is larger
// than 10 bytes.)", while message() holds only the part after the kind.
BoundedHttpGetException::BoundedHttpGetException(BoundedHttpGetFailure kind, const QString &message)
    : std::runtime_error((QStringLiteral("BoundedHttpGetException(") + nameOf(kind) + QStringLiteral(": ") + message + u')').toStdString())
    , m_kind(kind)
    , m_message(message)
{
}

QString nameOf(BoundedHttpGetFailure kind)
{
    switch (kind) {
    case BoundedHttpGetFailure::network: return QStringLiteral("network");
    case BoundedHttpGetFailure::timeout: return QStringLiteral("timeout");
    case BoundedHttpGetFailure::tooLarge: return QStringLiteral("tooLarge");
    }
    return QStringLiteral("network");
}

QCoro::Task<BoundedHttpGetResponse> boundedHttpGet(QUrl url, std::vector<std::pair<QByteArray, QByteArray>> headers, TimerService &timers,
                                                   BoundedHttpGetLimits limits)
{
    // Error messages name the path alone, without host or query.
    const QString path = url.path();
    // This coroutine resumes inside the reply's signals, so the reply and its manager are only
    // deleted once that emission has returned.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> manager(
        new QNetworkAccessManager, [](QNetworkAccessManager *m) { m->deleteLater(); });
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Our own size limit bounds decoded bodies; the client's ratio check would refuse large
    // plain answers that compress well.
    request.setDecompressedSafetyCheckThreshold(-1);
    // This header belongs to HTTP/1.1 and is forbidden in HTTP/2, which is switched off above. The
    // caller's headers are set afterwards and replace one of the same name.
    request.setRawHeader("Connection", "close");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Declared after the manager and so destroyed before it. Any throw below also ends the
    // transfer, since the deleter aborts it.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(manager->get(request), [](QNetworkReply *r) {
        r->abort();
        r->deleteLater();
    });

    auto networkFailure = [&](const QString &typeName) {
        return BoundedHttpGetException(BoundedHttpGetFailure::network,
                                       QStringLiteral("Could not fetch ") + path + QStringLiteral(": ") + typeName + u'.');
    };
    auto timeout = [&] { return BoundedHttpGetException(BoundedHttpGetFailure::timeout, QStringLiteral("Timed out fetching ") + path + u'.'); };

    // Connection and request, then the response headers, within one limit.
    bool sent = false;
    // Tells the two kinds of timeout apart: before the request went out it is reported as a
    // network failure, afterwards as a timeout.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, reply.get(), [&sent] { sent = true; });
    while (!hasHeaders(reply.get()) && !reply->isFinished()) {
        auto wait = nextSignal(reply.get(), timers, limits.connectAndHeadersMs, true);
        const Wake woke = co_await wait;
        if (woke == Wake::timeout) {
            if (!sent)
                throw networkFailure(QStringLiteral("SocketTimeoutError"));
            throw timeout();
        }
    }
    // The reply ended without an HTTP answer, for example because the host was not found.
    if (!hasHeaders(reply.get()))
        throw networkFailure(errorName(reply->error()));

    BoundedHttpGetResponse response;
    auto currentStatus = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    for (;;) {
        // Read before the first wait, because body bytes may have come together with the headers
        // and their signal has then already passed.
        const QByteArray chunk = reply->readAll();
        // Bodies of other answers (a redirect being followed, a 304) are read and dropped.
        if (currentStatus() == 200) {
            response.body += chunk;
            if (response.body.size() > limits.maxBodyBytes)
                throw BoundedHttpGetException(BoundedHttpGetFailure::tooLarge,
                                              path + QStringLiteral(" is larger than ") + QString::number(limits.maxBodyBytes) + QStringLiteral(" bytes."));
        }
        // Must be checked before waiting: a finished reply sends no further signal, so the wait
        // would run into the time limit.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        // The limit starts anew with each wait, so it bounds the silence between signals and not
        // the whole download.
        auto wait = nextSignal(reply.get(), timers, limits.chunkPauseMs, false);
        const Wake woke = co_await wait;
        if (woke == Wake::timeout)
            throw timeout();
    }
    response.statusCode = currentStatus();
    if (reply->hasRawHeader("etag"))
        response.etag = QString::fromLatin1(reply->rawHeader("etag"));
    const bool keep = response.statusCode == 200;
    // Qt also reports statuses such as 404 as errors; those go back to the caller as a status. For
    // a 200 an error means that the body is incomplete or unusable, so it is thrown.
    if (reply->error() != QNetworkReply::NoError && keep) {
        if (isInflateFailure(reply.get()))
            throw BoundedHttpGetException(BoundedHttpGetFailure::network, QStringLiteral("The body of ") + path + QStringLiteral(" would not inflate."));
        throw networkFailure(errorName(reply->error()));
    }
    if (!keep)
        response.body.clear();
    co_return response;
}

} // namespace quintrel
