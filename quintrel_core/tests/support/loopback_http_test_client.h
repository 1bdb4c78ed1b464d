#pragma once

#include "quintrel_core/tests/support/run_task.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <optional>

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

} // namespace quintrel::testing
