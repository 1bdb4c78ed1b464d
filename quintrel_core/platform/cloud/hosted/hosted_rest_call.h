#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <QCoro/QCoroTask>

#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;

namespace quintrel {

class TimerService;

// The request never reached the service, or its answer did not come back in time or whole.
class HostedTransportError : public std::runtime_error {
public:
    enum class Kind { Unreachable, TimedOut, TooLarge };
    HostedTransportError(Kind kind, const QString &message);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct HostedRestReply {
    int status = 0;
    QByteArray body;
};

// One request to a hosted service, read to its end within limitMs and maxBytes. Redirects are
// not followed: these services never redirect, and a token must not travel elsewhere. Throws
// HostedTransportError; any HTTP status is a reply.
QCoro::Task<HostedRestReply> sendHostedRest(QNetworkAccessManager &http, QNetworkRequest request, QByteArray verb,
    QByteArray body, qint64 limitMs, qint64 maxBytes, TimerService &timers);

// "https://host[:port][/prefix]" as given; "http://..." only for the loopback interface (the
// emulators), since tokens travel with the requests. Throws CloudBackendConfigError naming
// the setting.
QUrl hostedEndpoint(const QString &text, const QString &setting);

} // namespace quintrel
