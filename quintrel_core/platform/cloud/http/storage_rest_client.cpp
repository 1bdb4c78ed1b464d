#include "quintrel_core/platform/cloud/http/storage_rest_client.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QIODevice>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSaveFile>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <vector>

namespace quintrel {

namespace {

// Bodies of refusals are only read for their error message.
constexpr qsizetype kStorageRestErrorBodyMax = 64 * 1024;

const QString kStorageRestUpload = QStringLiteral("upload");
const QString kStorageRestDownload = QStringLiteral("download");

CloudBackendException storageRestFailure(const QString &code, const QString &message)
{
    return CloudBackendException(cloud_plugin::storage(), code, message);
}

// Header values must not be able to add lines of their own.
bool isStorageRestHeaderSafe(const QString &value)
{
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

bool isStorageRestLoopbackHost(const QString &host)
{
    return host == QStringLiteral("127.0.0.1") || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
        || host == QStringLiteral("::1");
}

// The multipart body as three chunks, so the object bytes are never copied. Seekable, so the
// HTTP client streams it instead of buffering it, and can send it again.
class StorageRestMultipartBody final : public QIODevice {
public:
    StorageRestMultipartBody(QByteArray head, QByteArray bytes, QByteArray tail)
        : m_parts{std::move(head), std::move(bytes), std::move(tail)}
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_parts[0].size() + m_parts[1].size() + m_parts[2].size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 offset = pos();
        qint64 copied = 0;
        for (const QByteArray &part : m_parts) {
            if (copied == maxSize)
                break;
            if (offset >= part.size()) {
                offset -= part.size();
                continue;
            }
            const qint64 take = std::min<qint64>(part.size() - offset, maxSize - copied);
            std::copy_n(part.constData() + offset, take, data + copied);
            copied += take;
            offset = 0;
        }
        return copied == 0 && pos() >= size() ? -1 : copied;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_parts[3];
};

// Wakes the awaiting coroutine on the reply's progress, or when its time limit runs out.
// The limit can be started afresh (the stall timer of a download).
class StorageRestReplyWatch {
public:
    StorageRestReplyWatch(QNetworkReply *reply, TimerService &timers)
        : m_timers(timers)
    {
        auto wake = [state = m_state] { state->wake(); };
        m_connections.push_back(QObject::connect(reply, &QNetworkReply::readyRead, reply, wake));
        m_connections.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, wake));
        m_connections.push_back(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake));
    }
    ~StorageRestReplyWatch()
    {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
    }
    StorageRestReplyWatch(const StorageRestReplyWatch &) = delete;
    StorageRestReplyWatch &operator=(const StorageRestReplyWatch &) = delete;

    void limit(qint64 ms)
    {
        m_state->expired = false;
        m_timer = m_timers.singleShot(ms, [state = m_state] {
            state->expired = true;
            state->wake();
        });
    }
    bool expired() const { return m_state->expired; }

    QCoro::Task<> next()
    {
        if (m_state->expired)
            co_return;
        auto promise = std::make_shared<SharedPromise<>>();
        m_state->waiter = promise;
        co_await promise->future();
    }

private:
    struct State {
        std::shared_ptr<SharedPromise<>> waiter;
        bool expired = false;
        void wake()
        {
            if (auto waiter = std::move(this->waiter)) {
                this->waiter.reset();
                waiter->setValue();
            }
        }
    };
    TimerService &m_timers;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<QMetaObject::Connection> m_connections;
    TimerHandle m_timer;
};

using StorageRestReplyPtr = std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)>;

// The coroutine resumes inside the reply's signals, so the reply is deleted later.
StorageRestReplyPtr ownStorageRestReply(QNetworkReply *reply)
{
    return StorageRestReplyPtr(reply, [](QNetworkReply *r) {
        r->abort();
        r->deleteLater();
    });
}

