/*
 * Turns the timings and failures of database work into rate-limited log records. The timer posts a
 * report for work that takes a tenth of the slow threshold or more, and reportIsolateExecution
 * queues it. On the caller's side begin() takes a snapshot, then endStatement or endBatch measures
 * the duration, claims a matching queued report and asks admit() whether to write. Each begin()
 * needs exactly one end call, or the in-flight count drifts. The logger's state has no lock, so
 * its calls must not overlap between threads.
 */
#include "quintrel_core/features/session/data/db/session_database_query_logger.h"

#include "quintrel_core/platform/sqlite/sql_sanitizer.h"
#include "quintrel_core/platform/clock.h"

namespace quintrel {

namespace {

const QString kSqlLogScope = QStringLiteral("session_database_sql");
// Reports on work that the caller's side does not find slow may stay unclaimed, so the queue needs
// a bound; the oldest entries go first.
constexpr size_t kIsolateTimingLimit = 32;

} // namespace

// An op other than select and batch counts as a write. The worker's reporting limit derives from
// this value: with the defaults a select is slow from 150 ms and reported from 15 ms, a write slow
// from 300 ms and reported from 30 ms.
qint64 SessionDatabaseQueryLoggingConfig::slowThresholdFor(const QString &op) const
{
    if (op == QLatin1String("select"))
        return slowSelectThresholdMs;
    if (op == QLatin1String("batch"))
        return slowBatchThresholdMs;
    return slowWriteThresholdMs;
}

void SessionDatabaseExecutionTimer::onStatement(const char *op, std::string_view sql, qint64 elapsedMs) const
{
    const QString opName = QString::fromLatin1(op);
    if (elapsedMs < m_config.isolateReportThresholdFor(opName) || !m_post)
        return;
    SessionDatabaseSlowExecution report{opName, elapsedMs, std::nullopt};
    // A batch goes without a hash because endBatch claims with none. For other ops the hash must
    // equal the one endStatement computes from its SQL, or the two sides do not match.
    if (opName != QLatin1String("batch"))
        report.sqlHash = SqlSanitizer::hash(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())));
    try {
        m_post(std::move(report));
    } catch (...) {
        // A report that cannot be posted is dropped.
    }
}

// Keeps a reference to the clock, so the clock must outlive the logger.
SessionDatabaseQueryLogger::SessionDatabaseQueryLogger(const Clock &clock, SessionDatabaseQueryLoggingConfig config)
    : m_clock(clock)
    , m_config(config)
{
}

SessionDatabaseQueryLogger::Started SessionDatabaseQueryLogger::begin()
{
    // Taken before the increment, so inFlightBefore leaves out the new statement itself: with two
    // others running it is 2, and m_inFlight becomes 3.
    Started started{m_clock.monotonicMs(), m_inFlight, openTransactions()};
    ++m_inFlight;
    return started;
}

void SessionDatabaseQueryLogger::endStatement(const Started &started, const QString &op, const QString &sql, int argCount,
                                              const std::exception_ptr &error)
{
    const qint64 durationMs = m_clock.monotonicMs() - started.startMs;
    try {
        if (!error) {
            if (durationMs >= m_config.slowThresholdFor(op)) {
                const LogLevel level = op == QLatin1String("select") ? LogLevel::info : LogLevel::warning;
                if (logbridge::isEnabled(level)) {
                    const QString hint = SqlSanitizer::tableHint(sql);
                    const QString hash = SqlSanitizer::hash(sql);
                    // Claimed before admit(), so the queued report is used up even when the record
                    // is then suppressed.
                    const auto isolateMs = claimIsolateTiming(op, hash, started.startMs);
                    // The suffix gives slow records of a statement their own budget, apart from
                    // its failures, which have the error type in that place.
                    if (admit(op + '|' + hash + "|slow", level, op, hint, hash)) {
                        Json fields = Json::object();
                        fields["op"] = op.toStdString();
                        fields["durationMs"] = durationMs;
                        if (isolateMs)
                            fields["isolateMs"] = *isolateMs;
                        fields["inFlight"] = started.inFlightBefore;
                        fields["openTransactions"] = started.openTransactions;
                        fields["tableHint"] = hint.toStdString();
                        fields["argCount"] = argCount;
                        fields["sqlHash"] = hash.toStdString();
                        writeRecord(level, "Slow " + op + " query.", std::move(fields));
                    }
                }
            } else if (m_config.traceStatements && logbridge::isEnabled(LogLevel::trace)) {
                // Trace records bypass admission: they are asked for one by one.
                Json fields = Json::object();
                fields["op"] = op.toStdString();
                fields["durationMs"] = durationMs;
                fields["argCount"] = argCount;
                fields["sql"] = SqlSanitizer::normalize(sql, m_config.traceSqlMaxChars).toStdString();
                writeRecord(LogLevel::trace, QStringLiteral("SQL trace."), std::move(fields));
            }
        } else if (logbridge::isEnabled(LogLevel::warning)) {
            const QString hint = SqlSanitizer::tableHint(sql);
            const QString hash = SqlSanitizer::hash(sql);
            const QString type = logbridge::failureTypeName(error);
            if (admit(op + '|' + hash + '|' + type, LogLevel::warning, op, hint, hash)) {
                Json fields = Json::object();
                fields["op"] = op.toStdString();
                fields["durationMs"] = durationMs;
                fields["tableHint"] = hint.toStdString();
                fields["argCount"] = argCount;
                fields["sqlHash"] = hash.toStdString();
                fields["errorType"] = type.toStdString();
                writeRecord(LogLevel::warning, QStringLiteral("Database statement failed."), std::move(fields));
            }
        }
    } catch (...) {
        // Logging never fails a statement.
    }
    // Outside the try block, so the count also falls when building or writing a record threw.
    --m_inFlight;
}

