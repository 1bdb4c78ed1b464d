/*
 * Uploads, downloads, describes and deletes the objects of one bucket over the storage service's
 * REST interface. Each operation builds its URL from the origin and bucket and passes the request
 * to hostedStorageSend, which adds the tokens, sends it and turns failures into storage
 * exceptions. Upload and metadata then read the answer through hostedObjectMetadataOf, which
 * accepts only the object asked for. Nothing is cached or remembered between calls.
 */
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_object_storage.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/hosted/hosted_rest_call.h"
#include "quintrel_core/platform/cloud/http/storage_rest_client.h"

#include <QtNetwork/QNetworkRequest>

namespace quintrel {

namespace {

// The reply limit for calls that expect metadata or no content; download uses its caller's limit
// instead.
constexpr qint64 kHostedMetadataMaxBytes = 1024 * 1024;

CloudBackendException hostedStorageError(const QString &code, const QString &message)
{
    return CloudBackendException(cloud_plugin::storage(), code, message);
}

QString hostedStorageCodeFor(int status)
{
    // 412 reports a failed precondition, such as a create-only upload that meets an existing
    // object, so callers see that case as unauthorized. Statuses from 500 up count as
    // retry-limit-exceeded, and the rest, such as 400, as unknown.
    switch (status) {
    case 401:
        return cloud_code::unauthenticated();
    case 402:
    case 429:
        return cloud_code::quotaExceeded();
    case 403:
    case 412:
        return cloud_code::unauthorized();
    case 404:
        return cloud_code::objectNotFound();
    default:
        return status >= 500 ? cloud_code::retryLimitExceeded() : cloud_code::unknown();
    }
}

CloudObjectMetadata hostedObjectMetadataOf(const QByteArray &body, const QString &expectedPath)
{
    const auto json = tryParseJson(body);
    // A missing or different name is refused, so metadata of one object is never returned under
    // another's path.
    if (!json || !json->is_object() || jsonString(*json, "name") != expectedPath)
        throw hostedStorageError(cloud_code::unknown(), QStringLiteral("The storage service described another object."));
    CloudObjectMetadata meta;
    meta.path = expectedPath;
    meta.contentType = jsonString(*json, "contentType").value_or(QString());
    // Size and generation are 64-bit numbers sent as JSON strings. A missing or non-numeric one
    // reads as 0.
    meta.size = jsonString(*json, "size").value_or(QString()).toLongLong();
    meta.generation = jsonString(*json, "generation").value_or(QString()).toLongLong();
    meta.md5Base64 = jsonString(*json, "md5Hash").value_or(QString());
    if (const Json *custom = jsonField(*json, "metadata"); custom && custom->is_object()) {
        for (auto it = custom->begin(); it != custom->end(); ++it) {
            // Values that are not strings are left out, without failing the whole answer.
            if (it->is_string())
                meta.customMetadata.insert(fromStd(it.key()), fromStd(it->get<std::string>()));
        }
    }
    return meta;
}

} // namespace

// The network manager and the timer service are kept by reference and have to outlive this object
// and its running requests.
HostedCloudObjectStorage::HostedCloudObjectStorage(QString storageHost, QString bucket, CloudTokenSource idToken,
    CloudTokenSource attestationToken, QNetworkAccessManager &http, TimerService &timers, qint64 requestTimeoutMs)
    : m_origin(StorageRestClient::storageOriginOf(storageHost))
    , m_bucket(std::move(bucket))
    , m_idToken(std::move(idToken))
    , m_attestationToken(std::move(attestationToken))
    , m_http(http)
    , m_timers(timers)
    , m_requestTimeoutMs(requestTimeoutMs)
{
}

// The path "a/c.txt" ends up as "/o/a%2Fc.txt". The text is put together already encoded and
// parsed as such, so the "%2F" stays distinct from a real separator.
QUrl HostedCloudObjectStorage::objectUrl(const QString &path) const
{
    // The object path is one segment: its "/" are encoded too.
    return QUrl::fromEncoded(
        m_origin.toEncoded() + "/v0/b/" + QUrl::toPercentEncoding(m_bucket) + "/o/" + QUrl::toPercentEncoding(path), QUrl::StrictMode);
}

namespace {

// One storage request with the ID token; any status but 2xx becomes its storage failure.
QCoro::Task<HostedRestReply> hostedStorageSend(QNetworkAccessManager &http, TimerService &timers, CloudTokenSource idToken,
    CloudTokenSource attestationToken, QNetworkRequest request, QByteArray verb, QByteArray body, qint64 limitMs,
    qint64 maxBytes, bool sizeIsTheCallers)
{
    // A token source that throws and one that has no token end alike: the call fails as
    // unauthenticated before anything is sent.
    std::optional<QString> token;
    bool failed = false;
    try {
        token = co_await idToken();
    } catch (...) {
        failed = true;
    }
    if (failed || !token)
        throw hostedStorageError(cloud_code::unauthenticated(), QStringLiteral("Nobody is signed in."));
    request.setRawHeader("Authorization", "Firebase " + token->toUtf8());
    auto attesting = hostedAttestationHeader(std::move(attestationToken));
    const std::optional<QByteArray> attestation = co_await attesting;
    if (attestation)
        request.setRawHeader("X-Firebase-AppCheck", *attestation);
    HostedRestReply reply;
    std::optional<CloudBackendException> failure;
    try {
        reply = co_await sendHostedRest(http, std::move(request), verb, std::move(body), limitMs, maxBytes, timers);
    } catch (const HostedTransportError &e) {
        // A reply over the limit means download-size-exceeded only where the caller chose the
        // limit. With the fixed metadata limit it is an unexpected answer, hence unknown. Other
        // transport failures, timeouts among them, become retry-limit-exceeded.
        const bool tooLarge = e.kind() == HostedTransportError::Kind::TooLarge;
        failure = hostedStorageError(tooLarge && sizeIsTheCallers ? cloud_code::downloadSizeExceeded()
                : tooLarge                                       ? cloud_code::unknown()
                                                                 : cloud_code::retryLimitExceeded(),
            QString::fromUtf8(e.what()));
    }
    if (failure)
        throw *failure;
    if (reply.status < 200 || reply.status > 299)
        throw hostedStorageError(hostedStorageCodeFor(reply.status), QStringLiteral("The storage service answered HTTP %1.").arg(reply.status));
    co_return reply;
}

} // namespace

QCoro::Task<CloudObjectMetadata> HostedCloudObjectStorage::upload(CloudObjectUpload upload)
{
    QByteArray target = m_origin.toEncoded() + "/v0/b/" + QUrl::toPercentEncoding(m_bucket) + "/o?name=" + QUrl::toPercentEncoding(upload.path);
    // Generation 0 matches only while no live object has this name, so the service refuses the
    // upload rather than overwrite one.
    if (upload.createOnly)
        target += "&ifGenerationMatch=0";
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);

