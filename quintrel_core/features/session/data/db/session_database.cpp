/*
 * Turns awaited calls on the UI loop into jobs for one database thread and brings each result back
 * to the caller's coroutine. Single statements go through onWorker, which calls ensureOpen,
 * submits the job and resumes the caller by a posted event; grouped writes hand their body to the
 * isolate's own queue instead. The first use starts the thread, and close stops it for good. The
 * open state and transaction counter have no lock, so calls belong on the UI side.
 */
#include "quintrel_core/features/session/data/db/session_database.h"

#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/platform/clock.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <set>

namespace quintrel {

std::unique_ptr<SessionDatabase> SessionDatabase::open(const QString &databasePath, const Clock &clock, TimerService &timers)
{
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<SessionDatabase>(new SessionDatabase(databasePath, clock, timers));
}

// The path is made absolute here, so a later change of working directory does not move a database
// that opens only at its first use.
SessionDatabase::SessionDatabase(const QString &path, const Clock &clock, TimerService &timers)
    : m_path(QFileInfo(path).absoluteFilePath())
    , m_logger(std::make_unique<SessionDatabaseQueryLogger>(clock))
    , m_monitor(std::make_unique<SessionDatabaseIsolateMonitor>(clock, timers))
{
}

SessionDatabase::~SessionDatabase()
{
    // The thread's code holds raw pointers to the logger and monitor, so the isolate must go while
    // both still exist.
    m_isolate.reset();
}

void SessionDatabase::ensureOpen()
{
    if (m_closed) {
        // close() keeps m_isolate, so an empty pointer here means that no thread was ever started.
        if (!m_isolate)
            throw SessionDatabaseStateError("The session database was closed before it opened.");
        throw SessionDatabaseStateError("The session database is closed.");
    }
    // Jobs queued for an ended thread would never run and their callers would wait forever, so the
    // call fails here.
    if (m_monitor->hasExited())
        throw SessionDatabaseStateError("The session database isolate has ended.");
    if (m_isolate)
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw SessionDatabaseStateError("Could not create the folder of the session database.");
    // The monitor serves twice: as the object whose event loop runs posted functions, and as the
    // receiver of the thread's reports.
    auto isolate = std::make_unique<SessionDatabaseIsolate>(m_monitor.get(), m_monitor.get(), m_logger.get());
    // Returns before the file is open; a failure to open reaches each job as openError.
    isolate->start(m_path, SessionDatabaseQueryLoggingConfig{});
    // Stored only once start has succeeded: if it throws, m_isolate stays empty and the next call
    // tries again.
    m_isolate = std::move(isolate);
}

void SessionDatabase::submit(SessionDatabaseIsolate::Job job, std::coroutine_handle<> handle)
{
    // The poster holds the isolate's state weakly, so a queued job does not keep alive the queue
    // it sits in.
    auto post = m_isolate->poster();
    m_isolate->post([job = std::move(job), post, handle](SqliteConnection *connection, const std::exception_ptr &openError) {
        job(connection, openError);
        // Posted after the job has stored its result, so the resumed coroutine finds it complete.
        post([handle] { handle.resume(); });
    });
}

void SessionDatabase::GroupedAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    SessionDatabaseIsolate::GroupedWrite write;
    write.body = std::move(*body);
    write.checks = checks;
    // Runs on the database thread before resume is posted; the shared outcome is therefore filled
    // when the coroutine reads it.
    write.settle = [outcome = outcome](const TransactionOutcome &result) { *outcome = result; };
    write.resume = [handle] { handle.resume(); };
    db->m_isolate->postGrouped(std::move(write));
}

