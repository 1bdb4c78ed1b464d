/*
 * Runs the agent server on a loopback port and talks to it with hand-written HTTP bytes, then
 * checks statuses, headers, JSON bodies, log records and connection counts. The shared fixture
 * starts a server with a small set of tools, builds requests that carry the right host and token,
 * and opens a new connection for each one it sends. Tests that need to hold a connection open or
 * send a malformed head use the client classes or raw bytes directly. Where deadlines matter, the
 * server gets a fake timer service, which must be advanced by hand while the sockets still run in
 * real time.
 */
#include "apps/desktop/features/agent_access/mcp_http_server.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/post_to_loop.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/loopback_http_test_client.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QElapsedTimer>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::LoopbackHttpTestClient;
using quintrel::testing::LoopbackHttpTestResponse;

// Shared by the server and the request builder. The same text is repeated inside the exception
// thrown by the boom tool, so the log checks can notice if a failure's message is recorded; change
// both together.
const QString kToken = QStringLiteral("tok-3Xy_9");

// One tool for each way a call can end: an object, a list, a refusal, an unexpected exception, an
// answer that cannot be written as JSON, and a prepared answer. The tools/list case spells out
// these names and descriptions in this order, so adding, renaming or moving a tool changes that
// expected text too.
std::vector<McpTool> mcpTestTools()
{
    // Gives the tool an open object schema and a description made from its name, so echo becomes
    // "Does echo".
    auto tool = [](const char *name, std::function<QCoro::Task<Json>(Json)> handler) {
        return McpTool {QString::fromLatin1(name), QStringLiteral("Does ") + name, Json {{"type", "object"}}, std::move(handler)};
    };
    return {
        tool("echo",
            [](Json arguments) -> QCoro::Task<Json> {
                // Suspends before answering, so the server has to wait for a handler that finishes
                // in a later loop turn. The other handlers here contain no co_await.
                co_await nextLoopTurn();
                co_return Json {{"got", arguments}};
            }),
        tool("list", [](Json) -> QCoro::Task<Json> { co_return Json::array({1, 2}); }),
        tool("refuse", [](Json) -> QCoro::Task<Json> { throw McpToolFailure(QStringLiteral("day must look like 2026-10-30.")); }),
        tool("boom", [](Json) -> QCoro::Task<Json> { throw std::runtime_error("tok-3Xy_9 inside a private detail"); }),
        tool("badText", [](Json) -> QCoro::Task<Json> { co_return Json {{"text", std::string("\xff\xfe")}}; }),
        McpTool {QStringLiteral("kept"), QStringLiteral("Does kept"), Json {{"type", "object"}}, {},
            [](Json) -> QCoro::Task<std::shared_ptr<const McpPreparedAnswer>> {
                // Uses the prepared-answer handler and leaves the ordinary one empty. Putting b
                // before a shows that key order survives, and the quote and line feed have to be
                // escaped once inside the text and once more in the response around it.
                co_return prepareMcpAnswer(Json {{"b", 1}, {"a", "say \"hi\"\n"}});
            }},
    };
}

struct McpTestServer {
    // Blocks until the server is listening, so a constructed fixture can take requests at once.
    // Port 0 lets the system pick a free port; the number is read back here because the Host
    // header must name it. A test that needs control over deadlines passes its own timer service.
    explicit McpTestServer(TimerService *timers = nullptr, std::vector<McpTool> tools = mcpTestTools())
        : server(kToken, std::move(tools), clock, timers)
    {
        quintrel::testing::runTask(server.start(0));
        port = *server.port();
    }

    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port); }

    // Builds a complete request with a valid host, token and body length, so a test only states
    // what differs. Each extra header must end with its own CRLF, because the text is pasted
    // straight in front of Content-Length. The line argument is the method and target without the
    // HTTP version. Passing another Authorization header produces a repeated one, which some cases
    // rely on.
    QByteArray request(const QByteArray &body, const QByteArray &extraHeaders = {}, const QByteArray &line = "POST /mcp")
    {
        return line + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + kToken.toUtf8() + "\r\n"
            + extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // The client lives only for this call, so nothing carries over from one request to the next on
    // a connection. Callers must check the optional before reading it.
    std::optional<LoopbackHttpTestResponse> send(const QByteArray &bytes)
    {
        LoopbackHttpTestClient client(port);
        client.send(bytes);
        return client.next();
    }

    // For requests that must be answered with 200, which includes JSON-RPC errors. It uses EXPECT
    // because gtest's ASSERT macros cannot return from a function with a result; when no answer
    // came, it returns a null JSON value instead of dereferencing an empty optional.
    Json call(const QByteArray &body)
    {
        const auto answer = send(request(body));
        EXPECT_TRUE(answer);
        if (!answer)
            return nullptr;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->headers.at("content-type"), "application/json; charset=utf-8");
        return parseJson(answer->body);
    }

    // Must stay above the server: members are constructed in declaration order, and the server's
    // constructor is given this clock.
    SystemClock clock;
    McpHttpServer server;
    // Keeps the number first assigned even after the server stops, which lets a test try to listen
    // on the same port again.
    quint16 port = 0;
};

