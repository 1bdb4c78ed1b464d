#include "quintrel_core/features/session/data/db/session_database_isolate.h"

#include "quintrel_core/features/session/data/db/session_database_schema.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quintrel {

namespace {

const QString kDatabaseScope = QStringLiteral("session_db");

} // namespace

std::pair<std::optional<int>, QString> classifySessionDatabaseIsolateError(const QString &text)
{
    static const QRegularExpression sqlite(QStringLiteral("^SqliteException\\((\\d+)\\)"));
    static const QRegularExpression named(QStringLiteral("^([A-Z][A-Za-z0-9]{0,63}(?:Error|Exception))(?=[:(]|$)"));
    if (const auto m = sqlite.match(text); m.hasMatch()) {
        bool ok = false;
        const int code = m.captured(1).toInt(&ok);
        return {ok ? std::optional<int>(code) : std::nullopt, QStringLiteral("SqliteException")};
    }
    static const std::pair<const char *, const char *> prefixes[] = {
        {"Bad state", "StateError"},
        {"Invalid argument", "ArgumentError"},
        {"Out of Memory", "OutOfMemoryError"},
        {"Unsupported operation", "UnsupportedError"},
        {"Concurrent modification", "ConcurrentModificationError"},
        {"Stack Overflow", "StackOverflowError"}};
    for (const auto &[prefix, type] : prefixes) {
        if (text.startsWith(QLatin1String(prefix)))
            return {std::nullopt, QString::fromLatin1(type)};
    }
    if (const auto m = named.match(text); m.hasMatch())
        return {std::nullopt, m.captured(1)};
    return {std::nullopt, QStringLiteral("other")};
}