// Batches carry no table hint or hash, so slow ones share the single bucket "batch|slow" and
// failed ones get a bucket per error type. batchSql is used only for the trace record.
void SessionDatabaseQueryLogger::endBatch(const Started &started, int statementCount, const QString &batchSql,
                                          const std::exception_ptr &error)
{
    const qint64 durationMs = m_clock.monotonicMs() - started.startMs;
    try {
        if (!error) {
            // The level check shares this condition with the threshold, so the trace branch must
            // test the duration again; otherwise a slow batch would be traced as an ordinary one
            // whenever warnings are off.
            if (durationMs >= m_config.slowBatchThresholdMs && logbridge::isEnabled(LogLevel::warning)) {
                const auto isolateMs = claimIsolateTiming(QStringLiteral("batch"), std::nullopt, started.startMs);
                if (admit(QStringLiteral("batch|slow"), LogLevel::warning, QStringLiteral("batch"), std::nullopt, std::nullopt)) {
                    Json fields = Json::object();
                    fields["op"] = "batch";
                    fields["statementCount"] = statementCount;
                    fields["durationMs"] = durationMs;
                    if (isolateMs)
                        fields["isolateMs"] = *isolateMs;
                    fields["inFlight"] = started.inFlightBefore;
                    fields["openTransactions"] = started.openTransactions;
                    writeRecord(LogLevel::warning, QStringLiteral("Slow batch."), std::move(fields));
                }
            } else if (durationMs < m_config.slowBatchThresholdMs && m_config.traceStatements
                       && logbridge::isEnabled(LogLevel::trace)) {
                Json fields = Json::object();
                fields["op"] = "batch";
                fields["statementCount"] = statementCount;
                fields["durationMs"] = durationMs;
                fields["sql"] = SqlSanitizer::normalize(batchSql, m_config.traceSqlMaxChars).toStdString();
                writeRecord(LogLevel::trace, QStringLiteral("SQL batch trace."), std::move(fields));
            }
        } else if (logbridge::isEnabled(LogLevel::warning)) {
            const QString type = logbridge::failureTypeName(error);
            if (admit("batch|" + type, LogLevel::warning, QStringLiteral("batch"), std::nullopt, std::nullopt)) {
                Json fields = Json::object();
                fields["op"] = "batch";
                fields["statementCount"] = statementCount;
                fields["durationMs"] = durationMs;
                fields["errorType"] = type.toStdString();
                writeRecord(LogLevel::warning, QStringLiteral("Database batch failed."), std::move(fields));
            }
        }
    } catch (...) {
    }
    --m_inFlight;
}

// Erases the id first, so the open count is right even when nothing is logged. A record needs both
// a phase and an error: phase "commit" gives the op "transaction_commit" and the key
// "transaction|commit|" plus the error type.
void SessionDatabaseQueryLogger::transactionEnded(quint64 id, const QString &failedPhase, const std::exception_ptr &error)
{
    m_openTransactions.erase(id);
    if (failedPhase.isEmpty() || !error)
        return;
    try {
        if (!logbridge::isEnabled(LogLevel::warning))
            return;
        const QString type = logbridge::failureTypeName(error);
        const QString op = "transaction_" + failedPhase;
        if (admit("transaction|" + failedPhase + '|' + type, LogLevel::warning, op, std::nullopt, std::nullopt)) {
            Json fields = Json::object();
            fields["op"] = op.toStdString();
            fields["errorType"] = type.toStdString();
            writeRecord(LogLevel::warning, "Database transaction " + failedPhase + " failed.", std::move(fields));
        }
    } catch (...) {
    }
}

