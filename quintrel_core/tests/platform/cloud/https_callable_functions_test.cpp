/*
 * Exercises the callable functions client over real loopback HTTP while its deadlines run on fake
 * time. CallablesServer records each request, optionally holds it at a gate and then answers with
 * the function a test supplied. The fixture's client() builds a client for that server, and tests
 * either run the call for its result or pass it to callableFailureOf() for the code, message and
 * details. Covered are address building, tokens, reply parsing, deadlines, size limits and
 * redirects.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {
namespace {

using testing::runTask;

// A source that gives the same token each time; nullopt stands for a signed-out user. The
// coroutine reads the token from the lambda object, so the source has to stay alive until its task
// has ended.
CloudTokenSource fixedCallableToken(std::optional<QString> token)
{
    return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

// A scripted backend: records every request and answers with what the test gives.
class CallablesServer {
public:
    // Without a function, every request gets {"result": null}, which the client reports as no
    // result.
    explicit CallablesServer(std::function<HttpServerResponse(const HttpServerRequest &)> respond = {})
        : m_respond(std::move(respond))
    {
        auto handler = [this](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Recorded before the gate, so a test can see that a request has arrived while its
            // reply is still held back.
            requests.push_back(request);
            // A default-constructed future is not valid, so by default nothing waits. The answer
            // is made only after the gate opens, by whichever function is set at that time.
            if (gate.isValid())
                co_await gate;
            co_return m_respond ? m_respond(request) : HttpServerResponse::json(200, Json {{"result", nullptr}});
        };
        // Created after the handler's state is ready and declared as the last member, so it stops
        // before the state its handler uses is destroyed.
        m_server = std::make_unique<LoopbackHttpServer>(
            handler, [](const QByteArray &, const QString &) { return qint64(1) << 20; });
        EXPECT_TRUE(m_server->listen());
    }

    // The path is appended as it stands; passing "/" gives a base that ends in a slash.
    QUrl base(const QString &path = {}) const { return QUrl(m_server->origin() + path); }
    // Replaces the answer for later requests. Whatever the function captures by reference has to
    // live as long as requests can still arrive.
    void respond(std::function<HttpServerResponse(const HttpServerRequest &)> respond)
    {
        m_respond = std::move(respond);
    }

    std::vector<HttpServerRequest> requests;
    SharedFuture<> gate;

private:
    std::function<HttpServerResponse(const HttpServerRequest &)> m_respond;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

struct CallableFailure {
    QString code;
    QString message;
    std::optional<Json> details;
};

// Runs a call that is expected to fail. If it succeeds, the test is marked failed and an empty
// failure returned, so the comparisons after it fail too instead of crashing. Exceptions of other
// types are not caught here.
CallableFailure callableFailureOf(QCoro::Task<std::optional<Json>> task)
{
    try {
        runTask(std::move(task));
    } catch (const CallableFunctionsException &e) {
        return {e.code(), e.message(), e.details()};
    }
    ADD_FAILURE() << "the call did not fail";
    return {};
}

class HttpsCallableFunctionsTest : public ::testing::Test {
protected:
    // An absent source and a source that yields no token are different cases: the first is never
    // asked, the second is asked and has nothing. An empty base means the fixture's server. The
    // client keeps using the fixture's network manager and fake time.
    HttpsCallableFunctions client(std::optional<CloudTokenSource> idToken = std::nullopt,
        std::optional<CloudTokenSource> appCheck = std::nullopt, QUrl base = {})
    {
        return HttpsCallableFunctions(base.isEmpty() ? server.base() : base, std::move(idToken), std::move(appCheck),
            kCallableDefaultTimeout, network, &time);
    }

    FakeTime time;
    QNetworkAccessManager network;
    CallablesServer server;
};

TEST_F(HttpsCallableFunctionsTest, FunctionUriAppendsTheNameAsOneSegment)
{
    const auto plain = client({}, {}, QUrl(QStringLiteral("https://functions.example")));
    const auto slash = client({}, {}, QUrl(QStringLiteral("https://functions.example/")));
    // The doubled slash before v1 collapses and the final one does not add an empty segment, so
    // the result is /v1/f.
    const auto nested = client({}, {}, QUrl(QStringLiteral("https://functions.example//v1/")));
    EXPECT_EQ(plain.functionUri(QStringLiteral("startDesktopLink")).toString(),
        QStringLiteral("https://functions.example/startDesktopLink"));
    EXPECT_EQ(
        slash.functionUri(QStringLiteral("startDesktopLink")), plain.functionUri(QStringLiteral("startDesktopLink")));
    EXPECT_EQ(nested.functionUri(QStringLiteral("f")).toString(), QStringLiteral("https://functions.example/v1/f"));
    // The slash and question mark are escaped, so a name can neither add a path segment nor start
    // a query. The fully encoded form is compared to make the escapes visible.
    EXPECT_EQ(plain.functionUri(QStringLiteral("a/b?c")).toString(QUrl::FullyEncoded),
        QStringLiteral("https://functions.example/a%2Fb%3Fc"));
}

TEST_F(HttpsCallableFunctionsTest, SendsTheTokensItHasAndOnlyThose)
{
    testing::LoggingTestScope logs;
    // With no co_return in its body this lambda is an ordinary function, so it throws when it is
    // called, before there is a task to await. The client has to handle that as well as a failure
    // inside a task.
    auto failingAppCheck
        = []() -> QCoro::Task<std::optional<QString>> { throw std::runtime_error("attestation down"); };
    struct Case {
        const char *name;
        std::optional<CloudTokenSource> idToken;
        std::optional<CloudTokenSource> appCheck;
        QByteArray authorization;
        QByteArray appCheckHeader;
    };
    // An empty expected header means it must not be sent. A failed attestation costs only its own
    // header: the ID token still goes out and the call succeeds.
    const std::vector<Case> cases {
        {"no sources", std::nullopt, std::nullopt, {}, {}},
        {"both tokens", fixedCallableToken(QStringLiteral("id-1")), fixedCallableToken(QStringLiteral("ac-1")),
            "Bearer id-1", "ac-1"},
        {"signed out", fixedCallableToken(std::nullopt), fixedCallableToken(QStringLiteral("ac-2")), {}, "ac-2"},
        {"attestation fails", fixedCallableToken(QStringLiteral("id-3")), CloudTokenSource(failingAppCheck),
            "Bearer id-3", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case at zero, so the check for exactly one request also rules out a repeat.
        server.requests.clear();
        // The base ends in a slash, and the path checked below must still have only one.
        auto callables = client(c.idToken, c.appCheck, server.base(QStringLiteral("/")));
        EXPECT_EQ(runTask(callables.call(QStringLiteral("stageBugReport"), Json {{"n", 1}})), std::nullopt);
        ASSERT_EQ(server.requests.size(), 1u);
        const HttpServerRequest &request = server.requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, QStringLiteral("/stageBugReport"));
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("authorization"), c.authorization);
        EXPECT_EQ(request.header("x-firebase-appcheck"), c.appCheckHeader);
        // The arguments are wrapped in a "data" member: {"n": 1} is sent as {"data": {"n": 1}}.
        EXPECT_EQ(tryParseJson(request.body), (Json {{"data", Json {{"n", 1}}}}));
    }
    // One entry for all four cases: only the attestation that threw is logged. Having no source or
    // being signed out is normal and stays silent.
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].scope, QStringLiteral("desktop.callables"));
    EXPECT_EQ(entries[0].message, QStringLiteral("App Check token unavailable; sending the callable without one."));
    EXPECT_EQ(entries[0].fields, (Json {{"callableAuth", "app_check_unavailable"}}));
}

TEST_F(HttpsCallableFunctionsTest, ReadsResultsAndFailuresFromTheReply)
{
    // An expected failure with an empty code marks a case that has to succeed, with or without a
    // result.
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        std::optional<Json> result;
        CallableFailure failure; // empty code: a success
    };
    // Only status 200 is a success, and a body that is not an object then means no result.
    // Otherwise a known name in the error wins over the HTTP status: 500 with INVALID_ARGUMENT
    // gives "invalid-argument". An unknown or missing name falls back to the status, so 429 gives
    // "resource-exhausted" and 503 "unavailable". A missing message is replaced by one naming the
    // status.
    const std::vector<Case> cases {
        {"empty body", 200, "", std::nullopt, {}},
        {"array", 200, "[1,2]", std::nullopt, {}},
        {"not JSON", 200, "oops", std::nullopt, {}},
        {"data only", 200, R"({"data":5})", Json(5), {}},
        {"null result falls back to data", 200, R"({"result":null,"data":"d"})", Json("d"), {}},
        {"result wins", 200, R"({"result":{"a":1},"data":5})", Json {{"a", 1}}, {}},
        {"status name from the body", 500, R"({"error":{"status":"INVALID_ARGUMENT","message":"Bad code."}})",
            std::nullopt, {QStringLiteral("invalid-argument"), QStringLiteral("Bad code."), std::nullopt}},
        {"non-canonical name", 429, R"({"error":{"status":"SLOW_DOWN"}})", std::nullopt,
            {QStringLiteral("resource-exhausted"), QStringLiteral("Callable failed with HTTP 429."), std::nullopt}},
        {"not JSON", 502, "<html>bad gateway</html>", std::nullopt,
            {QStringLiteral("internal"), QStringLiteral("Callable failed with HTTP 502."), std::nullopt}},
        {"details pass through", 403,
            R"({"error":{"status":"permission-denied","message":"No.","details":{"retryAfterMs":5}}})", std::nullopt,
            {QStringLiteral("permission-denied"), QStringLiteral("No."), Json {{"retryAfterMs", 5}}}},
        {"error that is not an object", 503, R"({"error":"down"})", std::nullopt,
            {QStringLiteral("unavailable"), QStringLiteral("Callable failed with HTTP 503."), std::nullopt}},
        {"success status other than 200", 201, R"({"result":1})", std::nullopt,
            {QStringLiteral("internal"), QStringLiteral("Callable failed with HTTP 201."), std::nullopt}},
    };
    auto callables = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.status));
        // Holds the case by reference, which works because each call finishes within its own turn
        // of the loop.
        server.respond([&c](const HttpServerRequest &) {
            HttpServerResponse response;
            response.status = c.status;
            response.contentType = "application/json";
            response.body = c.body;
            return response;
        });
        if (c.failure.code.isEmpty()) {
            EXPECT_EQ(runTask(callables.call(QStringLiteral("f"), Json::object())), c.result);
        } else {
            const CallableFailure failure = callableFailureOf(callables.call(QStringLiteral("f"), Json::object()));
            EXPECT_EQ(failure.code, c.failure.code);
            EXPECT_EQ(failure.message, c.failure.message);
            EXPECT_EQ(failure.details, c.failure.details);
        }
    }
}

TEST_F(HttpsCallableFunctionsTest, ALateReplyIsADeadlineEvenWhenItArrives)
{
    SharedPromise<> release;
    // Set before the call starts, so the reply is held back from the outset.
    server.gate = release.future();
    auto callables = client();
    // This call brings its own deadline of 150 seconds in place of the client's default.
    auto call = callables.call(QStringLiteral("completeBugReport"), Json::object(), std::chrono::milliseconds(150'000));
    // The request has to be at the server before time moves; only then is it the missing reply
    // that runs out the deadline.
    ASSERT_TRUE(quintrel::testing::waitUntil([&] { return server.requests.size() == 1; }));
    // One millisecond short of 150'000 the call must still be waiting; the next one ends it.
    time.advance(149'999);
    EXPECT_FALSE(call.isReady());
    time.advance(1);
    // Checked right after the advance, with no event loop in between: the deadline ends the call
    // while the fake clock moves.
    ASSERT_TRUE(call.isReady());
    // Lets the held reply out after the call has ended, and the event loop then gets up to 50 ms
    // to deliver it. The outcome must remain the deadline.
    release.setValue();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const CallableFailure failure = callableFailureOf(std::move(call));
    EXPECT_EQ(failure.code, QStringLiteral("deadline-exceeded"));
    EXPECT_EQ(failure.message, QStringLiteral("The callable did not respond in time."));

    // The client goes on working after a late reply.
    server.gate = {};
    EXPECT_EQ(runTask(callables.call(QStringLiteral("f"), Json::object())), std::nullopt);
}

// Unlike a failed attestation, a failed ID token source ends the call, and the server must see
// nothing.
TEST_F(HttpsCallableFunctionsTest, TokenFailuresStopTheCallBeforeAnyRequest)
{
    testing::LoggingTestScope logs;
    auto denied = []() -> QCoro::Task<std::optional<QString>> {
        throw CallableFunctionsException(QStringLiteral("permission-denied"), QStringLiteral("Not yours."));
    };
    // The temporary client lives until the end of the full expression, and so until the call has
    // been run.
    const CallableFailure passed
        = callableFailureOf(client(CloudTokenSource(denied)).call(QStringLiteral("f"), Json::object()));
    EXPECT_EQ(passed.code, QStringLiteral("permission-denied"));
    EXPECT_EQ(passed.message, QStringLiteral("Not yours."));

    // An exception that is not a callable failure is wrapped: the code becomes "unauthenticated"
    // and the original text is appended to the message.
    auto broken = []() -> QCoro::Task<std::optional<QString>> { throw std::runtime_error("identity offline"); };
    const CallableFailure wrapped
        = callableFailureOf(client(CloudTokenSource(broken)).call(QStringLiteral("f"), Json::object()));
    EXPECT_EQ(wrapped.code, QStringLiteral("unauthenticated"));
    EXPECT_EQ(wrapped.message, QStringLiteral("Could not obtain a Firebase ID token: identity offline"));

    EXPECT_TRUE(server.requests.empty());
    const auto entries = logs.entries();
    // Only the wrapped failure is logged. The one passed through already carries its own code and
    // message for the caller.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, QStringLiteral("Could not obtain a Firebase ID token for a callable."));
    EXPECT_EQ(entries[0].fields, (Json {{"callableAuth", "id_token_unavailable"}}));
}

TEST_F(HttpsCallableFunctionsTest, RepliesAreBoundedInSize)
{
    // {"result":"aaa..."} of exactly the limit is read; one byte more is refused.
    const QByteArray frame = R"({"result":""})";
    // The frame is 13 bytes, so with a limit of 1'048'576 the filler is 1'048'563 letters. The
    // path "/over" adds one more, making 1'048'577.
    const qint64 fill = kCallableReplyMaxBytes - frame.size();
    server.respond([&](const HttpServerRequest &request) {
        const qint64 extra = request.path == QStringLiteral("/over") ? 1 : 0;
        return HttpServerResponse::text(200, "{\"result\":\"" + QByteArray(fill + extra, 'a') + "\"}");
    });
    auto callables = client();
    const auto exact = runTask(callables.call(QStringLiteral("exact"), Json::object()));
    // Stops the test here if there is no string, as the next line dereferences the result.
    ASSERT_TRUE(exact && exact->is_string());
    EXPECT_EQ(static_cast<qint64>(exact->get<std::string>().size()), fill);

    const CallableFailure over = callableFailureOf(callables.call(QStringLiteral("over"), Json::object()));
    EXPECT_EQ(over.code, QStringLiteral("internal"));
    EXPECT_EQ(over.message, QStringLiteral("The callable's reply is larger than 1048576 bytes."));
}

TEST_F(HttpsCallableFunctionsTest, UnreachableBackendsAndForeignRedirectsFail)
{
    // A port held bound but never listened on refuses connections, and no other process can
    // take it in the meantime, as it could a listener's closed port on a loaded machine.
    QTcpSocket held;
    // Port 0 lets the system choose a free one, which is read back below.
    ASSERT_TRUE(held.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    const QUrl gone(QStringLiteral("http://127.0.0.1:%1").arg(held.localPort()));
    const CallableFailure refused = callableFailureOf(client({}, {}, gone).call(QStringLiteral("f"), Json::object()));
    EXPECT_EQ(refused.code, QStringLiteral("unavailable"));
    // The text comes from the network layer and can differ between platforms, so it only has to be
    // there.
    EXPECT_FALSE(refused.message.isEmpty());

    // Tokens never follow a redirect to another origin; one within the origin is followed.
    CallablesServer elsewhere;
    // "/near" is sent to "/moved" on this server, which answers "here"; "/away" is sent to the
    // other server.
    server.respond([&](const HttpServerRequest &request) {
        HttpServerResponse response;
        response.status = 307;
        const QString target = request.path == QStringLiteral("/away") ? elsewhere.base(QStringLiteral("/f")).toString()
                                                                       : QStringLiteral("/moved");
        if (request.path == QStringLiteral("/moved"))
            return HttpServerResponse::json(200, Json {{"result", "here"}});
        response.headers.push_back({"Location", target.toUtf8()});
        return response;
    });
    auto callables = client(fixedCallableToken(QStringLiteral("id-secret")));
    EXPECT_EQ(runTask(callables.call(QStringLiteral("near"), Json::object())), Json("here"));
    // Two requests for one call, the redirect and its target, and the second still carries the
    // token.
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[1].header("authorization"), "Bearer id-secret");

    const CallableFailure away = callableFailureOf(callables.call(QStringLiteral("away"), Json::object()));
    EXPECT_EQ(away.code, QStringLiteral("internal"));
    // The redirect is not followed, so its 307 is treated as the final reply, and as a failure.
    EXPECT_EQ(away.message, QStringLiteral("Callable failed with HTTP 307."));
    // Gives a request sent to the other server by mistake time to arrive, so the empty list means
    // something.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(elsewhere.requests.empty());
}

TEST_F(HttpsCallableFunctionsTest, SameOriginRedirectsAreFollowedOnEveryCall)
{
    // "/moved" answers with the method and body it received, which shows how the redirect was
    // carried out. "/see" redirects with 303 and "/loop" redirects to itself.
    server.respond([](const HttpServerRequest &request) {
        if (request.path == QStringLiteral("/moved"))
            return HttpServerResponse::json(200, Json {{"result", toStd(QString::fromLatin1(request.method + ':' + request.body))}});
        HttpServerResponse response;
        response.status = request.path == QStringLiteral("/see") ? 303 : 307;
        response.headers.push_back({"Location", request.path == QStringLiteral("/loop") ? "/loop" : "/moved"});
        return response;
    });
    auto callables = client(fixedCallableToken(QStringLiteral("id-secret")));
    // One call in a few used to end without any status; many in a row show it.
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        std::optional<Json> result;
        // An exception is reported for its round and the loop goes on, so one run shows how many
        // rounds fail.
        EXPECT_NO_THROW(result = runTask(callables.call(QStringLiteral("near"), Json::object())));
        // A 307 keeps the method and the body, here the empty arguments inside their "data"
        // wrapper.
        EXPECT_EQ(result, Json(R"(POST:{"data":{}})"));
    }
    // 303 fetches the target, as browsers do.
    EXPECT_EQ(runTask(callables.call(QStringLiteral("see"), Json::object())), Json("GET:"));
    // Covers 62 requests: two for each of the 30 rounds and two for the 303, whose GET has to
    // carry the token too.
    for (const HttpServerRequest &request : server.requests)
        EXPECT_EQ(request.header("authorization"), "Bearer id-secret");

    // A redirect without end has to stop at a limit and be reported as a failure; otherwise this
    // call would not return.
    const CallableFailure endless = callableFailureOf(callables.call(QStringLiteral("loop"), Json::object()));
    EXPECT_EQ(endless.code, QStringLiteral("unavailable"));
    EXPECT_EQ(endless.message, QStringLiteral("Too many redirects."));
}

} // namespace
} // namespace quintrel
