#pragma once

#include "quintrel_core/platform/sqlite/grouped_transaction.h"
#include "quintrel_core/features/session/data/db/session_database_isolate.h"
#include "quintrel_core/features/session/data/db/session_database_query_logger.h"
#include "quintrel_core/platform/sqlite/sql_table.h"
#include "quintrel_core/platform/sqlite/sql_value.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace quintrel {

class Clock;
class TimerService;

// The database was used after close, or closed before it first opened.
class SessionDatabaseStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session library's SQLite database "sessions.db". One thread owns the connection;
// callers on the UI loop await the results. Nothing touches the disk before the first statement.
class SessionDatabase {
public:
    static constexpr qint64 schemaVersion = 25;

    static std::unique_ptr<SessionDatabase> open(const QString &databasePath, const Clock &clock, TimerService &timers);
    ~SessionDatabase();
    SessionDatabase(const SessionDatabase &) = delete;
    SessionDatabase &operator=(const SessionDatabase &) = delete;

    // Ends the database thread and waits at most 1 s for it to release the file.
    QCoro::Task<> close();
    // Close was asked for: nothing more reaches the file.
    bool isClosed() const { return m_closed; }

    QCoro::Task<SqlResult> select(std::string sql, SqlArgs args = {});
    // A statement without rows; gives the number of rows changed.
    QCoro::Task<qint64> execute(std::string sql, SqlArgs args = {});
    QCoro::Task<> batch(std::vector<SqlBatchStatement> statements);
    // Validates the partial row, then inserts it ("OR <conflict>" when given).
    QCoro::Task<> insert(SqlCompanion row, QString conflict = {});

    // Runs body on the database thread inside one transaction; a failure rolls it back.
    // body must touch nothing but the connection and what it owns.
    template <typename R>
    QCoro::Task<R> transaction(std::function<R(SqliteConnection &)> body);

    // The same for a write whose body may share its transaction with the grouped writes
    // queued right behind it, so that a burst of writes pays for one commit. Completes once
    // the commit that holds it succeeded. body may run a second time after a rollback (when
    // a neighbour failed), so it must change nothing but the database.
    QCoro::Task<> groupedTransaction(TransactionBody body, ReferenceChecks checks = ReferenceChecks::perRow);

    // Runs fn on the database thread outside a transaction (reads that need several queries).
    template <typename R>
    QCoro::Task<R> read(std::function<R(SqliteConnection &)> fn)
    {
        return timedOnWorker<R>(QStringLiteral("select"), std::move(fn));
    }

    const QString &path() const { return m_path; }
    SessionDatabaseQueryLogger &queryLogger() { return *m_logger; }
    SessionDatabaseIsolateMonitor &monitor() { return *m_monitor; }

private:
    SessionDatabase(const QString &path, const Clock &clock, TimerService &timers);

    template <typename T>
    struct CallState {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    // The awaiters point at what the coroutine frame holds: g++ 12 copies an awaiter named in
    // co_await, and with it whatever it holds.
    struct CallAwaiter {
        SessionDatabase *db;
        SessionDatabaseIsolate::Job *job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { db->submit(std::move(*job), handle); }
        void await_resume() const noexcept {}
    };

    struct GroupedAwaiter {
        SessionDatabase *db;
        TransactionBody *body;
        ReferenceChecks checks;
        std::shared_ptr<TransactionOutcome> outcome;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}
    };

    template <typename T>
    QCoro::Task<T> onWorker(std::function<T(SqliteConnection &)> fn);
    // A body's statements run on the database thread past the caller's timing: the body is timed
    // as one statement of the given operation, as slow as its slowest stretch.
    template <typename T>
    QCoro::Task<T> timedOnWorker(QString op, std::function<T(SqliteConnection &)> fn)
    {
        std::function<QCoro::Task<T>()> body = [this, fn = std::move(fn)]() { return onWorker<T>(fn); };
        return m_logger->timeStatement<T>(std::move(op), QString(), 0, std::move(body));
    }
    void ensureOpen();
    void submit(SessionDatabaseIsolate::Job job, std::coroutine_handle<> handle);

    QString m_path;
    std::unique_ptr<SessionDatabaseQueryLogger> m_logger;
    std::unique_ptr<SessionDatabaseIsolateMonitor> m_monitor;
    std::unique_ptr<SessionDatabaseIsolate> m_isolate;
    bool m_closed = false;
    quint64 m_nextTransaction = 0;
};

template <typename T>
QCoro::Task<T> SessionDatabase::onWorker(std::function<T(SqliteConnection &)> fn)
{
    ensureOpen();
    auto state = std::make_shared<CallState<T>>();
    SessionDatabaseIsolate::Job job = [state, fn = std::move(fn)](SqliteConnection *connection, const std::exception_ptr &openError) {
                             try {
                                 if (openError)
                                     std::rethrow_exception(openError);
                                 if constexpr (std::is_void_v<T>) {
                                     fn(*connection);
                                     state->value = true;
                                 } else {
                                     state->value.emplace(fn(*connection));
                                 }
                             } catch (...) {
                                 state->error = std::current_exception();
                             }
                         };
    // Named: g++ 12 destroys a converted lambda in a co_await operand twice.
    CallAwaiter awaiter{this, &job};
    co_await awaiter;
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*state->value);
}

template <typename R>
QCoro::Task<R> SessionDatabase::transaction(std::function<R(SqliteConnection &)> body)
{
    const quint64 id = ++m_nextTransaction;
    m_logger->transactionBegan(id);
    auto failedPhase = std::make_shared<QString>();
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::function<R(SqliteConnection &)> job = [body = std::move(body), failedPhase](SqliteConnection &c) -> R {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        const TransactionOutcome outcome = runTransaction(c, [&](SqliteConnection &inner) {
            if constexpr (std::is_void_v<R>)
                body(inner);
            else
                result.emplace(body(inner));
        });
        *failedPhase = outcome.failedPhase;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*result);
    };
    try {
        if constexpr (std::is_void_v<R>) {
            co_await timedOnWorker<void>(QStringLiteral("custom"), std::move(job));
            value = true;
        } else {
            value.emplace(co_await timedOnWorker<R>(QStringLiteral("custom"), std::move(job)));
        }
    } catch (...) {
        error = std::current_exception();
    }
    m_logger->transactionEnded(id, *failedPhase, error);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*value);
}

} // namespace quintrel
