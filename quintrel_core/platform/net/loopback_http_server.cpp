#include "quintrel_core/platform/net/loopback_http_server.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace quintrel {
namespace {

constexpr qsizetype kLoopbackHttpMaxHead = 32 * 1024;
constexpr qint64 kLoopbackHttpBodyChunk = 1024 * 1024;
// Qt stops reading from the kernel past this, so a client that sends faster than we
// consume is held back by TCP instead of filling memory.
constexpr qint64 kLoopbackHttpSocketReadBuffer = 256 * 1024;
// After a closing answer we drain what the client still sends for a while, so that
// closing with unread bytes does not reset the connection before it read the answer.
constexpr int kLoopbackHttpLingerMs = 2000;
// A chunk-size or trailer line longer than this is not a client we want to keep reading.
constexpr qsizetype kLoopbackHttpMaxChunkLine = 4096;
constexpr qint64 kLoopbackHttpChunkedRead = 16 * 1024;

AppLogger &loopbackHttpLog() { return AppLog::of("loopback_http_server"); }

bool isLoopbackHttpTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isLoopbackHttpToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isLoopbackHttpTokenChar);
}

bool isLoopbackHttpFieldValue(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

bool isLoopbackHttpSafeOutgoing(QByteArrayView text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

struct LoopbackHttpReason {
    int status;
    const char *text;
};

constexpr LoopbackHttpReason kLoopbackHttpReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {421, "Misdirected Request"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

QByteArray loopbackHttpReason(int status)
{
    for (const LoopbackHttpReason &reason : kLoopbackHttpReasons) {
        if (reason.status == status)
            return reason.text;
    }
    return {};
}

// One of the server's own refusals as the options shape it.
HttpServerResponse loopbackHttpRefusal(const LoopbackHttpServerOptions &options, int status, const QByteArray &reason)
{
    HttpServerResponse response;
    if (options.refusalAnswer)
        response = options.refusalAnswer(status, reason);
    else if (options.refusalBodies)
        response = HttpServerResponse::text(status, reason);
    response.status = status;
    return response;
}

bool loopbackHttpHasToken(QByteArrayView commaList, QByteArrayView token)
{
    for (QByteArrayView part : QByteArray(commaList.data(), commaList.size()).split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A Host naming anything but this machine's loopback is a page of another site whose name
// was pointed at 127.0.0.1; answering it would hand our responses to that site.
bool isLoopbackHttpHost(QByteArrayView host)
{
    QByteArrayView name = host;
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        name = host.first(close + 1);
        const QByteArrayView rest = host.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return false;
    } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        name = host.first(colon);
    }
    return name.compare("127.0.0.1", Qt::CaseInsensitive) == 0 || name.compare("localhost", Qt::CaseInsensitive) == 0
        || name == "[::1]";
}

// Grows the body geometrically, never past the declared length, so a false Content-Length
// costs at most about twice what really arrived.
void appendLoopbackHttpBody(QByteArray &body, QByteArrayView chunk, qint64 declared)
{
    const qint64 needed = body.size() + chunk.size();
    if (needed > body.capacity()) {
        const qint64 grown = std::max({needed, 2 * static_cast<qint64>(body.size()), kLoopbackHttpBodyChunk});
        body.reserve(static_cast<qsizetype>(std::min(grown, declared)));
    }
    body.append(chunk);
}

struct LoopbackHttpHead {
    int errorStatus = 0; // 0 when the head was read
    HttpServerRequest request;
    bool http11 = true;
    bool keepAlive = true;
    bool expectsContinue = false;
    bool chunked = false;
    qint64 contentLength = 0; // max() for a number too large to hold
};

LoopbackHttpHead parseLoopbackHttpHead(const QByteArray &head, const LoopbackHttpServerOptions &options)
{
    LoopbackHttpHead result;
    auto fail = [&result](int status) {
        result.errorStatus = status;
        return result;
    };
    const QList<QByteArray> lines = head.split('\n');
    std::vector<QByteArrayView> stripped;
    stripped.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArrayView line = lines[i];
        // Every line but the last ended in CRLF; the last one had its CRLF taken with the blank line.
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return fail(400);
            line.chop(1);
        }
        if (line.contains('\r'))
            return fail(400);
        stripped.push_back(line);
    }

    const QList<QByteArray> requestLine = stripped.front().toByteArray().split(' ');
    if (requestLine.size() != 3)
        return fail(400);
    const QByteArray &method = requestLine[0];
    const QByteArray &target = requestLine[1];
    const QByteArray &version = requestLine[2];
    const bool http11 = version == "HTTP/1.1";
    if (!http11 && version != "HTTP/1.0")
        return fail(400);
    if (!isLoopbackHttpToken(method))
        return fail(400);
    if (!target.startsWith('/') || std::any_of(target.begin(), target.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u >= 0x7f;
        }))
        return fail(400);

    HttpServerRequest &request = result.request;
    request.method = method;
    const qsizetype queryAt = target.indexOf('?');
    request.rawPath = queryAt < 0 ? target : target.first(queryAt);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    if (request.path.contains(QChar(u'\0')))
        return fail(400);
    if (queryAt >= 0)
        request.query.setQuery(QString::fromLatin1(target.sliced(queryAt + 1)));

    for (size_t i = 1; i < stripped.size(); ++i) {
        const QByteArrayView line = stripped[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return fail(400);
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (!isLoopbackHttpToken(name) || !isLoopbackHttpFieldValue(value))
            return fail(400);
        request.headers.emplace_back(name.toByteArray().toLower(), value.toByteArray());
    }

    int hosts = 0;
    std::optional<QByteArray> contentLength;
    bool closeAsked = false;
    bool keepAliveAsked = false;
    for (const auto &[name, value] : request.headers) {
        if (name == "host") {
            ++hosts;
            if (options.checkHost && !isLoopbackHttpHost(value))
                return fail(421);
        } else if (name == "content-length") {
            if (contentLength && *contentLength != value)
                return fail(400);
            contentLength = value;
        } else if (name == "transfer-encoding") {
            if (!options.acceptChunked)
                return fail(411);
            // Only a plain chunked body; a second coding or a repeated header is refused.
            if (result.chunked || value.compare("chunked", Qt::CaseInsensitive) != 0)
                return fail(400);
            result.chunked = true;
        } else if (name == "connection") {
            closeAsked = closeAsked || loopbackHttpHasToken(value, "close");
            keepAliveAsked = keepAliveAsked || loopbackHttpHasToken(value, "keep-alive");
        } else if (name == "expect") {
            result.expectsContinue = http11 && value.compare("100-continue", Qt::CaseInsensitive) == 0;
        }
    }
    if (hosts > 1 || (options.checkHost && http11 && hosts == 0))
        return fail(400);
    // Both framings at once is how requests are smuggled past a proxy.
    if (result.chunked && contentLength)
        return fail(400);
    if (contentLength) {
        const QByteArray &digits = *contentLength;
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail(400);
        bool ok = false;
        const qint64 length = digits.toLongLong(&ok);
        result.contentLength = ok ? length : std::numeric_limits<qint64>::max();
    }
    result.http11 = http11;
    result.keepAlive = http11 ? !closeAsked : keepAliveAsked && !closeAsked;
    return result;
}

} // namespace

