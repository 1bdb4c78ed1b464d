/*
 * Lets one removal per session run at a time: a request first checks the ids already deleted, then
 * joins a run in progress, and only then starts its own.
 */
#include "apps/desktop/features/sessions/desktop_session_deletion.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

QCoro::Task<bool> DesktopSessionDeletion::run(SessionRecordingSummary session)
{
    auto alive = m_alive;
    try {
        co_await m_remove(session);
    } catch (const std::exception &error) {
        AppLog::of("desktop.session_delete")
            .warning(QStringLiteral("Session deletion failed."),
                {{"session", session.id.toStdString()}, {"type", typeNameOf(typeid(error)).toStdString()}});
        // The id stays out of m_deleted, so a later request tries again.
        co_return false;
    }
    if (*alive)
        m_deleted.insert(session.id);
    co_return true;
}

QCoro::Task<DesktopSessionDeletionOutcome> DesktopSessionDeletion::deleteSession(SessionRecordingSummary session)
{
    if (m_deleted.contains(session.id))
        co_return DesktopSessionDeletionOutcome::joined;
    if (auto running = m_running.currentFor(session.id)) {
        // The result is dropped: a joiner answers joined even when this run fails, and the caller
        // that started it gets failed.
        co_await *running;
        co_return DesktopSessionDeletionOutcome::joined;
    }
    const QString id = session.id;
    SharedFuture<bool> mine = m_running.run(id, [this, session] { return run(session); });
    const bool removed = co_await mine;
    co_return removed ? DesktopSessionDeletionOutcome::deleted : DesktopSessionDeletionOutcome::failed;
}

} // namespace quintrel
