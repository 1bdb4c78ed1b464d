#include "quintrel_core/features/account/data/quintrel_windows_app_check.h"

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/runtime_channel.h"

namespace quintrel {

QCoro::Task<bool> QuintrelWindowsAppCheck::installProvider() const
{
    const Json answer = co_await m_channel->invoke(QStringLiteral("installProvider"), Json());
    co_return answer.is_boolean() && answer.get<bool>();
}

QCoro::Task<> QuintrelWindowsAppCheck::setToken(QString token, qint64 expiresAtMs) const
{
    Json arguments = Json::object();
    arguments["token"] = toStd(token);
    arguments["expiresAtMillis"] = expiresAtMs;
    co_await m_channel->invoke(QStringLiteral("setToken"), std::move(arguments));
}

QCoro::Task<> QuintrelWindowsAppCheck::clearToken() const
{
    co_await m_channel->invoke(QStringLiteral("clearToken"), Json());
}

} // namespace quintrel
