#pragma once

#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <QCoro/QCoroTask>

#include <optional>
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

// The "X-Firebase-AppCheck" value for the next request: the token the source holds now. None
// without a source, when it holds none or fails, or for a token that cannot travel in a header:
// the request then goes out unattested, as the hosted services accept.
QCoro::Task<std::optional<QByteArray>> hostedAttestationHeader(CloudTokenSource source);

// "https://host[:port][/prefix]" as given; "http://..." only for the loopback interface (the
// emulators), since tokens travel with the requests. Throws CloudBackendConfigError naming
// the setting.
QUrl hostedEndpoint(const QString &text, const QString &setting);

} // namespace quintrel
