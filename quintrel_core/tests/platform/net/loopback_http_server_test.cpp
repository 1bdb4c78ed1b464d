/*
 * Exercises the loopback HTTP server over real sockets: parsing and refusing requests, keep-alive
 * and pipelining, deadlines, the caps on working and waiting connections, and what happens when a
 * client or the server goes away. A head passes the server's own checks, then the optional head
 * check, and reaches the coroutine handler once its body is complete. Client and server share one
 * event loop, so handlers wait by yielding loop turns or awaiting a promise, not by blocking.
 * Deadlines mostly run on a FakeTime, and tests let socket events through before they move that
 * clock.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpSocket>

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/loopback_http_test_client.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::LoopbackHttpTestClient;

// 1 MiB, or 1,048,576 bytes, for any method and path; a declared length of 1048577 is the first
// that is too large.
qint64 loopbackHttpTestLimit(const QByteArray &, const QString &) { return 1024 * 1024; }

// Follows one POST both ways: what the handler is given and what the client reads back. The same
// server then takes two larger bodies, one on each side of the limit.
TEST(LoopbackHttpServer, PostRoundTripThroughNetworkAccessManager)
{
    std::optional<HttpServerRequest> seen;
    std::vector<std::pair<QByteArray, QString>> limitsAsked;
    LoopbackHttpServer server(
        [&](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Suspends before the request is used, so the handler has to work when it does not
            // finish within its first call.
            co_await nextLoopTurn();
            seen = request;
            HttpServerResponse response = HttpServerResponse::json(201, Json {{"ok", true}});
            response.headers.emplace_back("X-Answer", "42");
            // A value with a line break could start a header of its own. The checks below expect
            // the whole header to be dropped, not cut at the break or split in two.
            response.headers.emplace_back("X-Injected", "a\r\nSet-Cookie: b");
            co_return response;
        },
        [&](const QByteArray &method, const QString &path) {
            // The limit is asked with the method and the decoded path, so it can differ by
            // endpoint.
            limitsAsked.emplace_back(method, path);
            // 2 MiB lies between the 1.5 MiB body accepted below and the 4 MiB one refused.
            return qint64(2 * 1024 * 1024);
        });
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(server.origin(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));

    QNetworkAccessManager network;
    // The path holds an escaped space and an escaped slash; the query holds an escaped slash,
    // ampersand and two-byte letter, and a flag with no value.
    QNetworkRequest request(QUrl(server.origin() + "/v1/a%20b/c%2Fd?name=x%2Fy%26z%C3%A9&flag"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    request.setRawHeader("X-Custom", "custom value");
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray("hello body")));
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return reply->isFinished(); }));

    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(reply->rawHeader("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->rawHeader("X-Answer"), "42");
    EXPECT_FALSE(reply->hasRawHeader("X-Injected"));
    EXPECT_FALSE(reply->hasRawHeader("Set-Cookie"));
    EXPECT_EQ(reply->readAll(), R"({"ok":true})");

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    // Decoding makes the escaped slash in c%2Fd look like a separator. Only rawPath still tells it
    // from a real one, so code that splits by segment has to start from there.
    EXPECT_EQ(seen->path, "/v1/a b/c/d");
    EXPECT_EQ(seen->rawPath, "/v1/a%20b/c%2Fd");
    // Decoded after the query is split: %26 becomes an ampersand inside the value and does not end
    // it.
    EXPECT_EQ(seen->query.queryItemValue("name", QUrl::FullyDecoded), QStringLiteral("x/y&z\u00e9"));
    EXPECT_TRUE(seen->query.hasQueryItem("flag"));
    // Headers are looked up here in lower case although the client sent X-Custom.
    EXPECT_EQ(seen->header("x-custom"), "custom value");
    EXPECT_EQ(seen->header("content-type"), "text/plain");
    EXPECT_EQ(seen->header("content-length"), "10");
    EXPECT_EQ(seen->body, "hello body");
    EXPECT_EQ(seen->peerAddress, "127.0.0.1");
    // One entry: the limit was asked once for this request. The later posts add more, so this has
    // to be checked before them.
    EXPECT_EQ(limitsAsked, (std::vector<std::pair<QByteArray, QString>> {{"POST", "/v1/a b/c/d"}}));

    // A body larger than the socket's read buffer arrives whole.
    const QByteArray large(1536 * 1024, 'b');
    std::unique_ptr<QNetworkReply> accepted(network.post(request, large));
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return accepted->isFinished(); }));
    EXPECT_EQ(accepted->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 1.5 MiB of text.
    EXPECT_TRUE(seen->body == large);

    // A client that sends an oversized body anyway still reads the refusal.
    std::unique_ptr<QNetworkReply> tooLarge(network.post(request, QByteArray(4 * 1024 * 1024, 'x')));
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return tooLarge->isFinished(); }));
    EXPECT_EQ(tooLarge->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 413);
    EXPECT_EQ(tooLarge->readAll(), "Request body too large.");
}

// Two requests arrive in one write, and the second must not start before the first is answered.
// The table after it covers when a connection stays open.
TEST(LoopbackHttpServer, KeepAliveAnswersPipelinedRequestsInOrder)
{
    std::vector<QString> events;
    LoopbackHttpServer server(
        [&](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            events.push_back("start " + request.path);
            if (request.path == "/slow") {
                // Several loop turns give the fast request time to overtake, should the server
                // start it too early.
                for (int i = 0; i < 5; ++i)
                    co_await nextLoopTurn();
            }
            events.push_back("end " + request.path);
            co_return HttpServerResponse::text(200, request.path.toUtf8() + ':' + request.body);
        },
        loopbackHttpTestLimit);
    ASSERT_TRUE(server.listen());

    LoopbackHttpTestClient client(server.port());
    // Content-Length 3 ends the first body at abc, so the CR LF after it belongs to no request and
    // must be skipped before the next request line. The second Host names port 1, which is not the
    // server's port: the name is what gets checked.
    client.send("POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc"
                "\r\nGET /fast HTTP/1.1\r\nHost: localhost:1\r\n\r\n");
    const auto first = client.next();
    const auto second = client.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "/slow:abc");
    EXPECT_EQ(second->body, "/fast:");
    // HTTP/1.1 connections persist by default, so nothing needs to be announced.
    EXPECT_EQ(second->headers.count("connection"), 0u);
    EXPECT_EQ(events, (std::vector<QString> {"start /slow", "end /slow", "start /fast", "end /fast"}));

    // Pairs a request's version and Connection header with whether the server closes afterwards
    // and what its own Connection header says.
    struct Case {
        const char *version;
        const char *connectionHeader;
        bool closes;
        const char *answeredConnection;
    };
    // HTTP/1.1 stays open unless close is asked for, and HTTP/1.0 closes unless keep-alive is. The
    // capital in Close checks that the value is matched without regard to case.
    const Case cases[] = {
        {"HTTP/1.1", "", false, ""},
        {"HTTP/1.1", "Connection: Close\r\n", true, "close"},
        {"HTTP/1.0", "", true, "close"},
        {"HTTP/1.0", "Connection: keep-alive\r\n", false, "keep-alive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.connectionHeader);
        LoopbackHttpTestClient other(server.port());
        const QByteArray head
            = QByteArray("GET /x ") + c.version + "\r\nHost: 127.0.0.1\r\n" + c.connectionHeader + "\r\n";
        other.send(head);
        const auto answer = other.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->headers.count("connection") ? answer->headers.at("connection") : QByteArray(),
            c.answeredConnection);
        if (c.closes) {
            EXPECT_TRUE(other.waitClosed());
        } else {
            // Sending the head again proves that the connection still serves requests, which an
            // open socket alone would not show.
            other.send(head);
            EXPECT_TRUE(other.next());
        }
    }
}

// After a malformed or unread request the start of the next one can't be relied on, so a refusal
// here carries Connection: close and ends the connection.
TEST(LoopbackHttpServer, RefusesBadRequestsBeforeTheHandlerAndCloses)
{
    int handled = 0;
    LoopbackHttpServer server(
        [&](HttpServerRequest) -> QCoro::Task<HttpServerResponse> {
            ++handled;
            co_return HttpServerResponse::text(200, "ok");
        },
        loopbackHttpTestLimit);
    ASSERT_TRUE(server.listen());

    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
    };
    const QByteArray host = "Host: 127.0.0.1\r\n";
    // The limits behind the less obvious rows: 32 KiB is 32,768 bytes, so a header of 40,000
    // passes it. The endless head has no blank line, so it has to be refused on size while still
    // incomplete. The 23-digit length does not fit 64 bits and counts as too large, not as
    // malformed, while 12abc and -1 are no lengths at all and give 400.
    const Case cases[] = {
        // Only the head is sent: the refusal must not wait for the body.
        {"body over the limit", "POST /up HTTP/1.1\r\n" + host + "Content-Length: 1048577\r\n\r\n", 413},
        {"length beyond 64 bits", "POST /up HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
            413},
        {"chunked body", "POST /up HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            411},
        {"head over 32 KiB", "GET / HTTP/1.1\r\n" + host + "X-Big: " + QByteArray(40'000, 'a') + "\r\n\r\n", 431},
        {"endless head", "GET / HTTP/1.1\r\n" + host + "X-Big: " + QByteArray(40'000, 'a'), 431},
        {"no version", "GET /\r\n\r\n", 400},
        {"other version", "GET / HTTP/2.0\r\n" + host + "\r\n", 400},
        {"absolute target", "GET http://127.0.0.1/ HTTP/1.1\r\n" + host + "\r\n", 400},
        {"length not a number", "POST /up HTTP/1.1\r\n" + host + "Content-Length: 12abc\r\n\r\n", 400},
        {"negative length", "POST /up HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
        {"two lengths", "POST /up HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"space before colon", "GET / HTTP/1.1\r\n" + host + "X-Bad : 1\r\n\r\n", 400},
        {"bare line feed", "GET / HTTP/1.1\n" + host + "\r\n", 400},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"decoded NUL in path", "GET /a%00b HTTP/1.1\r\n" + host + "\r\n", 400},
        {"another site's name", "GET / HTTP/1.1\r\nHost: attacker.example:8080\r\n\r\n", 421},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per row, because the server closes the connection after each refusal.
        LoopbackHttpTestClient client(server.port());
        client.send(c.bytes);
        const auto answer = client.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->headers.count("connection") ? answer->headers.at("connection") : QByteArray(), "close");
        // The text a client reads for a body that is too large, the same whether the length was
        // just over the limit or beyond 64 bits.
        if (c.status == 413) {
            EXPECT_EQ(answer->body, "Request body too large.");
        }
        EXPECT_TRUE(client.waitClosed());
    }
    // Counted over all rows: not one of the refused requests reached the handler.
    EXPECT_EQ(handled, 0);
}

// A handler's exception spoils one answer, not the connection: the request was read in full, so
// the next one can be found.
TEST(LoopbackHttpServer, HandlerThatThrowsIsAnswered500AndTheConnectionGoesOn)
{
    LoopbackHttpServer server(
        [](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Yields first, so the exception is thrown from a resumed coroutine and not within the
            // server's call to the handler.
            co_await nextLoopTurn();
            if (request.path == "/boom")
                throw std::runtime_error("secret detail of the request");
            co_return HttpServerResponse::text(200, "fine");
        },
        loopbackHttpTestLimit);
    ASSERT_TRUE(server.listen());

    LoopbackHttpTestClient client(server.port());
    client.send("GET /boom HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto failed = client.next();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    // The exception text may quote the request, so it must stay out of the answer.
    EXPECT_FALSE(failed->body.contains("secret"));

    client.send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto fine = client.next();
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(fine->body, "fine");
}

// Each row sends part of a request and falls silent. The connection must be open just before its
// deadline and closed at the latest allowed moment.
TEST(LoopbackHttpServer, StalledPartialRequestsAreClosed)
{
    FakeTime time;
    LoopbackHttpServerOptions options;
    // Puts the server's deadlines on the virtual clock, so timeouts pass without real waiting.
    options.timers = &time;
    LoopbackHttpServer server(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse {}; },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());

    struct Case {
        const char *name;
        QByteArray sent;
        qint64 openUntilMs; // virtual time with nothing more sent
        qint64 closedByMs;
    };
    // Heads have a fixed deadline, so they are open one millisecond before it and closed at it.
    // For the body, the three bytes count as progress in the period in which they arrive, and a
    // further whole period must then pass without any.
    const Case cases[] = {
        {"nothing at all", {}, options.headTimeoutMs - 1, options.headTimeoutMs},
        {"half a head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", options.headTimeoutMs - 1, options.headTimeoutMs},
        // A body closes after a whole period without progress, so within two.
        {"half a body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc",
            options.idleTimeoutMs - 1, 2 * options.idleTimeoutMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpTestClient client(server.port());
        // The server has to have accepted the connection before the clock moves, or the time would
        // pass before its deadline was running.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == 1; }));
        if (!c.sent.isEmpty()) {
            client.send(c.sent);
            // Bytes travel on real socket events while deadlines follow virtual time, so the data
            // is let through before time is advanced.
            quintrel::testing::waitForEvents(50);
            time.flush();
        }
        time.advance(c.openUntilMs);
        EXPECT_EQ(server.openConnections(), 1);
        // Moves the remaining distance: 1 ms for the heads, and for the body 2 * idle - (idle -
        // 1), which is idle + 1 ms.
        time.advance(c.closedByMs - c.openUntilMs);
        EXPECT_TRUE(client.waitClosed());
        // The connection ends without an answer; no bytes were sent before the close.
        EXPECT_TRUE(client.unparsed().isEmpty());
        EXPECT_EQ(server.openConnections(), 0);
    }
}

// Timers fired by hand, with no turn of the loop before them: the loop was busy past a deadline.
class HandFiredTimers final : public TimerService {
public:
    // Ignores the interval and keeps the callback until fireArmed. The list and the handle share
    // the function, and cancelling empties it in place, so an entry is not removed from a list
    // that may be being walked.
    TimerHandle singleShot(qint64, std::function<void()> callback) override
    {
        auto held = std::make_shared<std::function<void()>>(std::move(callback));
        m_armed.push_back(held);
        return TimerHandle([held] { *held = nullptr; });
    }
    // Fires once per arming, like a single shot; a further round would need the timer to be armed
    // again.
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override
    {
        return singleShot(intervalMs, std::move(callback));
    }
    // Runs the callbacks armed so far and skips the cancelled ones.
    void fireArmed()
    {
        // The list is emptied before the first callback runs. A timer armed by a callback lands in
        // the new list and waits for the next call, and it can't disturb this loop.
        for (const auto &held : std::exchange(m_armed, {})) {
            // A copy: the callback may cancel its own handle.
            if (const std::function<void()> callback = *held)
                callback();
        }
    }

private:
    // Callbacks in the order they were armed; an empty function marks a cancelled timer.
    std::vector<std::shared_ptr<std::function<void()>>> m_armed;
};

// A head the client sent in time is answered even when its deadline comes round before the
// busy loop has read it from the system.
TEST(LoopbackHttpServer, AHeadSentWhileTheLoopWasBusyIsAnsweredAtItsDeadline)
{
    HandFiredTimers timers;
    LoopbackHttpServerOptions options;
    options.timers = &timers;
    LoopbackHttpServer server(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());

    LoopbackHttpTestClient client(server.port());
    // Once the connection is counted, its head deadline is among the armed timers and can be
    // fired.
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == 1; }));
    client.sendNow("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Fired directly after the send, with no wait in between for the server to read the head. To
    // answer 200 it has to look at the socket once more before giving up on the client.
    timers.fireArmed();
    const auto answer = client.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
}

// The deadline covers the head as a whole. Single bytes arriving in between must not extend it,
// but a finished request must start a new one.
TEST(LoopbackHttpServer, AHeadTrickledInPiecesMustStillArriveInTime)
{
    FakeTime time;
    LoopbackHttpServerOptions options;
    options.timers = &time;
    LoopbackHttpServer server(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());

    LoopbackHttpTestClient client(server.port());
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == 1; }));
    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    // Four quarter steps add up to the whole timeout, though no gap between sends exceeds one
    // quarter. A deadline restarted by every byte would outlast all six rounds.
    const qint64 step = options.headTimeoutMs / 4;
    // Stops as soon as the server has closed, so nothing more is sent to a closed connection.
    for (int i = 0; i < 6 && server.openConnections() == 1; ++i) {
        client.send(i == 0 ? head : QByteArray("a"));
        quintrel::testing::waitForEvents(20);
        time.advance(step);
    }
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(client.unparsed().isEmpty());

    // A keep-alive connection that is answered gets a new deadline for its next head.
    LoopbackHttpTestClient kept(server.port());
    kept.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto answer = kept.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // Stops 1000 ms short of the deadline, so the second request is still in time. Its answer
    // starts the deadline again, and the full timeout below then closes the connection.
    time.advance(options.headTimeoutMs - 1000);
    kept.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(kept.next());
    time.advance(options.headTimeoutMs);
    EXPECT_TRUE(kept.waitClosed());
}

// Three clients fill the working places, and a fourth arrives with a complete request. Depending
// on refuseBeyondCap it gets 503 and is closed, or it waits and is handled once a place is free.
TEST(LoopbackHttpServer, RequestsBeyondTheWorkingCapWaitForAPlaceOrAreRefused)
{
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused at once" : "waiting for a place");
        FakeTime time;
        LoopbackHttpServerOptions options;
        options.timers = &time;
        options.maxConnections = 3;
        options.refuseBeyondCap = refuse;
        int handled = 0;
        bool released = false;
        LoopbackHttpServer server(
            [&](HttpServerRequest) -> QCoro::Task<HttpServerResponse> {
                ++handled;
                // Holds the place by yielding loop turns. Blocking here would stop the server and
                // the clients, which run on the same loop.
                while (!released)
                    co_await nextLoopTurn();
                co_return HttpServerResponse::text(200, "ok");
            },
            loopbackHttpTestLimit, options);
        ASSERT_TRUE(server.listen());

        std::vector<std::unique_ptr<LoopbackHttpTestClient>> working;
        for (int i = 0; i < 3; ++i) {
            working.push_back(std::make_unique<LoopbackHttpTestClient>(server.port()));
            working.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        // All three have to be inside the handler before the fourth connects, or it could take one
        // of their places.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return handled == 3; }));
        EXPECT_EQ(server.workingConnectionsForTesting(), 3);

        LoopbackHttpTestClient fourth(server.port());
        fourth.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (refuse) {
            const auto answer = fourth.next();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 503);
            EXPECT_TRUE(fourth.waitClosed());
        } else {
            // The waiting head is neither handled nor timed out while it waits.
            quintrel::testing::waitForEvents(100);
            time.advance(options.headTimeoutMs);
            quintrel::testing::waitForEvents(50);
            // Still 3 after a whole head timeout: the fourth was not started, and the 200 it gets
            // later shows that it was not dropped.
            EXPECT_EQ(handled, 3);
        }
        released = true;
        for (auto &client : working) {
            const auto answer = client->next();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
        }
        if (!refuse) {
            const auto answer = fourth.next();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
            // The queued request was handled once, when a place came free.
            EXPECT_EQ(handled, 4);
        }
        // The handlers refer to this round's variables, so the round ends after the last of them
        // is done.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.workingConnectionsForTesting() == 0; }));
    }
}

// Turns the server's own Host check off and chunked bodies on. The head check then decides on the
// Host, and framing errors and size limits have to hold for chunks as well.
TEST(LoopbackHttpServer, StrictOptionsDecodeChunkedBodiesAndLeaveTheHostToTheHeadCheck)
{
    // 64 KiB, or 65,536 bytes. Being constexpr, it can be used in the captureless limit callback
    // below.
    constexpr qint64 limit = 64 * 1024;
    std::vector<QByteArray> bodies;
    std::vector<QByteArray> hostsSeen;
    LoopbackHttpServerOptions options;
    options.checkHost = false;
    options.acceptChunked = true;
    // Refusals then carry a status alone, with neither body nor content type.
    options.refusalBodies = false;
    // Runs on the head before the body is read. A returned response refuses the request, and
    // nullopt lets it go on to the handler.
    options.headCheck = [&](const HttpServerRequest &head) -> std::optional<HttpServerResponse> {
        hostsSeen.push_back(head.header("host"));
        // A missing Host reads as empty, so it is refused here in the same way as a foreign one.
        if (head.header("host") != "127.0.0.1")
            return HttpServerResponse {403};
        return std::nullopt;
    };
    LoopbackHttpServer server(
        [&](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            bodies.push_back(request.body);
            co_return HttpServerResponse::text(200, QByteArray::number(request.body.size()));
        },
        [](const QByteArray &, const QString &) { return limit; }, options);
    ASSERT_TRUE(server.listen());

    // Chunks with an extension and a trailer, then a second request on the same connection.
    LoopbackHttpTestClient client(server.port());
    // Chunk sizes 5 and 6 give 11 bytes, hello world. The extension after the semicolon and the
    // trailer must not end up in the body, and the GET begins right after the trailer's blank
    // line, so a single miscounted byte would spoil it.
    client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"
                "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto first = client.next();
    const auto second = client.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 200);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "hello world");

    const QByteArray atLimit(limit, 'a');
    const QByteArray chunkedHead = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Status and closing are listed apart: a refused request without a body may leave the
    // connection open, while an unread body or broken framing ends it.
    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
        bool closes;
    };
    // Chunk sizes are hexadecimal. At the limit, ffff (65,535) plus 1 makes 65,536 and passes;
    // 10000 (65,536) plus 1 makes 65,537 and is refused. A request with both a length and chunks
    // has two possible ends and is malformed. The refused chunked body gets its 403 though its end
    // never arrives.
    const Case cases[] = {
        {"exactly the limit in two chunks",
            chunkedHead + QByteArray::number(limit - 1, 16) + "\r\n" + atLimit.first(limit - 1) + "\r\n1\r\na\r\n0\r\n\r\n",
            200, false},
        // Only the size lines are sent: the refusal comes as soon as the total passes the limit.
        {"one byte over in the second chunk",
            chunkedHead + QByteArray::number(limit, 16) + "\r\n" + atLimit + "\r\n1\r\n", 413, true},
        {"one chunk over the limit", chunkedHead + QByteArray::number(limit + 1, 16) + "\r\n", 413, true},
        {"declared length over the limit", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2147483648\r\n\r\n",
            413, true},
        {"size not hex", chunkedHead + "zz\r\n", 400, true},
        {"both framings", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
            400, true},
        {"another coding", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400, true},
        {"no host reaches the head check", "GET / HTTP/1.1\r\n\r\n", 403, false},
        {"a foreign host reaches the head check", "GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 403, false},
        {"a refused chunked body is not read", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello",
            403, true},
        {"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the single body expected below is this row's own.
        bodies.clear();
        LoopbackHttpTestClient other(server.port());
        other.send(c.bytes);
        const auto answer = other.next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 200) {
            ASSERT_EQ(bodies.size(), 1u);
            EXPECT_TRUE(bodies[0] == atLimit);
        } else {
            EXPECT_TRUE(answer->body.isEmpty());
            EXPECT_EQ(answer->headers.count("content-type"), 0u);
        }
        if (c.closes) {
            EXPECT_TRUE(other.waitClosed());
        }
    }
    // The head check saw the missing Host as empty and the foreign one as sent.
    EXPECT_NE(std::find(hostsSeen.begin(), hostsSeen.end(), QByteArray()), hostsSeen.end());
    EXPECT_NE(std::find(hostsSeen.begin(), hostsSeen.end(), QByteArray("attacker.example")), hostsSeen.end());
}

// With four places, heads that fail headVerified may hold two. They are not refused, they wait,
// and verified heads can still use the rest.
TEST(LoopbackHttpServer, HeadsWithoutCredentialsTakeAtMostHalfTheWorkingPlaces)
{
    FakeTime time;
    LoopbackHttpServerOptions options;
    options.timers = &time;
    options.maxConnections = 4;
    // Sorts heads into two groups and refuses none: those answering no are still served, within
    // their share.
    options.headVerified = [](const HttpServerRequest &head) { return head.header("authorization") == "yes"; };
    std::vector<QByteArray> handled;
    bool released = false;
    LoopbackHttpServer server(
        [&](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Records the order in which requests reach the handler, which is what this test is
            // about.
            handled.push_back(request.header("x-name"));
            while (!released)
                co_await nextLoopTurn();
            co_return HttpServerResponse::text(200, "ok");
        },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());
    const auto head = [](const QByteArray &name, bool verified) -> QByteArray {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Name: " + name + "\r\n"
            + (verified ? "Authorization: yes\r\n" : "Authorization: no\r\n") + "\r\n";
    };

    std::vector<std::unique_ptr<LoopbackHttpTestClient>> clients;
    const auto open = [&](const QByteArray &name, bool verified) {
        clients.push_back(std::make_unique<LoopbackHttpTestClient>(server.port()));
        clients.back()->send(head(name, verified));
    };
    for (const char *name : {"u1", "u2", "u3", "u4"})
        open(name, false);
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return handled.size() == 2; }));
    // Waits on after the second has started, so that a third one let in late would show up in the
    // count.
    quintrel::testing::waitForEvents(100);
    EXPECT_EQ(handled.size(), 2u);
    // Verified heads find room, and pass the unverified ones queued before them.
    open("v1", true);
    open("v2", true);
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return handled.size() == 4; }));
    // u3 and u4 were sent earlier and are still queued, yet v1 and v2 come next. In a plain queue
    // u3 would stand here.
    EXPECT_EQ(handled[2], "v1");
    EXPECT_EQ(handled[3], "v2");
    EXPECT_EQ(server.workingConnectionsForTesting(), 4);

    released = true;
    for (auto &client : clients) {
        const auto answer = client->next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    // The two unverified heads left waiting are handled in the end as well: four unverified and
    // two verified.
    EXPECT_EQ(handled.size(), 6u);
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.workingConnectionsForTesting() == 0; }));
}

// Connections with no request in hand count against maxWaitingConnections, not against the working
// places. When a new one exceeds the bound, the one that has waited longest is closed.
TEST(LoopbackHttpServer, SilentSocketsGiveWayOldestFirstAndNeverLockARequestOut)
{
    FakeTime time;
    LoopbackHttpServerOptions options;
    options.timers = &time;
    options.maxConnections = 2;
    options.maxWaitingConnections = 4;
    LoopbackHttpServer server(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());

    // Silent sockets do not take the working places, and past the bound the one that has
    // waited longest goes: descriptors stay bounded.
    std::vector<std::unique_ptr<LoopbackHttpTestClient>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<LoopbackHttpTestClient>(server.port()));
        // Waiting after each connect fixes the order of arrival, on which the oldest-first checks
        // rely. The count goes 1, 2, 3, 4 and then stays at 4.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == std::min(i + 1, 4); }));
    }
    // Six arrivals with room for four push out the first two.
    EXPECT_TRUE(silent[0]->waitClosed());
    EXPECT_TRUE(silent[1]->waitClosed());
    EXPECT_EQ(server.workingConnectionsForTesting(), 0);

    // A client that sends its request is served however many sockets wait, and its kept-alive
    // connection waits among them afterwards.
    LoopbackHttpTestClient served(server.port());
    served.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto ok = served.next();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The seventh connection pushed out the next oldest, not the one that had just sent its
    // request.
    EXPECT_TRUE(silent[2]->waitClosed());
    EXPECT_LE(server.openConnections(), 4);

    // The head deadline still closes the silent ones.
    time.advance(options.headTimeoutMs);
    for (auto &client : silent)
        EXPECT_TRUE(client->waitClosed());
    // The answered connection is idle again and falls under the same head deadline as the silent
    // ones.
    EXPECT_TRUE(served.waitClosed());
    EXPECT_EQ(server.openConnections(), 0);
}

// A flood of sockets that send nothing closes many to make room: they are counted and told in
// one summary, not a line each that would push the run's history out of the diagnostic log.
TEST(LoopbackHttpServer, ConnectionsClosedToMakeRoomAreLoggedAsOneSummary)
{
    quintrel::testing::LoggingTestScope logging;
    FakeTime time;
    LoopbackHttpServerOptions options;
    options.timers = &time;
    options.maxWaitingConnections = 4;
    // Silent sockets are closed here only to make room, never for their silence.
    options.headTimeoutMs = 10 * LoopbackHttpServer::kRoomSummaryDelayMs;
    // Held by pointer so that the test can destroy the server midway and read what it logs on its
    // way out.
    auto server = std::make_unique<LoopbackHttpServer>(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server->listen());
    // Reads the log afresh on each call and picks the server's entries by scope and by the word
    // room in the message.
    const auto told = [&] {
        std::vector<DiagnosticLogEntry> found;
        for (const DiagnosticLogEntry &entry : logging.entries()) {
            if (entry.scope == QLatin1String("loopback_http_server") && entry.message.contains(QLatin1String("room")))
                found.push_back(entry);
        }
        return found;
    };

    // 24 clients with room for 4 means that 20 are closed.
    constexpr int kFlood = 24;
    std::vector<std::unique_ptr<LoopbackHttpTestClient>> silent;
    for (int i = 0; i < kFlood; ++i) {
        silent.push_back(std::make_unique<LoopbackHttpTestClient>(server->port()));
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server->openConnections() == std::min(i + 1, 4); }));
    }
    for (int i = 0; i < kFlood - 4; ++i)
        EXPECT_TRUE(silent[size_t(i)]->waitClosed()) << i;
    // Virtual time has not moved yet, so the closings are counted but not written.
    EXPECT_TRUE(told().empty());

    // One summary once the delay has passed, with every closed connection counted.
    time.advance(LoopbackHttpServer::kRoomSummaryDelayMs);
    std::vector<DiagnosticLogEntry> summaries = told();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].message, "Closed connections to make room for new clients.");
    EXPECT_EQ(summaries[0].level, DiagnosticLogLevel::info);
    ASSERT_TRUE(summaries[0].fields);
    // Both fields are 24 - 4 = 20, as none of these clients had sent anything.
    EXPECT_EQ((*summaries[0].fields)["closed"], kFlood - 4);
    EXPECT_EQ((*summaries[0].fields)["waitingFirst"], kFlood - 4);

    // What is closed after it waits for the next summary, which the server's end writes early.
    silent.push_back(std::make_unique<LoopbackHttpTestClient>(server->port()));
    // The 25th client pushes out the oldest of the four left, at index 20.
    EXPECT_TRUE(silent[kFlood - 4]->waitClosed());
    EXPECT_EQ(told().size(), 1u);
    server.reset();
    summaries = told();
    ASSERT_EQ(summaries.size(), 2u);
    // One, not 21: the count starts again after a summary is written.
    EXPECT_EQ((*summaries[1].fields)["closed"], 1);
}

// Clients that have their final answer but do not hang up keep a socket, yet must hold no working
// place. They count within the waiting bound and make room for newer clients.
TEST(LoopbackHttpServer, RefusedAndClosingConnectionsLingerWithoutHoldingAPlaceAndGiveWayFirst)
{
    struct Case {
        const char *name;
        QByteArray head;
        int status;
    };
    // Four ways for a connection to be finished from the server's side: refused by the head check
    // with its body unsent, answered after asking for close, malformed, and over the head size.
    const std::vector<Case> cases {
        {"refused at its head with a body declared", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\n", 401},
        {"answered and closed as asked", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: yes\r\nConnection: close\r\n\r\n", 200},
        {"a bad head", "GET / HTTP/9\r\n\r\n", 400},
        {"a head too large", "GET / HTTP/1.1\r\nX: " + QByteArray(40 * 1024, 'a') + "\r\n\r\n", 431},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        LoopbackHttpServerOptions options;
        options.timers = &time;
        options.maxConnections = 2;
        options.maxWaitingConnections = 4;
        // Makes a held place visible: with two places and no queueing, lingering connections that
        // kept theirs would give later clients a 503.
        options.refuseBeyondCap = true;
        options.headCheck = [](const HttpServerRequest &head) -> std::optional<HttpServerResponse> {
            if (head.header("authorization").isEmpty())
                return HttpServerResponse::text(401, "no");
            return std::nullopt;
        };
        LoopbackHttpServer server(
            [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
            loopbackHttpTestLimit, options);
        ASSERT_TRUE(server.listen());

        // More of them than may wait, none ever closing: each is answered, and lingering
        // afterwards takes no working place and gives way to newer clients.
        std::vector<std::unique_ptr<quintrel::testing::LoopbackHttpHeldClient>> flood;
        for (int i = 0; i < 6; ++i) {
            flood.push_back(std::make_unique<quintrel::testing::LoopbackHttpHeldClient>(server.port()));
            flood.back()->send(c.head);
            // The status is read before the next client connects, so each of the six is answered
            // before it can be pushed out.
            EXPECT_EQ(flood.back()->status(), c.status) << i;
            EXPECT_EQ(server.workingConnectionsForTesting(), 0);
            EXPECT_EQ(server.openConnections(), std::min(i + 1, 4));
        }

        // The flood is still connected and fills the waiting bound, so these clients are served
        // only if lingering connections give way.
        for (int round = 0; round < 3; ++round) {
            LoopbackHttpTestClient agent(server.port());
            agent.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: yes\r\n\r\n");
            const auto ok = agent.next();
            ASSERT_TRUE(ok);
            EXPECT_EQ(ok->status, 200) << "round " << round;
        }
        EXPECT_LE(server.openConnections(), 4);
    }
}

// A single working place and no queueing: one refusal that occupied it for a moment would turn the
// last request's 200 into a 503.
TEST(LoopbackHttpServer, RefusalsInABurstTakeNoWorkingPlace)
{
    FakeTime time;
    LoopbackHttpServerOptions options;
    options.timers = &time;
    options.maxConnections = 1;
    // More room than the eight connections of a round need, so none is closed to make room and the
    // statuses depend on the working place alone.
    options.maxWaitingConnections = 16;
    options.refuseBeyondCap = true;
    options.headCheck = [](const HttpServerRequest &head) -> std::optional<HttpServerResponse> {
        if (head.header("authorization").isEmpty())
            return HttpServerResponse::text(401, "no");
        return std::nullopt;
    };
    LoopbackHttpServer server(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());

    // Every head reaches the server before its loop turns, the authorised one last: refusals
    // still being written must not leave it a 503.
    const QByteArray host = "Host: 127.0.0.1\r\n";
    // The foreign host gets 421 without any authorization, so the Host is checked before the head
    // check. The 413 and 411 rows carry authorization, because otherwise the head check would
    // answer 401 first, as it does for the first row despite its declared body.
    const std::vector<std::pair<QByteArray, int>> heads {
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\n", 401},
        {"GET / HTTP/1.1\r\n" + host + "\r\n", 401},
        {"GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 401},
        {"GET / HTTP/9\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 421},
        {"POST / HTTP/1.1\r\n" + host + "Authorization: yes\r\nContent-Length: 9999999\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\n" + host + "Authorization: yes\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"GET / HTTP/1.1\r\n" + host + "Authorization: yes\r\n\r\n", 200},
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<quintrel::testing::LoopbackHttpHeldClient>> burst;
        // All heads are sent before the first status is read, so the requests meet in the server
        // at once.
        for (const auto &[head, status] : heads) {
            burst.push_back(std::make_unique<quintrel::testing::LoopbackHttpHeldClient>(server.port()));
            burst.back()->send(head);
        }
        for (size_t i = 0; i < heads.size(); ++i)
            EXPECT_EQ(burst[i]->status(), heads[i].second) << heads[i].first.toStdString();
        EXPECT_EQ(server.workingConnectionsForTesting(), 0);
        // Dropping the clients and waiting for zero lets the next round start with an empty
        // server.
        burst.clear();
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == 0; }));
    }
}

// With room for one waiting connection, a newcomer would push out the present one. If that one's
// request has already arrived, it must be served and not closed.
TEST(LoopbackHttpServer, AWaitingConnectionWhoseHeadIsUnreadIsServedBeforeItCouldBeEvicted)
{
    FakeTime time;
    LoopbackHttpServerOptions options;
    options.timers = &time;
    options.maxWaitingConnections = 1;
    LoopbackHttpServer server(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse::text(200, "ok"); },
        loopbackHttpTestLimit, options);
    ASSERT_TRUE(server.listen());

    // Repeated, because which of two ready sockets the system reports first may differ from run to
    // run.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QTcpSocket waiting;
        waiting.connectToHost(QHostAddress::LocalHost, server.port());
        // Qt's blocking waits do not run the event loop. The server, on the same thread, therefore
        // sees nothing until the test calls waitUntil.
        ASSERT_TRUE(waiting.waitForConnected(5000));
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == 1; }));
        // Its head reaches the system's buffer and a new client arrives before the server's
        // loop turns: both become ready at once.
        waiting.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(waiting.waitForBytesWritten(5000));
        QTcpSocket newcomer;
        newcomer.connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(newcomer.waitForConnected(5000));
        QByteArray received;
        // Also ends when the connection is lost, so an eviction shows up at the check below with
        // the text received, not as a timeout.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] {
            received += waiting.readAll();
            return received.endsWith("\r\n\r\nok") || waiting.state() != QAbstractSocket::ConnectedState;
        }));
        // Collects bytes that came in between the last read and the change of state.
        received += waiting.readAll();
        EXPECT_TRUE(received.startsWith("HTTP/1.1 200")) << received.toStdString();
        newcomer.abort();
        waiting.abort();
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.openConnections() == 0; }));
    }
}

// The second server asks for the port the first is listening on. listen reports the failure by
// returning false, and serverError keeps the cause.
TEST(LoopbackHttpServer, AFailedListenNamesTheSocketError)
{
    LoopbackHttpServer holder(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse {}; }, loopbackHttpTestLimit);
    // Stays listening until the end of the test, which is what keeps the port taken.
    ASSERT_TRUE(holder.listen());
    LoopbackHttpServer second(
        [](HttpServerRequest) -> QCoro::Task<HttpServerResponse> { co_return HttpServerResponse {}; }, loopbackHttpTestLimit);
    EXPECT_FALSE(second.listen(holder.port()));
    EXPECT_EQ(second.serverError(), QAbstractSocket::AddressInUseError);
}

// A handler is suspended while its client leaves or its server is destroyed. It must still run to
// its end, with its late response going nowhere.
TEST(LoopbackHttpServer, LateResultsOfAGoneConnectionAreDropped)
{
    for (const bool destroyServer : {false, true}) {
        SCOPED_TRACE(destroyServer ? "server destroyed" : "client left");
        // Keeps the handler suspended until the test opens it, after the connection is gone.
        SharedPromise<> gate;
        bool started = false;
        bool finished = false;
        QStringList abandoned;
        LoopbackHttpServerOptions options;
        // Collects the reason given for each request that is given up, in order.
        options.requestAbandoned = [&abandoned](const char *type) { abandoned << QString::fromLatin1(type); };
        auto server = std::make_unique<LoopbackHttpServer>(
            [&, alive = std::make_shared<int>(1)](HttpServerRequest) -> QCoro::Task<HttpServerResponse> {
                started = true;
                SharedFuture<> opened = gate.future();
                co_await opened;
                finished = *alive == 1; // the handler's captures outlive the server
                co_return HttpServerResponse::text(200, "late");
            },
            loopbackHttpTestLimit, options);
        ASSERT_TRUE(server->listen());

        LoopbackHttpTestClient client(server->port());
        client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The handler has to be suspended at the gate first, or there would be no late result to
        // drop.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return started; }));
        if (destroyServer) {
            server.reset();
            EXPECT_TRUE(client.waitClosed());
        } else {
            client.abort();
            // Sockets are found as children of the server. Waiting for them to be unconnected
            // means that the server's side has seen the abort, not just the client's.
            ASSERT_TRUE(quintrel::testing::waitUntil([&] {
                for (QTcpSocket *socket : server->findChildren<QTcpSocket *>()) {
                    if (socket->state() != QAbstractSocket::UnconnectedState)
                        return false;
                }
                return true;
            }));
            // Reported while the handler is still suspended: the report does not wait for its
            // result.
            EXPECT_EQ(abandoned, QStringList {"LoopbackHttpClientGone"});

            // A client that leaves halfway through its body is given up on as well; one that
            // sends a malformed head is refused.
            LoopbackHttpTestClient halfway(server->port());
            halfway.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
            // A request whose body is still arriving already holds a working place, so this shows
            // that its head was read before the client leaves.
            ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server->workingConnectionsForTesting() == 1; }));
            halfway.abort();
            ASSERT_TRUE(quintrel::testing::waitUntil([&] { return abandoned.size() == 2; }));
            LoopbackHttpTestClient malformed(server->port());
            malformed.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx");
            ASSERT_TRUE(malformed.next());
            // The contradicting lengths are reported under a reason of their own, after the two
            // departures.
            EXPECT_EQ(abandoned, (QStringList {"LoopbackHttpClientGone", "LoopbackHttpClientGone", "LoopbackHttpBadRequest"}));
        }
        // Resumes the handler now that its connection, and in one round its server, no longer
        // exists. Draining the posted events lets it finish before the check.
        gate.setValue();
        drainPostedEvents();
        EXPECT_TRUE(finished);
    }
}

} // namespace
} // namespace quintrel
