/*
 * Runs the bounded GET against small loopback servers and checks what it returns or how it fails:
 * status, body, etag and sent headers on success, the failure kind and message otherwise.
 * LoopbackServer records a request and writes back the bytes the test supplies, while failureOf
 * turns the thrown exception into a value to compare. Network traffic is real, but the timeout
 * runs on a FakeTime.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/net/bounded_http_get.h"
#include "quintrel_core/tests/support/free_loopback_port.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace quintrel {
namespace {

using testing::runTask;

// Compresses in one deflate call, which is enough because the output buffer is sized from zlib's
// own upper bound.
QByteArray gzip(const QByteArray &data)
{
    z_stream s{};
    // Window bits of 15 are zlib's largest window, and the added 16 selects a gzip header and
    // trailer instead of the zlib wrapper, to match the Content-Encoding the tests send.
    deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the stream's settings, so it is asked after deflateInit2.
    QByteArray out(static_cast<int>(deflateBound(&s, data.size())) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    // Cuts off the unused zero bytes, which would otherwise be sent behind the gzip trailer.
    out.resize(static_cast<int>(s.total_out));
    deflateEnd(&s);
    return out;
}

// Content-Length counts the body as sent, so for a compressed body it is the compressed size.
// extraHeaders is pasted in as it stands and must consist of whole lines, each with its own CR LF.
QByteArray answer(int status, const QByteArray &reason, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"
        + extraHeaders + "Connection: close\r\n\r\n" + body;
}

// A loopback HTTP server that answers every request with what the test gives it.
class LoopbackServer {
public:
    // Port 0 lets the system choose a free port, which url() then reads back from the listening
    // server.
    explicit LoopbackServer(std::function<QByteArray(const QByteArray &request)> respond) : m_respond(std::move(respond))
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The buffer belongs to one socket and is shared into its handler, because a
                // request head may arrive over several readyRead signals.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // The blank line ends the head. The requests here are GETs without a body, so
                    // it ends the request too.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    // Recorded before the answer is written, so a test that has its response can
                    // already look at the request.
                    requests.push_back(*buffer);
                    socket->write(m_respond(*buffer));
                });
            }
        });
    }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path)); }
    std::vector<QByteArray> requests;

private:
    QTcpServer m_server;
    std::function<QByteArray(const QByteArray &)> m_respond;
};

// Runs the task and returns the kind of its failure. The message is filled only when the expected
// exception is caught; other exception types pass through to the test.
BoundedHttpGetFailure failureOf(QCoro::Task<BoundedHttpGetResponse> task, FakeTime *time = nullptr, QString *message = nullptr)
{
    try {
        runTask(std::move(task), time, 1);
    } catch (const BoundedHttpGetException &e) {
        if (message)
            *message = e.message();
        return e.kind();
    }
    // The network value returned below is a filler. The failure recorded here keeps a test that
    // expects a network error from passing on a fetch that succeeded.
    ADD_FAILURE() << "no failure";
    return BoundedHttpGetFailure::network;
}

TEST(BoundedHttpGet, NotModifiedAnswersCarryTheEtagAndHeadersAreSent)
{
    FakeTime time;
    LoopbackServer server([](const QByteArray &) { return answer(304, "Not Modified", {}, "ETag: \"v7\"\r\n"); });
    const auto response = runTask(boundedHttpGet(server.url(QStringLiteral("/catalog.json")),
                                                 {{"if-none-match", "\"v6\""}, {"User-Agent", "quintrel-test"}}, time));
    // A 304 comes back as an ordinary response with an empty body, not as an exception, so the
    // caller can keep what it has.
    EXPECT_EQ(response.statusCode, 304);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(response.etag, QStringLiteral("\"v7\""));
    ASSERT_EQ(server.requests.size(), 1u);
    // The comparison is case-sensitive, so the header name must arrive spelled as the caller gave
    // it.
    EXPECT_TRUE(server.requests[0].contains("if-none-match: \"v6\""));
    EXPECT_TRUE(server.requests[0].contains("User-Agent: quintrel-test"));
    EXPECT_FALSE(server.requests[0].contains("Mozilla"));
}

TEST(BoundedHttpGet, EnforcesTheBodyLimitAfterDecoding)
{
    FakeTime time;
    // 10 * 1024 * 1024 bytes, exactly the limit, which must still be accepted.
    const QByteArray exact(10'485'760, 'a');
    LoopbackServer server([&](const QByteArray &request) {
        if (request.startsWith("GET /exact"))
            return answer(200, "OK", exact, "ETag: e1\r\n");
        // One byte over the limit once decoded, yet a small fraction of that on the wire, as
        // nearly all bytes are alike. A limit on received bytes alone would let it through.
        if (request.startsWith("GET /gzip"))
            return answer(200, "OK", gzip(exact + "b"), "Content-Encoding: gzip\r\n");
        if (request.startsWith("GET /small"))
            return answer(200, "OK", gzip("hello"), "Content-Encoding: gzip\r\n");
        return answer(200, "OK", "not gzip at all, not at all", "Content-Encoding: gzip\r\n");
    });
    const auto ok = runTask(boundedHttpGet(server.url(QStringLiteral("/exact")), {}, time));
    EXPECT_EQ(ok.body.size(), exact.size());
    EXPECT_EQ(ok.etag, QStringLiteral("e1"));
    EXPECT_EQ(runTask(boundedHttpGet(server.url(QStringLiteral("/small")), {}, time)).body, QByteArray("hello"));

    QString message;
    // The query is left out of the message, so values passed in it do not end up in error texts.
    EXPECT_EQ(failureOf(boundedHttpGet(server.url(QStringLiteral("/gzip?secret=1")), {}, time), nullptr, &message), BoundedHttpGetFailure::tooLarge);
    EXPECT_EQ(message, QStringLiteral("/gzip is larger than 10485760 bytes."));
    EXPECT_EQ(failureOf(boundedHttpGet(server.url(QStringLiteral("/broken")), {}, time), nullptr, &message), BoundedHttpGetFailure::network);
    EXPECT_EQ(message, QStringLiteral("The body of /broken would not inflate."));
}

TEST(BoundedHttpGet, StalledBodiesTimeOutAndRefusedConnectionsFail)
{
    FakeTime time;
    LoopbackServer server([](const QByteArray &) {
        // Promises 100 bytes, sends 7 and leaves the socket open, so neither the end of the body
        // nor a disconnect can finish the fetch.
        return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial");
    });
    QString message;
    // The same clock goes to the fetch and to the runner, so the wait passes in virtual time.
    EXPECT_EQ(failureOf(boundedHttpGet(server.url(QStringLiteral("/slow")), {}, time), &time, &message), BoundedHttpGetFailure::timeout);
    EXPECT_EQ(message, QStringLiteral("Timed out fetching /slow."));

    // Nobody listens there.
    const quint16 port = quintrel::testing::freeLoopbackPort();
    EXPECT_EQ(failureOf(boundedHttpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)), {}, time), nullptr, &message),
              BoundedHttpGetFailure::network);
    EXPECT_EQ(message, QStringLiteral("Could not fetch /x: ConnectionRefusedError."));
}

TEST(BoundedHttpGet, FollowsRedirects)
{
    FakeTime time;
    LoopbackServer target([](const QByteArray &) { return answer(200, "OK", "plain"); });
    // The target is a second server on its own port, so the redirect needs an absolute Location
    // and leads to a new connection.
    LoopbackServer server([&](const QByteArray &) { return answer(302, "Found", {}, "Location: " + target.url(QStringLiteral("/b")).toEncoded() + "\r\n"); });
    // http to http is allowed.
    const auto r = runTask(boundedHttpGet(server.url(QStringLiteral("/a")), {}, time));
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, QByteArray("plain"));
}

} // namespace
} // namespace quintrel
