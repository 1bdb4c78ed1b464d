/*
 * Gathers the ids of sessions with an unfinished export from the running jobs, the persisted queue
 * and the export service's listing. load() runs snapshot() under a time limit and turns a time-out
 * or exception into a log entry and nullopt. A single unfinished entry without a usable id also
 * makes the whole answer nullopt.
 */
#include "quintrel_core/features/session_video/data/session_storage_export_activity_loader.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/time_limit.h"

namespace quintrel {

// `timers` is kept by reference and must outlive this object.
SessionStorageExportActivityLoader::SessionStorageExportActivityLoader(
    Sources sources, TimerService &timers, qint64 timeoutMs)
    : m_sources(std::make_shared<const Sources>(std::move(sources)))
    , m_timers(timers)
    , m_timeoutMs(timeoutMs)
{
}

// Static, with its own share of the sources, so a running snapshot does not depend on the loader's
// lifetime.
QCoro::Task<std::optional<QSet<QString>>> SessionStorageExportActivityLoader::snapshot(
    std::shared_ptr<const Sources> sources)
{
    // A job active at this moment counts even if it ends during the awaits, so the result leans
    // towards too many sessions.
    const QList<SessionStorageExportJob> firstRead = sources->currentJobs();
    const QList<std::optional<QString>> queued = co_await sources->queuedSessionIds();
    const std::optional<QList<SessionStorageExportJob>> persisted = co_await sources->persistedJobs();
    // Read again: a job may have started while the two listings were awaited.
    const QList<SessionStorageExportJob> secondRead = sources->currentJobs();

    const QList<SessionStorageExportJob> persistedJobs = persisted.value_or(QList<SessionStorageExportJob> {});

    QSet<QString> sessionIds;
    for (const QList<SessionStorageExportJob> *jobs : {&firstRead, &persistedJobs, &secondRead}) {
        for (const SessionStorageExportJob &job : *jobs) {
            if (job.state != SessionStorageExportJobState::active)
                continue;
            // Leaving out a job with a blank id would make the set look complete while a session
            // is missing from it.
            const QString id = job.sessionId.value_or(QString()).trimmed();
            if (id.isEmpty())
                co_return std::nullopt;
            sessionIds.insert(id);
        }
    }
    // Queue records carry no state here, so each one counts as unfinished.
    for (const std::optional<QString> &queuedId : queued) {
        const QString id = queuedId.value_or(QString()).trimmed();
        if (id.isEmpty())
            co_return std::nullopt;
        sessionIds.insert(id);
    }
    co_return sessionIds;
}

QCoro::Task<std::optional<QSet<QString>>> SessionStorageExportActivityLoader::load()
{
    try {
        auto task = snapshot(m_sources);
        co_return co_await withTimeLimit(std::move(task), m_timeoutMs, m_timers);
    } catch (const TimeoutError &) {
        AppLog::of("session_storage")
            .warning(
                "Export activity timed out during storage maintenance.", Json {{"timeout_milliseconds", m_timeoutMs}});
    } catch (const std::exception &error) {
        AppLog::of("session_storage")
            .warning("Export activity could not be established for storage maintenance.",
                Json {{"error_type", typeNameOf(typeid(error))}});
    } catch (...) {
        AppLog::of("session_storage")
            .warning(
                "Export activity could not be established for storage maintenance.", Json {{"error_type", "unknown"}});
    }
    co_return std::nullopt;
}

} // namespace quintrel