// The order shows where a request breaks two rules at once. A foreign origin without a token gets
// 403, not 401, and a GET without a token gets 401, while the same GET with the token gets 405.
TEST(McpHttpServer, RefusesByHostOriginPathTokenMethodAndVersionInThatOrder)
{
    McpTestServer mcp;
    const QByteArray port = QByteArray::number(mcp.port);
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray auth = "Authorization: Bearer " + kToken.toUtf8() + "\r\n";
    // Adds nothing but the body length, so a case can leave out or misspell the host and the
    // token, which the fixture's builder would fill in.
    auto raw = [&](const QByteArray &line, const QByteArray &headers, const QByteArray &body = {}) {
        return line + " HTTP/1.1\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Rows that expect 200 leave out the reason. Every other row must give one, because it is
    // passed to starts_with, which may not receive a null pointer.
    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
        // What the refusal's message begins with.
        const char *reason = nullptr;
        const char *header = nullptr;
        const char *headerValue = nullptr;
    };
    // In the repeated length row both headers say 40, the true size of the ping body, so the
    // repetition alone is refused. The 2 GiB row declares 2147483648 bytes, one more than a signed
    // 32-bit integer holds, and sends no body at all, so its 413 has to come from the head. The
    // repeated version row spells the name in two letter cases, which HTTP treats as the same
    // header.
    const Case cases[] = {
        {"localhost with the port", raw("POST /mcp", "Host: localhost:" + port + "\r\n" + auth, ping), 200},
        {"localhost without the port", raw("POST /mcp", "Host: localhost\r\n" + auth, ping), 403, "The Host header must be 127.0.0.1:"},
        {"no host", raw("POST /mcp", auth, ping), 403, "The Host header must be 127.0.0.1:"},
        {"host of another site", raw("POST /mcp", "Host: attacker.example:" + port + "\r\n" + auth, ping), 403, "The Host header must be 127.0.0.1:"},
        {"host in capitals", raw("POST /mcp", "Host: LOCALHOST:" + port + "\r\n" + auth, ping), 403, "The Host header must be 127.0.0.1:"},
        {"loopback origin on any port", mcp.request(ping, "Origin: http://localhost:5173\r\n"), 200},
        {"https loopback origin", mcp.request(ping, "Origin: https://127.0.0.1\r\n"), 200},
        {"foreign origin before the token",
            raw("POST /mcp", "Host: " + mcp.host() + "\r\nOrigin: http://evil.example\r\n", ping), 403, "Requests from web pages of other sites are refused."},
        {"null origin", mcp.request(ping, "Origin: null\r\n"), 403, "Requests from web pages of other sites are refused."},
        {"file origin", mcp.request(ping, "Origin: file://localhost\r\n"), 403, "Requests from web pages of other sites are refused."},
        {"trailing slash", mcp.request(ping, {}, "POST /mcp/"), 404, "Not found: the agent server answers at /mcp."},
        {"capital path", mcp.request(ping, {}, "POST /MCP"), 404, "Not found: the agent server answers at /mcp."},
        {"encoded path", mcp.request(ping, {}, "POST /%6Dcp"), 404, "Not found: the agent server answers at /mcp."},
        {"query string", mcp.request(ping, {}, "POST /mcp?x=1"), 200},
        {"get without a token", raw("GET /mcp", "Host: " + mcp.host() + "\r\n"), 401, "The access key is missing or wrong", "www-authenticate", "Bearer"},
        {"get with the token", mcp.request({}, {}, "GET /mcp"), 405, "Method not allowed: send requests with POST.", "allow", "POST"},
        {"token and one more character",
            raw("POST /mcp", "Host: " + mcp.host() + "\r\nAuthorization: Bearer " + kToken.toUtf8() + "x\r\n", ping), 401, "The access key is missing or wrong"},
        {"scheme in lower case",
            raw("POST /mcp", "Host: " + mcp.host() + "\r\nAuthorization: bearer " + kToken.toUtf8() + "\r\n", ping), 401, "The access key is missing or wrong"},
        {"unsupported version", mcp.request(ping, "MCP-Protocol-Version: 2024-11-05\r\n"), 400, "Unsupported MCP protocol version: use 2025-11-25 or 2025-06-18."},
        {"older supported version", mcp.request(ping, "MCP-Protocol-Version: 2025-06-18\r\n"), 200},
        {"repeated authorization", mcp.request(ping, auth), 400, "The authorization header must be sent once."},
        {"repeated origin", mcp.request(ping, "Origin: http://localhost\r\nOrigin: http://localhost\r\n"), 400, "The origin header must be sent once."},
        {"repeated version", mcp.request(ping, "MCP-Protocol-Version: 2025-06-18\r\nmcp-protocol-version: 2025-06-18\r\n"), 400, "The mcp-protocol-version header must be sent once."},
        {"repeated length", raw("POST /mcp", "Host: " + mcp.host() + "\r\n" + auth + "Content-Length: 40\r\n", ping), 400, "The content-length header must be sent once."},
        {"declared 2 GiB", "POST /mcp HTTP/1.1\r\nHost: " + mcp.host() + "\r\n" + auth + "Content-Length: 2147483648\r\n\r\n", 413, "The request is too large: at most 1048576 bytes."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = mcp.send(c.bytes);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status != 200) {
            // Each refusal says why, as a JSON-RPC error without an id that a client shows.
            EXPECT_EQ(answer->headers.at("content-type"), "application/json; charset=utf-8");
            const std::optional<Json> body = tryParseJson(answer->body);
            ASSERT_TRUE(body) << answer->body.toStdString();
            EXPECT_EQ((*body)["jsonrpc"], "2.0");
            EXPECT_TRUE((*body)["id"].is_null());
            EXPECT_EQ((*body)["error"]["code"], -32000);
            // Compares only the beginning, so a row can hold a shorter text than the full message.
            EXPECT_TRUE((*body)["error"]["message"].get<std::string>().starts_with(c.reason)) << answer->body.toStdString();
        }
        // Checked only for the rows that name a header: the 401 must tell the scheme to use and
        // the 405 the method that is allowed.
        if (c.header) {
            EXPECT_EQ(answer->headers.at(c.header), c.headerValue);
        }
    }
}

