#include "apps/desktop/features/agent_access/agent_session_reader.h"

#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <algorithm>
#include <utility>

namespace quintrel {

void rethrowAgentReadFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionStoreClosedForQuitError &) {
        throw McpToolFailure(QStringLiteral("Quintrel is quitting."));
    } catch (const McpToolFailure &) {
        throw;
    } catch (...) {
        if (!isExpectedTransientCloudFailure(failure))
            throw;
        const std::optional<QString> code = cloudFailureCode(failure);
        AppLog::of("desktop.agent_access")
            .debug("Agent read needs the cloud and could not reach it.",
                {{"code", code ? Json(code->toStdString()) : Json(nullptr)}});
        throw McpToolFailure(QStringLiteral("Quintrel could not reach the cloud, and this needs it. Try again when this "
                                            "computer is online, or use sessions marked telemetry_on_this_computer."));
    }
}

AgentSessionReader::AgentSessionReader(CurrentAccount currentAccount, LoadSessions loadSessions)
    : m_currentAccount(std::move(currentAccount))
    , m_loadSessions(std::move(loadSessions))
{
}

QString AgentSessionReader::requireAccount() const
{
    const std::optional<QString> userId = m_currentAccount();
    if (!userId)
        throw McpToolFailure(
            QStringLiteral("Nobody is signed in to Quintrel on this computer. Ask the member to sign in, then try again."));
    return *userId;
}

void AgentSessionReader::requireSameAccount(const QString &userId) const
{
    if (m_currentAccount() != userId)
        throw McpToolFailure(QStringLiteral("The account signed in to Quintrel changed. Try again."));
}

QCoro::Task<QList<SessionRecordingSummary>> AgentSessionReader::sessions()
{
    const QString userId = requireAccount();
    QList<SessionRecordingSummary> list;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<SessionRecordingSummary>> loading = m_loadSessions();
        list = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        rethrowAgentReadFailure(failure);
    requireSameAccount(userId);
    std::stable_sort(list.begin(), list.end(), [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) {
        return a.startedAtUtc() > b.startedAtUtc();
    });
    co_return list;
}

} // namespace quintrel