QByteArray HttpServerRequest::header(const QByteArray &lowerCaseName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerCaseName)
            return value;
    }
    return {};
}

HttpServerResponse HttpServerResponse::json(int status, const Json &body)
{
    HttpServerResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = toJsonBytes(body);
    return response;
}

HttpServerResponse HttpServerResponse::text(int status, const QByteArray &utf8)
{
    HttpServerResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = utf8;
    return response;
}

// One accepted socket. It reads one request at a time and reads nothing more of the
// socket until that request's answer has been written, so answers go out in order and a
// client that pipelines is held back by TCP.
class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(QTcpSocket *socket, std::shared_ptr<const Handler> handler, std::shared_ptr<const BodyLimit> bodyLimit,
        const LoopbackHttpServerOptions &options, TimerService &timers, LoopbackHttpServer &server,
        quint64 &waitCount)
        : QObject(&server)
        , m_socket(socket)
        , m_handler(std::move(handler))
        , m_bodyLimit(std::move(bodyLimit))
        , m_options(options)
        , m_timers(timers)
        , m_server(&server)
        , m_waitCount(waitCount)
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kLoopbackHttpSocketReadBuffer);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            const bool midRequest = m_phase == Phase::queued || m_phase == Phase::body || m_phase == Phase::handling
                || (m_phase == Phase::flushing && !m_closeAfterFlush);
            if (midRequest && m_options.requestAbandoned)
                m_options.requestAbandoned("LoopbackHttpClientGone");
            drop();
        });
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            drop();
        } else {
            armHeadDeadline();
            pump();
        }
    }

    ~Connection() override { m_socket->disconnect(this); }

    // When it began to give way in that manner, in the server's order, or 0 while it does not.
    quint64 givesWaySince(GiveWay way) const
    {
        switch (way) {
        case GiveWay::lingering:
            return m_phase == Phase::closing ? m_waitingSince : 0;
        case GiveWay::refusing:
            return m_phase == Phase::flushing && !m_working ? m_waitingSince : 0;
        case GiveWay::waitingFirst:
            return m_phase == Phase::head && !m_answeredBefore ? m_waitingSince : 0;
        case GiveWay::queuedUnverified:
            return m_phase == Phase::queued && !m_verified && !m_working ? m_waitingSince : 0;
        case GiveWay::waitingKeptAlive:
            return m_phase == Phase::head && m_answeredBefore ? m_waitingSince : 0;
        }
        return 0;
    }

    // Reads what the socket already holds, so that a head sent in time is answered and not
    // taken for silence; true while it still waits for a head.
    bool stillWaitingAfterReading()
    {
        pump();
        if (m_phase == Phase::head && m_socket->bytesAvailable() == 0)
            m_socket->waitForReadyRead(0); // bytes still in the system's buffer come in and are pumped
        return m_phase == Phase::head;
    }

    bool isQueued() const { return m_phase == Phase::queued; }
    bool isVerified() const { return m_verified; }

    // Its queued head goes on, on a working place the server already counted for it.
    void resume()
    {
        m_working = true;
        QMetaObject::invokeMethod(this, [this] {
            if (m_phase != Phase::queued)
                return;
            m_phase = Phase::head;
            pump();
        }, Qt::QueuedConnection);
    }

    // Closes at once; a handler still running has its answer dropped.
    void drop()
    {
        if (m_phase == Phase::closed)
            return;
        m_phase = Phase::closed;
        m_timer.cancel();
        m_socket->abort();
        deleteLater();
        LoopbackHttpServer *server = std::exchange(m_server, nullptr);
        if (!server)
            return;
        if (std::exchange(m_working, false))
            server->workEnded(m_verified);
        server->connectionClosed();
    }

    static QCoro::Task<> runHandler(
        std::shared_ptr<const Handler> handler, QPointer<Connection> connection, HttpServerRequest request)
    {
        const QByteArray method = request.method;
        const QByteArray rawPath = request.rawPath;
        HttpServerResponse response;
        try {
            QCoro::Task<HttpServerResponse> task = (*handler)(std::move(request));
            response = co_await task;
        } catch (...) {
            // The exception's text may quote the request, so only the route is logged.
            loopbackHttpLog().warning(
                "A request handler failed.", {{"method", method.toStdString()}, {"path", rawPath.toStdString()}});
            response = HttpServerResponse::text(500, "Internal server error.");
        }
        if (connection)
            connection->answer(response);
    }

