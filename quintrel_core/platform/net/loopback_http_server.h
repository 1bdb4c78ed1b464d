#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QHostAddress>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTcpServer;

namespace quintrel {

// One HTTP/1.1 request as the loopback server read it.
struct HttpServerRequest {
    QByteArray method;          // "GET", "POST", ...
    QString path;               // percent-decoded path, without the query
    QByteArray rawPath;         // as sent, still percent-encoded
    QUrlQuery query;            // read values with QUrl::FullyDecoded
    std::vector<std::pair<QByteArray, QByteArray>> headers; // names in lower case, in order
    QByteArray body;
    QString peerAddress;

    // The first header of that name (lower case), or an empty array.
    QByteArray header(const QByteArray &lowerCaseName) const;
};

struct HttpServerResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // Extra headers. The server writes Content-Length and Connection itself; a header
    // whose name or value holds CR, LF or NUL is dropped.
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    static HttpServerResponse json(int status, const Json &body);
    static HttpServerResponse text(int status, const QByteArray &utf8);
};

// A small HTTP/1.1 server on 127.0.0.1 for the embedded services. It reads a request's
// head (at most 32 KiB) and asks bodyLimit for the largest body that method and path may
// carry before it reads any of it: a larger Content-Length is answered 413 and the
// connection is closed; a body without Content-Length (chunked) is answered 411. Requests
// of one connection are answered in order; keep-alive is kept unless the client asks to
// close. The handler runs on the server's loop and may suspend; a handler that throws is
// answered 500. A Host header other than 127.0.0.1 or localhost (a page of another site
// whose name was pointed at this machine) is answered 421.
// Built on QTcpServer because the Qt HTTP server module of Qt 6.4 reads a whole body into
// memory before any handler sees it and has no limit.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpServerResponse>(HttpServerRequest)>;
    using BodyLimit = std::function<qint64(const QByteArray &method, const QString &path)>;

    LoopbackHttpServer(Handler handler, BodyLimit bodyLimit, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 at the port, or a free one for 0. False when it cannot.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QHostAddress serverAddress() const;
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // Stops listening and drops every connection; results of handlers still running are
    // discarded.
    void close();

    // A connection with a partial request that makes no progress for this long is closed.
    // Applies to connections accepted afterwards.
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }

private:
    class Connection;
    void accept();

    std::shared_ptr<const Handler> m_handler;
    std::shared_ptr<const BodyLimit> m_bodyLimit;
    QTcpServer *m_server = nullptr;
    int m_idleTimeoutMs = 30'000;
};

} // namespace quintrel
