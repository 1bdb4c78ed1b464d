/*
 * Checks how SQL text is reduced for logging, which records the query logger writes, and which
 * executions the timer reports. The fixture joins a fake clock, a log capture and a logger: a
 * statement body waits on the clock, and runTask moves that clock on in steps of 1 ms, so a logged
 * duration equals the one asked for. The tests then look up captured records by their message. The
 * SQL helpers and the timer are tested without the fixture, the timer through a callback that
 * collects its reports.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

#include "quintrel_core/platform/sqlite/sql_sanitizer.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/platform/fake_time.h"

namespace quintrel {
namespace {

using testing::runTask;

TEST(SqlSanitizerTest, TableHintsAndHashes)
{
    const struct {
        const char *sql;
        const char *hint;
    } cases[] = {
        {"INSERT OR REPLACE INTO sessions (a) VALUES (?)", "sessions"},
        {"delete from \"telemetry_streams\" where x = 1", "telemetry_streams"},
        {"PRAGMA table_info(session_laps)", "table_info"},
        {"SELECT 1", "unknown"},
        {"INSERT INTO session_scopes SELECT * FROM data_layer_meta", "session_scopes"},
        {"UPDATE OR IGNORE durable_operations SET revision = 1", "durable_operations"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SqlSanitizer::tableHint(c.sql), c.hint) << c.sql;
    // A literal value pins the hash function itself, which comparing two computed hashes could not
    // do.
    EXPECT_EQ(SqlSanitizer::hash("a"), "e40c292c");
    // Runs of whitespace collapse and the ends are trimmed before hashing, so a statement's layout
    // does not change its hash.
    EXPECT_EQ(SqlSanitizer::hash("SELECT  *\n FROM x "), SqlSanitizer::hash("SELECT * FROM x"));
    // The text first becomes "a b" and is then cut to two characters, which is why the trailing
    // space survives.
    EXPECT_EQ(SqlSanitizer::normalize("  a \t b  ", 2), "a ");
}

class QueryLoggerTest : public ::testing::Test {
protected:
    QCoro::Task<int> statement(QString op, qint64 ms, bool fail = false, QString sql = "SELECT * FROM sessions")
    {
        // The coroutine reaches its captures through the lambda object, so the std::function has
        // to live until the body has finished; it is therefore moved into the call below.
        std::function<QCoro::Task<int>()> body = [this, ms, fail]() -> QCoro::Task<int> {
            co_await time.delay(ms);
            // The throw comes after the delay, so a failing statement has a duration as well.
            if (fail)
                throw SqliteException(19, "constraint failed");
            co_return 7;
        };
        // The 2 is the argument count that shows up as argCount in the records.
        co_return co_await logger.timeStatement<int>(op, sql, 2, std::move(body));
    }
    int run(QString op, qint64 ms) { return runTask(statement(op, ms), &time, 1); }

    // Members are built in declaration order, and the logger below is constructed with this clock.
    FakeTime time;
    testing::LogCapture logs;
    SessionDatabaseQueryLogger logger{time};
};

TEST_F(QueryLoggerTest, ThresholdsPerOperation)
{
    // 150 ms is enough for a select to count as slow, while 299 ms is still under the limit for an
    // update, so just one record appears.
    EXPECT_EQ(run("select", 150), 7);
    EXPECT_EQ(run("update", 299), 7);
    ASSERT_EQ(logs.records.size(), 1u);
    const LogRecord &slow = logs.records[0];
    EXPECT_EQ(slow.message, "Slow select query.");
    EXPECT_EQ(slow.level, LogLevel::info);
    EXPECT_EQ(slow.scope, "session_database_sql");
    EXPECT_EQ(slow.fields["durationMs"], 150);
    EXPECT_EQ(slow.fields["tableHint"], "sessions");
    EXPECT_EQ(slow.fields["argCount"], 2);
    // No worker timing was reported for this statement, and the field is then left out instead of
    // being written as zero.
    EXPECT_FALSE(slow.fields.contains("isolateMs"));
    // The SQL text never reaches a record.
    EXPECT_EQ(slow.fields.dump().find("SELECT"), std::string::npos);
}

TEST_F(QueryLoggerTest, RepeatedRecordsAreRateLimitedPerWindow)
{
    // Of seven equal records five pass, the limiter announces itself once, and the remaining two
    // are only counted.
    for (int i = 0; i < 7; ++i)
        run("delete", 300);
    EXPECT_EQ(logs.count("Slow delete query."), 5);
    EXPECT_EQ(logs.count("Rate-limiting repeated database log records."), 1);
    // Once the minute is over, a further record of another kind is enough for the summary of the
    // two dropped ones to be found.
    time.advance(60'000);
    run("select", 150);
    const LogRecord *summary = logs.find("Suppressed repeated database log records.");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->fields["suppressedCount"], 2);
    EXPECT_EQ(summary->level, LogLevel::warning);
}

TEST_F(QueryLoggerTest, TraceVerbosityAdmitsEverything)
{
    logbridge::setVerbosityForTesting(LogLevel::trace);
    for (int i = 0; i < 7; ++i)
        run("delete", 300);
    EXPECT_EQ(logs.count("Slow delete query."), 7);
    EXPECT_EQ(logs.count("Rate-limiting repeated database log records."), 0);
}

TEST_F(QueryLoggerTest, TracedStatementsAndBatchesCarryTheirShortenedSql)
{
    // Tracing is set at construction, so this test needs a second logger; the fixture's logger
    // keeps the defaults for the check at the end.
    SessionDatabaseQueryLoggingConfig config;
    config.traceStatements = true;
    config.traceSqlMaxChars = 20;
    SessionDatabaseQueryLogger tracing {time, config};
    logbridge::setVerbosityForTesting(LogLevel::trace);
    for (int i = 0; i < 7; ++i) {
        // The body is moved into the call, so each pass builds a new one.
        std::function<QCoro::Task<int>()> body = []() -> QCoro::Task<int> { co_return 1; };
        runTask(tracing.timeStatement<int>("select", "SELECT  id,\n name FROM sessions WHERE id = ?", 1, std::move(body)),
            &time, 1);
    }
    EXPECT_EQ(logs.count("SQL trace."), 7); // no admission
    const LogRecord *statement = logs.find("SQL trace.");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->level, LogLevel::trace);
    EXPECT_EQ(statement->fields["op"], "select");
    EXPECT_EQ(statement->fields["argCount"], 1);
    // Whitespace collapses before the cut, so the 20 characters end exactly after FROM.
    EXPECT_EQ(statement->fields["sql"], "SELECT id, name FROM");

    std::function<QCoro::Task<>()> batch = []() -> QCoro::Task<> { co_return; };
    runTask(tracing.timeBatch<void>(2, "DELETE FROM a; DELETE FROM b", std::move(batch)), &time, 1);
    const LogRecord *traced = logs.find("SQL batch trace.");
    ASSERT_NE(traced, nullptr);
    EXPECT_EQ(traced->fields["statementCount"], 2);
    EXPECT_EQ(traced->fields["sql"], "DELETE FROM a; DELET");

    // Off, as the program runs, nothing is traced even at trace verbosity.
    run("select", 1);
    EXPECT_EQ(logs.count("SQL trace."), 7);
}

TEST_F(QueryLoggerTest, FailureIsRethrownAndCounted)
{
    EXPECT_THROW(runTask(statement("insert", 5, true), &time, 1), SqliteException);
    // The in-flight count must fall on the failure path too, or it would grow with each failed
    // statement.
    EXPECT_EQ(logger.inFlight(), 0);
    const LogRecord *failed = logs.find("Database statement failed.");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->fields["errorType"], "SqliteException");
    EXPECT_EQ(failed->fields["op"], "insert");
}

TEST_F(QueryLoggerTest, WorkerTimingsPairOnlyWhenTheyArriveAfterTheStart)
{
    // A worker timing is matched to a statement by its operation and the hash of its SQL.
    const QString hash = SqlSanitizer::hash("SELECT * FROM sessions");
    logger.reportIsolateExecution({"select", 99, hash}); // before the statement started
    // Moving the clock by 1 ms makes the statement start strictly later than the report.
    time.advance(1);
    run("select", 200);
    EXPECT_FALSE(logs.find("Slow select query.")->fields.contains("isolateMs"));
    // The stale timing is dropped, not kept for a later statement with the same hash.
    EXPECT_EQ(logger.queuedIsolateTimings(), 0);

    logs.records.clear();
    // The task runs up to its delay as soon as it is created, so the report 10 ms later falls
    // inside the statement.
    auto task = statement("select", 200);
    time.advance(10);
    logger.reportIsolateExecution({"select", 180, hash});
    runTask(std::move(task), &time, 1);
    EXPECT_EQ(logs.find("Slow select query.")->fields["isolateMs"], 180);

    // Nothing claims these timings, so the queue has to stay bounded: of 33 reports it holds 32.
    for (int i = 0; i < 33; ++i)
        logger.reportIsolateExecution({"batch", i, std::nullopt});
    EXPECT_EQ(logger.queuedIsolateTimings(), 32);
}

TEST_F(QueryLoggerTest, FailedCommitLeavesTheOpenSetAndIsLogged)
{
    logger.transactionBegan(1);
    logger.transactionBegan(2);
    EXPECT_EQ(logger.openTransactions(), 2);
    logger.transactionEnded(1, "commit", std::make_exception_ptr(SqliteException(5, "busy")));
    // An empty phase and a null exception mean an end without failure; both kinds of end must
    // leave the open set.
    logger.transactionEnded(2, {}, nullptr);
    EXPECT_EQ(logger.openTransactions(), 0);
    const LogRecord *failed = logs.find("Database transaction commit failed.");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->fields["op"], "transaction_commit");
    EXPECT_EQ(failed->fields["errorType"], "SqliteException");
}

TEST(ExecutionTimerTest, ReportsFromATenthOfTheThreshold)
{
    std::vector<SessionDatabaseSlowExecution> posted;
    SessionDatabaseExecutionTimer timer({}, [&](SessionDatabaseSlowExecution r) { posted.push_back(r); });
    // The slow limits are 150 ms for a select and 300 ms for an update or batch, so reports start
    // at 15 and 30; 14 and 29 are passed over.
    timer.onStatement("select", "SELECT 1", 14);
    timer.onStatement("select", "SELECT 1", 15);
    timer.onStatement("update", "UPDATE x SET y = 1", 29);
    timer.onStatement("batch", {}, 30);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], (SessionDatabaseSlowExecution{"select", 15, SqlSanitizer::hash("SELECT 1")}));
    // A batch arrives without SQL text, so its report carries no hash.
    EXPECT_EQ(posted[1], (SessionDatabaseSlowExecution{"batch", 30, std::nullopt}));
}

} // namespace
} // namespace quintrel