private:
    enum class Phase { head, queued, body, handling, flushing, closing, closed };
    enum class ChunkStage { size, data, dataEnd, trailer };

    void onReadyRead()
    {
        if (m_phase == Phase::closing) {
            m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        if (m_phase == Phase::body)
            m_progressed = true;
        pump();
    }

    void onBytesWritten()
    {
        if (m_phase != Phase::flushing)
            return;
        m_progressed = true;
        if (m_source && !feedSource())
            return;
        if (m_socket->bytesToWrite() == 0)
            flushed();
    }

    // Keeps a little of a produced body queued; false while more of it is to come.
    bool feedSource()
    {
        constexpr qint64 kQueued = 1 << 20;
        while (m_source && m_sourceOffset < m_source->length && m_socket->bytesToWrite() < kQueued) {
            const qint64 want = std::min<qint64>(256 * 1024, m_source->length - m_sourceOffset);
            const QByteArray bytes = m_source->read ? m_source->read(m_sourceOffset, want) : QByteArray();
            if (bytes.isEmpty()) {
                // The body gives out early: the client sees a short answer.
                const bool hold = m_source->holdWhenShort;
                m_source.reset();
                m_closeAfterFlush = true;
                if (hold) {
                    m_holding = true;
                    return false;
                }
                return true;
            }
            const QByteArray part = bytes.size() > want ? bytes.first(want) : bytes;
            m_sourceOffset += part.size();
            m_socket->write(part);
        }
        if (m_source && m_sourceOffset >= m_source->length)
            m_source.reset();
        return !m_source;
    }

    // The whole head must arrive in time, so a client that trickles a byte now and then
    // cannot hold the connection.
    void armHeadDeadline()
    {
        m_waitingSince = ++m_waitCount;
        m_timer = m_timers.singleShot(m_options.headTimeoutMs, [this] {
            // Bytes that came while the loop was busy count as in time, those the socket has
            // not yet read from the system too.
            if (!stillWaitingAfterReading())
                return;
            loopbackHttpLog().debug("Closed a connection that sent no request head in time.");
            drop();
        });
    }

    // While a body is read or an answer written: closes when a whole period passes without
    // progress. One timer per period rather than one per chunk.
    void armIdleTimer()
    {
        m_progressed = false;
        m_timer = m_timers.singleShot(m_options.idleTimeoutMs, [this] {
            if (m_progressed && (m_phase == Phase::body || m_phase == Phase::flushing)) {
                armIdleTimer();
                return;
            }
            loopbackHttpLog().debug("Closed a connection that made no progress.");
            drop();
        });
    }

    void pump()
    {
        if (m_pumping)
            return;
        m_pumping = true;
        bool moved = true;
        while (moved)
            moved = (m_phase == Phase::head && readHead()) || (m_phase == Phase::body && readBody());
        m_pumping = false;
    }

    // True when the phase moved on.
    bool readHead()
    {
        if (!m_headJudged) {
            const HeadStep step = judgeHead();
            if (step != HeadStep::judged)
                return step == HeadStep::answered;
        }
        if (!m_working) {
            switch (m_server->admit(this)) {
            case Admission::admitted:
                m_working = true;
                break;
            case Admission::queued:
                // Read no further until a working place is free; the judged head waits.
                m_phase = Phase::queued;
                return false;
            case Admission::refused:
                m_headJudged = false;
                m_request = {};
                refuse(503, "Too many open connections.");
                return true;
            }
        }
        m_headJudged = false;
        if (m_chunked) {
            m_chunkStage = ChunkStage::size;
            m_trailerBytes = 0;
            if (m_expectsContinue)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_phase = Phase::body;
            armIdleTimer();
            return true;
        }
        if (m_declaredLength == 0) {
            dispatch();
            return true;
        }
        if (m_expectsContinue)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_request.body.reserve(static_cast<qsizetype>(std::min(m_declaredLength, kLoopbackHttpBodyChunk)));
        m_phase = Phase::body;
        armIdleTimer();
        return true;
    }

    enum class HeadStep { incomplete, answered, judged };

    // Reads and judges a whole head before it may take a working place, so that what the server
    // or the head check refuses never holds one.
    HeadStep judgeHead()
    {
        for (;;) {
            if (m_buffer.size() < kLoopbackHttpMaxHead && m_socket->bytesAvailable() > 0)
                m_buffer += m_socket->read(kLoopbackHttpMaxHead - m_buffer.size());
            // Blank lines between requests are allowed.
            qsizetype blank = 0;
            while (m_buffer.size() >= blank + 2 && m_buffer[blank] == '\r' && m_buffer[blank + 1] == '\n')
                blank += 2;
            if (blank == 0)
                break;
            m_buffer.remove(0, blank);
        }
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0 || end + 4 > kLoopbackHttpMaxHead) {
            if (end >= 0 || m_buffer.size() >= kLoopbackHttpMaxHead) {
                refuse(431, "Request head too large.");
                return HeadStep::answered;
            }
            return HeadStep::incomplete;
        }
        m_timer.cancel();
        LoopbackHttpHead head = parseLoopbackHttpHead(m_buffer.first(end), m_options);
        m_buffer.remove(0, end + 4);
        if (head.errorStatus == 411) {
            refuse(411, "Send the body with a Content-Length.");
            return HeadStep::answered;
        }
        if (head.errorStatus == 421) {
            refuse(421, "This server answers only requests for 127.0.0.1.");
            return HeadStep::answered;
        }
        if (head.errorStatus != 0) {
            refuse(400, "Bad request.");
            return HeadStep::answered;
        }
        m_request = std::move(head.request);
        m_request.peerAddress = m_socket->peerAddress().toString();
        m_keepAlive = head.keepAlive;
        m_http11 = head.http11;
        m_declaredLength = head.contentLength;
        m_chunked = head.chunked;
        m_expectsContinue = head.expectsContinue;
        m_headOnly = m_request.method == "HEAD";
        std::optional<HttpServerResponse> early;
        qint64 limit = 0;
        try {
            if (m_options.headCheck)
                early = m_options.headCheck(m_request);
            limit = (*m_bodyLimit)(m_request.method, m_request.path);
        } catch (...) {
            loopbackHttpLog().warning("The head of a request could not be judged.");
            m_request = {};
            refuse(500, "Internal server error.");
            return HeadStep::answered;
        }
        if (early) {
            m_request = {};
            m_phase = Phase::handling;
            // A body left unread ends the connection; without one it may go on.
            answer(*early, m_declaredLength > 0 || m_chunked);
            return HeadStep::answered;
        }
        if (!m_chunked && m_declaredLength > limit) {
            m_request = {};
            refuse(413, "Request body too large.");
            return HeadStep::answered;
        }
        try {
            m_verified = !m_options.headVerified || m_options.headVerified(m_request);
        } catch (...) {
            m_verified = false;
        }
        m_bodyLimitNow = limit;
        m_headJudged = true;
        return HeadStep::judged;
    }

    bool readBody()
    {
        if (m_chunked)
            return readChunkedBody();
        qint64 remaining = m_declaredLength - m_request.body.size();
        if (!m_buffer.isEmpty()) {
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining, m_buffer.size()));
            appendLoopbackHttpBody(m_request.body, QByteArrayView(m_buffer).first(take), m_declaredLength);
            m_buffer.remove(0, take);
            remaining -= take;
        }
        while (remaining > 0 && m_socket->bytesAvailable() > 0) {
            const QByteArray chunk = m_socket->read(std::min(remaining, kLoopbackHttpBodyChunk));
            if (chunk.isEmpty())
                break;
            appendLoopbackHttpBody(m_request.body, chunk, m_declaredLength);
            remaining -= chunk.size();
        }
        if (remaining > 0)
            return false;
        dispatch();
        return true;
    }

    enum class ChunkStep { needMore, done, refused };

    bool readChunkedBody()
    {
        for (;;) {
            const ChunkStep step = decodeChunks();
            if (step == ChunkStep::refused)
                return true;
            if (step == ChunkStep::done) {
                dispatch();
                return true;
            }
            const QByteArray more = m_socket->read(kLoopbackHttpChunkedRead);
            if (more.isEmpty())
                return false;
            m_buffer += more;
        }
    }

    // Takes what the buffer holds of the chunked body; the buffer stays small because
    // data is moved out before more is read.
    ChunkStep decodeChunks()
    {
        for (;;) {
            switch (m_chunkStage) {
            case ChunkStage::size: {
                const qsizetype end = m_buffer.indexOf("\r\n");
                if (end < 0)
                    return chunkLineTooLong() ? ChunkStep::refused : ChunkStep::needMore;
                QByteArrayView line = QByteArrayView(m_buffer).first(end);
                if (const qsizetype extension = line.indexOf(';'); extension >= 0)
                    line = line.first(extension);
                line = line.trimmed();
                bool ok = !line.isEmpty() && line.size() <= 15
                    && std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
                const qint64 size = ok ? line.toByteArray().toLongLong(&ok, 16) : 0;
                if (!ok) {
                    refuse(400, "Bad request.");
                    return ChunkStep::refused;
                }
                m_buffer.remove(0, end + 2);
                if (size == 0) {
                    m_chunkStage = ChunkStage::trailer;
                } else if (size > m_bodyLimitNow - m_request.body.size()) {
                    refuse(413, "Request body too large.");
                    return ChunkStep::refused;
                } else {
                    m_chunkRemaining = size;
                    m_chunkStage = ChunkStage::data;
                }
                break;
            }
            case ChunkStage::data: {
                if (m_buffer.isEmpty())
                    return ChunkStep::needMore;
                const qsizetype take = static_cast<qsizetype>(std::min<qint64>(m_chunkRemaining, m_buffer.size()));
                appendLoopbackHttpBody(m_request.body, QByteArrayView(m_buffer).first(take), m_bodyLimitNow);
                m_buffer.remove(0, take);
                m_chunkRemaining -= take;
                if (m_chunkRemaining == 0)
                    m_chunkStage = ChunkStage::dataEnd;
                break;
            }
            case ChunkStage::dataEnd:
                if (m_buffer.size() < 2)
                    return ChunkStep::needMore;
                if (!m_buffer.startsWith("\r\n")) {
                    refuse(400, "Bad request.");
                    return ChunkStep::refused;
                }
                m_buffer.remove(0, 2);
                m_chunkStage = ChunkStage::size;
                break;
            case ChunkStage::trailer: {
                // Trailer fields are read past and ignored.
                const qsizetype end = m_buffer.indexOf("\r\n");
                if (end < 0)
                    return chunkLineTooLong() ? ChunkStep::refused : ChunkStep::needMore;
                m_buffer.remove(0, end + 2);
                if (end == 0)
                    return ChunkStep::done;
                m_trailerBytes += end;
                if (m_trailerBytes > kLoopbackHttpMaxHead) {
                    refuse(431, "Request head too large.");
                    return ChunkStep::refused;
                }
                break;
            }
            }
        }
    }

    bool chunkLineTooLong()
    {
        if (m_buffer.size() <= kLoopbackHttpMaxChunkLine)
            return false;
        refuse(400, "Bad request.");
        return true;
    }

    void dispatch()
    {
        m_phase = Phase::handling;
        m_timer.cancel();
        HttpServerRequest request = std::move(m_request);
        m_request = {};
        // The task owns itself until it ends; the pointer tells it whether we still exist.
        auto running = runHandler(m_handler, QPointer<Connection>(this), std::move(request));
        Q_UNUSED(running);
    }

    void answer(HttpServerResponse response, bool close = false)
    {
        if (m_phase != Phase::handling)
            return;
        if (response.status < 200 || response.status > 599) {
            loopbackHttpLog().warning("A request handler answered an invalid status.", {{"status", response.status}});
            response = HttpServerResponse::text(500, "Internal server error.");
        }
        write(response, close || !m_keepAlive);
    }

    // Answers a request we will not read further, and closes.
    void refuse(int status, const QByteArray &text)
    {
        loopbackHttpLog().debug("Refused a request.", {{"status", status}});
        if (status == 400 && m_options.requestAbandoned)
            m_options.requestAbandoned("LoopbackHttpBadRequest");
        m_headOnly = false;
        HttpServerResponse response = loopbackHttpRefusal(m_options, status, text);
        write(response, true);
    }

    void write(const HttpServerResponse &response, bool close)
    {
        const bool noBody = response.status == 204 || response.status == 304;
        QByteArray head
            = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + loopbackHttpReason(response.status) + "\r\n";
        if (!response.contentType.isEmpty() && isLoopbackHttpSafeOutgoing(response.contentType))
            head += "Content-Type: " + response.contentType + "\r\n";
        const bool sourced = response.bodySource && !noBody;
        if (sourced && response.bodySource->closeDelimited)
            close = true;
        else if (!noBody)
            head += "Content-Length: "
                + QByteArray::number(sourced ? response.bodySource->length : response.body.size()) + "\r\n";
        for (const auto &[name, value] : response.headers) {
            const QByteArray lower = name.toLower();
            if (!isLoopbackHttpToken(name) || !isLoopbackHttpSafeOutgoing(value) || lower == "content-length"
                || lower == "connection" || lower == "transfer-encoding"
                || (lower == "content-type" && !response.contentType.isEmpty())) {
                loopbackHttpLog().warning("Dropped a response header.", {{"name", lower.toStdString()}});
                continue;
            }
            head += name + ": " + value + "\r\n";
        }
        if (close)
            head += "Connection: close\r\n";
        else if (!m_http11)
            head += "Connection: keep-alive\r\n";
        head += "\r\n";
        m_socket->write(head);
        m_closeAfterFlush = close;
        m_phase = Phase::flushing;
        if (!m_working)
            m_waitingSince = ++m_waitCount;
        if (sourced && !m_headOnly) {
            m_source = response.bodySource;
            m_sourceOffset = 0;
            if (!feedSource()) {
                armIdleTimer();
                return;
            }
        } else if (!noBody && !m_headOnly && !response.body.isEmpty()) {
            m_socket->write(response.body);
        }
        if (m_socket->bytesToWrite() == 0)
            flushed();
        else
            armIdleTimer();
    }

    void flushed()
    {
        if (m_holding)
            return;
        if (m_closeAfterFlush) {
            linger();
            return;
        }
        m_phase = Phase::head;
        // Only a request let in with its credentials earns the connection its later place in
        // line: a refusal at the head, or an answer to a caller without them, does not.
        const bool served = std::exchange(m_working, false);
        m_answeredBefore = m_answeredBefore || (served && m_verified);
        armHeadDeadline();
        if (served)
            m_server->workEnded(m_verified);
        pump();
    }

    void linger()
    {
        m_phase = Phase::closing;
        m_timer.cancel();
        m_buffer.clear();
        // A lingering connection works on nothing: it gives its working place back and may
        // be closed at once to make room for a new client.
        m_waitingSince = ++m_waitCount;
        if (std::exchange(m_working, false))
            m_server->workEnded(m_verified);
#ifdef Q_OS_UNIX
        if (m_socket->socketDescriptor() != -1
            && ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR) == 0) {
            m_socket->skip(m_socket->bytesAvailable());
            m_timer = m_timers.singleShot(kLoopbackHttpLingerMs, [this] { drop(); });
            return;
        }