// Requests the HTTP layer gives up on are logged by the kind of failure; the server's own
// refusals and the answered requests are not.
TEST(McpHttpServer, AbandonedRequestsAreLoggedByTheirErrorType)
{
    McpTestServer mcp;
    quintrel::testing::LoggingTestScope logging;
    const QByteArray auth = "Authorization: Bearer " + kToken.toUtf8() + "\r\n";
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Reads the whole log again at each call, so the same lambda serves before and after the
    // failure. An entry without an errorType still adds an empty string, so it cannot slip past
    // the comparisons below.
    auto abandoned = [&] {
        QStringList types;
        for (const auto &entry : logging.entries())
            if (entry.message == "MCP request abandoned." && entry.fields)
                types << QString::fromStdString(entry.fields->value("errorType", std::string()));
        return types;
    };
    ASSERT_TRUE(mcp.send(mcp.request(ping)));
    ASSERT_TRUE(mcp.send(mcp.request(ping, auth))); // refused by the server's own check
    EXPECT_EQ(abandoned(), QStringList());

    // The lengths 0 and 40 contradict each other, so there is no telling where the body ends. The
    // client still gets a 400, but unlike the refusal above this one leaves an entry.
    const auto twice = mcp.send("POST /mcp HTTP/1.1\r\nHost: " + mcp.host() + "\r\n" + auth
        + "Content-Length: 0\r\nContent-Length: 40\r\n\r\n");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 400);
    // Exactly one element: the two earlier requests added nothing, and this one is logged once.
    EXPECT_EQ(abandoned(), QStringList {"LoopbackHttpBadRequest"});

}