    Json custom = Json::object();
    for (auto it = upload.customMetadata.cbegin(); it != upload.customMetadata.cend(); ++it)
        custom[toStd(it.key())] = toStd(it.value());
    // The part header and the metadata both need a type, so an empty one becomes the general
    // binary type.
    const QString contentType = upload.contentType.isEmpty() ? QStringLiteral("application/octet-stream") : upload.contentType;
    const Json metadata = {{"name", toStd(upload.path)}, {"contentType", toStd(contentType)}, {"metadata", std::move(custom)}};
    const QByteArray boundary = StorageRestClient::newBoundary();
    // The multipart body has two parts in fixed order: the JSON metadata, then the raw bytes. The
    // blank line ends each part's headers, and the "--" after the last boundary closes the body.
    QByteArray body = "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + toJsonBytes(metadata) + "\r\n--"
        + boundary + "\r\nContent-Type: " + contentType.toUtf8() + "\r\n\r\n";
    body += upload.bytes;
    body += "\r\n--" + boundary + "--";

    QNetworkRequest request(url);
    request.setRawHeader("X-Goog-Upload-Protocol", "multipart");
    request.setRawHeader("Content-Type", "multipart/related; boundary=" + boundary);
    const QString path = upload.path;
    const HostedRestReply reply = co_await hostedStorageSend(
        m_http, m_timers, m_idToken, m_attestationToken, std::move(request), "POST", std::move(body), m_requestTimeoutMs, kHostedMetadataMaxBytes, false);
    co_return hostedObjectMetadataOf(reply.body, path);
}

QCoro::Task<QByteArray> HostedCloudObjectStorage::download(QString path, qint64 maxBytes)
{
    // "alt=media" asks for the object's bytes; the same URL without it gives the metadata.
    const QUrl url = QUrl::fromEncoded(objectUrl(path).toEncoded() + "?alt=media", QUrl::StrictMode);
    HostedRestReply reply = co_await hostedStorageSend(
        m_http, m_timers, m_idToken, m_attestationToken, QNetworkRequest(url), "GET", QByteArray(), m_requestTimeoutMs, maxBytes, true);
    co_return std::move(reply.body);
}

QCoro::Task<CloudObjectMetadata> HostedCloudObjectStorage::metadata(QString path)
{
    const HostedRestReply reply = co_await hostedStorageSend(
        m_http, m_timers, m_idToken, m_attestationToken, QNetworkRequest(objectUrl(path)), "GET", QByteArray(), m_requestTimeoutMs, kHostedMetadataMaxBytes, false);
    co_return hostedObjectMetadataOf(reply.body, path);
}

QCoro::Task<void> HostedCloudObjectStorage::remove(QString path)
{
    // The answer's body is not used. Deleting an object that does not exist throws
    // object-not-found, so a caller who does not mind has to catch it.
    co_await hostedStorageSend(
        m_http, m_timers, m_idToken, m_attestationToken, QNetworkRequest(objectUrl(path)), "DELETE", QByteArray(), m_requestTimeoutMs, kHostedMetadataMaxBytes, false);
}

} // namespace quintrel