#endif
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    std::shared_ptr<const Handler> m_handler;
    std::shared_ptr<const BodyLimit> m_bodyLimit;
    const LoopbackHttpServerOptions &m_options;
    TimerService &m_timers;
    // Null once closed.
    LoopbackHttpServer *m_server;
    // The head deadline, the idle timer or the linger, whichever the phase needs.
    TimerHandle m_timer;
    quint64 &m_waitCount;
    // When it last began to wait for a head, in the server's order.
    quint64 m_waitingSince = 0;
    // It holds one of the server's working places.
    bool m_working = false;
    // Its judged head carries verified credentials; fixed while it holds a working place.
    bool m_verified = true;
    // It answered a request before, so it is kept alive between requests.
    bool m_answeredBefore = false;
    bool m_progressed = false;
    Phase m_phase = Phase::head;
    QByteArray m_buffer; // read but not yet parsed
    HttpServerRequest m_request;
    qint64 m_declaredLength = 0;
    bool m_chunked = false;
    ChunkStage m_chunkStage = ChunkStage::size;
    qint64 m_chunkRemaining = 0;
    qint64 m_bodyLimitNow = 0;
    qint64 m_trailerBytes = 0;
    bool m_keepAlive = true;
    bool m_http11 = true;
    bool m_headOnly = false;
    bool m_expectsContinue = false;
    // A judged head waits in m_request for a working place.
    bool m_headJudged = false;
    bool m_closeAfterFlush = false;
    bool m_pumping = false;
    std::shared_ptr<const HttpResponseBodySource> m_source;
    qint64 m_sourceOffset = 0;
    bool m_holding = false; // a short produced body: silent until the idle limit
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, BodyLimit bodyLimit, LoopbackHttpServerOptions options, QObject *parent)
    : QObject(parent)
    , m_handler(std::make_shared<const Handler>(std::move(handler)))
    , m_bodyLimit(std::make_shared<const BodyLimit>(std::move(bodyLimit)))
    , m_ownTimers(options.timers ? nullptr : std::make_unique<QtTimerService>())
    , m_timers(options.timers ? *options.timers : *m_ownTimers)
    , m_options(std::move(options))
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        loopbackHttpLog().warning("Could not accept a connection.", {{"error", static_cast<int>(error)}});
        if (m_options.acceptError)
            m_options.acceptError(error);
    });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    logRoomMade();
    // The connections use the options and the timers, which go before the children would.
    const QObjectList all = children();
    for (QObject *child : all) {
        if (auto *connection = dynamic_cast<Connection *>(child))
            delete connection;
    }
}