QCoro::Task<> SessionDatabase::groupedTransaction(TransactionBody body, ReferenceChecks checks)
{
    const quint64 id = ++m_nextTransaction;
    m_logger->transactionBegan(id);
    auto outcome = std::make_shared<TransactionOutcome>();
    try {
        ensureOpen();
    } catch (...) {
        // Kept rather than thrown, so that transactionEnded still matches transactionBegan when
        // the database cannot open.
        outcome->error = std::current_exception();
    }
    if (!outcome->error) {
        // Timed as one statement, as the other bodies run on the database thread are.
        const SessionDatabaseQueryLogger::Started started = m_logger->begin();
        GroupedAwaiter awaiter{this, &body, checks, outcome};
        co_await awaiter;
        m_logger->endStatement(started, QStringLiteral("custom"), QString(), 0, outcome->error);
    }
    m_logger->transactionEnded(id, outcome->failedPhase, outcome->error);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}

QCoro::Task<> SessionDatabase::close()
{
    // Must precede stop(), or the monitor would log the shutdown as unrequested.
    m_monitor->closeRequested();
    if (!m_closed) {
        m_closed = true;
        // Only signals the thread, which first finishes its queue; destroying the isolate here
        // would block the UI loop on the join.
        if (m_isolate)
            m_isolate->stop();
    }
    // A repeated close waits too. The result is dropped, so a timeout also completes normally.
    co_await m_monitor->waitForRelease();
}

QCoro::Task<SqlResult> SessionDatabase::select(std::string sql, SqlArgs args)
{
    // Copied for the log before sql is moved into the body.
    const QString text = QString::fromStdString(sql);
    const int argCount = static_cast<int>(args.size());
    // Bodies are named: g++ 12 destroys a lambda converted in a co_await operand twice when it throws.
    std::function<QCoro::Task<SqlResult>()> body = [this, sql = std::move(sql), args = std::move(args)]() {
        std::function<SqlResult(SqliteConnection &)> job = [sql, args](SqliteConnection &c) { return c.select(sql, args); };
        return onWorker<SqlResult>(std::move(job));
    };
    co_return co_await m_logger->timeStatement<SqlResult>(QStringLiteral("select"), text, argCount, std::move(body));
}

QCoro::Task<qint64> SessionDatabase::execute(std::string sql, SqlArgs args)
{
    const QString text = QString::fromStdString(sql);
    const QString op = QString::fromLatin1(SqliteConnection::operationOf(sql));
    const int argCount = static_cast<int>(args.size());
    std::function<QCoro::Task<qint64>()> body = [this, sql = std::move(sql), args = std::move(args)]() {
        std::function<qint64(SqliteConnection &)> job = [sql, args](SqliteConnection &c) { return c.execute(sql, args); };
        return onWorker<qint64>(std::move(job));
    };
    co_return co_await m_logger->timeStatement<qint64>(op, text, argCount, std::move(body));
}

QCoro::Task<> SessionDatabase::batch(std::vector<SqlBatchStatement> statements)
{
    // Counts different SQL texts, not statements: two inserts with the same text and one delete
    // give 2. It must be filled before statements is moved away.
    std::set<std::string> distinct;
    for (const auto &s : statements)
        distinct.insert(s.sql);
    std::function<QCoro::Task<>()> body = [this, statements = std::move(statements)]() {
        std::function<void(SqliteConnection &)> job = [statements](SqliteConnection &c) { c.runBatch(statements); };
        return onWorker<void>(std::move(job));
    };
    QString batchSql;
    if (m_logger->tracesStatements()) {
        QStringList texts;
        // The set is sorted, so the trace lists the texts alphabetically, not in the order they
        // run.
        for (const auto &sql : distinct)
            texts.append(QString::fromStdString(sql));
        batchSql = texts.join(QStringLiteral("; "));
    }
    co_await m_logger->timeBatch<void>(static_cast<int>(distinct.size()), std::move(batchSql), std::move(body));
}

QCoro::Task<> SessionDatabase::insert(SqlCompanion row, QString conflict)
{
    row.validateIntegrity(true);
    // Going through execute gives the insert the same lazy opening and timing; the changed row
    // count is discarded.
    co_await execute(row.insertSql(conflict), row.presentValues());
}

} // namespace quintrel
