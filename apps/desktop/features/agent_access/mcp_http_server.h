#pragma once

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtNetwork/QAbstractSocket>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quintrel {

class Clock;
class TimerService;

// A refusal the agent should read; any other failure of a tool stays internal.
class McpToolFailure : public std::runtime_error {
public:
    explicit McpToolFailure(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The server could not bind its port (taken, or another socket error).
class McpServerSocketError : public std::runtime_error {
public:
    McpServerSocketError(QAbstractSocket::SocketError error, std::optional<int> errorCode);
    QAbstractSocket::SocketError socketError() const { return m_error; }
    // The operating system's error number where the socket error names one.
    std::optional<int> errorCode() const { return m_errorCode; }

private:
    QAbstractSocket::SocketError m_error;
    std::optional<int> m_errorCode;
};

// An object answer serialised once, for answers a tool keeps and serves again unchanged.
struct McpPreparedAnswer {
    std::string text; // the answer as JSON text: the structured content
    std::string quoted; // the same text as a JSON string: the text content
};

// Throws, as a failure of the tool, when the object holds text that is not UTF-8.
std::shared_ptr<const McpPreparedAnswer> prepareMcpAnswer(const Json &object);

struct McpTool {
    QString name;
    QString description;
    Json inputSchema;
    // Takes the argument object (empty when the request had none).
    std::function<QCoro::Task<Json>(Json arguments)> handler;
    // When set, the server answers through it in place of handler and writes the kept text
    // as it is.
    std::function<QCoro::Task<std::shared_ptr<const McpPreparedAnswer>>(Json arguments)> prepared;
};

// Model Context Protocol over JSON-RPC 2.0 on http://127.0.0.1:<port>/mcp for agents on this
// computer: Host and Origin must name the loopback, the bearer token must match, bodies are
// capped at 1 MiB, and the server answers initialize, ping, tools/list and tools/call.
class McpHttpServer {
public:
    McpHttpServer(QString token, std::vector<McpTool> tools, const Clock &clock, TimerService *timers = nullptr);
    ~McpHttpServer();
    McpHttpServer(const McpHttpServer &) = delete;
    McpHttpServer &operator=(const McpHttpServer &) = delete;

    // Binds 127.0.0.1 at the port (0: a free one); nothing when already listening. Throws
    // McpServerSocketError when the port cannot be bound.
    QCoro::Task<> start(quint16 port);
    // Forgets the listener at once, then cuts every connection.
    QCoro::Task<> stop();
    std::optional<quint16> port() const;
    int openConnectionsForTesting() const;

    const QString &token() const;
    void setToken(QString token);

    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    // Requests worked on at once; connections that have sent no request yet are counted apart.
    static constexpr int kMaxConnections = 16;
    // Connections waiting for a request at most; at the bound, a new client takes the place of
    // the one that has waited longest.
    static constexpr int kMaxWaitingConnections = 64;
    static constexpr qint64 kIdleTimeoutMs = 10'000;
    static const QString &instructions();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quintrel