bool LoopbackHttpServer::listen(quint16 port)
{
    if (m_server->listen(QHostAddress::LocalHost, port))
        return true;
    loopbackHttpLog().warning("Could not listen on the loopback address.",
        {{"port", port}, {"error", m_server->errorString().toStdString()}});
    return false;
}

QAbstractSocket::SocketError LoopbackHttpServer::serverError() const { return m_server->serverError(); }

quint16 LoopbackHttpServer::port() const { return m_server->serverPort(); }

QHostAddress LoopbackHttpServer::serverAddress() const { return m_server->serverAddress(); }

QString LoopbackHttpServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void LoopbackHttpServer::close()
{
    m_server->close();
    for (QObject *child : children()) {
        if (auto *connection = dynamic_cast<Connection *>(child))
            connection->drop();
    }
}

void LoopbackHttpServer::accept()
{
    while (m_server->hasPendingConnections()) {
        if (waitingConnections() >= m_options.maxWaitingConnections)
            evictOldestWaiting();
        if (waitingConnections() >= m_options.maxWaitingConnections && !m_options.refuseBeyondCap)
            break;
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        if (waitingConnections() >= m_options.maxWaitingConnections) {
            refuseOverflow(socket);
            continue;
        }
        ++m_open;
        // An answer goes out as its head and then its body: without this the body waits for the
        // client's delayed acknowledgement of the head (about 40 ms) whenever it is under a segment.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new Connection(socket, m_handler, m_bodyLimit, m_options, m_timers, *this, m_waitCount);
    }
    if (!m_paused && m_server->hasPendingConnections()) {
        // Further clients wait in the system's queue, holding none of our descriptors.
        m_paused = true;
        m_server->pauseAccepting();
        loopbackHttpLog().warning("Too many open connections; accepting again once one closes.",
            {{"open", m_open}});
    }
}

