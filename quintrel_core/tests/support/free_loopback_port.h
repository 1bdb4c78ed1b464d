#pragma once

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

namespace quintrel::testing {

// A free loopback port for a server that binds it later, perhaps in another process. It comes
// from below the range the system hands out to binds to port 0 and to outgoing connections, so
// a test opening a socket meanwhile under `ctest -j` cannot be given it.
inline quint16 freeLoopbackPort()
{
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok)
            low = first;
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Any free port when the system's range leaves too few below it.
        const quint16 wanted = low > 11000 ? static_cast<quint16>(QRandomGenerator::global()->bounded(10000, low)) : 0;
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, wanted))
            return probe.serverPort();
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace quintrel::testing