// The headers of the final answer; a redirect being followed does not count.
bool storageRestHasHeaders(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    const bool followed = code >= 300 && code < 400 && code != 304 && reply->hasRawHeader("location");
    return !followed || reply->isFinished();
}

// Whether the reply's error is only the HTTP status of a complete answer.
bool isStorageRestStatusError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError // 400
        || error == QNetworkReply::ProxyAuthenticationRequiredError; // 407
}

// "socket" for failures of the connection (and proxies), "client" for the rest.
QString storageRestNetworkCategory(QNetworkReply::NetworkError error)
{
    const bool connection = (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError
                             && error != QNetworkReply::TooManyRedirectsError && error != QNetworkReply::InsecureRedirectError)
        || (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError);
    return connection ? QStringLiteral("socket") : QStringLiteral("client");
}

void appendStorageRestCapped(QByteArray &into, const QByteArray &chunk)
{
    if (into.size() < kStorageRestErrorBodyMax)
        into += chunk.left(kStorageRestErrorBodyMax - into.size());
}

std::optional<QString> storageRestErrorMessage(const QByteArray &body)
{
    const auto json = tryParseJson(body);
    if (!json || !json->is_object())
        return std::nullopt;
    const Json *error = jsonField(*json, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    return jsonString(*error, "message");
}

std::optional<QString> storageRestGeneration(const QByteArray &body)
{
    const auto json = tryParseJson(body);
    if (!json || !json->is_object())
        return std::nullopt;
    auto generation = jsonString(*json, "generation");
    if (!generation || generation->isEmpty())
        return std::nullopt;
    return generation;
}

// A create-only upload is refused with 403 by the embedded backend and with 412 (its
// "ifGenerationMatch=0" precondition failed) by a hosted one: both mean the object exists.
bool isStorageRestCreateRefusal(int status) { return status == 403 || status == 412; }

QString storageRestCodeFor(int status, const std::optional<QString> &message, bool createOnly)
{
    if (createOnly && isStorageRestCreateRefusal(status))
        return cloud_code::unauthorized();
    switch (status) {
    case 401:
        return message && message->contains(QStringLiteral("App Check")) ? cloud_code::unauthorizedApp() : cloud_code::unauthenticated();
    case 402: return cloud_code::quotaExceeded();
    case 403: return cloud_code::unauthorized();
    case 404: return cloud_code::objectNotFound();
    default: return cloud_code::unknown();
    }
}

bool isStorageRestRetriedStatus(int status) { return status == 429 || status >= 500; }

// What one attempt came to, when it did not end the operation itself.
struct StorageRestAttempt {
    enum class Kind { status, timeout, network } kind = Kind::status;
    int status = 0;
    QByteArray body; // the reply body (capped), for statuses
    QString category; // "socket" or "client", for network failures
    QString message;
    qint64 written = 0; // bytes of a completed download
};

StorageRestAttempt storageRestNetworkAttempt(QNetworkReply *reply)
{
    StorageRestAttempt attempt;
    attempt.kind = StorageRestAttempt::Kind::network;
    attempt.category = storageRestNetworkCategory(reply->error());
    attempt.message = reply->errorString();
    return attempt;
}

struct StorageRestUploadRequest {
    QNetworkAccessManager &http;
    TimerService &timers;
    QNetworkRequest request;
    QByteArray head;
    QByteArray bytes;
    QByteArray tail;
    qint64 timeoutMs;
};

QCoro::Task<StorageRestAttempt> storageRestUploadAttempt(const StorageRestUploadRequest &upload)
{
    auto *body = new StorageRestMultipartBody(upload.head, upload.bytes, upload.tail);
    StorageRestReplyPtr reply = ownStorageRestReply(upload.http.post(upload.request, body));
    body->setParent(reply.get());
    StorageRestReplyWatch watch(reply.get(), upload.timers);
    watch.limit(upload.timeoutMs);
    StorageRestAttempt attempt;
    while (!reply->isFinished()) {
        appendStorageRestCapped(attempt.body, reply->readAll());
        if (watch.expired()) {
            attempt.kind = StorageRestAttempt::Kind::timeout;
            co_return attempt;
        }
        co_await watch.next();
    }
    appendStorageRestCapped(attempt.body, reply->readAll());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isStorageRestStatusError(reply->error()))
        co_return storageRestNetworkAttempt(reply.get());
    attempt.status = status.toInt();
    co_return attempt;
}