// Without a hash the key ends at the separator, so batches share "batch|" and only the arrival
// time tells them apart.
QString SessionDatabaseQueryLogger::isolateTimingKey(const QString &op, const std::optional<QString> &hash)
{
    return op + '|' + hash.value_or(QString());
}

void SessionDatabaseQueryLogger::reportIsolateExecution(const SessionDatabaseSlowExecution &report)
{
    m_isolateTimings.push_back({isolateTimingKey(report.op, report.sqlHash), report.durationMs, m_clock.monotonicMs()});
    while (m_isolateTimings.size() > kIsolateTimingLimit)
        m_isolateTimings.pop_front();
}

// Removes every entry with this key and returns the last one received since the work started, if
// there is one. With a start at 1000, entries received at 900 (40 ms) and 1200 (170 ms) yield 170;
// the one from 900 predates this run and is dropped. A report that arrives after the claim is too
// late for its own record.
std::optional<qint64> SessionDatabaseQueryLogger::claimIsolateTiming(const QString &op, const std::optional<QString> &hash,
                                                                     qint64 startedAtMs)
{
    const QString key = isolateTimingKey(op, hash);
    std::optional<qint64> claimed;
    for (auto it = m_isolateTimings.begin(); it != m_isolateTimings.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        if (it->receivedAtMs >= startedAtMs)
            claimed = it->isolateMs;
        it = m_isolateTimings.erase(it);
    }
    return claimed;
}

// Limits each key to a fixed window that starts with its first record. With the defaults, eight
// equal records within 60 seconds give five written, one notice at the sixth and a suppressed
// count of 3. No timer writes that count: it waits for the next call, with whatever key, after the
// window has ended. At trace verbosity the buckets are not consulted.
bool SessionDatabaseQueryLogger::admit(const QString &key, LogLevel level, const QString &op,
                                       const std::optional<QString> &tableHint, const std::optional<QString> &sqlHash)
{
    if (logbridge::verbosityIsTrace())
        return true;
    const qint64 now = m_clock.nowUtcMs();
    // Visits all buckets, not just the one for this key, so other statements get their summaries
    // and expired entries leave the map. A bucket exactly rateWindowMs old has expired.
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (now - it->second.firstAtMs < m_config.rateWindowMs) {
            ++it;
            continue;
        }
        // Copied because the summary needs the fields after the erase. Erasing before the write
        // means a write that throws loses the summary but cannot repeat it.
        const RateBucket bucket = it->second;
        it = m_buckets.erase(it);
        if (bucket.suppressed > 0) {
            Json fields = Json::object();
            fields["op"] = bucket.op.toStdString();
            if (bucket.tableHint)
                fields["tableHint"] = bucket.tableHint->toStdString();
            if (bucket.sqlHash)
                fields["sqlHash"] = bucket.sqlHash->toStdString();
            fields["suppressedCount"] = bucket.suppressed;
            writeRecord(bucket.level, QStringLiteral("Suppressed repeated database log records."), std::move(fields));
        }
    }
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        m_buckets.emplace(key, RateBucket{now, level, op, tableHint, sqlHash});
        return true;
    }
    RateBucket &bucket = found->second;
    if (bucket.admitted < m_config.maxRecordsPerWindow) {
        ++bucket.admitted;
        return true;
    }
    ++bucket.suppressed;
    if (!bucket.noticeWritten) {
        bucket.noticeWritten = true;
        Json fields = Json::object();
        fields["op"] = bucket.op.toStdString();
        if (bucket.tableHint)
            fields["tableHint"] = bucket.tableHint->toStdString();
        if (bucket.sqlHash)
            fields["sqlHash"] = bucket.sqlHash->toStdString();
        fields["windowSeconds"] = m_config.rateWindowMs / 1000;
        writeRecord(bucket.level, QStringLiteral("Rate-limiting repeated database log records."), std::move(fields));
    }
    return false;
}

void SessionDatabaseQueryLogger::writeRecord(LogLevel level, const QString &message, Json fields)
{
    logbridge::write(level, kSqlLogScope, message, std::move(fields));
}

} // namespace quintrel
