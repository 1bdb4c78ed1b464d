#include "quintrel_core/features/account/data/desktop_link_approver.h"

#include "quintrel_core/features/account/domain/desktop_link_code.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

DesktopLinkApprover::DesktopLinkApprover(HttpsCallableFunctions &callables)
    : m_callables(callables)
{
}

QCoro::Task<DesktopLinkApproval> DesktopLinkApprover::approve(QString typedCode)
{
    const auto code = DesktopLinkCode::normalize(typedCode);
    if (!code)
        co_return DesktopLinkApproval::notWaiting;
    const QString name = QStringLiteral("approveDesktopLink");
    const Json data {{"userCode", toStd(*code)}};
    QString failure;
    try {
        co_await m_callables.call(name, data);
        AppLog::of("auth.desktop_link").info(QStringLiteral("Desktop link approved for another install."));
        co_return DesktopLinkApproval::approved;
    } catch (const CallableFunctionsException &e) {
        failure = e.code();
    }
    const Json fields {{"code", toStd(failure)}};
    AppLog::of("auth.desktop_link").warning(QStringLiteral("Desktop link approval refused."), fields);
    if (failure == QLatin1String("not-found") || failure == QLatin1String("invalid-argument"))
        co_return DesktopLinkApproval::notWaiting;
    if (failure == QLatin1String("resource-exhausted"))
        co_return DesktopLinkApproval::rateLimited;
    co_return DesktopLinkApproval::failed;
}

} // namespace quintrel