LoopbackHttpServer::Connection *LoopbackHttpServer::oldestGivingWay(GiveWay way) const
{
    Connection *oldest = nullptr;
    quint64 oldestSince = 0;
    for (QObject *child : children()) {
        auto *connection = dynamic_cast<Connection *>(child);
        const quint64 since = connection ? connection->givesWaySince(way) : 0;
        if (since != 0 && (!oldest || since < oldestSince)) {
            oldest = connection;
            oldestSince = since;
        }
    }
    return oldest;
}

bool LoopbackHttpServer::evictOldestWaiting()
{
    for (;;) {
        // Connections already answered go first; their linger only spares the client a reset.
        // Then refusals still being written, which work on nothing.
        if (Connection *answered = oldestGivingWay(GiveWay::lingering)) {
            madeRoom(&RoomMade::lingering);
            answered->drop();
            return true;
        }
        if (Connection *refusing = oldestGivingWay(GiveWay::refusing)) {
            madeRoom(&RoomMade::refusing);
            refusing->drop();
            return true;
        }
        // A client kept alive after its answers has shown it is real, so sockets that never sent
        // a request, and then unverified heads still queued, go before it.
        Connection *oldest = oldestGivingWay(GiveWay::waitingFirst);
        if (!oldest) {
            if (Connection *queued = oldestGivingWay(GiveWay::queuedUnverified)) {
                madeRoom(&RoomMade::queuedUnverified);
                std::erase_if(m_queued, [queued](const QPointer<Connection> &entry) { return entry == queued; });
                queued->drop();
                return true;
            }
            oldest = oldestGivingWay(GiveWay::waitingKeptAlive);
        }
        if (!oldest)
            return false;
        // Its head may have come while the loop was busy: then it is judged, not dropped.
        if (!oldest->stillWaitingAfterReading()) {
            if (waitingConnections() < m_options.maxWaitingConnections)
                return true;
            continue;
        }
        madeRoom(oldest->givesWaySince(GiveWay::waitingFirst) != 0 ? &RoomMade::waitingFirst : &RoomMade::waitingKeptAlive);
        oldest->drop();
        return true;
    }
}

