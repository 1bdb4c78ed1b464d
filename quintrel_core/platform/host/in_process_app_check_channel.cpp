/*
 * Answers three channel methods that change one stored token and its expiry, and hands that token
 * to readers. Writers and currentToken share the state under one mutex, which is never held across
 * a suspension. A token may be pushed before the provider is installed: it is kept, but withheld
 * until then.
 */
#include "quintrel_core/platform/host/in_process_app_check_channel.h"

#include "quintrel_core/platform/clock.h"

#include <QtCore/QMutexLocker>

namespace quintrel {

InProcessAppCheckChannel::InProcessAppCheckChannel(const Clock &clock, bool backendAppExists)
    : m_clock(clock)
    , m_backendAppExists(backendAppExists)
{
}

QCoro::Task<Json> InProcessAppCheckChannel::invoke(QString method, Json arguments)
{
    if (method == QLatin1String("installProvider")) {
        QMutexLocker lock(&m_mutex);
        // Without a backend app the provider stays uninstalled, so currentToken gives nothing
        // whatever is pushed.
        m_providerInstalled = m_backendAppExists;
        co_return Json(m_backendAppExists);
    }
    if (method == QLatin1String("setToken")) {
        const QString code = QStringLiteral("invalid-arguments");
        // All checks come before the lock and the assignments, so a malformed call leaves the
        // earlier token in force.
        if (!arguments.is_object())
            throw PlatformChannelError(code, QStringLiteral("setToken requires a map."));
        if (!arguments.contains("token") || !arguments.contains("expiresAtMillis"))
            throw PlatformChannelError(code, QStringLiteral("setToken requires token and expiresAtMillis."));
        const Json &token = arguments["token"];
        const Json &expires = arguments["expiresAtMillis"];
        if (!token.is_string() || token.get_ref<const std::string &>().empty() || !expires.is_number_integer())
            throw PlatformChannelError(
                code, QStringLiteral("setToken requires a non-empty token and an integer expiresAtMillis."));
        QMutexLocker lock(&m_mutex);
        m_token = fromStd(token.get<std::string>());
        m_expiresAtMs = expires.get<qint64>();
        co_return Json();
    }
    if (method == QLatin1String("clearToken")) {
        QMutexLocker lock(&m_mutex);
        m_token.reset();
        m_expiresAtMs = 0;
        co_return Json();
    }
    throw MissingChannelHandlerError(method);
}

std::optional<QString> InProcessAppCheckChannel::currentToken() const
{
    QMutexLocker lock(&m_mutex);
    // The expiry instant itself counts as expired: with an expiry of 5000 ms the token is given at
    // 4999 and no longer at 5000.
    if (!m_providerInstalled || !m_token || m_clock.nowUtcMs() >= m_expiresAtMs)
        return std::nullopt;
    return m_token;
}

std::function<QCoro::Task<std::optional<QString>>()> InProcessAppCheckChannel::tokenSource() const
{
    // The token is looked up at each call, so a later push or clear takes effect. The function
    // holds a bare pointer to this channel, which must outlive it.
    return [this]() -> QCoro::Task<std::optional<QString>> { co_return currentToken(); };
}

} // namespace quintrel
