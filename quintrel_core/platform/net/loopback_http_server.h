#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QHostAddress>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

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

// A body produced while it is written, for answers too large to hold at once. `length` is
// announced as Content-Length; `read(offset, maxBytes)` gives the bytes from offset on. Bytes
// that give out before `length` end the answer there: the connection is closed, or, with
// holdWhenShort, left silent until the idle limit closes it.
struct HttpResponseBodySource {
    qint64 length = 0;
    std::function<QByteArray(qint64 offset, qint64 maxBytes)> read;
    bool holdWhenShort = false;
    // No Content-Length: the body ends when the connection closes.
    bool closeDelimited = false;
};

struct HttpServerResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // When set, the body comes from here and `body` is not sent.
    std::shared_ptr<const HttpResponseBodySource> bodySource;
    // Extra headers. The server writes Content-Length and Connection itself; a header
    // whose name or value holds CR, LF or NUL is dropped.
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    static HttpServerResponse json(int status, const Json &body);
    static HttpServerResponse text(int status, const QByteArray &utf8);
};

// Looks at a request's head before any body byte is read. An answer given here goes out at
// once and the handler never sees the request: a refusal that does not depend on the body,
// such as missing credentials, costs nothing of a large body. None lets the request go on.
using HttpHeadCheck = std::function<std::optional<HttpServerResponse>(const HttpServerRequest &head)>;

struct LoopbackHttpServerOptions {
    HttpHeadCheck headCheck;
    // Whether a head the check let through carries verified credentials. Null: every such head
    // does. Heads without them take at most half the working places, and a queued one gives way
    // to a new client, so callers without credentials can never keep a verified one waiting.
    std::function<bool(const HttpServerRequest &head)> headVerified;
    // Null: Qt timers on the server's loop.
    TimerService *timers = nullptr;
    // A connection must send a complete request head within this long of being ready for
    // one (accepted, or its last answer written), however slowly the bytes trickle in.
    qint64 headTimeoutMs = 10'000;
    // A body or an answer that makes no progress for this long closes the connection.
    qint64 idleTimeoutMs = 30'000;
    // Connections working on a request (from its whole head to the end of its answer) at most;
    // a head that arrives beyond them waits, its body unread, until one ends. A head the server
    // or the head check refuses takes no place, nor does a connection lingering after its answer.
    int maxConnections = 256;
    // Connections holding no working place (waiting for a request head, new or kept alive
    // between requests, writing a refusal, lingering after a closing answer) at most. When they
    // are this many, a new client takes the place of a lingering one, or else of one writing a
    // refusal, or else of the one that has waited longest for its first head, or else of a
    // queued unverified head, or else of a connection kept alive after its answers, which is
    // closed without an answer: sockets that send nothing can never keep a client that sends
    // its request from being served, nor take every descriptor of the process. Only when none
    // of them can go (each has sent a verified head that waits) do further clients wait in the
    // system's queue.
    int maxWaitingConnections = 256;
    // Off: the Host header is not judged here, so a missing or foreign Host reaches the head
    // check, which must then judge it. A repeated Host is still refused 400.
    bool checkHost = true;
    // On: a chunked body is decoded, the body limit applying to the running total (413 as
    // soon as it is passed); off: it is answered 411.
    bool acceptChunked = false;
    // On: a request head beyond maxConnections is answered 503 and its connection closed,
    // instead of waiting for a working connection to end.
    bool refuseBeyondCap = false;
    // Off: the server's own refusals (400, 411, 413, 421, 431, 500, 503) carry no body.
    bool refusalBodies = true;
    // When set, shapes the body of each of the server's own refusals from its status and reason
    // (refusalBodies is then not read); the status stays the refusal's.
    std::function<HttpServerResponse(int status, const QByteArray &reason)> refusalAnswer;
    // Accepting a connection failed; the listener may have stopped.
    std::function<void(QAbstractSocket::SocketError)> acceptError;
    // A request was given up before its answer was sent: its head or body framing was
    // malformed ("LoopbackHttpBadRequest", answered 400), or the client went away while it was
    // read, handled or answered ("LoopbackHttpClientGone").
    std::function<void(const char *errorType)> requestAbandoned;
};