SessionDatabaseIsolateMonitor::SessionDatabaseIsolateMonitor(const Clock &clock, TimerService &timers, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timers(timers)
{
}

void SessionDatabaseIsolateMonitor::markReleased()
{
    if (m_released)
        return;
    m_released = true;
    for (const auto &wait : std::exchange(m_releaseWaits, {})) {
        if (const auto ended = wait.lock())
            ended->setValue();
    }
}

QCoro::Task<bool> SessionDatabaseIsolateMonitor::waitForRelease()
{
    if (!m_starting || m_released)
        co_return true;
    const qint64 startedAt = m_clock.monotonicMs();
    // A promise, not an awaited signal: the signal's connection was read after the wait it
    // resumed had ended and freed it.
    const auto ended = std::make_shared<SharedPromise<void>>();
    m_releaseWaits.push_back(ended);
    QPointer<SessionDatabaseIsolateMonitor> self(this);
    TimerHandle timeout = m_timers.singleShot(1000, [self, ended] {
        if (self)
            ended->setValue();
    });
    co_await ended->future();
    // The release comes inside one of this monitor's own calls; what follows may end the
    // database and this monitor with it, so it runs once that call has returned.
    co_await nextLoopTurn();
    timeout.cancel();
    if (m_released) {
        Json fields = Json::object();
        fields["waited_ms"] = m_clock.monotonicMs() - startedAt;
        logbridge::write(LogLevel::debug, kDatabaseScope, QStringLiteral("Session database isolate released SQLite."), fields);
        co_return true;
    }
    Json fields = Json::object();
    fields["timeout_ms"] = 1000;
    logbridge::write(LogLevel::warning, kDatabaseScope,
                     QStringLiteral("Session database isolate had not released SQLite when the wait ended."), fields);
    co_return false;
}

void SessionDatabaseIsolateMonitor::onShutdown()
{
    markReleased();
    if (m_closeRequested) {
        logbridge::write(LogLevel::debug, kDatabaseScope, QStringLiteral("Session database isolate shutting down."));
        return;
    }
    logbridge::write(LogLevel::warning, kDatabaseScope, QStringLiteral("Session database isolate shutting down without a close request."));
    logbridge::event(QStringLiteral("session_db_isolate_unrequested_shutdown"));
}

void SessionDatabaseIsolateMonitor::onExit()
{
    if (m_exited)
        return;
    m_exited = true;
    markReleased();
    if (m_closeRequested) {
        logbridge::write(LogLevel::debug, kDatabaseScope, QStringLiteral("Session database isolate exited."));
        return;
    }
    Json fields = Json::object();
    fields["started"] = m_started;
    logbridge::write(LogLevel::warning, kDatabaseScope, QStringLiteral("Session database isolate exited without a close request."), fields);
    logbridge::event(QStringLiteral("session_db_isolate_unrequested_exit"), fields);
}

void SessionDatabaseIsolateMonitor::onError(const QStringList &message)
{
    const QString text = message.isEmpty() ? QString() : message.first();
    const auto [code, type] = classifySessionDatabaseIsolateError(text);
    Json fields = Json::object();
    fields["type"] = type.toStdString();
    if (code)
        fields["sqlite_code"] = *code;
    // The error text itself may carry data; only its classification is logged.
    logbridge::write(LogLevel::warning, kDatabaseScope, QStringLiteral("Session database isolate raised an uncaught error."), fields);
    logbridge::event(QStringLiteral("session_db_isolate_uncaught_error"), fields);
}

struct SessionDatabaseIsolate::State {
    std::mutex mutex;
    std::condition_variable wake;
    // A job, or a grouped write when the job is empty.
    struct Entry {
        Job job;
        GroupedWrite write;
    };
    std::deque<Entry> jobs;
    bool stopping = false;
    QObject *context = nullptr; // cleared when the UI side goes away
    std::thread thread;
    // Grouped writes of this event-loop turn, not yet handed to the thread; UI side only.
    std::vector<GroupedWrite> held;
    bool releasePosted = false;

    // Hands the held writes to the thread; the caller holds the lock.
    void queueHeldLocked()
    {
        for (auto &write : held)
            jobs.push_back({{}, std::move(write)});
        held.clear();
    }
    void releaseHeld()
    {
        if (held.empty())
            return;
        {
            std::lock_guard lock(mutex);
            queueHeldLocked();
        }
        wake.notify_one();
    }

    void post(std::function<void()> fn)
    {
        std::lock_guard lock(mutex);
        if (context)
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    void runGroup(SqliteConnection *connection, const std::exception_ptr &openError, std::vector<GroupedWrite> &group)
    {
        std::vector<TransactionOutcome> outcomes;
        if (connection) {
            std::vector<const TransactionBody *> bodies;
            bodies.reserve(group.size());
            for (const auto &write : group)
                bodies.push_back(&write.body);
            outcomes = runGroupedTransactions(*connection, bodies);
        } else {
            outcomes.assign(group.size(), TransactionOutcome{openError, {}});
        }
        // One event resumes every caller of the group, in the order they wrote. The writes go
        // with it, so that what the callers allocated for them is freed on their own thread.
        auto done = std::make_shared<std::vector<GroupedWrite>>(std::move(group));
        group.clear();
        for (size_t i = 0; i < done->size(); ++i)
            (*done)[i].settle(outcomes[i]);
        post([done = std::move(done)] {
            for (auto &write : *done)
                write.resume();
        });
    }
};

SessionDatabaseIsolate::SessionDatabaseIsolate(QObject *context, SessionDatabaseIsolateMonitor *monitor,
                                               SessionDatabaseQueryLogger *logger)
    : m_state(std::make_shared<State>())
    , m_monitor(monitor)
    , m_logger(logger)
{
    m_state->context = context;
}

SessionDatabaseIsolate::~SessionDatabaseIsolate()
{
    m_state->releaseHeld();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->context = nullptr;
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (!m_state->thread.joinable())
        return;
    // The thread runs what was queued before this, then ends: once the owner is gone no job
    // runs any more and the file is let go. A job that drops the owner's last share runs this
    // on the thread itself, which then ends as soon as it returns.
    if (m_state->thread.get_id() == std::this_thread::get_id())
        m_state->thread.detach();
    else
        m_state->thread.join();
}

SessionDatabaseIsolate::Poster SessionDatabaseIsolate::poster() const
{
    std::weak_ptr<State> weak = m_state;
    return [weak](std::function<void()> fn) {
        if (auto state = weak.lock())
            state->post(std::move(fn));
    };
}

bool SessionDatabaseIsolate::isRunning() const
{
    return m_state->thread.joinable();
}

void SessionDatabaseIsolate::post(Job job)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Writes made before the job run before it.
        m_state->queueHeldLocked();
        m_state->jobs.push_back({std::move(job), {}});
    }
    m_state->wake.notify_one();
}