bool LoopbackHttpServer::hasRoomFor(bool verified) const
{
    return m_working < m_options.maxConnections
        && (verified || m_unverifiedWorking < std::max(1, m_options.maxConnections / 2));
}

void LoopbackHttpServer::takePlace(bool verified)
{
    ++m_working;
    if (!verified)
        ++m_unverifiedWorking;
}

LoopbackHttpServer::Admission LoopbackHttpServer::admit(Connection *connection)
{
    Admission admission = Admission::admitted;
    if (hasRoomFor(connection->isVerified())) {
        takePlace(connection->isVerified());
    } else if (m_options.refuseBeyondCap) {
        admission = Admission::refused;
    } else {
        m_queued.emplace_back(connection);
        admission = Admission::queued;
    }
    // Later, not here: accepting may evict a waiting connection, and the one being admitted
    // is still marked as waiting until this returns.
    if (m_paused)
        QMetaObject::invokeMethod(this, [this] { resumeAcceptingWhenRoom(); }, Qt::QueuedConnection);
    return admission;
}

void LoopbackHttpServer::workEnded(bool verified)
{
    --m_working;
    if (!verified)
        --m_unverifiedWorking;
    bool resumed = false;
    // In order, but an unverified head beyond its share lets the verified ones behind it go first.
    for (auto it = m_queued.begin(); it != m_queued.end() && m_working < m_options.maxConnections;) {
        const QPointer<Connection> next = *it;
        if (!next || !next->isQueued()) {
            it = m_queued.erase(it);
            continue;
        }
        if (!hasRoomFor(next->isVerified())) {
            ++it;
            continue;
        }
        it = m_queued.erase(it);
        takePlace(next->isVerified());
        next->resume();
        resumed = true;
    }
    // The resumed heads no longer wait: there may be room to accept again.
    if (resumed && m_paused)
        QMetaObject::invokeMethod(this, [this] { resumeAcceptingWhenRoom(); }, Qt::QueuedConnection);
}

