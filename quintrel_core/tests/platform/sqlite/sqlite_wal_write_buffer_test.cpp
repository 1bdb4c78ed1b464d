#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace quintrel {
namespace {

// What another connection, through SQLite's own file layer, finds in the file right now: the
// rows' count and the sum of their lengths, or the integrity check's first line.
std::string readBesideWriter(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt *stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            out += (c ? " " : "") + std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
    } else {
        out = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

constexpr const char *kRowsAndBytes = "SELECT count(*), coalesce(sum(length(b)), 0) FROM t";

// Inserts `rows` rows of `bytes` bytes each, numbered on from `first`.
void insertLogRows(SqliteConnection &c, int first, int rows, int bytes)
{
    c.execute("WITH RECURSIVE s(v) AS (SELECT ? UNION ALL SELECT v + 1 FROM s WHERE v < ?) "
              "INSERT INTO t (n, b) SELECT v, randomblob(?) FROM s",
              {qint64(first), qint64(first + rows - 1), qint64(bytes)});
}

// Every commit is in the log file when it returns, whatever its size: a reader beside the
// still open writer sees it at once, and so does the database file after a checkpoint.
TEST(SqliteWalWriteBuffer, EachCommitIsInTheFileWhenItReturns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.db");
    SqliteConnection c(path);
    c.executeScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;"
                    "CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB); CREATE INDEX t_b ON t (b);");
    struct Commit {
        int rows;
        int bytes;
    };
    // One page, a few pages, and commits well past what goes to the file in one write.
    const Commit commits[] = {{1, 10}, {5, 700}, {40, 3000}, {1, 5}, {400, 900}, {3, 50'000}};
    int total = 0;
    qint64 totalBytes = 0;
    for (const Commit &commit : commits) {
        c.begin();
        insertLogRows(c, total, commit.rows, commit.bytes);
        c.commit();
        total += commit.rows;
        totalBytes += qint64(commit.rows) * commit.bytes;
        EXPECT_EQ(readBesideWriter(path, kRowsAndBytes), std::to_string(total) + " " + std::to_string(totalBytes))
            << commit.rows << " rows of " << commit.bytes << " bytes";
    }
    // A statement outside a transaction commits by itself.
    insertLogRows(c, total, 2, 100);
    EXPECT_EQ(readBesideWriter(path, "SELECT count(*) FROM t"), std::to_string(total + 2));
    c.select("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_EQ(QFile(path + "-wal").size(), 0);
    EXPECT_EQ(readBesideWriter(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(readBesideWriter(path, "SELECT count(*) FROM t"), std::to_string(total + 2));
}

// A transaction larger than the page cache writes frames to the log before its commit; it
// reads them back, and once rolled back they leave no trace in what is stored.
TEST(SqliteWalWriteBuffer, FramesOfAnOpenTransactionReadBackAndARollbackLeavesNoTrace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("spill.db");
    {
        SqliteConnection c(path);
        c.executeScript("PRAGMA journal_mode=WAL; PRAGMA cache_size=10; PRAGMA wal_autocheckpoint=0;"
                        "CREATE TABLE t (n INTEGER PRIMARY KEY, b BLOB);");
        insertLogRows(c, 0, 10, 100);
        c.begin();
        insertLogRows(c, 10, 2000, 400);
        EXPECT_EQ(std::get<qint64>(c.select("SELECT sum(length(b)) FROM t").cell(0, 0)), 10 * 100 + 2000 * 400);
        c.rollback();
        EXPECT_EQ(readBesideWriter(path, kRowsAndBytes), "10 1000");
        // The next transaction writes over the rolled back frames.
        c.begin();
        insertLogRows(c, 10, 30, 200);
        c.commit();
        EXPECT_EQ(readBesideWriter(path, kRowsAndBytes), "40 7000");
    }
    EXPECT_EQ(readBesideWriter(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(readBesideWriter(path, kRowsAndBytes), "40 7000");
}

} // namespace
} // namespace quintrel
