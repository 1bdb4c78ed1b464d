/*
 * Sends single HTTP requests to the hosted services and prepares what goes with them: the checked
 * base address and the optional attestation header. hostedRawRequest runs the exchange and reports
 * its end as flags, and sendHostedRest puts a time limit around it and turns those flags into
 * HostedTransportError. A reply with an HTTP status is returned whatever the status is, so callers
 * have to check it themselves.
 */
#include "quintrel_core/platform/cloud/hosted/hosted_rest_call.h"

#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QPointer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

namespace quintrel {

namespace {

// How one request ended. At most one of the flags is set, error is filled only with unreachable,
// and reply counts only when neither flag is set.
struct HostedRawOutcome {
    HostedRestReply reply;
    bool oversized = false;
    bool unreachable = false;
    QString error;
};

// Collects the body as it arrives and waits on a promise that the reply's signals fulfil. The
// buffer, flag and promise are shared pointers, because the signal handlers hold them as well as
// the coroutine.
QCoro::Task<HostedRawOutcome> hostedRawRequest(
    QNetworkAccessManager &http, QNetworkRequest request, QByteArray verb, QByteArray body, qint64 maxBytes)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = http.sendCustomRequest(request, verb, body);
    // The reply is deleted through the event loop, since the coroutine may be resumed from within
    // one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) {
        if (r)
            r->deleteLater();
    });
    auto received = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);
    auto done = std::make_shared<SharedPromise<>>();
    auto finished = done->future();
    QNetworkReply *raw = reply.data();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, received, oversized, maxBytes] {
        if (*oversized)
            return;
        *received += raw->readAll();
        // The flag is set before abort(), because abort() makes the reply emit finished and the
        // code after the wait has to see why it ended.
        if (received->size() > maxBytes) {
            *oversized = true;
            received->clear();
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::finished, raw, [done] { done->setValue(); });
    // When the network manager is destroyed it takes its replies with it. Without this connection
    // the wait would then never end.
    QObject::connect(raw, &QObject::destroyed, [done] { done->setValue(); });
    if (raw->isFinished())
        done->setValue();
    co_await finished;

    HostedRawOutcome outcome;
    if (!reply) {
        // The reply is already gone, so the owner has to let go of its pointer or its deleter
        // would touch a dead object.
        owner.release();
        outcome.unreachable = true;
        outcome.error = QStringLiteral("the HTTP client was shut down");
        co_return outcome;
    }
    if (*oversized) {
        outcome.oversized = true;
        co_return outcome;
    }
    // Without a status the exchange failed below HTTP, for example on a refused connection. A 404
    // or 500 has one and goes on as a reply.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        outcome.unreachable = true;
        outcome.error = reply->errorString();
        co_return outcome;
    }
    *received += reply->readAll();
    if (received->size() > maxBytes) {
        outcome.oversized = true;
        co_return outcome;
    }
    outcome.reply = HostedRestReply {status.toInt(), std::move(*received)};
    co_return outcome;
}

} // namespace

HostedTransportError::HostedTransportError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

QCoro::Task<HostedRestReply> sendHostedRest(QNetworkAccessManager &http, QNetworkRequest request, QByteArray verb,
    QByteArray body, qint64 limitMs, qint64 maxBytes, TimerService &timers)
{
    auto running = hostedRawRequest(http, std::move(request), std::move(verb), std::move(body), maxBytes);
    HostedRawOutcome outcome;
    bool timedOut = false;
    try {
        outcome = co_await withTimeLimit(std::move(running), limitMs, timers);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    if (timedOut)
        throw HostedTransportError(HostedTransportError::Kind::TimedOut, QStringLiteral("The service did not answer in time."));
    if (outcome.oversized)
        throw HostedTransportError(HostedTransportError::Kind::TooLarge,
            QStringLiteral("The service's answer is larger than %1 bytes.").arg(maxBytes));
    if (outcome.unreachable)
        throw HostedTransportError(
            HostedTransportError::Kind::Unreachable, QStringLiteral("The service cannot be reached: ") + outcome.error);
    co_return std::move(outcome.reply);
}

// Attestation is optional here, so a source that throws is treated like one that holds no token.
QCoro::Task<std::optional<QByteArray>> hostedAttestationHeader(CloudTokenSource source)
{
    if (!source)
        co_return std::nullopt;
    std::optional<QString> token;
    try {
        token = co_await source();
    } catch (...) {
        co_return std::nullopt;
    }
    if (!token || token->isEmpty())
        co_return std::nullopt;
    // Only printable ASCII without the space passes, which keeps line breaks out of the header and
    // makes toLatin1 lossless.
    for (const QChar c : *token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            co_return std::nullopt;
    }
    co_return token->toLatin1();
}

QUrl hostedEndpoint(const QString &text, const QString &setting)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const auto refuse = [&](const QString &why) {
        throw CloudBackendConfigError(QStringLiteral("\"%1\" %2: %3").arg(setting, why, text).toStdString());
    };
    if (!url.isValid() || url.host().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty())
        refuse(QStringLiteral("is not an address"));
    if (url.scheme() == QLatin1String("http")) {
        const QHostAddress address(url.host());
        if (url.host() != QLatin1String("localhost") && !address.isLoopback())
            refuse(QStringLiteral("may use plain http only on this computer"));
    } else if (url.scheme() != QLatin1String("https")) {
        refuse(QStringLiteral("must be an https address"));
    }
    QUrl clean = url;
    QString path = clean.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    clean.setPath(path);
    return clean;
}

} // namespace quintrel
