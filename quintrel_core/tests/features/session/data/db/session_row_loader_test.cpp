/*
 * Checks that session rows read by column position equal the same rows read by column name, and
 * that laps and streams are joined to their sessions in the right order. The first test writes one
 * row per table, closes the database and reads the file with both kinds of reader. The second
 * saves sessions through the repository, adds scattered child rows with plain SQL, and compares
 * loading all sessions with loading one.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"

#include "quintrel_core/features/session/data/db/session_row_loader.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"

namespace quintrel {
namespace {

using testing::runTask;

class SessionRowLoaderTest : public testing::DatabaseFixture {};

// A row whose every column holds a value of its own, so that a reader that takes a column
// from the wrong position cannot match the reader by name.
SqlCompanion distinctRow(const SqlTableSpec &table)
{
    SqlCompanion row(table);
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const SqlColumnSpec &c = table.columns[i];
        // local_key is the same in all tables, so the lap and stream rows belong to the one
        // session row. Other text is derived from the column name, and an integer column at index
        // 3 gets 103.
        if (c.type == SqlColumnType::text)
            row.set(c.name, c.name == "local_key" ? QString("key") : "v" + c.name);
        else if (c.type == SqlColumnType::integer)
            row.set(c.name, qint64(100 + i));
        else
            row.set(c.name, qint64(i % 2));
    }
    return row;
}

TEST_F(SessionRowLoaderTest, ReadersTakeEveryColumnByPosition)
{
    auto &db = openDb();
    // The session goes in first, because a lap needs its session to exist while foreign keys are
    // enforced.
    for (const SqlTableSpec *table : {&sessionsTable(), &sessionLapsTable(), &telemetryStreamsTable()})
        runTask(db.insert(distinctRow(*table)));
    // Closed before a second, plain connection opens the same file to read it.
    runTask(db.close());

    SqliteConnection c(dbPath());
    // Runs the loader's own SELECT, whose column order the positional reader depends on. The
    // result stays empty when there is no row, so a missing row fails the comparison.
    auto readOne = [&](const SqlTableSpec &table, auto read) {
        std::optional<decltype(read(std::declval<const SqliteRowCursor &>()))> row;
        c.forEachCursorRow(SessionRowLoader::selectSql(table), {}, [&](const SqliteRowCursor &cursor) { row = read(cursor); });
        return row;
    };
    // The reference side: these rows are looked up by column name, so column order does not affect
    // them.
    const std::string all = "SELECT * FROM ";
    EXPECT_EQ(readOne(sessionsTable(), SessionRowLoader::readSession),
              SessionRow::map(SqlRow(c.select(all + "sessions"), 0)));
    EXPECT_EQ(readOne(sessionLapsTable(), SessionRowLoader::readLap),
              SessionLapRow::map(SqlRow(c.select(all + "session_laps"), 0)));
    EXPECT_EQ(readOne(telemetryStreamsTable(), SessionRowLoader::readStream),
              TelemetryStreamRow::map(SqlRow(c.select(all + "telemetry_streams"), 0)));
}

TEST_F(SessionRowLoaderTest, ScatteredChildRowsAreStitchedInTheirOrder)
{
    auto &db = openDb();
    FileSessionRecordingRepository folders(dir.path());
    SqliteSessionRecordingRepository repository(db, folders);
    // The start times make newest first b, c, a, which differs from both the insertion order and
    // the order of the keys.
    for (const auto &[id, start] : std::vector<std::pair<QString, qint64>>{{"a", 1'000'000}, {"b", 3'000'000}, {"c", 2'000'000}}) {
        SessionRecordingSummary s = testing::sampleSession(id, start);
        // The sample's own laps and streams are removed, so that the rows inserted below are the
        // only ones.
        s.laps.clear();
        s.telemetryStreams.clear();
        runTask(repository.saveSession(s));
    }
    // Rows of one session interleaved with another's and out of position order, as edits by
    // hand or older builds may leave them, and a lap whose session is gone.
    const std::string lap = "INSERT INTO session_laps (local_key, ordinal, number, started_at_ms, ended_at_ms, duration_ms, type) "
                            "VALUES (?, ?, ?, 0, 1000, 1000, 'timed')";
    // The lap number is the ordinal plus 10, so session b must read 10, 11, 12 although its rows
    // arrive as 12, 10, 11.
    for (const auto &[key, ordinal] : std::vector<std::pair<QString, qint64>>{{"b", 2}, {"a", 0}, {"b", 0}, {"a", 1}, {"b", 1}})
        runTask(db.execute(lap, {key, ordinal, ordinal + 10}));
    // Enforcement is switched off just long enough to insert a lap without a session; otherwise
    // the insert would be refused.
    runTask(db.execute("PRAGMA foreign_keys = OFF"));
    runTask(db.execute(lap, {QString("gone"), qint64(0), qint64(99)}));
    runTask(db.execute("PRAGMA foreign_keys = ON"));
    const std::string stream = "INSERT INTO telemetry_streams (local_key, stream_id, ordinal, device_type, format, schema_version) "
                               "VALUES ('a', ?, ?, 'gps', 'csv', 1)";
    // Streams b and a share ordinal 1, so the stream id has to decide between them: z, a, b.
    for (const auto &[id, ordinal] : std::vector<std::pair<QString, qint64>>{{"b", 1}, {"z", 0}, {"a", 1}})
        runTask(db.execute(stream, {id, ordinal}));

    auto numbers = [](const SessionRecordingSummary &s) {
        QList<int> out;
        for (const auto &l : s.laps)
            out << l.number;
        return out;
    };
    auto streamIds = [](const SessionRecordingSummary &s) {
        QStringList out;
        for (const auto &t : s.telemetryStreams)
            out << t.streamId;
        return out;
    };
    const auto all = runTask(repository.loadSessions());
    // The lap of the missing session must not produce a fourth session or break the load.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id, "b");
    EXPECT_EQ(all[1].id, "c");
    EXPECT_EQ(all[2].id, "a");
    EXPECT_EQ(numbers(all[0]), (QList<int>{10, 11, 12}));
    // A session without laps sits between two that have them, so neither neighbour's laps may slip
    // into it.
    EXPECT_TRUE(all[1].laps.isEmpty());
    EXPECT_EQ(numbers(all[2]), (QList<int>{10, 11}));
    EXPECT_EQ(streamIds(all[2]), (QStringList{"z", "a", "b"}));
    // Loading a single session must give the same order as loading them all.
    const auto one = runTask(repository.loadSessionByStorageKey("a"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(numbers(*one), numbers(all[2]));
    EXPECT_EQ(streamIds(*one), streamIds(all[2]));
}

} // namespace
} // namespace quintrel