// Each case goes through call, so protocol errors and failed tools alike must arrive with HTTP
// status 200; the outcome is told by the JSON alone.
TEST(McpHttpServer, AnswersJsonRpcAsTheProtocolSays)
{
    McpTestServer mcp;
    struct Case {
        const char *name;
        QByteArray body;
        const char *answer; // compact JSON, key order included
    };
    // A text, a number such as 2.5 and null are valid ids and come back unchanged, while an array,
    // object or truth value gives -32600 with a null id. An unknown tool is a protocol error, but
    // a tool that refuses or fails gives a result with isError. Only the refusal's own text
    // reaches the client; other failures share one fixed sentence. An object answer appears both
    // as text and as structuredContent, a list only as text.
    const Case cases[] = {
        {"empty body", "", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"not UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"null id still answered", R"({"jsonrpc":"2.0","id":null,"method":"nope"})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found"}})"},
        {"method not a text", R"({"jsonrpc":"2.0","id":"a","method":5})",
            R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid Request"}})"},
        {"params an array", R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":[]})",
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params"}})"},
        {"ping", R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})", R"({"jsonrpc":"2.0","id":"p-1","result":{}})"},
        {"id an array", R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"id an object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"id a truth value", R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"decimal id", R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
        {"tools in order", R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"x"}})",
            R"({"jsonrpc":"2.0","id":3,"result":{"tools":[)"
            R"({"name":"echo","description":"Does echo","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},)"
            R"({"name":"list","description":"Does list","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},)"
            R"({"name":"refuse","description":"Does refuse","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},)"
            R"({"name":"boom","description":"Does boom","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},)"
            R"({"name":"badText","description":"Does badText","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},)"
            R"({"name":"kept","description":"Does kept","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}}]}})"},
        {"unknown tool", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}})",
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Unknown tool"}})"},
        {"arguments not an object", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Invalid params"}})"},
        {"tool answers an object", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":{"b":1,"a":2}}})",
            R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"{\"got\":{\"b\":1,\"a\":2}}"}],)"
            R"("structuredContent":{"got":{"b":1,"a":2}}}})"},
        {"missing arguments are empty", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo"}})",
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\"got\":{}}"}],"structuredContent":{"got":{}}}})"},
        {"tool answers a list", R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list"}})",
            R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"[1,2]"}]}})"},
        {"tool refuses", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"refuse"}})",
            R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"day must look like 2026-10-30."}],"isError":true}})"},
        {"tool fails", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"boom"}})",
            R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"Quintrel could not answer that. Try again."}],"isError":true}})"},
        {"tool answers text that is not UTF-8", R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"badText"}})",
            R"({"jsonrpc":"2.0","id":11,"result":{"content":[{"type":"text","text":"Quintrel could not answer that. Try again."}],"isError":true}})"},
        {"a kept answer reads as any other", R"({"jsonrpc":"2.0","id":"k\"1","method":"tools/call","params":{"name":"kept"}})",
            R"({"jsonrpc":"2.0","id":"k\"1","result":{"content":[{"type":"text","text":"{\"b\":1,\"a\":\"say \\\"hi\\\"\\n\"}"}],)"
            R"("structuredContent":{"b":1,"a":"say \"hi\"\n"}}})"},
    };
    // Opened before the first case, so the records made while the tools fail are captured for the
    // checks after the loop.
    quintrel::testing::LoggingTestScope logging;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer has been parsed and is written out again here, so spacing on the wire is not
        // compared, but values and key order are.
        EXPECT_EQ(toJsonBytes(mcp.call(c.body)), QByteArray(c.answer));
    }

    // The failed tools were recorded by name only: neither the failure's text nor the token.
    int failures = 0;
    for (const auto &error : logging.backend->errors) {
        // Adds one for each matching record. The tools boom and badText give the expected two: the
        // second returns normally, but its text is not UTF-8 and fails later, when the answer is
        // written. A tool's deliberate refusal is not counted as a failure.
        failures += error.reason == "mcp_tool_failed";
        // This has something to find: the exception from boom contains the token, so copying its
        // message into the report would fail here.
        EXPECT_FALSE(error.error.text.contains(kToken));
    }
    EXPECT_EQ(failures, 2);
    for (const auto &entry : logging.entries())
        EXPECT_FALSE(entry.formatted().contains(kToken)) << entry.formatted().toStdString();

    // A notification and a client's response get 202 and no body.
    for (const QByteArray &body : {QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
             QByteArray(R"({"jsonrpc":"2.0","method":null,"id":1})")}) {
        // Uses send rather than call, which insists on 200 and a JSON body. The first message has
        // no id and so expects no answer. The second has an id but a null method, which counts as
        // no method, whereas the number 5 as a method was an invalid request above.
        const auto answer = mcp.send(mcp.request(body));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 202);
        EXPECT_TRUE(answer->body.isEmpty());
    }
}

