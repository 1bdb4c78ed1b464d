/*
 * Builds the catalogue address from a configured host, sends one GET to it and turns the outcome
 * into a status with its matching fields. The entity tag passes the same check in both directions,
 * before it is sent and before a received one is handed back for storing. HTTP answers and
 * bounded-GET failures become results; other exceptions reach the caller.
 */
#include "quintrel_core/features/tracks/data/remote_track_catalog_client.h"

#include <QtNetwork/QHostAddress>

#include <utility>
#include <vector>

namespace quintrel {

namespace {

constexpr qsizetype kTrackCatalogEntityTagMaxLength = 512;

bool isLoopbackCatalogHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses address literals and looks no names up, so a host name other than
    // localhost gives a null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isUsableTrackCatalogEntityTag(const QString &etag)
{
    // A tag of 512 characters passes and one of 513 does not.
    if (etag.isEmpty() || etag.size() > kTrackCatalogEntityTagMaxLength)
        return false;
    for (const QChar c : etag) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

IoRemoteTrackCatalogClient::IoRemoteTrackCatalogClient(QUrl endpoint, TimerService &timers, BoundedHttpGetLimits limits)
    : m_endpoint(std::move(endpoint))
    , m_timers(&timers)
    , m_limits(limits)
{
}

std::optional<QUrl> IoRemoteTrackCatalogClient::endpointFor(const QString &staticFileHost)
{
    const QString base = staticFileHost.trimmed();
    if (base.isEmpty())
        return std::nullopt;
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackCatalogHost(url.host())))
        return std::nullopt;
    QString path = url.path();
    // A base path of "/static//" is cut to "/static", giving
    // "/static/catalog/v1/track_catalog.json"; kCatalogPath brings its own leading slash.
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QString::fromLatin1(kCatalogPath));
    return url;
}

QCoro::Task<RemoteTrackCatalogResult> IoRemoteTrackCatalogClient::fetch(std::optional<QString> etag)
{
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // An unusable tag is left out, which makes the request unconditional. toLatin1() loses
    // nothing, as the check admits ASCII alone.
    if (etag && isUsableTrackCatalogEntityTag(*etag))
        headers.emplace_back("if-none-match", etag->toLatin1());
    RemoteTrackCatalogResult result;
    BoundedHttpGetResponse response;
    try {
        auto get = boundedHttpGet(m_endpoint, std::move(headers), *m_timers, m_limits);
        response = co_await get;
    } catch (const BoundedHttpGetException &e) {
        result.status = e.kind() == BoundedHttpGetFailure::tooLarge ? RemoteTrackCatalogStatus::tooLarge
                                                                    : RemoteTrackCatalogStatus::networkError;
        co_return result;
    }
    if (response.statusCode == 304) {
        result.status = RemoteTrackCatalogStatus::notModified;
    } else if (response.statusCode == 200) {
        result.status = RemoteTrackCatalogStatus::success;
        // Malformed sequences become replacement characters; validation decides on the rest.
        result.body = QString::fromUtf8(response.body);
        // The body is still accepted when its tag is refused; the next request then has no tag to
        // send.
        if (response.etag && isUsableTrackCatalogEntityTag(*response.etag))
            result.etag = response.etag;
    } else {
        result.status = RemoteTrackCatalogStatus::httpError;
        result.statusCode = response.statusCode;
    }
    co_return result;
}

} // namespace quintrel