void LoopbackHttpServer::resumeAcceptingWhenRoom()
{
    if (m_paused && waitingConnections() < m_options.maxWaitingConnections && m_server->isListening()) {
        m_paused = false;
        m_server->resumeAccepting();
        accept();
    }
}

void LoopbackHttpServer::refuseOverflow(QTcpSocket *socket)
{
    madeRoom(&RoomMade::beyondCap);
    const HttpServerResponse refusal = loopbackHttpRefusal(m_options, 503, "Too many open connections.");
    const QByteArray &body = refusal.body;
    QByteArray answer = "HTTP/1.1 503 " + loopbackHttpReason(503) + "\r\n";
    if (!body.isEmpty() && isLoopbackHttpSafeOutgoing(refusal.contentType))
        answer += "Content-Type: " + refusal.contentType + "\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(answer);
    socket->disconnectFromHost();
}

void LoopbackHttpServer::madeRoom(int RoomMade::*kind)
{
    ++(m_roomMade.*kind);
    if (!m_roomSummary.isActive())
        m_roomSummary = m_timers.singleShot(kRoomSummaryDelayMs, [this] { logRoomMade(); });
}

void LoopbackHttpServer::logRoomMade()
{
    m_roomSummary.cancel();
    const RoomMade made = std::exchange(m_roomMade, {});
    const int total = made.lingering + made.refusing + made.waitingFirst + made.queuedUnverified + made.waitingKeptAlive
        + made.beyondCap;
    if (total == 0)
        return;
    loopbackHttpLog().info("Closed connections to make room for new clients.",
        {{"closed", total}, {"lingering", made.lingering}, {"refusing", made.refusing},
            {"waitingFirst", made.waitingFirst}, {"queuedUnverified", made.queuedUnverified},
            {"waitingKeptAlive", made.waitingKeptAlive}, {"refusedBeyondCap", made.beyondCap}, {"open", m_open}});
}

void LoopbackHttpServer::connectionClosed()
{
    --m_open;
    resumeAcceptingWhenRoom();
}

} // namespace quintrel
