#pragma once

#include "quintrel_core/platform/sqlite/grouped_transaction.h"
#include "quintrel_core/features/session/data/db/session_database_query_logger.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class Clock;
class SqliteConnection;
class TimerService;

// The SQLite result code (when the text carries one) and the failure type of an uncaught
// error text of the database thread.
std::pair<std::optional<int>, QString> classifySessionDatabaseIsolateError(const QString &text);

// Watches the database thread from the UI side: logs unexpected shutdowns, exits and errors,
// and lets close wait until the thread has let go of the file.
class SessionDatabaseIsolateMonitor : public QObject {
    Q_OBJECT
public:
    SessionDatabaseIsolateMonitor(const Clock &clock, TimerService &timers, QObject *parent = nullptr);

    void closeRequested() { m_closeRequested = true; }
    bool isCloseRequested() const { return m_closeRequested; }
    bool isStarted() const { return m_started; }
    bool isReleased() const { return m_released; }
    bool hasExited() const { return m_exited; }
    // Waits at most 1 s for the release; true when it came (or nothing was started).
    QCoro::Task<bool> waitForRelease();

    void onStarting() { m_starting = true; }
    void onStarted() { m_started = true; }
    void onStartFailed() { markReleased(); }
    void onShutdown();
    void onExit();
    // message: the error's text, then its stack trace text.
    void onError(const QStringList &message);

private:
    void markReleased();

    const Clock &m_clock;
    TimerService &m_timers;
    bool m_starting = false;
    bool m_started = false;
    bool m_closeRequested = false;
    bool m_exited = false;
    bool m_released = false;
    std::vector<std::weak_ptr<SharedPromise<void>>> m_releaseWaits;
};

// The long-lived database thread: owns the only connection, opens the schema before
// anything else and runs queued jobs one at a time.
class SessionDatabaseIsolate {
public:
    // A job runs on the database thread; connection is null when opening failed (openError).
    using Job = std::function<void(SqliteConnection *connection, const std::exception_ptr &openError)>;
    // Runs a function on the UI side later; dropped once the UI side is gone.
    using Poster = std::function<void(std::function<void()>)>;
    // A transaction body that may share one commit with the grouped writes queued right
    // behind it. settle gets its outcome on the database thread once that commit is done (or
    // failed); resume then runs on the UI side, once for the whole group's writes in order.
    struct GroupedWrite {
        TransactionBody body;
        ReferenceChecks checks = ReferenceChecks::perRow; // only writes that agree share a group
        std::function<void(const TransactionOutcome &)> settle;
        std::function<void()> resume;
    };
    // The most writes that share one commit.
    static constexpr size_t maxGroupedWrites = 128;

    SessionDatabaseIsolate(QObject *context, SessionDatabaseIsolateMonitor *monitor, SessionDatabaseQueryLogger *logger);
    ~SessionDatabaseIsolate();
    SessionDatabaseIsolate(const SessionDatabaseIsolate &) = delete;
    SessionDatabaseIsolate &operator=(const SessionDatabaseIsolate &) = delete;

    // Starts the thread on the file; throws when the thread cannot start.
    void start(const QString &databasePath, SessionDatabaseQueryLoggingConfig config);
    bool isRunning() const;
    void post(Job job);
    void postGrouped(GroupedWrite write);
    // The thread finishes the queued jobs, closes the connection and ends.
    void stop();
    Poster poster() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    SessionDatabaseIsolateMonitor *m_monitor;
    SessionDatabaseQueryLogger *m_logger;
};

} // namespace quintrel