void SessionDatabaseIsolate::postGrouped(GroupedWrite write)
{
    // The writes of one event-loop turn reach the thread together, so they share one commit
    // instead of the thread committing the first alone while the rest queue up.
    m_state->held.push_back(std::move(write));
    if (m_state->releasePosted)
        return;
    if (!m_state->context) {
        m_state->releaseHeld();
        return;
    }
    m_state->releasePosted = true;
    std::weak_ptr<State> weak = m_state;
    QMetaObject::invokeMethod(m_state->context, [weak] {
        if (auto state = weak.lock()) {
            state->releasePosted = false;
            state->releaseHeld();
        }
    }, Qt::QueuedConnection);
}

void SessionDatabaseIsolate::stop()
{
    m_state->releaseHeld();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
}

void SessionDatabaseIsolate::start(const QString &databasePath, SessionDatabaseQueryLoggingConfig config)
{
    auto state = m_state;
    auto *monitor = m_monitor;
    auto *logger = m_logger;
    m_monitor->onStarting();
    auto run = [state, monitor, logger, databasePath, config] {
        state->post([monitor] { monitor->onStarted(); });
        std::unique_ptr<SqliteConnection> connection;
        std::exception_ptr openError;
        try {
            std::vector<LogRecord> records;
            try {
                connection = std::make_unique<SqliteConnection>(databasePath);
                SessionDatabaseExecutionTimer timer(config, [state, logger](SessionDatabaseSlowExecution report) {
                    state->post([logger, report] { logger->reportIsolateExecution(report); });
                });
                connection->setTimingHook([timer](const char *op, std::string_view sql, qint64 ms) { timer.onStatement(op, sql, ms); });
                SessionDatabaseSchema::open(*connection, records);
            } catch (...) {
                openError = std::current_exception();
                connection.reset();
            }
            if (!records.empty()) {
                state->post([records] {
                    for (const auto &record : records)
                        logbridge::write(record);
                });
            }
            std::vector<GroupedWrite> group;
            for (;;) {
                Job job;
                group.clear();
                {
                    std::unique_lock lock(state->mutex);
                    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
                    if (state->jobs.empty())
                        break;
                    // Grouped writes that queued up while the last job ran share one commit.
                    while (!state->jobs.empty() && !state->jobs.front().job && group.size() < maxGroupedWrites
                           && (group.empty() || state->jobs.front().write.checks == group.front().checks)) {
                        group.push_back(std::move(state->jobs.front().write));
                        state->jobs.pop_front();
                    }
                    if (group.empty()) {
                        job = std::move(state->jobs.front().job);
                        state->jobs.pop_front();
                    }
                }
                const bool ownChecks = !job && group.front().checks == ReferenceChecks::byBody;
                std::exception_ptr keysError;
                if (connection) {
                    try {
                        if (ownChecks)
                            connection->suspendForeignKeys();
                        else
                            connection->resumeForeignKeys();
                    } catch (...) {
                        // A group that keeps the checks is still sound; nothing else runs without them.
                        if (!ownChecks)
                            keysError = std::current_exception();
                    }
                }
                SqliteConnection *usable = keysError ? nullptr : connection.get();
                const std::exception_ptr &error = keysError ? keysError : openError;
                if (job)
                    job(usable, error);
                else
                    state->runGroup(usable, error, group);
            }
            connection.reset();
            state->post([monitor] { monitor->onShutdown(); });
        } catch (const std::exception &e) {
            const QStringList message{QString::fromUtf8(e.what()), QString()};
            state->post([monitor, message] { monitor->onError(message); });
        } catch (...) {
            state->post([monitor] { monitor->onError({}); });
        }
        state->post([monitor] { monitor->onExit(); });
    };
    try {
        m_state->thread = std::thread(std::move(run));
    } catch (...) {
        m_monitor->onStartFailed();
        throw;
    }
}

} // namespace quintrel
