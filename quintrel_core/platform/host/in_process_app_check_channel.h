#pragma once

// The host side of the attestation channel "quintrel/windows_app_check" on Linux. There is no
// native backend SDK here: the channel keeps the last pushed token in process, and our own
// cloud clients read it for their requests while it has not expired.

#include "quintrel_core/platform/runtime_channel.h"

#include <QtCore/QMutex>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quintrel {

class Clock;

inline constexpr char kWindowsAppCheckChannelName[] = "quintrel/windows_app_check";

// Methods: "installProvider" (answers whether a backend app exists), "setToken" with
// {"token": non-empty text, "expiresAtMillis": integer}, "clearToken". Malformed arguments
// fail with PlatformChannelError "invalid-arguments"; other methods with
// MissingChannelHandlerError. The token may be read from any thread.
class InProcessAppCheckChannel final : public RuntimeChannel {
public:
    InProcessAppCheckChannel(const Clock &clock, bool backendAppExists = true);

    QCoro::Task<Json> invoke(QString method, Json arguments) override;

    // The pushed token while the provider is installed and the token has not expired; none
    // otherwise, so requests go out unattested.
    std::optional<QString> currentToken() const;
    // currentToken as the token source of an HTTP client.
    std::function<QCoro::Task<std::optional<QString>>()> tokenSource() const;

private:
    const Clock &m_clock;
    const bool m_backendAppExists;
    mutable QMutex m_mutex;
    bool m_providerInstalled = false;
    std::optional<QString> m_token;
    qint64 m_expiresAtMs = 0;
};

} // namespace quintrel
