/*
 * Exercises the session database from its deferred opening to its shutdown, including schema,
 * constraints, row conversions, transactions and timing. Calls are asynchronous: runTask drives
 * each one to its end and hands back its result or rethrows its failure. Where a test must prepare
 * or inspect the file independently, it uses a SqliteConnection of its own. The later tests take
 * the database thread and its monitor apart from the database, and use fake time where a wait has
 * to run out. Captured log records serve as evidence of what happened, and of what must not have
 * happened.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

#include "quintrel_core/features/session/data/db/session_database_schema.h"
#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QFile>

#include <atomic>

namespace quintrel {
namespace {

using testing::runTask;

// Fills the columns that a session insert cannot do without and leaves the others absent, so
// SQLite supplies their default or NULL. Tests that need an invalid session start from this one
// and spoil a single slot, so a refusal can only come from that slot.
SqlCompanion minimalSession(const QString &key, const QString &id, const std::optional<QString> &owner = std::nullopt)
{
    SqlCompanion c(sessionsTable());
    c.set("local_key", key).set("session_id", id).set("car_id", "car").set("track_id", "track")
        .set("started_at_ms", qint64(1000)).set("stopped_at_ms", qint64(2000)).set("phase", "complete")
        .set("firebase_save_state", "notSaved").set("car_name", "Car").set("track_name", "Track")
        .set("weather_condition", "dry").set("car_max_rpm", qint64(7000)).set("forward_gear_count", qint64(6))
        .set("telemetry_sample_count", qint64(0));
    // Without an owner the slot stays absent, which is not the same as a present NULL, although
    // the stored column is NULL either way.
    if (owner)
        c.set("owner_uid", *owner);
    return c;
}

class SessionDatabaseTest : public testing::DatabaseFixture {};

TEST_F(SessionDatabaseTest, NothingTouchesTheDiskBeforeTheFirstStatement)
{
    testing::LogCapture logs;
    // Opening only prepares the object; the file is created by the first statement.
    auto &db = openDb();
    EXPECT_FALSE(QFile::exists(dbPath()));
    // Closing a database that was never used has no thread to stop, and so leaves no log record.
    runTask(db.close());
    EXPECT_TRUE(logs.records.empty());
    // The refusal has to come before the deferred open, or a late statement would still create the
    // file.
    EXPECT_THROW(runTask(db.select("SELECT 1")), SessionDatabaseStateError);
    EXPECT_FALSE(QFile::exists(dbPath()));
}

// A clock the database thread moves on, to make a body slow without waiting.
class SteppedClock final : public Clock {
public:
    // Wall time is a fixed start plus the monotonic count, so the two readings move together.
    qint64 nowUtcMs() const override { return 1'700'000'000'000 + monotonic.load(); }
    qint64 monotonicMs() const override { return monotonic.load(); }
    // Atomic because bodies on the database thread add to it while other threads may read the
    // time.
    mutable std::atomic<qint64> monotonic {0};
};

TEST(SessionDatabaseTiming, ReadsAndTransactionsRunOnTheDatabaseThreadAreTimedAsWholes)
{
    QTemporaryDir dir;
    SteppedClock clock;
    QtTimerService timers;
    // The clock and timers are declared earlier so that they are destroyed after the database that
    // uses them.
    auto db = SessionDatabase::open(dir.filePath("sessions.db"), clock, timers);
    testing::LogCapture logs;
    // Builds a body that moves the clock by ms while it runs. The SELECT inside takes no time on
    // this clock, so the measured duration is exactly ms.
    const auto stepping = [&clock](qint64 ms) {
        return [&clock, ms](SqliteConnection &c) {
            c.select("SELECT 1");
            clock.monotonic += ms;
            return 1;
        };
    };
    // 149 and 299 are each one below the limits of 150 for a read and 300 for a transaction, so
    // none of these three is logged.
    runTask(db->read<int>(stepping(149)));
    runTask(db->transaction<int>(stepping(299)));
    runTask(db->groupedTransaction([&clock](SqliteConnection &) { clock.monotonic += 299; }));
    EXPECT_EQ(logs.count("Slow select query."), 0);
    EXPECT_EQ(logs.count("Slow custom query."), 0);

    // The record must show 180, the time of the whole body and not that of the SELECT within it.
    runTask(db->read<int>(stepping(180)));
    const LogRecord *read = logs.find("Slow select query.");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->fields["durationMs"], 180);
    runTask(db->transaction<int>(stepping(400)));
    // Plain and grouped transactions are both logged as custom, so 400 and 350 together make two
    // records.
    runTask(db->groupedTransaction([&clock](SqliteConnection &) { clock.monotonic += 350; }));
    EXPECT_EQ(logs.count("Slow custom query."), 2);
    runTask(db->close());
}

TEST_F(SessionDatabaseTest, NewFileGetsSchemaVersion25WithTablesIndexesAndPragmas)
{
    auto &db = openDb();
    EXPECT_EQ(SqlRow(query(db, "PRAGMA user_version"), 0).integer("user_version"), 25);
    // SQLite enforces foreign keys only on connections that switch them on, and the cascades
    // tested further down depend on it.
    EXPECT_EQ(SqlRow(query(db, "PRAGMA foreign_keys"), 0).integer("foreign_keys"), 1);
    EXPECT_EQ(SqlRow(query(db, "PRAGMA journal_mode"), 0).text("journal_mode"), "wal");
    EXPECT_EQ(SqlRow(query(db, "PRAGMA synchronous"), 0).integer("synchronous"), 1); // NORMAL
    EXPECT_GT(SqlRow(query(db, "PRAGMA mmap_size"), 0).integer("mmap_size"), 0);
    // Ordering by rowid gives the order of creation, so the list below also pins the sequence in
    // which the schema is built. The filter leaves out the indexes SQLite makes for its own
    // constraints.
    const SqlResult objects = query(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
    QStringList names;
    for (int r = 0; r < objects.rowCount(); ++r)
        names << SqlRow(objects, r).text("name");
    EXPECT_EQ(names, (QStringList{"sessions", "session_laps", "telemetry_streams", "session_scopes", "data_layer_meta",
                                  "durable_operations", "reclaimable_session_media", "idx_sessions_owner_started",
                                  "idx_sessions_owner_track_started", "idx_sessions_owner_pending", "idx_laps_duration",
                                  "idx_durable_operations_ready"}));
    // Compares the table descriptions in the code with the columns SQLite really has, by position.
    // A column added on one side only fails here.
    for (const SqlTableSpec *table : sessionDatabaseTables()) {
        const SqlResult info = query(db, ("PRAGMA table_info(" + table->name + ")").toStdString());
        // An assertion and not an expectation, because the loop below indexes the described
        // columns by the row number found in the file.
        ASSERT_EQ(info.rowCount(), static_cast<int>(table->columns.size())) << table->name.toStdString();
        for (int r = 0; r < info.rowCount(); ++r)
            EXPECT_EQ(SqlRow(info, r).text("name"), table->columns[static_cast<size_t>(r)].name);
    }
}

TEST_F(SessionDatabaseTest, NewerSchemaIsRefusedAndLeftUntouched)
{
    {
        // The inner scope closes this connection before the database under test opens the file.
        // Version 26 is one above the supported 25.
        SqliteConnection raw(dbPath());
        raw.executeScript("CREATE TABLE future (x INTEGER); PRAGMA user_version = 26;");
    }
    auto &db = openDb();
    // The version is read when the first statement opens the file, so the error surfaces here and
    // not in openDb.
    EXPECT_THROW(runTask(db.select("SELECT 1")), SessionDatabaseSchemaTooNewError);
    // Later statements keep failing with the same clear error.
    EXPECT_THROW(runTask(db.execute("DELETE FROM future")), SessionDatabaseSchemaTooNewError);
    runTask(db.close());
    SqliteConnection raw(dbPath());
    // The version must still be 26 and no sessions table may exist: the refusal comes before any
    // schema work.
    EXPECT_EQ(SqlRow(raw.select("PRAGMA user_version"), 0).integer("user_version"), 26);
    EXPECT_EQ(raw.select("SELECT name FROM sqlite_master WHERE name = 'sessions'").rowCount(), 0);
}

TEST_F(SessionDatabaseTest, InsertDefaultsKeysAndCascades)
{
    auto &db = openDb();
    // The insert names only the minimal columns, so the values read back below come from the
    // column defaults.
    runTask(db.insert(minimalSession("a", "s1", QString("u1"))));
    const SessionRow row = SessionRow::map(SqlRow(query(db, "SELECT * FROM sessions"), 0));
    EXPECT_EQ(row.videoTelemetryOffsetMs, 0);
    EXPECT_FALSE(row.videoAlignmentPendingPublish);
    EXPECT_EQ(row.dataQualityIssuesJson, "[]");
    EXPECT_EQ(row.syncRevision, 0);
    EXPECT_FALSE(row.syncPending);
    EXPECT_FALSE(row.notes.has_value());
    EXPECT_FALSE(row.layoutId.has_value());

    // Same id under another owner, and twice without owner, coexist; same owner and id do not.
    runTask(db.insert(minimalSession("b", "s1", QString("u2"))));
    // SQLite treats NULLs in a unique index as different from each other, so sessions without an
    // owner never collide, even with the same id.
    runTask(db.insert(minimalSession("c", "s1")));
    runTask(db.insert(minimalSession("d", "s1")));
    EXPECT_THROW(runTask(db.insert(minimalSession("e", "s1", QString("u1")))), SqliteException);

    // Boolean checks are enforced by SQLite.
    EXPECT_THROW(runTask(db.execute("UPDATE sessions SET sync_pending = 2 WHERE local_key = 'a'")), SqliteException);

    // Laps and streams need a session and go with it; reclaimable media stay.
    runTask(db.execute("INSERT INTO session_laps (local_key, ordinal, number, started_at_ms, ended_at_ms, duration_ms, type) "
                       "VALUES ('a', 0, 1, 0, 1, 1, 'timed')"));
    // No session has the key nope, so the foreign key refuses the lap.
    EXPECT_THROW(runTask(db.execute("INSERT INTO session_laps (local_key, ordinal, number, started_at_ms, ended_at_ms, "
                                    "duration_ms, type) VALUES ('nope', 0, 1, 0, 1, 1, 'timed')")),
                 SqliteException);
    runTask(db.execute("INSERT INTO telemetry_streams (local_key, stream_id, device_type, format, schema_version) VALUES "
                       "('a', 'gps', 'gps', 'csv', 1)"));
    runTask(db.insert(reclaimableSessionMediaInsertCompanion("a", 5, std::nullopt, QString("s1"), QString("reclaimed_media/a"))));
    runTask(db.execute("DELETE FROM sessions WHERE local_key = 'a'"));
    EXPECT_EQ(query(db, "SELECT * FROM session_laps").rowCount(), 0);
    EXPECT_EQ(query(db, "SELECT * FROM telemetry_streams").rowCount(), 0);
    // This row carries the same key as the deleted session but is not bound to it, so the cascade
    // passes it by.
    EXPECT_EQ(query(db, "SELECT * FROM reclaimable_session_media").rowCount(), 1);

    // A fresh outbox row takes its defaults.
    runTask(db.insert(durableOperationInsertCompanion("dop_1", "session.delete", "k", 1, "{}", "remote_pending", 7)));
    const DurableOperationRow op = DurableOperationRow::map(SqlRow(query(db, "SELECT * FROM durable_operations"), 0));
    EXPECT_EQ(op.revision, 0);
    EXPECT_EQ(op.attemptCount, 0);
    EXPECT_FALSE(op.requiresResolution);
    EXPECT_EQ(op.recoveryAttemptCount, 0);
    EXPECT_FALSE(op.nextAttemptAtMs.has_value());
    EXPECT_FALSE(op.deadLetteredAtMs.has_value());
    // Only the operation id differs from the first row, so the refusal comes from a uniqueness
    // rule on the other columns and not from the id.
    EXPECT_THROW(runTask(db.insert(durableOperationInsertCompanion("dop_2", "session.delete", "k", 1, "{}", "remote_pending", 7))),
                 SqliteException);
}

// Invalid companions must be stopped by the program's own check, which can name the field at
// fault, before a statement reaches SQLite.
TEST_F(SessionDatabaseTest, IntegrityCheckRefusesBeforeSqlite)
{
    auto &db = openDb();
    SqlCompanion missing = minimalSession("a", "s1");
    missing.unsetForTesting("car_name");
    // A try block is used instead of EXPECT_THROW because the message matters: it has to name the
    // field as carName, not as the column car_name.
    try {
        runTask(db.insert(missing));
        FAIL() << "insert without car_name succeeded";
    } catch (const SqlInvalidDataError &e) {
        EXPECT_NE(std::string(e.what()).find("carName"), std::string::npos);
    }
    SqlCompanion wrongType = minimalSession("a", "s1");
    // An ordinary SQLite table would store this text in an integer column without complaint, so
    // the type has to be checked here.
    wrongType.set("car_max_rpm", QString("fast"));
    // The check is called directly, with no database involved, so the error cannot stem from
    // SQLite.
    EXPECT_THROW(wrongType.validateIntegrity(false), SqlInvalidDataError);
    SqlCompanion nullInNotNull = minimalSession("a", "s1");
    // An absent sync_pending would take its default, but a present NULL overrides the default and
    // is therefore refused.
    nullInNotNull.set("sync_pending", sqlNull());
    EXPECT_THROW(nullInNotNull.validateIntegrity(false), SqlInvalidDataError);
    SqlCompanion unknown = minimalSession("a", "s1");
    // Column names given as a literal and as a QString are both checked.
    EXPECT_THROW(unknown.set("no_such_column", qint64(1)), SqlInvalidDataError);
    EXPECT_THROW(unknown.set(QString("no_such_column"), qint64(1)), SqlInvalidDataError);
    // A refused set must leave the companion as it was, with no half-added slot.
    EXPECT_EQ(unknown, minimalSession("a", "s1"));
    EXPECT_EQ(query(db, "SELECT * FROM sessions").rowCount(), 0);
}

TEST_F(SessionDatabaseTest, AbsentAndNullSlotsStayDistinct)
{
    auto &db = openDb();
    SqlCompanion withNotes = minimalSession("a", "s1");
    withNotes.set("notes", QString("kept"));
    runTask(db.insert(withNotes));
    // An upsert without the notes slot keeps them; a present NULL clears them.
    SqlCompanion again = minimalSession("a", "s1");
    // The SQL and the values come from the same companion in the same state, so placeholders and
    // values match. As notes is not present, the update part does not mention it.
    runTask(db.execute(again.upsertSql(again.presentColumns()), again.presentValues()));
    EXPECT_EQ(SqlRow(query(db, "SELECT notes FROM sessions"), 0).optText("notes"), QString("kept"));
    // Now the slot is present, so the column is part of the statement and the NULL overwrites the
    // kept text.
    again.set("notes", sqlNull());
    runTask(db.execute(again.upsertSql(again.presentColumns()), again.presentValues()));
    EXPECT_FALSE(SqlRow(query(db, "SELECT notes FROM sessions"), 0).optText("notes").has_value());
}

TEST_F(SessionDatabaseTest, RowRecordsGiveTheirJsonColumnAndTextForms)
{
    auto &db = openDb();
    runTask(db.insert(minimalSession("a", "s1")));
    const SessionRow row = SessionRow::map(SqlRow(query(db, "SELECT * FROM sessions"), 0));

    const Json json = row.toJson();
    // The JSON has one key for each column, also for those that hold NULL.
    ASSERT_EQ(json.size(), sessionsTable().columns.size());
    // Keys keep the order of the columns; sorted by name, carId would stand before localKey.
    EXPECT_EQ(json.begin().key(), "localKey");
    EXPECT_EQ(std::prev(json.end()).key(), "notesPendingPublish");
    EXPECT_EQ(json["carMaxRpm"], 7000);
    // Stored as an integer in SQLite, the flag must come out as a JSON boolean and not as 0.
    EXPECT_EQ(json["videoAlignmentPendingPublish"], false);
    EXPECT_TRUE(json["notes"].is_null());
    EXPECT_EQ(json["dataQualityIssuesJson"], "[]");

    // The column map writes the whole row: NULL nullable columns are left out, defaults are not.
    const SqlColumnMap columns = row.toColumns();
    // Looks a column up by name, since the column map is a sequence of name and value pairs.
    auto has = [&](const char *name) {
        return std::any_of(columns.begin(), columns.end(), [&](const auto &c) { return c.first == name; });
    };
    EXPECT_FALSE(has("notes"));
    EXPECT_FALSE(has("owner_uid"));
    EXPECT_TRUE(has("sync_pending"));
    // Rebuilding a companion from the map and inserting it shows that the map loses nothing: the
    // columns left out come back as NULL.
    SqlCompanion copy(sessionsTable());
    for (const auto &[name, value] : columns)
        copy.set(name, value);
    // Only the key has to change, because the session has no owner and its id may therefore occur
    // twice.
    copy.set("local_key", "b");
    runTask(db.insert(copy));
    SessionRow expected = row;
    expected.localKey = "b";
    EXPECT_EQ(SessionRow::map(SqlRow(query(db, "SELECT * FROM sessions WHERE local_key = 'b'"), 0)), expected);
    // Equal rows must hash alike even when each was read separately; the next check makes sure
    // that the key takes part in the hash.
    EXPECT_EQ(qHash(expected), qHash(SessionRow::map(SqlRow(query(db, "SELECT * FROM sessions WHERE local_key = 'b'"), 0))));
    EXPECT_NE(qHash(expected), qHash(row));

    EXPECT_TRUE(row.toString().startsWith("SessionRow(localKey: a, sessionId: s1, ownerUid: null, carId: car,"));
    EXPECT_TRUE(row.toString().endsWith("syncPending: false, syncCloudHash: null, syncAuthoredLocally: null, notes: null, "
                                        "notesPendingPublish: null)"));
    const DataLayerMetaRow meta{"migratedVersion", QString("2")};
    EXPECT_EQ(meta.toString(), "DataLayerMetaRow(key: migratedVersion, value: 2)");
    EXPECT_EQ(meta.toJson().dump(), R"({"key":"migratedVersion","value":"2"})");
    const ReclaimableSessionMediaRow media{"k", std::nullopt, QString("s"), std::nullopt, 5};
    EXPECT_EQ(media.toJson().dump(),
              R"({"localKey":"k","ownerUid":null,"sessionId":"s","mediaRelativePath":null,"tombstonedAtMs":5})");
    // Two of the five fields are NULL and drop out, which leaves three.
    EXPECT_EQ(media.toColumns().size(), 3u);

    // A companion shows and writes only its present slots; a present NULL is written.
    SqlCompanion partial(dataLayerMetaTable());
    partial.set("key", "k");
    // A slot that was never set prints as absent; after the set below the same slot prints as
    // null, so the two states can be told apart in text.
    EXPECT_EQ(partial.toString(), "DataLayerMetaCompanion(key: k, value: absent, rowid: absent)");
    partial.set("value", sqlNull());
    EXPECT_EQ(partial.toString(), "DataLayerMetaCompanion(key: k, value: null, rowid: absent)");
    EXPECT_EQ(partial.toColumns(), (SqlColumnMap{{"key", QString("k")}, {"value", sqlNull()}}));
    EXPECT_TRUE(minimalSession("a", "s1").toString().startsWith("SessionsCompanion(localKey: a, sessionId: s1, ownerUid: absent,"));
}

TEST_F(SessionDatabaseTest, TransactionRollsBackOnFailure)
{
    auto &db = openDb();
    // The insert succeeds first and the throw follows, so the empty table below proves a rollback.
    // The exception also has to travel from the database thread to the caller with its type kept.
    EXPECT_THROW(runTask(db.transaction<void>([](SqliteConnection &c) {
                     c.execute("INSERT INTO data_layer_meta (key, value) VALUES ('a', '1')");
                     throw std::runtime_error("stop");
                 })),
                 std::runtime_error);
    EXPECT_EQ(query(db, "SELECT * FROM data_layer_meta").rowCount(), 0);
    // A transaction that rolled back must not remain counted as open.
    EXPECT_EQ(db.queryLogger().openTransactions(), 0);
    // The body's return value, here the number of changed rows, becomes the result of the whole
    // transaction.
    const qint64 changed = runTask(db.transaction<qint64>([](SqliteConnection &c) {
        return c.execute("INSERT INTO data_layer_meta (key, value) VALUES ('a', '1')");
    }));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(query(db, "SELECT * FROM data_layer_meta").rowCount(), 1);
}

TEST_F(SessionDatabaseTest, CloseLogsAnOrderlyShutdownAndRefusesLaterStatements)
{
    testing::LogCapture logs;
    auto &db = openDb();
    // One statement is needed to bring the thread up; closing an unused database would log
    // nothing.
    query(db, "SELECT 1");
    runTask(db.close());
    // The release is certain once close has returned, while the exit may still be on its way and
    // is waited for separately.
    EXPECT_TRUE(db.monitor().isReleased());
    // The thread's exit comes after its release: an expected one too, once it is in.
    ASSERT_TRUE(testing::waitUntil([&] { return db.monitor().hasExited(); }));
    for (const auto &r : logs.records)
        EXPECT_NE(r.level, LogLevel::warning) << r.message.toStdString();
    EXPECT_EQ(logs.count("Session database isolate shutting down."), 1);
    EXPECT_EQ(logs.count("Session database isolate exited."), 1);
    // The wait began before the release came in, so it says how long it took.
    ASSERT_EQ(logs.count("Session database isolate released SQLite."), 1);
    EXPECT_TRUE(logs.find("Session database isolate released SQLite.")->fields.contains("waited_ms"));
    // These events belong to endings nobody asked for, so a requested close must not raise them.
    for (const char *event : {"session_db_isolate_unrequested_shutdown", "session_db_isolate_unrequested_exit",
                              "session_db_isolate_uncaught_error"})
        EXPECT_EQ(logs.count(QString::fromLatin1(event)), 0) << event;
    EXPECT_THROW(query(db, "SELECT 1"), SessionDatabaseStateError);
    // A second close returns at once, with nothing more to say.
    const size_t logged = logs.records.size();
    runTask(db.close());
    EXPECT_EQ(logs.records.size(), logged);
}

TEST(SessionDatabaseIsolateTest, GoingAwayRunsTheQueuedJobsAndEndsTheThreadFirst)
{
    // Jobs queued behind a busy thread: once the isolate is gone, every one of them ran, none is
    // left holding what it captured, and the file is free for another connection.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sessions.db");
    SystemClock clock;
    QtTimerService timers;
    SessionDatabaseIsolateMonitor monitor(clock, timers);
    SessionDatabaseQueryLogger logger(clock);
    QObject context;
    auto captured = std::make_shared<int>(0);
    // The weak pointer tells whether some job still holds the captured value, without keeping it
    // alive itself.
    const std::weak_ptr<int> held = captured;
    constexpr int kJobs = 300;
    {
        // The inner scope lets the isolate be destroyed before the checks, and its destructor is
        // what this test is about.
        SessionDatabaseIsolate isolate(&context, &monitor, &logger);
        isolate.start(path, {});
        // Jobs run in the order they were posted, so the table exists before the first insert.
        isolate.post([](SqliteConnection *c, const std::exception_ptr &) { c->execute("CREATE TABLE t (x INTEGER)"); });
        for (int i = 0; i < kJobs; ++i) {
            // Each job holds its own copy of the shared pointer, so a single job left undestroyed
            // would keep the value alive.
            isolate.post([i, captured](SqliteConnection *c, const std::exception_ptr &) {
                c->execute("INSERT INTO t VALUES (?)", {qint64(i)});
            });
        }
        // Gives up the test's own reference; otherwise the weak pointer could not expire.
        captured.reset();
    }
    EXPECT_TRUE(held.expired());
    SqliteConnection reader(path);
    // The count must be the full 300: jobs still queued when the destructor begins are run, not
    // discarded.
    EXPECT_EQ(SqlRow(reader.select("SELECT count(*) AS n FROM t"), 0).integer("n"), kJobs);
}

TEST(SessionDatabaseIsolateErrors, Classification)
{
    // Each case pairs an error text with the code and type expected from it. A code too large for
    // an int, such as 99999999999, is dropped while the type stays. Known phrases map to a type
    // name, a leading name ending in Exception or Error is taken as it stands, and the rest
    // becomes other, as does the bare word Error.
    const struct {
        const char *text;
        std::optional<int> code;
        const char *type;
    } cases[] = {
        {"SqliteException(11): database disk image is malformed", 11, "SqliteException"},
        {"SqliteException(99999999999): too long a code", std::nullopt, "SqliteException"},
        {"SqliteException: no code", std::nullopt, "SqliteException"},
        {"Bad state: closed", std::nullopt, "StateError"},
        {"Invalid argument(s): -1", std::nullopt, "ArgumentError"},
        {"Out of Memory", std::nullopt, "OutOfMemoryError"},
        {"Unsupported operation: write", std::nullopt, "UnsupportedError"},
        {"Concurrent modification during iteration", std::nullopt, "ConcurrentModificationError"},
        {"Stack Overflow", std::nullopt, "StackOverflowError"},
        // The forms are case-sensitive and hold at the start of the text only.
        {"bad state: closed", std::nullopt, "other"},
        {"Out of memory", std::nullopt, "other"},
        {" Bad state: closed", std::nullopt, "other"},
        {"Wrapped SqliteException(11)", std::nullopt, "other"},
        {"FormatException: bad", std::nullopt, "FormatException"},
        {"TimeoutException", std::nullopt, "TimeoutException"},
        {"FormatExceptions: bad", std::nullopt, "other"},
        {"RangeError(index)", std::nullopt, "RangeError"},
        {"Error: plain", std::nullopt, "other"},
        {"Something happened", std::nullopt, "other"},
        {"", std::nullopt, "other"},
    };
    for (const auto &c : cases) {
        const auto [code, type] = classifySessionDatabaseIsolateError(QString::fromUtf8(c.text));
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
    // Names have a length limit: with 64 letters b the name has 70 characters and is refused,
    // while with 60 it has 66 and is accepted. This keeps arbitrary long text from passing as a
    // type name.
    const QString longName = "A" + QString(64, 'b') + "Error: x";
    EXPECT_EQ(classifySessionDatabaseIsolateError(longName).second, "other");
    EXPECT_EQ(classifySessionDatabaseIsolateError("A" + QString(60, 'b') + "Error: x").second, "A" + QString(60, 'b') + "Error");
}

TEST(SessionDatabaseIsolateMonitorTest, UnrequestedExitWarnsOnceWithAnEvent)
{
    testing::LogCapture logs;
    SystemClock clock;
    QtTimerService timers;
    SessionDatabaseIsolateMonitor monitor(clock, timers);
    // No shutdown is reported before the exit, so the monitor has to treat the exit as
    // unrequested.
    monitor.onStarting();
    monitor.onStarted();
    monitor.onExit();
    // The second exit must add nothing; the counts below stay at one.
    monitor.onExit();
    EXPECT_EQ(logs.count("Session database isolate exited without a close request."), 1);
    EXPECT_EQ(logs.find("Session database isolate exited without a close request.")->fields["started"], true);
    EXPECT_EQ(logs.count("session_db_isolate_unrequested_exit"), 1);
    // An exit also counts as a release, so the wait succeeds without any time passing.
    EXPECT_TRUE(runTask(monitor.waitForRelease()));
    monitor.onError({"SqliteException(11): malformed", "trace"});
    const LogRecord *error = logs.find("Session database isolate raised an uncaught error.");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->fields["type"], "SqliteException");
    EXPECT_EQ(error->fields["sqlite_code"], 11);
    // The record holds the type and the SQLite code only, because the message text of an error
    // must not reach the log.
    EXPECT_EQ(error->fields.dump().find("malformed"), std::string::npos);
}

// Close waits for the database thread to let go: the wait ends when the release arrives from a
// later event, or after its one second with a warning; neither leaves anything behind.
TEST(SessionDatabaseIsolateMonitorTest, AWaitEndsOnTheReleaseOrAfterItsSecond)
{
    testing::LogCapture logs;
    // One fake object is both clock and timer service, so the measured wait and the timers agree.
    FakeTime time;
    {
        SessionDatabaseIsolateMonitor monitor(time, time);
        monitor.onStarting();
        monitor.onStarted();
        // The release is set for 300 ms ahead, so the wait is truly suspended when it comes.
        const TimerHandle release = time.singleShot(300, [&] { monitor.onShutdown(); });
        // Time moves in steps of 100, so the release arrives on the third step and waited_ms is
        // exactly 300.
        EXPECT_TRUE(runTask(monitor.waitForRelease(), &time, 100));
        ASSERT_EQ(logs.count("Session database isolate released SQLite."), 1);
        EXPECT_EQ(logs.find("Session database isolate released SQLite.")->fields["waited_ms"], 300);
        EXPECT_TRUE(runTask(monitor.waitForRelease(), &time, 100)) << "a release is for good";
    }
    // This monitor gets no release during the wait, so after ten steps of 100 the wait gives up
    // and returns false.
    SessionDatabaseIsolateMonitor stuck(time, time);
    stuck.onStarting();
    EXPECT_FALSE(runTask(stuck.waitForRelease(), &time, 100));
    EXPECT_EQ(logs.count("Session database isolate had not released SQLite when the wait ended."), 1);
    stuck.onExit(); // a release after the wait ended resumes nothing
    EXPECT_TRUE(stuck.isReleased());

    // Closing ends the database, and the monitor with it, as soon as the wait is over: the
    // release that ends it must be out of the monitor's own call by then.
    auto owned = std::make_unique<SessionDatabaseIsolateMonitor>(time, time);
    owned->onStarting();
    // The lambda captures nothing and takes the pointer by reference, so the coroutine does not
    // depend on the lambda object, and its reset destroys the caller's monitor.
    auto closing = [](std::unique_ptr<SessionDatabaseIsolateMonitor> &monitor) -> QCoro::Task<bool> {
        const bool released = co_await monitor->waitForRelease();
        monitor.reset();
        co_return released;
    };
    // The coroutine runs at once up to the wait, so it is already suspended when the release is
    // signalled.
    auto closed = closing(owned);
    // If this call resumed the waiter directly, the reset would destroy the monitor while its own
    // method was still running. The waiter has to continue later, when runTask drives it.
    owned->onShutdown();
    EXPECT_TRUE(runTask(std::move(closed), &time, 100));
    // A null pointer shows that the coroutine got past the wait and destroyed the monitor itself.
    EXPECT_EQ(owned, nullptr);
}

} // namespace
} // namespace quintrel
