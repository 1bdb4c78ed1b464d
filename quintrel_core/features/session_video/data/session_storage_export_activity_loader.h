#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class TimerService;

enum class SessionStorageExportJobState { active, completed, failed, cancelled };

// What storage maintenance needs to know of one export job.
struct SessionStorageExportJob {
    SessionStorageExportJobState state = SessionStorageExportJobState::active;
    std::optional<QString> sessionId; // from the job's metadata
    bool operator==(const SessionStorageExportJob &) const = default;
};

// The sessions that have an export which is not finished, or nullopt when that cannot be
// known for certain: callers must then assume an export may be running and defer a cleanup.
class SessionStorageExportActivityLoader {
public:
    static constexpr qint64 kTimeoutMs = 5'000;

    struct Sources {
        // The export queue's current jobs, read at once.
        std::function<QList<SessionStorageExportJob>()> currentJobs;
        // The session id of every record of the persisted export queue.
        std::function<QCoro::Task<QList<std::optional<QString>>>()> queuedSessionIds;
        // The export service's job listing; nullopt counts as no jobs.
        std::function<QCoro::Task<std::optional<QList<SessionStorageExportJob>>>()> persistedJobs;
    };

    SessionStorageExportActivityLoader(Sources sources, TimerService &timers, qint64 timeoutMs = kTimeoutMs);

    // Never fails: a time-out or a failure is logged and answers nullopt.
    QCoro::Task<std::optional<QSet<QString>>> load();

private:
    static QCoro::Task<std::optional<QSet<QString>>> snapshot(std::shared_ptr<const Sources> sources);

    std::shared_ptr<const Sources> m_sources;
    TimerService &m_timers;
    qint64 m_timeoutMs;
};

} // namespace quintrel
