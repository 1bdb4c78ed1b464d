#pragma once

#include "quintrel_core/platform/net/loopback_http_server.h"

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace quintrel {

class Clock;
class LocalCloudFunctions;
struct LocalCallContext;
class LocalCloudObjectStore;
class LocalCloudRestService;
class LocalCloudSigner;
class TimerService;

// The embedded backend on the loopback interface: the callable protocol ("POST /<name>" with
// {"data": ...}, answered {"result": ...} or {"error": {"status", "message", "details"}}) and
// the storage REST subset ("/v0/b/<bucket>/o": multipart upload, media download, metadata,
// delete, "ifGenerationMatch=0" for create-only). Every request but the two link calls
// needs a valid ID token (callables: "Authorization: Bearer", storage: "Authorization:
// Firebase"); an attestation token, when sent, must be valid too. A request without valid
// tokens, or to an unknown function, is refused from its head, before any byte of its body is
// read. Bodies are capped before they are read: callables 1 MiB, uploads 256 MiB, document
// requests 16 MiB. "/v1/..." goes to the REST protocols of LocalCloudRestService.
class LocalCloudHttpService {
public:
    static constexpr qint64 kCallableBodyLimit = 1024 * 1024;
    static constexpr qint64 kUploadBodyLimit = 256LL * 1024 * 1024 + 64 * 1024;

    struct Dependencies {
        const LocalCloudSigner &signer;
        const Clock &clock;
        QString appId;
        QString bucket;
        const LocalCloudFunctions &functions;
        std::shared_ptr<LocalCloudObjectStore> objects;
        // Null: Qt timers on the loop.
        TimerService *timers = nullptr;
        // The documents and identity protocols for other installs ("/v1/..."); null serves none.
        LocalCloudRestService *rest = nullptr;
    };

    explicit LocalCloudHttpService(Dependencies dependencies);
    ~LocalCloudHttpService();

    bool listen(quint16 port = 0);
    QString origin() const;
    int openConnectionsForTesting() const;

    static qint64 bodyLimit(const QByteArray &method, const QString &path);
    QCoro::Task<HttpServerResponse> handle(HttpServerRequest request);
    // A request that its head already refuses (unknown bucket or function, no valid token), or none.
    std::optional<HttpServerResponse> checkHead(const HttpServerRequest &head) const;

private:
    // Whether a head that checkHead let through carries a verified token.
    bool headVerified(const HttpServerRequest &head) const;
    QCoro::Task<HttpServerResponse> handleCallable(HttpServerRequest request);
    QCoro::Task<HttpServerResponse> handleStorage(HttpServerRequest request);
    // The caller of a callable request as its head names it, or the refusal of the request.
    std::variant<LocalCallContext, HttpServerResponse> callableCaller(const HttpServerRequest &request) const;
    // The caller's uid, or the refusal of the request.
    std::variant<QString, HttpServerResponse> storageCaller(const HttpServerRequest &request) const;

    Dependencies m_deps;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

} // namespace quintrel
