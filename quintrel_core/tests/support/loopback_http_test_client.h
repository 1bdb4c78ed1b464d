#pragma once

#include "quintrel_core/tests/support/run_task.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quintrel::testing {

struct LoopbackHttpTestResponse {
    int status = 0;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// A raw client, so the tests control every byte and see exactly when the server closes.
class LoopbackHttpTestClient {
public:
    explicit LoopbackHttpTestClient(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(quintrel::testing::waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    // Hands the bytes to the system at once, without a turn of the loop.
    void sendNow(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void abort() { m_socket.abort(); }

    std::optional<LoopbackHttpTestResponse> next()
    {
        std::optional<LoopbackHttpTestResponse> response;
        quintrel::testing::waitUntil([&] {
            response = take();
            return response.has_value() || m_closed;
        });
        return response ? response : take();
    }

    bool waitClosed(int timeoutMs = 10'000)
    {
        return quintrel::testing::waitUntil([this] { return m_closed; }, timeoutMs);
    }
    const QByteArray &unparsed() const { return m_received; }

private:
    std::optional<LoopbackHttpTestResponse> take()
    {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        LoopbackHttpTestResponse response;
        const QList<QByteArray> lines = m_received.first(end).split('\n');
        response.status = lines.front().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers[line.first(colon).toLower()] = line.sliced(colon + 1).trimmed();
        }
        const qsizetype length = response.headers["content-length"].toLongLong();
        if (m_received.size() < end + 4 + length)
            return std::nullopt;
        response.body = m_received.mid(end + 4, length);
        m_received.remove(0, end + 4 + length);
        return response;
    }

    QByteArray m_received;
    bool m_closed = false;
    QTcpSocket m_socket; // last, so its signals on destruction still find the fields above
};

// A client that keeps its end open after the server closes its own, as a process that never
// reads to the end nor closes would: the server's half-close leaves it connected.
class LoopbackHttpHeldClient {
public:
    explicit LoopbackHttpHeldClient(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int started = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        EXPECT_TRUE(started == 0 || errno == EINPROGRESS) << "errno " << errno;
        // The server's loop must run to take it from the system's queue.
        EXPECT_TRUE(quintrel::testing::waitUntil([this] {
            pollfd ready {m_fd, POLLOUT, 0};
            return ::poll(&ready, 1, 0) == 1;
        }));
    }
    ~LoopbackHttpHeldClient() { ::close(m_fd); }
    LoopbackHttpHeldClient(const LoopbackHttpHeldClient &) = delete;
    LoopbackHttpHeldClient &operator=(const LoopbackHttpHeldClient &) = delete;

    void send(const QByteArray &bytes)
    {
        EXPECT_EQ(::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }

    // The status of the answer once its head has come; 0 when none came.
    int status(int timeoutMs = 10'000)
    {
        quintrel::testing::waitUntil([this] {
            readSome();
            return m_received.contains("\r\n\r\n") || m_ended;
        }, timeoutMs);
        return m_received.startsWith("HTTP/1.1 ") ? m_received.mid(9, 3).toInt() : 0;
    }

private:
    void readSome()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_received.append(buffer, n);
                continue;
            }
            m_ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return;
        }
    }

    int m_fd;
    QByteArray m_received;
    bool m_ended = false;
};

} // namespace quintrel::testing
