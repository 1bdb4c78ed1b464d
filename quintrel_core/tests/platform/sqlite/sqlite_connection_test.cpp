#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/tests/support/file_mode.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

namespace quintrel {
namespace {

// How many prepared statements the connection keeps while none of them is in use.
constexpr int kCacheLimit = 256;

// The system SQLite is built with the sqlite_stmt table, which lists a connection's prepared
// statements.
const char *kCachedSql = "SELECT sql FROM sqlite_stmt";

// The SQL of every statement the connection holds prepared, this query's own included.
std::multiset<std::string> cachedSql(SqliteConnection &c)
{
    std::multiset<std::string> texts;
    c.forEachCursorRow(kCachedSql, {}, [&](const SqliteRowCursor &row) { texts.insert(row.text(0).toStdString()); });
    return texts;
}

std::string numberSql(int n) { return "SELECT " + std::to_string(n); }

qint64 selectOne(SqliteConnection &c, const std::string &sql)
{
    const SqlResult result = c.select(sql);
    return std::get<qint64>(result.cell(0, 0));
}

TEST(SqliteStatementCache, ACursorStepsToTheEndWhileTheCacheFillsAroundIt)
{
    SqliteConnection c(":memory:");
    c.executeScript("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    const char *outerSql = "SELECT n FROM t ORDER BY n";
    std::vector<qint64> seen;
    c.forEachCursorRow(outerSql, {}, [&](const SqliteRowCursor &row) {
        seen.push_back(row.integer(0));
        if (seen.size() != 1)
            return;
        for (int i = 0; i < kCacheLimit + 50; ++i)
            ASSERT_EQ(selectOne(c, numberSql(i)), i);
        EXPECT_EQ(cachedSql(c).count(outerSql), 1u);
    });
    EXPECT_EQ(seen, (std::vector<qint64>{1, 2, 3}));
}

TEST(SqliteStatementCache, WhenFullTheLeastRecentlyUsedIdleStatementGoes)
{
    SqliteConnection c(":memory:");
    const std::string kept = "SELECT -1";
    selectOne(c, "SELECT -2");
    const int count = kCacheLimit + 50;
    for (int i = 0; i < count; ++i) {
        selectOne(c, numberSql(i));
        selectOne(c, kept);
    }
    // The listing query takes one more slot: what is left is the newest of the rest.
    std::multiset<std::string> expected{kept, kCachedSql};
    for (int i = count - (kCacheLimit - 2); i < count; ++i)
        expected.insert(numberSql(i));
    EXPECT_EQ(cachedSql(c), expected);
    EXPECT_EQ(selectOne(c, "SELECT -2"), -2);
    EXPECT_EQ(selectOne(c, numberSql(0)), 0);
}

// A text run again from the same place finds its statement there; rewritten in place, or gone
// from the cache meanwhile, it runs as what it says now.
TEST(SqliteStatementCache, ATextRunAgainFromTheSamePlaceRunsAsWhatItSaysNow)
{
    SqliteConnection c(":memory:");
    std::string sql = "SELECT 1";
    const char *place = sql.data();
    EXPECT_EQ(selectOne(c, sql), 1);
    EXPECT_EQ(selectOne(c, sql), 1);
    sql[7] = '2'; // same place, same length
    ASSERT_EQ(sql.data(), place);
    EXPECT_EQ(selectOne(c, sql), 2);
    sql = "SELECT 33"; // same place, longer
    ASSERT_EQ(sql.data(), place);
    EXPECT_EQ(selectOne(c, sql), 33);
    for (int i = 0; i < kCacheLimit + 10; ++i)
        selectOne(c, numberSql(i + 100));
    EXPECT_EQ(cachedSql(c).count(sql), 0u);
    EXPECT_EQ(selectOne(c, sql), 33);
    sql[8] = '4';
    EXPECT_EQ(selectOne(c, sql), 34);
}

// Nested cursors deeper than the limit: all are in use at once, so the cache grows past it,
// and shrinks back once they are done.
TEST(SqliteStatementCache, MoreCursorsInUseThanTheLimitAllStepToTheEnd)
{
    SqliteConnection c(":memory:");
    const int depth = kCacheLimit + 20;
    int finished = 0;
    std::function<void(int)> open = [&](int level) {
        std::vector<qint64> rows;
        const std::string n = std::to_string(level);
        c.forEachCursorRow("SELECT " + n + " UNION ALL SELECT -" + n, {}, [&](const SqliteRowCursor &row) {
            rows.push_back(row.integer(0));
            if (rows.size() == 1 && level < depth)
                open(level + 1);
        });
        EXPECT_EQ(rows, (std::vector<qint64>{level, -level}));
        ++finished;
    };
    open(1);
    EXPECT_EQ(finished, depth);
    EXPECT_EQ(cachedSql(c).size(), static_cast<size_t>(kCacheLimit));
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// Several batches run as one: in order, and a failure in a later one takes back the earlier ones.
TEST(SqliteBatches, RunInTurnInOneTransactionThatAFailureUndoesWhole)
{
    SqliteConnection c(":memory:");
    c.executeScript("CREATE TABLE t (n INTEGER PRIMARY KEY, at INTEGER NOT NULL);");
    const std::vector<SqlBatchStatement> first{{"INSERT INTO t (n, at) VALUES (?, ?)", {{qint64(1), qint64(0)}, {qint64(2), qint64(0)}}}};
    const std::vector<SqlBatchStatement> second{
        {"INSERT INTO t (n, at) VALUES (?, (SELECT count(*) FROM t))", {{qint64(3)}}}};
    c.runBatches({first, second});
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(selectOne(c, "SELECT at FROM t WHERE n = 3"), 2);

    const std::vector<SqlBatchStatement> more{{"INSERT INTO t (n, at) VALUES (?, 0)", {{qint64(4)}}}};
    const std::vector<SqlBatchStatement> clash{{"INSERT INTO t (n, at) VALUES (?, 0)", {{qint64(1)}}}};
    EXPECT_THROW(c.runBatches({more, clash}), SqliteException);
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(selectOne(c, "SELECT count(*) FROM t"), 3);
}

// Suspended foreign key checks let orphans in only while suspended and come back as they were
// before: on when they were on, off when the connection had them off.
TEST(SqliteForeignKeys, SuspendedChecksComeBackAsTheyWere)
{
    enum class Before { on, off, onInTransaction, onThenTransactionLeftOpen };
    const struct {
        const char *name;
        Before before;
        bool orphanWhileSuspended; // an orphan row goes in while suspended
        bool checksAfter;
        qint64 rowsAfter;
    } cases[] = {
        {"checks on", Before::on, true, true, 1},
        {"checks turned off by hand stay off", Before::off, true, false, 1},
        {"a transaction keeps its checks", Before::onInTransaction, false, true, 0},
        {"a transaction left open is rolled back", Before::onThenTransactionLeftOpen, true, true, 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        QTemporaryDir dir;
        SqliteConnection c(dir.filePath("t.db"));
        c.executeScript("CREATE TABLE parents (key TEXT PRIMARY KEY);"
                        "CREATE TABLE items (key TEXT PRIMARY KEY, parent TEXT REFERENCES parents (key));");
        c.executeScript(tc.before == Before::off ? "PRAGMA foreign_keys = OFF" : "PRAGMA foreign_keys = ON");
        if (tc.before == Before::onInTransaction)
            c.begin();
        c.suspendForeignKeys();
        if (tc.before == Before::onThenTransactionLeftOpen)
            c.begin();
        auto insertOrphan = [&](const char *key) { c.execute("INSERT INTO items VALUES (?, 'missing')", {QString(key)}); };
        if (tc.orphanWhileSuspended) {
            EXPECT_NO_THROW(insertOrphan("a"));
        } else {
            EXPECT_THROW(insertOrphan("a"), SqliteException);
        }
        if (tc.before == Before::onInTransaction)
            c.commit();
        c.resumeForeignKeys();
        EXPECT_FALSE(c.inTransaction());
        EXPECT_EQ(selectOne(c, "PRAGMA foreign_keys"), tc.checksAfter ? 1 : 0);
        EXPECT_EQ(selectOne(c, "SELECT count(*) FROM items"), tc.rowsAfter);
        if (tc.checksAfter) {
            EXPECT_THROW(insertOrphan("b"), SqliteException);
        }
    }
}

// Encoded values store what the same values bound one by one store, and a cursor finds each
// held by its own cell only.
TEST(SqliteBoundValues, StoreAsTheirValuesAndAreHeldCellByCell)
{
    SqliteConnection c(":memory:");
    c.executeScript("CREATE TABLE t (k INTEGER, v);");
    const SqlArgs cases{sqlNull(), qint64(-7), 2.5, QString(), QString("ascii"), QString("Gr\u00E9 \u2192 \U0001F493"),
                        QString::fromUtf8("nul\0inside", 10)};
    SqlBoundValues values;
    for (size_t i = 0; i < cases.size(); ++i) {
        values.appendInteger(qint64(i));
        values.append(cases[i]);
    }
    c.runBatch(std::vector<SqlBoundRun>{{"INSERT INTO t (k, v) VALUES (?, ?), (?, ?)", 0, 4}}, values);
    for (size_t first = 4; first < values.size(); first += 2)
        c.execute("INSERT INTO t (k, v) VALUES (?, ?)", values, first, 2);
    EXPECT_THROW(c.execute("INSERT INTO t (k, v) VALUES (?, ?)", values, values.size() - 1, 2), SqliteException);

    const SqlResult stored = c.select("SELECT v FROM t ORDER BY k");
    ASSERT_EQ(stored.rowCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(stored.cell(static_cast<int>(i), 0), cases[i]) << i;
    size_t row = 0;
    c.forEachCursorRow("SELECT v FROM t ORDER BY k", {}, [&](const SqliteRowCursor &cursor) {
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(cursor.holds(0, values, 2 * i + 1), i == row) << row << " " << i;
        ++row;
    });
}

TEST(SqliteConnectionFiles, ADatabaseAndItsJournalsAreTheUsersAlone)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath("fresh.db");
    const QString older = dir.filePath("older.db");
    {
        // A database an earlier run left readable by others.
        SqliteConnection c(older);
        c.executeScript("CREATE TABLE t (n INTEGER);");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(older).constData(), 0644), 0);

    for (const QString &path : {fresh, older}) {
        SCOPED_TRACE(path.toStdString());
        SqliteConnection c(path);
        c.executeScript("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t (n INTEGER); INSERT INTO t VALUES (1);");
        EXPECT_EQ(quintrel::testing::fileModeOf(path), 0600);
        ASSERT_TRUE(QFile::exists(path + "-wal"));
        EXPECT_EQ(quintrel::testing::fileModeOf(path + "-wal"), 0600);
        EXPECT_EQ(quintrel::testing::fileModeOf(path + "-shm"), 0600);
    }
}

} // namespace
} // namespace quintrel
