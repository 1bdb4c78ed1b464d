#pragma once

#include "quintrel_core/platform/net/bounded_http_get.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace quintrel {

class TimerService;

enum class RemoteTrackCatalogStatus { notModified, success, httpError, networkError, tooLarge };

struct RemoteTrackCatalogResult {
    RemoteTrackCatalogStatus status = RemoteTrackCatalogStatus::networkError;
    std::optional<QString> body; // success only
    std::optional<QString> etag; // success only
    std::optional<int> statusCode; // httpError only
};

// One conditional GET of the hosted catalogue.
class RemoteTrackCatalogClient {
public:
    virtual ~RemoteTrackCatalogClient() = default;
    // etag: the cached entity tag, or none for an unconditional request.
    virtual QCoro::Task<RemoteTrackCatalogResult> fetch(std::optional<QString> etag) = 0;
};

// An entity tag fit to travel back in a request header: short printable ASCII only, so a
// tampered cache file or a hostile answer cannot add header lines.
bool isUsableTrackCatalogEntityTag(const QString &etag);

class IoRemoteTrackCatalogClient final : public RemoteTrackCatalogClient {
public:
    static constexpr const char *kCatalogPath = "/catalog/v1/track_catalog.json";

    IoRemoteTrackCatalogClient(QUrl endpoint, TimerService &timers, BoundedHttpGetLimits limits = {});

    // The catalogue address on the static file host of the build's configuration; none when
    // no host is configured (no hosted catalogue) or it is not an https address (plain http
    // only to this machine).
    static std::optional<QUrl> endpointFor(const QString &staticFileHost);

    const QUrl &endpoint() const { return m_endpoint; }
    QCoro::Task<RemoteTrackCatalogResult> fetch(std::optional<QString> etag) override;

private:
    QUrl m_endpoint;
    TimerService *m_timers;
    BoundedHttpGetLimits m_limits;
};

} // namespace quintrel