// A schema that takes nothing beyond its properties refuses any other argument by its name,
// before the tool runs; an open schema takes any.
TEST(McpHttpServer, ArgumentsBeyondAClosedSchemaAreRefusedByName)
{
    // Counts runs across all three tools, since every copy of the handler refers to this one
    // variable. It is declared before the server so that it outlives the handlers that refer to
    // it.
    int ran = 0;
    auto handler = [&ran](Json arguments) -> QCoro::Task<Json> {
        ++ran;
        co_return Json {{"got", arguments}};
    };
    // The order of insertion matters: the refusal lists the arguments as session_id, lap.
    Json properties = Json::object();
    properties["session_id"] = Json {{"type", "string"}};
    properties["lap"] = Json {{"type", "integer"}};
    const Json closed = {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    // With no properties to list, a closed schema gets a refusal of its own wording, "takes no
    // arguments".
    const Json empty = {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
    McpTestServer mcp(nullptr,
        {McpTool {QStringLiteral("closed"), QStringLiteral("Closed"), closed, handler},
            McpTool {QStringLiteral("bare"), QStringLiteral("Bare"), empty, handler},
            McpTool {QStringLiteral("open"), QStringLiteral("Open"), Json {{"type", "object"}}, handler}});
    struct Case {
        const char *tool;
        Json arguments;
        const char *refusal; // none: answered
    };
    // Names are compared with case, so "Lap" is refused although "lap" exists. Leaving out lap is
    // no reason for refusal, because the schema does not require it.
    const Case cases[] = {
        {"closed", {{"session_id", "s"}, {"lap", 2}}, nullptr},
        {"closed", {{"session_id", "s"}}, nullptr},
        {"closed", {{"session_id", "s"}, {"colour", "red"}}, R"(closed has no argument "colour"; its arguments are session_id, lap.)"},
        {"closed", {{"Lap", 2}}, R"(closed has no argument "Lap"; its arguments are session_id, lap.)"},
        {"bare", Json::object(), nullptr},
        {"bare", {{"limit", 1}}, R"(bare takes no arguments; "limit" is not one.)"},
        {"open", {{"anything", 1}}, nullptr},
    };
    int answered = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + toJsonBytes(c.arguments).toStdString());
        const Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
            {"params", {{"name", c.tool}, {"arguments", c.arguments}}}};
        const Json answer = mcp.call(toJsonBytes(request));
        if (c.refusal) {
            EXPECT_EQ(answer["result"]["isError"], true);
            EXPECT_EQ(answer["result"]["content"][0]["text"], c.refusal);
        } else {
            ++answered;
            EXPECT_EQ(answer["result"]["structuredContent"]["got"], c.arguments);
        }
    }
    // Proves that a refusal comes before the handler: of the seven cases four are answered, so the
    // handler must have run four times, not seven.
    EXPECT_EQ(ran, answered);
}