struct StorageRestDownloadRequest {
    QNetworkAccessManager &http;
    TimerService &timers;
    QNetworkRequest request;
    QString destination;
    std::optional<qint64> maxBytes;
    qint64 timeoutMs;
};

// Copies a 2xx body into a new sibling of the destination, which replaces the destination
// only when the whole body arrived; on any failure the sibling is removed.
QCoro::Task<StorageRestAttempt> storageRestCopyBody(const StorageRestDownloadRequest &download, QNetworkReply *reply,
                                                    StorageRestReplyWatch &watch)
{
    StorageRestAttempt attempt;
    auto exceeded = [&] {
        return storageRestFailure(cloud_code::downloadSizeExceeded(),
                                  QStringLiteral("The Storage download is larger than %1 bytes.").arg(*download.maxBytes));
    };
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (download.maxBytes && declared.isValid() && declared.toLongLong() > *download.maxBytes)
        throw exceeded();

    QSaveFile file(download.destination);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(download.destination, file.errorString());
    watch.limit(StorageRestClient::kStallLimitMs);
    for (;;) {
        const QByteArray chunk = reply->readAll();
        if (!chunk.isEmpty()) {
            attempt.written += chunk.size();
            if (download.maxBytes && attempt.written > *download.maxBytes)
                throw exceeded();
            if (file.write(chunk) != chunk.size())
                throw FileWriteError(download.destination, file.errorString());
            watch.limit(StorageRestClient::kStallLimitMs);
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        if (watch.expired()) {
            attempt.kind = StorageRestAttempt::Kind::timeout;
            co_return attempt;
        }
        co_await watch.next();
    }
    if (!isStorageRestStatusError(reply->error()))
        co_return storageRestNetworkAttempt(reply);
    if (!file.commit())
        throw FileWriteError(download.destination, file.errorString());
    attempt.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    co_return attempt;
}

QCoro::Task<StorageRestAttempt> storageRestDownloadAttempt(const StorageRestDownloadRequest &download)
{
    StorageRestReplyPtr reply = ownStorageRestReply(download.http.get(download.request));
    StorageRestReplyWatch watch(reply.get(), download.timers);
    watch.limit(download.timeoutMs);
    while (!storageRestHasHeaders(reply.get()) && !reply->isFinished()) {
        if (watch.expired()) {
            StorageRestAttempt attempt;
            attempt.kind = StorageRestAttempt::Kind::timeout;
            co_return attempt;
        }
        co_await watch.next();
    }
    if (!storageRestHasHeaders(reply.get()))
        co_return storageRestNetworkAttempt(reply.get());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status <= 299) {
        auto copy = storageRestCopyBody(download, reply.get(), watch);
        StorageRestAttempt attempt = co_await copy;
        attempt.status = attempt.kind == StorageRestAttempt::Kind::status ? status : 0;
        co_return attempt;
    }
    // A refusal's body is read for its message, for as long as it keeps coming.
    StorageRestAttempt attempt;
    attempt.status = status;
    watch.limit(StorageRestClient::kStallLimitMs);
    for (;;) {
        appendStorageRestCapped(attempt.body, reply->readAll());
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        if (watch.expired()) {
            attempt.body.clear();
            break;
        }
        co_await watch.next();
    }
    co_return attempt;
}

} // namespace

