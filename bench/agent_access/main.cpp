// Agent server figures: the round trip of a ping, and the memory the server holds while
// clients without a token flood it with large chunked bodies. The flood runs in a child
// process so its own buffers do not count. Analysis figures need the session tools over a
// digest and are printed as "na" until they exist.
//
//   bench_agent_access            the figures, last line key=value
//   bench_agent_access flood PORT the flooding child (8 clients x 100 MiB, chunked, no token)

#include "apps/desktop/features/agent_access/mcp_http_server.h"

#include "quintrel_core/platform/clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace quintrel;

double rssMib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool serveUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QCoro::Task<> startServer(McpHttpServer &server, bool &started)
{
    co_await server.start(0);
    started = true;
}

int flood(quint16 port)
{
    constexpr int kClients = 8;
    constexpr qint64 kBodyBytes = 100LL * 1024 * 1024;
    const QByteArray chunk(1024 * 1024, 'x');
    const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    struct Client {
        QTcpSocket socket;
        qint64 sent = 0;
        bool done = false;
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        auto pushMore = [c, &framed] {
            while (!c->done && c->socket.bytesToWrite() < 4 * 1024 * 1024 && c->sent < kBodyBytes) {
                c->socket.write(framed);
                c->sent += 1024 * 1024;
            }
            if (c->sent >= kBodyBytes && !c->done) {
                c->socket.write("0\r\n\r\n");
                c->done = true;
            }
        };
        QObject::connect(&c->socket, &QTcpSocket::connected, [c, pushMore, port] {
            c->socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                + "\r\nTransfer-Encoding: chunked\r\n\r\n");
            pushMore();
        });
        QObject::connect(&c->socket, &QTcpSocket::bytesWritten, pushMore);
        QObject::connect(&c->socket, &QTcpSocket::disconnected, [c] { c->done = true; });
        QObject::connect(&c->socket, &QTcpSocket::errorOccurred, [c] { c->done = true; });
        c->socket.connectToHost(QHostAddress::LocalHost, port);
        clients.push_back(std::move(client));
    }
    serveUntil([&] {
        for (const auto &c : clients) {
            if (!c->done)
                return false;
        }
        return true;
    }, 120'000);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "flood") == 0)
        return flood(static_cast<quint16>(QByteArray(argv[2]).toUInt()));

    SystemClock clock;
    McpHttpServer server(QStringLiteral("bench-token"), {}, clock);
    bool started = false;
    QCoro::Task<> starting = startServer(server, started);
    serveUntil([&] { return started; }, 5000);
    const quint16 port = *server.port();
    const double idleRss = rssMib("VmRSS:");

    // Pings on one keep-alive connection.
    QTcpSocket client;
    QByteArray received;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, port);
    serveUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5000);
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer bench-token\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    constexpr int kPings = 500;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kPings; ++i) {
        received.clear();
        client.write(request);
        serveUntil([&] { return received.endsWith(R"("result":{}})"); }, 5000);
    }
    const double pingMs = double(timer.nsecsElapsed()) / 1e6 / kPings;

    // The flood, with the server's peak measured from an idle start.
    resetPeakRss();
    const double before = rssMib("VmRSS:");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("flood"), QString::number(port)});
    child.waitForStarted();
    double peak = before;
    serveUntil([&] {
        peak = std::max(peak, rssMib("VmHWM:"));
        return child.state() == QProcess::NotRunning;
    }, 180'000);
    const double floodRss = peak - before;

    std::printf("ping round trip %.3f ms over %d requests; flood of 8 x 100 MiB chunked without a token: %.1f MiB above idle\n",
        pingMs, kPings, floodRss);
    std::printf("idle_rss_mib=%.1f analysis_ms=na digest_ms=na digest_ratio=na ping_ms=%.3f cached_call_ms=na traces_ms=na "
                "flood_rss_mib=%.1f\n",
        idleRss, pingMs, floodRss);
    return 0;
}