TEST(McpHttpServer, InitializeChoosesTheVersionAndTellsTheInstructions)
{
    McpTestServer mcp;
    // A supported version is returned as asked; an unknown one or none at all gets 2025-11-25. So
    // asking for 2024-11-05 here is answered, while the same value in the version header is
    // refused with 400.
    for (const auto &[asked, chosen] : std::vector<std::pair<Json, std::string>> {
             {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"}, {"2024-11-05", "2025-11-25"}, {nullptr, "2025-11-25"}}) {
        Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json::object()}};
        // Null stands for a client that names no version: the key is left out, not sent as null.
        if (!asked.is_null())
            request["params"]["protocolVersion"] = asked;
        const Json answer = mcp.call(toJsonBytes(request));
        const Json &result = answer["result"];
        EXPECT_EQ(result["protocolVersion"], chosen);
        // Collected by iteration so that the comparison covers the order of the keys as well as
        // their presence.
        std::vector<std::string> keys;
        for (auto it = result.begin(); it != result.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string> {"protocolVersion", "capabilities", "serverInfo", "instructions"}));
        EXPECT_EQ(toJsonBytes(result["capabilities"]), R"({"tools":{}})");
        EXPECT_EQ(toJsonBytes(result["serverInfo"]), R"({"name":"quintrel","version":"1.0.0"})");
    }
    const QString &text = McpHttpServer::instructions();
    // Splitting gives one piece more than there are separators: 4 pieces mean three blank lines
    // between paragraphs, and the 10 below mean nine list items. Editing the instructions may
    // require new counts here.
    EXPECT_EQ(text.split(QStringLiteral("\n\n")).size(), 4);
    EXPECT_TRUE(text.endsWith(QStringLiteral("it.\n")));
    EXPECT_EQ(text.split(QStringLiteral("\n- ")).size(), 10);
}

TEST(McpHttpServer, BodiesAreCappedAtOneMebibyteAlsoWhenChunked)
{
    McpTestServer mcp;
    // Makes a valid ping of exactly the given size by filling an unused member. The fixed text
    // takes 47 bytes in front and 2 behind, so size must be at least 49; for 1048576 the filling
    // is 1048527 bytes.
    auto pingOf = [](qsizetype size) {
        QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
        const QByteArray tail = "\"}";
        body += QByteArray(size - body.size() - tail.size(), 'a') + tail;
        return body;
    };
    const QByteArray exact = pingOf(McpHttpServer::kMaxBodyBytes);
    const QByteArray over = pingOf(McpHttpServer::kMaxBodyBytes + 1);
    // Written by hand because the fixture's builder adds a Content-Length, and a chunked body must
    // be sent without a declared size.
    const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: " + mcp.host() + "\r\nAuthorization: Bearer " + kToken.toUtf8()
        + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Sends the body as two chunks, with sizes in hexadecimal, and the empty chunk that ends it.
    // For 1048577 bytes the chunks are 524288 and 524289, each well under the limit, so the server
    // has to add them up to notice the excess.
    auto chunked = [&](const QByteArray &body) {
        const qsizetype half = body.size() / 2;
        return head + QByteArray::number(half, 16) + "\r\n" + body.first(half) + "\r\n"
            + QByteArray::number(body.size() - half, 16) + "\r\n" + body.sliced(half) + "\r\n0\r\n\r\n";
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
    };
    const Case cases[] = {
        {"exactly 1 MiB", mcp.request(exact), 200},
        {"one byte more", mcp.request(over), 413},
        {"exactly 1 MiB chunked", chunked(exact), 200},
        {"one byte more chunked", chunked(over), 413},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = mcp.send(c.bytes);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 200) {
            // The filling has no effect on the answer, so the largest allowed body is answered
            // like a plain ping.
            EXPECT_EQ(answer->body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
        }
    }
}