StorageRestClient::StorageRestClient(CloudTokenSource attestationToken, QString bucket, QNetworkAccessManager &http, CloudTokenSource idToken,
                                     QString logScope, std::chrono::milliseconds configuredTimeout, QString objectLabel, QString storageHost,
                                     TimerService &timers)
    : m_attestationToken(std::move(attestationToken))
    , m_bucket(std::move(bucket))
    , m_http(http)
    , m_idToken(std::move(idToken))
    , m_logScope(std::move(logScope))
    , m_configuredTimeout(configuredTimeout)
    , m_objectLabel(std::move(objectLabel))
    , m_origin(storageOriginOf(storageHost))
    , m_timers(timers)
{
}

QUrl StorageRestClient::storageOriginOf(const QString &hostOrOrigin)
{
    const QString text = hostOrOrigin.trimmed();
    auto refuse = [&](const QString &why) {
        return CloudBackendConfigError(QStringLiteral("The storage host \"%1\" %2.").arg(text, why).toStdString());
    };
    if (text.isEmpty())
        throw CloudBackendConfigError("The storage host is empty.");
    const QUrl url(text.contains(QStringLiteral("://")) ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw refuse(QStringLiteral("is not a host name or origin"));
    if (!url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QStringLiteral("/")) || url.hasQuery() || url.hasFragment())
        throw refuse(QStringLiteral("must be a bare origin"));
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isStorageRestLoopbackHost(url.host())))
        throw refuse(QStringLiteral("must use https (plain http only on the loopback interface)"));
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

QByteArray StorageRestClient::newBoundary()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray boundary = "quintrel-";
    for (int i = 0; i < 24; ++i)
        boundary += kDigits[QRandomGenerator::system()->bounded(16)];
    return boundary;
}

