#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace quintrel {

class Clock;

// The fixed timing and rate-limit settings shared by both sides of the database.
struct SessionDatabaseQueryLoggingConfig {
    qint64 slowSelectThresholdMs = 150;
    qint64 slowWriteThresholdMs = 300;
    qint64 slowBatchThresholdMs = 300;
    bool traceStatements = false;
    int traceSqlMaxChars = 500;
    int maxRecordsPerWindow = 5;
    qint64 rateWindowMs = 60'000;

    qint64 slowThresholdFor(const QString &op) const;
    // The worker reports statements from a tenth of the slow threshold on.
    qint64 isolateReportThresholdFor(const QString &op) const { return slowThresholdFor(op) / 10; }
};

// What the database thread reports about one statement or batch that took noticeable time.
struct SessionDatabaseSlowExecution {
    QString op;
    qint64 durationMs = 0;
    std::optional<QString> sqlHash;
    bool operator==(const SessionDatabaseSlowExecution &) const = default;
};

// Times the statements of the database thread and reports the slow ones.
class SessionDatabaseExecutionTimer {
public:
    SessionDatabaseExecutionTimer(SessionDatabaseQueryLoggingConfig config, std::function<void(SessionDatabaseSlowExecution)> post)
        : m_config(config), m_post(std::move(post)) {}
    void onStatement(const char *op, std::string_view sql, qint64 elapsedMs) const;

private:
    SessionDatabaseQueryLoggingConfig m_config;
    std::function<void(SessionDatabaseSlowExecution)> m_post;
};

// Times every statement, batch and transaction end on the caller's side and writes
// rate-limited diagnostics for slow and failed ones. Logging never changes an outcome.
class SessionDatabaseQueryLogger {
public:
    explicit SessionDatabaseQueryLogger(const Clock &clock, SessionDatabaseQueryLoggingConfig config = {});
    // Whether statements are traced one by one, so callers know to hand over the batch's SQL.
    bool tracesStatements() const { return m_config.traceStatements; }

    struct Started {
        qint64 startMs;
        qint64 inFlightBefore;
        int openTransactions;
    };

    template <typename T>
    QCoro::Task<T> timeStatement(QString op, QString sql, int argCount, std::function<QCoro::Task<T>()> body)
    {
        return timed<T>(std::move(body), [this, op = std::move(op), sql = std::move(sql), argCount](
                                             const Started &started, std::exception_ptr error) {
            endStatement(started, op, sql, argCount, error);
        });
    }

    template <typename T>
    QCoro::Task<T> timeBatch(int statementCount, QString batchSql, std::function<QCoro::Task<T>()> body)
    {
        return timed<T>(std::move(body), [this, statementCount, batchSql = std::move(batchSql)](
                                             const Started &started, std::exception_ptr error) {
            endBatch(started, statementCount, batchSql, error);
        });
    }

    // Runs the body between begin() and the given end, which sees the failure if any.
    template <typename T>
    QCoro::Task<T> timed(std::function<QCoro::Task<T>()> body, std::function<void(const Started &, std::exception_ptr)> end)
    {
        const Started started = begin();
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                value = true;
            } else {
                value.emplace(co_await body());
            }
        } catch (...) {
            error = std::current_exception();
        }
        end(started, error);
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*value);
    }

    Started begin();
    void endStatement(const Started &started, const QString &op, const QString &sql, int argCount, const std::exception_ptr &error);
    void endBatch(const Started &started, int statementCount, const QString &batchSql, const std::exception_ptr &error);

    void transactionBegan(quint64 id) { m_openTransactions.insert(id); }
    // A transaction ended; phase names a commit or rollback that failed, empty otherwise.
    void transactionEnded(quint64 id, const QString &failedPhase, const std::exception_ptr &error);

    void reportIsolateExecution(const SessionDatabaseSlowExecution &report);
    static QString isolateTimingKey(const QString &op, const std::optional<QString> &hash);
    std::optional<qint64> claimIsolateTiming(const QString &op, const std::optional<QString> &hash, qint64 startedAtMs);

    qint64 inFlight() const { return m_inFlight; }
    int openTransactions() const { return static_cast<int>(m_openTransactions.size()); }
    int queuedIsolateTimings() const { return static_cast<int>(m_isolateTimings.size()); }

private:
    struct RateBucket {
        qint64 firstAtMs;
        LogLevel level;
        QString op;
        std::optional<QString> tableHint;
        std::optional<QString> sqlHash;
        int admitted = 1;
        int suppressed = 0;
        bool noticeWritten = false;
    };
    struct IsolateTiming {
        QString key;
        qint64 isolateMs;
        qint64 receivedAtMs;
    };

    bool admit(const QString &key, LogLevel level, const QString &op, const std::optional<QString> &tableHint,
               const std::optional<QString> &sqlHash);
    void writeRecord(LogLevel level, const QString &message, Json fields);

    const Clock &m_clock;
    SessionDatabaseQueryLoggingConfig m_config;
    std::map<QString, RateBucket> m_buckets;
    qint64 m_inFlight = 0;
    std::set<quint64> m_openTransactions;
    std::deque<IsolateTiming> m_isolateTimings;
};

} // namespace quintrel
