/*
 * Serves a fixed list of tools to MCP clients as JSON-RPC over HTTP POST on this computer, behind
 * a bearer token. The listener passes a request's head to the refusal checks first; a request that
 * gets through has its body parsed, dispatched by method and, for a tool call, run as a coroutine.
 * Token, tools, clock and listener sit in one shared state: the server and running requests own
 * it, while the listener's callbacks hold it weakly. Constructing the server opens nothing; start
 * binds the port, and stop or destruction drops the listener. Protocol errors, tool failures and
 * HTTP refusals each have their own form of answer.
 */
#include "apps/desktop/features/agent_access/mcp_http_server.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <cerrno>
#include <string_view>
#include <utility>

namespace quintrel {

namespace {

const QString kMcpScope = QStringLiteral("desktop.agent_access");
const QByteArray kMcpPath = "/mcp";
// The order matters: mcpInitialize falls back to the first entry when the client asks for a
// version not listed here. The header check and its refusal text read the same array, so a version
// added here is accepted in both places.
const char *const kMcpProtocolVersions[] = {"2025-11-25", "2025-06-18"};

AppLogger &mcpLog() { return AppLog::of(kMcpScope); }

// Gives the errno value carried by McpServerSocketError, so a caller can tell a port in use from
// one it may not open. Errors without a clear counterpart give nothing rather than a misleading
// code.
std::optional<int> mcpErrnoOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    default:
        return std::nullopt;
    }
}

// Only the failure's type reaches the record: its text may quote a request or a session.
void recordMcpNonFatal(const QString &reason, const Json &parameters = Json::object())
{
    ErrorInfo info = ErrorInfo::current();
    // Exception and text are both overwritten before the record is made. The parameters go through
    // untouched, so callers must pass only harmless values, such as a tool's name.
    info.exception = nullptr;
    info.text = QStringLiteral("withheld");
    AppObservability::recordNonFatal(info, QString(), reason, kMcpScope, std::nullopt, parameters);
}

bool isSupportedMcpVersion(QByteArrayView version)
{
    for (const char *supported : kMcpProtocolVersions) {
        if (version == supported)
            return true;
    }
    return false;
}

// Runs over the whole expected value whatever the header holds, so the time taken tells
// nothing of how much of it matched.
bool mcpTokenMatches(const QString &token, const QByteArray &header)
{
    const QByteArray expected = "Bearer " + token.toUtf8();
    // Starting from the sizes makes a longer header fail even when it begins with the whole
    // expected value: 10 expected bytes against 11 given start at 10 ^ 11 = 1, and later steps can
    // only add bits. Bytes missing from a shorter header are compared as 0.
    unsigned int difference = static_cast<unsigned int>(expected.size() ^ header.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto given = i < header.size() ? static_cast<unsigned char>(header[i]) : 0u;
        difference |= static_cast<unsigned char>(expected[i]) ^ given;
    }
    return difference == 0;
}

// Compares the whole host name, so a longer name that merely begins with localhost fails, while
// the port is not looked at. The origin "null", which browsers send for pages without one, parses
// without a scheme and is refused too.
bool isMcpLoopbackOrigin(const QByteArray &origin)
{
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    const QString host = url.host();
    return (scheme == u"http" || scheme == u"https") && (host == u"127.0.0.1" || host == u"localhost");
}

// Counts exact matches of the name, so it relies on header keys being stored in lower case, as the
// names passed in are.
int mcpRepeatedHeaderCount(const HttpServerRequest &head, const QByteArray &name)
{
    int count = 0;
    for (const auto &[key, value] : head.headers)
        count += key == name;
    return count;
}

// A refusal of a request's head: its status and the reason its body gives.
struct McpRefusal {
    int status = 400;
    std::string reason;
};