QUrl StorageRestClient::uploadUri(const QString &objectPath, bool createOnly) const
{
    QByteArray text = m_origin.toEncoded() + "/v0/b/" + QUrl::toPercentEncoding(m_bucket) + "/o?name=" + QUrl::toPercentEncoding(objectPath);
    if (createOnly)
        text += "&ifGenerationMatch=0";
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QUrl StorageRestClient::downloadUri(const QString &objectPath) const
{
    // The object path is one segment: its "/" are encoded too.
    const QByteArray text
        = m_origin.toEncoded() + "/v0/b/" + QUrl::toPercentEncoding(m_bucket) + "/o/" + QUrl::toPercentEncoding(objectPath) + "?alt=media";
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

qint64 StorageRestClient::attemptTimeoutMs(qint64 bodyBytes) const
{
    return std::max<qint64>(m_configuredTimeout.count(), bodyBytes * 1000 / kUploadRateFloorBytesPerSecond);
}

QCoro::Task<StorageRestClient::Tokens> StorageRestClient::tokens()
{
    std::optional<QString> idToken;
    if (m_idToken)
        idToken = co_await m_idToken();
    if (!idToken || idToken->isEmpty() || !isStorageRestHeaderSafe(*idToken))
        throw storageRestFailure(cloud_code::unauthenticated(), QStringLiteral("No Firebase session for the Storage request."));
    Tokens tokens{*idToken, std::nullopt};
    if (!m_attestationToken)
        co_return tokens;
    try {
        auto appCheck = co_await m_attestationToken();
        if (appCheck && !appCheck->isEmpty() && isStorageRestHeaderSafe(*appCheck))
            tokens.appCheck = std::move(appCheck);
    } catch (const std::exception &e) {
        AppLog::of(m_logScope).warning(QStringLiteral("App Check token unavailable; calling Storage without one."),
                                       Json{{"object", toStd(m_objectLabel)}, {"error", toStd(typeNameOf(typeid(e)))}});
    }
    co_return tokens;
}

void StorageRestClient::logFailure(const QString &direction, const QString &category, bool appCheckAttached, std::optional<int> status) const
{
    Json fields{{"object", toStd(m_objectLabel)},
                {"direction", toStd(direction)},
                {"category", toStd(category)},
                {"appCheckAttached", appCheckAttached}};
    if (status)
        fields["status"] = *status;
    AppLog::of(m_logScope).warning(QStringLiteral("Storage REST request failed."), fields);
}

void StorageRestClient::logRetry(const QString &direction, const QString &category, std::optional<int> status, int attempt) const
{
    Json fields{{"object", toStd(m_objectLabel)}, {"direction", toStd(direction)}, {"category", toStd(category)}};
    if (status)
        fields["status"] = *status;
    fields["attempt"] = attempt;
    AppLog::of(m_logScope).debug(QStringLiteral("Storage REST request failed transiently; retrying."), fields);
}

std::exception_ptr StorageRestClient::refusal(
    const QString &direction, int status, const QByteArray &body, bool appCheckAttached, bool createOnly) const
{
    const std::optional<QString> message = storageRestErrorMessage(body);
    const QString code = storageRestCodeFor(status, message, createOnly);
    if (code != cloud_code::objectNotFound())
        logFailure(direction, code, appCheckAttached, status);
    const QString text = message.value_or(QStringLiteral("Storage %1 failed with %2.").arg(direction).arg(status));
    return std::make_exception_ptr(storageRestFailure(code, text));
}

QCoro::Task<StorageRestUploadResult> StorageRestClient::upload(QByteArray bytes, QString contentType, QMap<QString, QString> customMetadata,
                                                               QString objectPath, bool createOnly)
{
    if (!isStorageRestHeaderSafe(contentType))
        throw storageRestFailure(cloud_code::invalidArgument(), QStringLiteral("The content type of a Storage upload must be one line of text."));
    const Tokens tokens = co_await this->tokens();
    const bool appCheckAttached = tokens.appCheck.has_value();

    const QByteArray boundary = newBoundary();
    Json custom = Json::object();
    for (auto it = customMetadata.cbegin(); it != customMetadata.cend(); ++it)
        custom[toStd(it.key())] = toStd(it.value());
    const Json metadata{{"name", toStd(objectPath)}, {"contentType", toStd(contentType)}, {"metadata", std::move(custom)}};
    const QByteArray head = "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + toJsonBytes(metadata) + "\r\n--"
        + boundary + "\r\nContent-Type: " + contentType.toUtf8() + "\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--";
    const qint64 bodyLength = head.size() + bytes.size() + tail.size();

    QNetworkRequest request(uploadUri(objectPath, createOnly));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Firebase " + tokens.idToken.toUtf8());
    request.setRawHeader("X-Goog-Upload-Protocol", "multipart");
    request.setRawHeader("Content-Type", "multipart/related; boundary=" + boundary);
    if (tokens.appCheck)
        request.setRawHeader("X-Firebase-AppCheck", tokens.appCheck->toUtf8());
    request.setHeader(QNetworkRequest::ContentLengthHeader, bodyLength);

    const StorageRestUploadRequest wire{m_http, m_timers, request, head, bytes, tail, attemptTimeoutMs(bodyLength)};
    bool uncertain = false;
    constexpr int attempts = int(std::size(kRetryDelaysMs)) + 1;
    for (int attempt = 1;; ++attempt) {
        auto sending = storageRestUploadAttempt(wire);
        const StorageRestAttempt outcome = co_await sending;
        if (outcome.kind == StorageRestAttempt::Kind::timeout) {
            logFailure(kStorageRestUpload, QStringLiteral("timeout"), appCheckAttached, std::nullopt);
            throw storageRestFailure(cloud_code::retryLimitExceeded(), QStringLiteral("The Storage upload did not finish in time."));
        }
        if (outcome.kind == StorageRestAttempt::Kind::network) {
            if (attempt == attempts) {
                logFailure(kStorageRestUpload, outcome.category, appCheckAttached, std::nullopt);
                throw storageRestFailure(cloud_code::unknown(), outcome.message);
            }
            uncertain = true;
            logRetry(kStorageRestUpload, outcome.category, std::nullopt, attempt);
        } else {
            const int status = outcome.status;
            if (status >= 200 && status <= 299) {
                const auto generation = storageRestGeneration(outcome.body);
                AppLog::of(m_logScope).info(QStringLiteral("Uploaded an object over Storage REST."),
                                            Json{{"object", toStd(m_objectLabel)},
                                                 {"status", status},
                                                 {"sizeBytes", bytes.size()},
                                                 {"hasGeneration", generation.has_value()},
                                                 {"attempt", attempt}});
                co_return StorageRestUploadResult{generation, false};
            }
            if (createOnly && isStorageRestCreateRefusal(status) && uncertain) {
                AppLog::of(m_logScope).warning(QStringLiteral("Storage create refused after an ambiguous attempt; the earlier attempt may have landed."),
                                               Json{{"object", toStd(m_objectLabel)}, {"attempt", attempt}});
                co_return StorageRestUploadResult{std::nullopt, true};
            }
            if (!isStorageRestRetriedStatus(status) || attempt == attempts)
                std::rethrow_exception(refusal(kStorageRestUpload, status, outcome.body, appCheckAttached, createOnly));
            // A 429 was turned away before anything was stored; a 5xx may have stored it.
            uncertain = uncertain || status != 429;
            logRetry(kStorageRestUpload, QStringLiteral("http"), status, attempt);
        }
        co_await m_timers.delay(kRetryDelaysMs[attempt - 1]);
    }
}

QCoro::Task<qint64> StorageRestClient::downloadToFile(QString destination, QString objectPath, std::optional<qint64> maxBytes)
{
    const Tokens tokens = co_await this->tokens();
    const bool appCheckAttached = tokens.appCheck.has_value();
    QNetworkRequest request(downloadUri(objectPath));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Firebase " + tokens.idToken.toUtf8());
    if (tokens.appCheck)
        request.setRawHeader("X-Firebase-AppCheck", tokens.appCheck->toUtf8());
    // Sizes are counted on the bytes as stored.
    request.setRawHeader("Accept-Encoding", "identity");

    const StorageRestDownloadRequest wire{m_http, m_timers, request, destination, maxBytes, m_configuredTimeout.count()};
    constexpr int attempts = int(std::size(kRetryDelaysMs)) + 1;
    StorageRestAttempt last;
    for (int attempt = 1;; ++attempt) {
        StorageRestAttempt outcome;
        try {
            auto fetching = storageRestDownloadAttempt(wire);
            outcome = co_await fetching;
        } catch (const CloudBackendException &e) {
            logFailure(kStorageRestDownload, e.code(), appCheckAttached, std::nullopt);
            throw;
        }
        if (outcome.kind == StorageRestAttempt::Kind::timeout) {
            logFailure(kStorageRestDownload, QStringLiteral("timeout"), appCheckAttached, std::nullopt);
            throw storageRestFailure(cloud_code::retryLimitExceeded(), QStringLiteral("The Storage download did not finish in time."));
        }
        if (outcome.kind == StorageRestAttempt::Kind::network) {
            if (attempt == attempts) {
                logFailure(kStorageRestDownload, outcome.category, appCheckAttached, std::nullopt);
                throw storageRestFailure(cloud_code::unknown(), outcome.message);
            }
            logRetry(kStorageRestDownload, outcome.category, std::nullopt, attempt);
        } else {
            if (outcome.status >= 200 && outcome.status <= 299) {
                AppLog::of(m_logScope).debug(QStringLiteral("Downloaded an object over Storage REST."),
                                             Json{{"object", toStd(m_objectLabel)}, {"sizeBytes", outcome.written}, {"attempt", attempt}});
                co_return outcome.written;
            }
            if (!isStorageRestRetriedStatus(outcome.status) || attempt == attempts) {
                last = outcome;
                break;
            }
            logRetry(kStorageRestDownload, QStringLiteral("http"), outcome.status, attempt);
        }
        co_await m_timers.delay(kRetryDelaysMs[attempt - 1]);
    }
    std::rethrow_exception(refusal(kStorageRestDownload, last.status, last.body, appCheckAttached));
}

} // namespace quintrel