TEST(McpHttpServer, AChunkedFloodWithoutTheTokenIsRefusedAtTheHeadAndCut)
{
    McpTestServer mcp;
    LoopbackHttpTestClient flood(mcp.port);
    const QByteArray chunk(256 * 1024, 'x');
    flood.send("POST /mcp HTTP/1.1\r\nHost: " + mcp.host() + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Sixteen chunks of 256 KiB make 4 MiB, four times the body limit, and the closing empty chunk
    // is never sent. A server that waited for the end of the body would not answer.
    for (int i = 0; i < 16; ++i)
        flood.send(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
    const auto answer = flood.next();
    ASSERT_TRUE(answer);
    // Status 401 rather than 413 shows that the missing token decided, not the size of the body.
    EXPECT_EQ(answer->status, 401);
    EXPECT_TRUE(flood.waitClosed());
    // The server goes on answering others.
    EXPECT_EQ(mcp.call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")["result"], Json::object());
}

TEST(McpHttpServer, SocketsWithoutTheTokenNeverLockAnAgentOut)
{
    // The server's deadlines pass only when this is advanced, so slow test runs do not expire
    // connections. It is declared before the server that uses it.
    FakeTime time;
    McpTestServer mcp(&time);
    // Measures real time, not the fake one, and includes opening a new connection. That makes it
    // fail if the agent has to wait for a flooding socket to go away.
    const auto answeredWithinASecond = [&](int id) {
        QElapsedTimer took;
        took.start();
        const Json answer = mcp.call(R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"ping"})");
        EXPECT_EQ(answer["result"], Json::object()) << "request " << id;
        EXPECT_LT(took.elapsed(), 1000) << "request " << id;
    };
    // Sixteen sockets that open again every second, well inside any grace: silent ones, and
    // ones that send a head without the token, declare a body and never close themselves.
    const QByteArray tokenless = "POST /mcp HTTP/1.1\r\nHost: " + mcp.host() + "\r\nContent-Length: 1\r\n\r\n";
    std::vector<std::unique_ptr<quintrel::testing::LoopbackHttpHeldClient>> flood;
    // Sends all heads before reading any status, so the sockets are open side by side. The index
    // first marks where this batch begins, since the vector may already hold an earlier one whose
    // answers were checked. Silent sockets have no answer to read.
    const auto openFlood = [&](int count, bool sendHeads) {
        const size_t first = flood.size();
        for (int i = 0; i < count; ++i) {
            flood.push_back(std::make_unique<quintrel::testing::LoopbackHttpHeldClient>(mcp.port));
            if (sendHeads)
                flood.back()->send(tokenless);
        }
        for (size_t i = first; i < flood.size() && sendHeads; ++i)
            EXPECT_EQ(flood[i]->status(), 401);
    };
    for (const bool sendHeads : {false, true}) {
        SCOPED_TRACE(sendHeads ? "heads without the token" : "silent");
        for (int round = 0; round < 10; ++round) {
            // Destroying the clients closes their sockets. Waiting until the server counts none
            // keeps the rounds separate, so each one begins with an empty server.
            flood.clear();
            ASSERT_TRUE(quintrel::testing::waitUntil([&] { return mcp.server.openConnectionsForTesting() == 0; }));
            openFlood(McpHttpServer::kMaxConnections, sendHeads);
            // Connecting on the client side does not mean that the server has taken the socket in.
            // Only once the full count is reached is the agent's connection the one beyond
            // kMaxConnections.
            ASSERT_TRUE(quintrel::testing::waitUntil(
                [&] { return mcp.server.openConnectionsForTesting() == McpHttpServer::kMaxConnections; }));
            answeredWithinASecond(round);
            time.advance(1000);
        }
    }
    // More of them than may wait, of both kinds: the longest waiting give way, and the agent is
    // still served.
    flood.clear();
    // The two calls open twice as many sockets as may wait, first refused ones and then silent
    // ones, so the count below can settle at the limit only if the server closes half of them.
    openFlood(McpHttpServer::kMaxWaitingConnections, true);
    openFlood(McpHttpServer::kMaxWaitingConnections, false);
    ASSERT_TRUE(quintrel::testing::waitUntil(
        [&] { return mcp.server.openConnectionsForTesting() == McpHttpServer::kMaxWaitingConnections; }));
    answeredWithinASecond(100);
    // A bound rather than an exact count, because the agent's own connection may take the place of
    // a waiting one and then close.
    EXPECT_LE(mcp.server.openConnectionsForTesting(), McpHttpServer::kMaxWaitingConnections);

    // The head deadline and the linger close them all.
    time.advance(McpHttpServer::kIdleTimeoutMs);
    EXPECT_TRUE(quintrel::testing::waitUntil([&] { return mcp.server.openConnectionsForTesting() == 0; }));
    answeredWithinASecond(101);
}

TEST(McpHttpServer, AnAgentsKeptAliveConnectionOutlastsSocketsThatNeverAskedOrWereRefused)
{
    FakeTime time;
    McpTestServer mcp(&time);
    const QByteArray ping = mcp.request(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    // Stays open for the whole test. The second request must travel over this same connection; the
    // fixture's send would open a new one and prove nothing about keeping it alive.
    LoopbackHttpTestClient agent(mcp.port);
    agent.send(ping);
    const auto first = agent.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);

    // The agent's connection now waits for its next request, longer than any of these. Sockets
    // that were refused once and stay open count no more than ones that never asked.
    std::vector<std::unique_ptr<LoopbackHttpTestClient>> refused;
    // Reads each 401 before opening the next, so every one of these sockets is known to have been
    // refused. Together with the agent's connection they already exceed the waiting limit by one.
    for (int i = 0; i < McpHttpServer::kMaxWaitingConnections; ++i) {
        refused.push_back(std::make_unique<LoopbackHttpTestClient>(mcp.port));
        refused.back()->send("GET /mcp HTTP/1.1\r\nHost: " + mcp.host() + "\r\n\r\n");
        const auto answer = refused.back()->next();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 401);
    }
    std::vector<std::unique_ptr<quintrel::testing::LoopbackHttpHeldClient>> silent;
    // Adds twice the limit again, so room has to be made many times over while the agent's
    // connection is idle.
    for (int i = 0; i < 2 * McpHttpServer::kMaxWaitingConnections; ++i)
        silent.push_back(std::make_unique<quintrel::testing::LoopbackHttpHeldClient>(mcp.port));
    ASSERT_TRUE(quintrel::testing::waitUntil(
        [&] { return mcp.server.openConnectionsForTesting() == McpHttpServer::kMaxWaitingConnections; }));

    // By now the agent's connection is the oldest one waiting. If age alone decided which to
    // close, it would be gone and this request would have no answer.
    agent.send(ping);
    const auto second = agent.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
}

TEST(McpHttpServer, StopForgetsThePortAtOnceAndTheTokenCanChange)
{
    McpTestServer mcp;
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Changes the token while the server is running. The fixture's builder still sends the first
    // one, which must now be refused without a restart.
    mcp.server.setToken(QStringLiteral("new-token"));
    const auto old = mcp.send(mcp.request(ping));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);
    EXPECT_EQ(mcp.server.token(), "new-token");

    quintrel::testing::runTask(mcp.server.stop());
    EXPECT_FALSE(mcp.server.port());
    QTcpServer reuse;
    // Listening on the same number shows that the server has really released its socket, not
    // merely forgotten the port.
    EXPECT_TRUE(reuse.listen(QHostAddress::LocalHost, mcp.port));
    reuse.close();

    // A port another program holds is a socket error naming the address in use.
    QTcpServer holder;
    // Takes any free port and keeps it, so the start below must collide.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    try {
        quintrel::testing::runTask(mcp.server.start(holder.serverPort()));
        // Without this line a start that wrongly succeeded would skip the catch block and go
        // unnoticed.
        ADD_FAILURE() << "started on a taken port";
    } catch (const McpServerSocketError &error) {
        // The error carries both Qt's code and the system's own number, and both must name the
        // address in use.
        EXPECT_EQ(error.socketError(), QAbstractSocket::AddressInUseError);
        EXPECT_EQ(error.errorCode(), EADDRINUSE);
    }
    // A failed start leaves no port behind and does not spoil the object: the same server, already
    // stopped once, starts again on a free port.
    EXPECT_FALSE(mcp.server.port());
    quintrel::testing::runTask(mcp.server.start(0));
    EXPECT_TRUE(mcp.server.port());
}

} // namespace
} // namespace quintrel