// Runs on the head alone, and the first failing check decides the answer: repeated headers, Host,
// Origin, path, key, method, then version. A wrong path therefore gives 404 whatever the key, and
// 405 or a version complaint is only given to a client that sent the right key.
std::optional<McpRefusal> mcpRefusalFor(const HttpServerRequest &head, const QString &token, quint16 port)
{
    // A repeated header would leave it open which value counts, so two authorization headers give
    // 400 before either is compared. A missing header passes here and is left to the checks below.
    for (const QByteArray name : {"host", "authorization", "origin", "content-length", "mcp-protocol-version"}) {
        if (mcpRepeatedHeaderCount(head, name) > 1)
            return McpRefusal {400, "The " + name.toStdString() + " header must be sent once."};
    }
    const QByteArray host = head.header("host");
    const QByteArray portText = QByteArray::number(port);
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText)
        return McpRefusal {403, "The Host header must be 127.0.0.1:" + portText.toStdString() + "."};
    // Testing the count rather than the value keeps absent and empty apart: no Origin at all is
    // accepted, as clients that are not browsers send none, but an empty one is refused.
    if (mcpRepeatedHeaderCount(head, "origin") == 1 && !isMcpLoopbackOrigin(head.header("origin")))
        return McpRefusal {403, "Requests from web pages of other sites are refused."};
    if (head.rawPath != kMcpPath)
        return McpRefusal {404, "Not found: the agent server answers at /mcp."};
    if (!mcpTokenMatches(token, head.header("authorization")))
        return McpRefusal {401, "The access key is missing or wrong: send the key Quintrel shows as a bearer token."};
    if (head.method != "POST")
        return McpRefusal {405, "Method not allowed: send requests with POST."};
    // A request without the version header is let through, since a client has no agreed version to
    // send before initialize is answered.
    if (mcpRepeatedHeaderCount(head, "mcp-protocol-version") == 1
        && !isSupportedMcpVersion(head.header("mcp-protocol-version"))) {
        std::string versions;
        for (const char *supported : kMcpProtocolVersions)
            versions += (versions.empty() ? "" : " or ") + std::string(supported);
        return McpRefusal {400, "Unsupported MCP protocol version: use " + versions + "."};
    }
    return std::nullopt;
}