// A small HTTP/1.1 server on 127.0.0.1 for the embedded services. It reads a request's
// head (at most 32 KiB), asks the head check whether to refuse it at once, and asks
// bodyLimit for the largest body that method and path may carry before it reads any of it:
// a larger Content-Length is answered 413 and the connection is closed; a body without
// Content-Length (chunked) is answered 411 unless the options accept it. An answer given while a declared body is still
// unread closes the connection. Requests of one connection are answered in order;
// keep-alive is kept unless the client asks to close. The handler runs on the server's loop
// and may suspend; a handler that throws is answered 500. A Host header other than
// 127.0.0.1 or localhost (a page of another site whose name was pointed at this machine) is
// answered 421.
// Built on QTcpServer because the Qt HTTP server module of Qt 6.4 reads a whole body into
// memory before any handler sees it and has no limit.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpServerResponse>(HttpServerRequest)>;
    using BodyLimit = std::function<qint64(const QByteArray &method, const QString &path)>;

    LoopbackHttpServer(Handler handler, BodyLimit bodyLimit, LoopbackHttpServerOptions options = {},
        QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 at the port, or a free one for 0. False when it cannot; the
    // reason is then serverError().
    bool listen(quint16 port = 0);
    QAbstractSocket::SocketError serverError() const;
    quint16 port() const;
    QHostAddress serverAddress() const;
    // "http://127.0.0.1:<port>"
    QString origin() const;
    // Stops listening and drops every connection; results of handlers still running are
    // discarded.
    void close();
    // Connections accepted and not yet closed.
    int openConnections() const { return m_open; }
    // Those of them working on a request, for tests.
    int workingConnectionsForTesting() const { return m_working; }

private:
    class Connection;
    enum class Admission { admitted, queued, refused };
    // How a connection holding no working place gives way to a new client, in that order:
    // lingering after its last answer, writing a refusal, waiting for its first head, holding
    // an unverified head in the queue, waiting for a head after its answers.
    enum class GiveWay { lingering, refusing, waitingFirst, queuedUnverified, waitingKeptAlive };
    void accept();
    void refuseOverflow(QTcpSocket *socket);
    void connectionClosed();
    int waitingConnections() const { return m_open - m_working; }
    // A connection whose head has arrived asks for a working place.
    Admission admit(Connection *connection);
    bool hasRoomFor(bool verified) const;
    void takePlace(bool verified);
    // A working connection ended its request; queued heads take its place.
    void workEnded(bool verified);
    void resumeAcceptingWhenRoom();
    // Closes the connection that gives way first; false when there is none.
    bool evictOldestWaiting();
    Connection *oldestGivingWay(GiveWay way) const;
    // Connections closed to make room, and refused beyond the cap, are counted and logged as one
    // summary a while after the first: a flood of them must not crowd the diagnostic log.
    struct RoomMade {
        int lingering = 0;
        int refusing = 0;
        int waitingFirst = 0;
        int queuedUnverified = 0;
        int waitingKeptAlive = 0;
        int beyondCap = 0;
    };
    void madeRoom(int RoomMade::*kind);
    void logRoomMade();

    std::shared_ptr<const Handler> m_handler;
    std::shared_ptr<const BodyLimit> m_bodyLimit;
    std::unique_ptr<TimerService> m_ownTimers;
    TimerService &m_timers;
    LoopbackHttpServerOptions m_options;
    QTcpServer *m_server = nullptr;
    int m_open = 0;
    int m_working = 0;
    // Working places held by heads without verified credentials.
    int m_unverifiedWorking = 0;
    bool m_paused = false;
    // Heads that arrived beyond maxConnections, in order.
    std::deque<QPointer<Connection>> m_queued;
    // Orders connections by when they began to wait for a head.
    quint64 m_waitCount = 0;
    RoomMade m_roomMade;
    TimerHandle m_roomSummary;

public:
    // How long after the first closed connection its summary is written.
    static constexpr qint64 kRoomSummaryDelayMs = 60'000;
};

} // namespace quintrel