// A refusal says its reason in a JSON-RPC error without an id, which clients show as it stands.
HttpServerResponse mcpRefusalAnswer(int status, const std::string &reason)
{
    return HttpServerResponse::json(status,
        Json {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", Json {{"code", -32000}, {"message", reason}}}});
}

HttpServerResponse mcpRefusal(const McpRefusal &refusal, const QByteArray &method)
{
    // The method is text chosen by the client, so at most 32 bytes of it reach the log.
    mcpLog().trace("MCP request refused.", {{"status", refusal.status}, {"method", method.left(32).toStdString()}});
    HttpServerResponse response = mcpRefusalAnswer(refusal.status, refusal.reason);
    // HTTP asks for these two headers with their statuses: allow names the method to use after a
    // 405, and www-authenticate names the scheme expected after a 401.
    if (refusal.status == 405)
        response.headers.emplace_back("allow", "POST");
    if (refusal.status == 401)
        response.headers.emplace_back("www-authenticate", "Bearer");
    return response;
}

// The transport's own refusals, in the same form; a body too large names the limit.
HttpServerResponse mcpTransportRefusal(int status, const QByteArray &reason)
{
    // The limit named is the constant that start gives the listener as its body limit, so the text
    // and the limit enforced cannot drift apart. Other statuses keep the transport's own reason.
    if (status == 413)
        return mcpRefusalAnswer(status,
            "The request is too large: at most " + std::to_string(McpHttpServer::kMaxBodyBytes) + " bytes.");
    return mcpRefusalAnswer(status, reason.toStdString());
}

Json mcpResult(const Json &id, Json result)
{
    return Json {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// For faults in the request itself, such as an unknown method or bad params. A tool that ran and
// failed answers through mcpToolError instead.
Json mcpError(const Json &id, int code, const char *message)
{
    return Json {{"jsonrpc", "2.0"}, {"id", id}, {"error", Json {{"code", code}, {"message", message}}}};
}

// Builds the value of a successful JSON-RPC result, which mcpResult must still wrap. The failure
// shows only in isError, so the message arrives as tool output that the calling model can read and
// act on.
Json mcpToolError(const QString &message)
{
    return Json {{"content", Json::array({Json {{"type", "text"}, {"text", message.toStdString()}}})}, {"isError", true}};
}

// Every schema takes its properties and nothing more: the first argument beyond them is named.
std::optional<QString> mcpUnknownArgument(const McpTool &tool, const Json &arguments)
{
    const Json *closed = jsonField(tool.inputSchema, "additionalProperties");
    const Json *properties = jsonField(tool.inputSchema, "properties");
    // Only a schema that sets additionalProperties to false and lists its properties as an object
    // is checked. With any other schema the arguments reach the tool unexamined.
    if (!closed || *closed != false || !properties || !properties->is_object())
        return std::nullopt;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        if (properties->contains(argument.key()))
            continue;
        QStringList names;
        for (auto property = properties->begin(); property != properties->end(); ++property)
            names << QString::fromStdString(property.key());
        // The argument's name comes from the client, so the message quotes at most 64 characters
        // of it. The arg overload taking several strings replaces all markers in one pass, so a
        // name that itself contains %1 is left as it is.
        const QString given = QString::fromStdString(argument.key()).left(64);
        return names.isEmpty()
            ? QStringLiteral("%1 takes no arguments; \"%2\" is not one.").arg(tool.name, given)
            : QStringLiteral("%1 has no argument \"%2\"; its arguments are %3.").arg(tool.name, given, names.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

std::optional<Json> parseMcpBody(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens while the QString is built, so hasError has an answer only after this line.
    // The text itself is not used further: the parser gets the original bytes.
    const QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    return tryParseJson(body);
}

} // namespace

// what() carries the type's name as a prefix, while the message is kept apart without it, because
// mcpCallTool shows that one to the client.
McpToolFailure::McpToolFailure(const QString &message)
    : std::runtime_error(("McpToolFailure: " + message).toStdString())
    , m_message(message)
{
}

McpServerSocketError::McpServerSocketError(QAbstractSocket::SocketError error, std::optional<int> errorCode)
    : std::runtime_error("The agent server could not bind its port (socket error " + std::to_string(static_cast<int>(error)) + ").")
    , m_error(error)
    , m_errorCode(errorCode)
{
}

// Serialises an answer once so that it can be sent many times, with only the request's id
// differing. It must be given an object, because mcpPreparedResult writes the text as
// structuredContent without checking its kind.
std::shared_ptr<const McpPreparedAnswer> prepareMcpAnswer(const Json &object)
{
    auto answer = std::make_shared<McpPreparedAnswer>();
    // Strict, as every answer: text that is not UTF-8 throws here.
    answer->text = object.dump();
    // The text encoded again as a JSON string, quotes included: {"a":1} becomes "{\"a\":1}", ready
    // to be placed after a "text": key.
    answer->quoted = Json(answer->text).dump();
    return answer;
}

// Kept apart from McpHttpServer so that a request waiting on a tool can finish after the server
// object is gone. Whatever it refers to without owning, such as the clock, must outlive the last
// such request and not just the server.
struct McpHttpServer::State {
    State(QString t, std::vector<McpTool> list, const Clock &c, TimerService *ts)
        : token(std::move(t))
        , tools(std::move(list))
        , clock(c)
        , timers(ts)
    {
    }

    QString token;
    const std::vector<McpTool> tools;
    const Clock &clock;
    TimerService *timers;
    std::unique_ptr<LoopbackHttpServer> listener;

    const McpTool *tool(const std::string &name) const
    {
        const QString wanted = QString::fromStdString(name);
        for (const McpTool &candidate : tools) {
            if (candidate.name == wanted)
                return &candidate;
        }
        return nullptr;
    }

    // Drops the listener only if it is still the one that reported the failure, so a late report
    // cannot take down a listener started since. It is called from inside that listener's own
    // callback, so deletion waits for the event loop; deleting at once would destroy an object
    // whose code is still running.
    void forget(LoopbackHttpServer *which)
    {
        if (!listener || listener.get() != which)
            return;
        LoopbackHttpServer *old = listener.release();
        old->close();
        old->deleteLater();
    }
};

namespace {

// Echoes the requested version if it is supported and otherwise offers the newest: a request for
// 2025-06-18 gets that back, while an unlisted, missing or non-string one gets 2025-11-25. The
// client then decides whether to go on.
Json mcpInitialize(const Json &id, const Json &params)
{
    const Json *requested = jsonField(params, "protocolVersion");
    std::string version = kMcpProtocolVersions[0];
    if (requested && requested->is_string() && isSupportedMcpVersion(QByteArray::fromStdString(requested->get<std::string>())))
        version = requested->get<std::string>();
    mcpLog().info("MCP client connected.", {{"protocolVersion", version}});
    Json result = Json::object();
    result["protocolVersion"] = version;
    result["capabilities"] = Json {{"tools", Json::object()}};
    result["serverInfo"] = Json {{"name", "quintrel"}, {"version", "1.0.0"}};
    result["instructions"] = McpHttpServer::instructions().toStdString();
    return mcpResult(id, std::move(result));
}

// Sends the whole list in one result without a cursor, so there is no second page to ask for.
Json mcpToolsList(const McpHttpServer::State &state, const Json &id)
{
    Json tools = Json::array();
    for (const McpTool &tool : state.tools) {
        Json entry = Json::object();
        entry["name"] = tool.name.toStdString();
        entry["description"] = tool.description.toStdString();
        entry["inputSchema"] = tool.inputSchema;
        // Set on every tool without asking it, so a tool that changes anything must not be added
        // to the list while this stands.
        entry["annotations"] = Json {{"readOnlyHint", true}};
        tools.push_back(std::move(entry));
    }
    return mcpResult(id, Json {{"tools", std::move(tools)}});
}

// A reply is a message to serialise, or bytes already written.
struct McpReply {
    Json message;
    // Takes precedence when not empty; mcpHandle serialises message only if there are no bytes.
    QByteArray bytes;
};

// The bytes mcpResult would give for the kept answer, without serialising it again.
QByteArray mcpPreparedResult(const Json &id, const McpPreparedAnswer &answer)
{
    static constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)";
    static constexpr std::string_view content = R"(,"result":{"content":[{"type":"text","text":)";
    static constexpr std::string_view structured = R"(}],"structuredContent":)";
    const QByteArray idText = toJsonBytes(id);
    QByteArray bytes;
    // The final 2 is for the closing "}}", so the buffer is allocated once.
    bytes.reserve(qsizetype(head.size() + idText.size() + content.size() + answer.quoted.size() + structured.size()
        + answer.text.size() + 2));
    bytes.append(head.data(), qsizetype(head.size()));
    bytes.append(idText);
    bytes.append(content.data(), qsizetype(content.size()));
    bytes.append(answer.quoted.data(), qsizetype(answer.quoted.size()));
    bytes.append(structured.data(), qsizetype(structured.size()));
    bytes.append(answer.text.data(), qsizetype(answer.text.size()));
    bytes.append("}}", 2);
    return bytes;
}

// Takes its parameters by value because they must live in the coroutine's frame while the tool is
// awaited. An unknown tool or arguments that are not an object give a protocol error; everything
// after that, a failure included, is a result.
QCoro::Task<McpReply> mcpCallTool(std::shared_ptr<McpHttpServer::State> state, Json id, Json params)
{
    const Json *nameField = jsonField(params, "name");
    const McpTool *found = nameField && nameField->is_string() ? state->tool(nameField->get<std::string>()) : nullptr;
    if (!found)
        co_return McpReply {mcpError(id, -32602, "Unknown tool"), {}};
    Json arguments = Json::object();
    if (const Json *given = jsonField(params, "arguments"); given && !given->is_null()) {
        if (!given->is_object())
            co_return McpReply {mcpError(id, -32602, "Invalid params"), {}};
        arguments = *given;
    }
    // The list never changes and the state outlives this call.
    const McpTool &tool = *found;
    if (const std::optional<QString> unknown = mcpUnknownArgument(tool, arguments)) {
        mcpLog().debug("MCP tool refused.", {{"tool", tool.name.toStdString()}, {"ms", 0}});
        co_return McpReply {mcpResult(id, mcpToolError(*unknown)), {}};
    }
    const qint64 started = state->clock.monotonicMs();
    Json answer;
    try {
        // A tool with a prepared function is answered through it and its handler is not called.
        if (tool.prepared) {
            QCoro::Task<std::shared_ptr<const McpPreparedAnswer>> running = tool.prepared(std::move(arguments));
            const std::shared_ptr<const McpPreparedAnswer> prepared = co_await running;
            mcpLog().debug("MCP tool answered.", {{"tool", tool.name.toStdString()}, {"ms", state->clock.monotonicMs() - started}});
            co_return McpReply {Json(), mcpPreparedResult(id, *prepared)};
        }
        QCoro::Task<Json> running = tool.handler(std::move(arguments));
        Json value = co_await running;
        // Strict: a text that is not UTF-8 is a failure of the tool, not something to mend.
        const std::string text = value.dump();
        Json content = Json::array({Json {{"type", "text"}, {"text", text}}});
        answer = Json {{"content", std::move(content)}};
        // Only an object may be structuredContent, so an array or a number is sent as text alone.
        // The value is moved away here, which is why it was serialised first.
        if (value.is_object())
            answer["structuredContent"] = std::move(value);
        mcpLog().debug("MCP tool answered.",
            {{"tool", tool.name.toStdString()}, {"ms", state->clock.monotonicMs() - started}});
    } catch (const McpToolFailure &failure) {
        mcpLog().debug("MCP tool refused.", {{"tool", tool.name.toStdString()}, {"ms", state->clock.monotonicMs() - started}});
        answer = mcpToolError(failure.message());
    } catch (...) {
        // The client gets a general sentence and the record gets the tool's name, since an
        // unexpected exception's text may hold session data. McpToolFailure is caught first
        // because its message is written to be shown.
        recordMcpNonFatal(QStringLiteral("mcp_tool_failed"), {{"tool", tool.name.toStdString()}});
        answer = mcpToolError(QStringLiteral("Quintrel could not answer that. Try again."));
    }
    co_return McpReply {mcpResult(id, std::move(answer)), {}};
}

// Nothing for a notification or a client's response.
QCoro::Task<std::optional<McpReply>> mcpDispatch(std::shared_ptr<McpHttpServer::State> state, Json message)
{
    // Anything but an object fails here, so a batch sent as an array gets one Invalid Request
    // rather than an answer for each entry.
    const Json *version = message.is_object() ? jsonField(message, "jsonrpc") : nullptr;
    if (!version || *version != "2.0")
        co_return McpReply {mcpError(nullptr, -32600, "Invalid Request"), {}};
    const Json *method = jsonField(message, "method");
    // A message without an id is a notification, and one with an id but no method is a client's
    // response; neither may be answered. An id that is present but null still counts as a request.
    if (!message.contains("id") || !method || method->is_null())
        co_return std::nullopt;
    const Json id = message["id"];
    // JSON-RPC ids are strings, numbers or null; anything else is not echoed back.
    if (!id.is_string() && !id.is_number() && !id.is_null())
        co_return McpReply {mcpError(nullptr, -32600, "Invalid Request"), {}};
    if (!method->is_string())
        co_return McpReply {mcpError(id, -32600, "Invalid Request"), {}};
    Json params = Json::object();
    if (const Json *given = jsonField(message, "params"); given && !given->is_null()) {
        if (!given->is_object())
            co_return McpReply {mcpError(id, -32602, "Invalid params"), {}};
        params = *given;
    }
    const std::string name = method->get<std::string>();
    if (name == "initialize")
        co_return McpReply {mcpInitialize(id, params), {}};
    if (name == "ping")
        co_return McpReply {mcpResult(id, Json::object()), {}};
    if (name == "tools/list")
        co_return McpReply {mcpToolsList(*state, id), {}};
    if (name == "tools/call") {
        QCoro::Task<McpReply> call = mcpCallTool(state, id, std::move(params));
        McpReply answer = co_await call;
        co_return answer;
    }
    co_return McpReply {mcpError(id, -32601, "Method not found"), {}};
}

// Turns each outcome into HTTP: 200 for any JSON-RPC answer, errors included, 202 without a body
// when there is nothing to say, and 500 when something threw or the state is already gone. The
// locked pointer keeps the state alive until the coroutine ends.
QCoro::Task<HttpServerResponse> mcpHandle(std::weak_ptr<McpHttpServer::State> weak, HttpServerRequest request)
{
    std::shared_ptr<McpHttpServer::State> state = weak.lock();
    HttpServerResponse failed;
    failed.status = 500;
    if (!state)
        co_return failed;
    try {
        std::optional<Json> message = parseMcpBody(request.body);
        // Frees the raw body now, so that up to kMaxBodyBytes are not held while a tool runs.
        request.body = {};
        if (!message)
            co_return HttpServerResponse::json(200, mcpError(nullptr, -32700, "Parse error"));
        QCoro::Task<std::optional<McpReply>> dispatched = mcpDispatch(state, std::move(*message));
        std::optional<McpReply> answer = co_await dispatched;
        if (!answer) {
            HttpServerResponse accepted;
            accepted.status = 202;
            co_return accepted;
        }
        if (answer->bytes.isEmpty())
            co_return HttpServerResponse::json(200, answer->message);
        HttpServerResponse written;
        written.contentType = "application/json; charset=utf-8";
        written.body = std::move(answer->bytes);
        co_return written;
    } catch (...) {
        recordMcpNonFatal(QStringLiteral("mcp_request_failed"));
    }
    co_return failed;
}

} // namespace

McpHttpServer::McpHttpServer(QString token, std::vector<McpTool> tools, const Clock &clock, TimerService *timers)
    : m_state(std::make_shared<State>(std::move(token), std::move(tools), clock, timers))
{
}

McpHttpServer::~McpHttpServer()
{
    // Requests still running hold the state; the listener and its connections go now.
    m_state->listener.reset();
}

// Does nothing if a listener is already there, even when another port is asked for. Nothing is
// awaited inside, so it runs through when called, and a failure to bind reaches the caller on
// awaiting the task.
QCoro::Task<> McpHttpServer::start(quint16 port)
{
    if (m_state->listener)
        co_return;
    // The state owns the listener and the listener owns these callbacks, so a shared pointer in
    // them would form a cycle and the state would never be freed.
    const std::weak_ptr<State> weak = m_state;
    // The callbacks are built before the listener exists and before its port is known. Both values
    // therefore sit in shared cells that are filled in further down, self after construction and
    // boundPort after a successful listen.
    auto boundPort = std::make_shared<quint16>(0);
    auto self = std::make_shared<LoopbackHttpServer *>(nullptr);
    LoopbackHttpServerOptions options;
    options.timers = m_state->timers;
    options.headTimeoutMs = kIdleTimeoutMs;
    options.idleTimeoutMs = kIdleTimeoutMs;
    options.maxConnections = kMaxConnections;
    options.refuseBeyondCap = true;
    options.maxWaitingConnections = kMaxWaitingConnections;
    // The Host header is checked in mcpRefusalFor, which answers with its own reason.
    options.checkHost = false;
    options.acceptChunked = true;
    options.refusalAnswer = mcpTransportRefusal;
    options.headCheck = [weak, boundPort](const HttpServerRequest &head) -> std::optional<HttpServerResponse> {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return mcpRefusal({503, "The agent server is stopping."}, head.method);
        if (const std::optional<McpRefusal> refusal = mcpRefusalFor(head, state->token, *boundPort))
            return mcpRefusal(*refusal, head.method);
        return std::nullopt;
    };
    options.requestAbandoned = [](const char *errorType) {
        mcpLog().debug("MCP request abandoned.", {{"errorType", errorType}});
    };
    // Forgetting the listener makes port() report nothing and lets start() bind again; otherwise
    // start() would return early on a listener that no longer accepts.
    options.acceptError = [weak, self](QAbstractSocket::SocketError) {
        recordMcpNonFatal(QStringLiteral("mcp_server_stopped_unexpectedly"));
        if (const std::shared_ptr<State> state = weak.lock())
            state->forget(*self);
    };
    auto listener = std::make_unique<LoopbackHttpServer>(
        [weak](HttpServerRequest request) { return mcpHandle(weak, std::move(request)); },
        [](const QByteArray &, const QString &) { return kMaxBodyBytes; }, std::move(options));
    *self = listener.get();
    if (!listener->listen(port)) {
        // Read before the throw, which destroys the listener. The state has not been given it yet,
        // so start can be tried again.
        const QAbstractSocket::SocketError error = listener->serverError();
        throw McpServerSocketError(error, mcpErrnoOf(error));
    }
    *boundPort = listener->port();
    m_state->listener = std::move(listener);
    mcpLog().info("MCP server listening.", {{"port", *boundPort}});
}

QCoro::Task<> McpHttpServer::stop()
{
    if (!m_state->listener)
        co_return;
    // Taken out of the state before closing, so port() already reports nothing while connections
    // are being closed. The listener is destroyed when this function ends.
    std::unique_ptr<LoopbackHttpServer> listener = std::move(m_state->listener);
    listener->close();
    mcpLog().info("MCP server stopped.");
}

std::optional<quint16> McpHttpServer::port() const
{
    if (!m_state->listener)
        return std::nullopt;
    return m_state->listener->port();
}

int McpHttpServer::openConnectionsForTesting() const
{
    return m_state->listener ? m_state->listener->openConnections() : 0;
}

const QString &McpHttpServer::token() const { return m_state->token; }

// Takes effect from the next head checked, as the check reads the token from the state each time.
// Requests already past it run on, and the listener is not restarted.
void McpHttpServer::setToken(QString token) { m_state->token = std::move(token); }

// Sent to each client in the answer to initialize. Tool and field names and thresholds are written
// out by hand, so a change to any of them must be made here too. By its rules, with a fastest lap
// of 60 s, a 65 s lap is off_pace (over 64.2 s) and a 125 s lap is also is_outlier (over 120 s).
const QString &McpHttpServer::instructions()
{
    static const QString text = QStringLiteral(
        "Quintrel is a lap timing and motorsport telemetry app. These tools read the signed-in member's own recorded "
        "sessions.\n\n"
        "Start with list_sessions, then get_session. Use get_sectors and get_corners to find where time was lost, "
        "get_corner_metrics to see it lap by lap, get_lap_traces to see why, and compare_laps to measure two laps "
        "against each other, including across sessions.\n\n"
        "Reading the data:\n"
        "- Say so when a channel is estimated. Each result's channels block says which are, and an estimated channel "
        "is named est_brake_pct or est_throttle_pct. An estimated brake is worked out from GPS deceleration, so it is "
        "not a pedal measurement.\n"
        "- is_outlier marks a pit or detour lap, more than twice the fastest. off_pace marks any lap over 107% of the "
        "fastest. Use clean_average_ms and clean_consistency_ms to judge pace, because the plain figures include "
        "off-pace laps. off_pace_sectors marks single sectors over 110% of the fastest.\n"
        "- estimated_gain_s covers only the corner's own window. Use net_gain_s where it is present, because it "
        "includes the straight after. gain_given_back means the reference lap lost at least a quarter of that gain "
        "again there.\n"
        "- typical_apex_speed_kph is an average over many laps and belongs to no single lap. The apex_speed_kph in "
        "get_corner_metrics is that lap's own, smoothed over a few samples, so a trace can read slightly lower at the "
        "same point.\n"
        "- A lap's distance comes from its own GPS path, so the same corner sits a few metres apart on different "
        "laps. Use align_to_lap in get_lap_traces or use compare_laps rather than comparing raw distances.\n"
        "- sectors_are_estimated means the sector lines came from this session's data, not a curated track map, so "
        "they may differ between sessions. Corner numbers are worked out per session too, so corner 5 in one session "
        "may not be corner 5 in another: match them by distance, or by corner_name where both have it.\n"
        "- corner_name is the circuit's name for a corner, present only where the track catalogue can place it, so "
        "most tracks have none and a corner without one has no known name. Do not guess one. Corner numbers are not "
        "the circuit's turn numbers. Two names joined with a slash are one corner as detected here. Two corners can "
        "share a name, as both halves of a chicane do.\n"
        "- All speeds are km/h, whatever units the member uses in the app. Convert when you report back if they "
        "prefer otherwise.\n"
        "- Sessions marked telemetry_on_this_computer false are downloaded when first read, and those downloads are "
        "limited per hour. Prefer sessions already on this computer when looping over many.\n\n"
        "Positions are not available. These tools never return coordinates, and a place on a lap is a distance along "
        "it.\n");
    return text;
}

} // namespace quintrel
