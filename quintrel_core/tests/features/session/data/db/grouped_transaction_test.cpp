/*
 * Checks that writes sharing one SQLite transaction still succeed or fail one by one. When a group
 * fails it is rolled back and its bodies are run again alone, so a body may run more than once and
 * only its last run counts. The first test calls runGroupedTransactions on a bare connection; the
 * others queue tasks on a SessionDatabase and await each outcome. Faults come from a throwing
 * body, a deferred foreign key that is refused at commit, and a second connection holding the
 * write lock.
 */
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

#include "quintrel_core/platform/sqlite/grouped_transaction.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <sqlite3.h>

#include <deque>

namespace quintrel {
namespace {

using testing::awaitEveryTask;
using testing::runTask;

// Writes whose parent may be missing: the deferred key check fails only at the commit.
const char *kSchema = "CREATE TABLE parents (key TEXT PRIMARY KEY);"
                      "CREATE TABLE items (key TEXT PRIMARY KEY, parent TEXT REFERENCES parents (key) DEFERRABLE INITIALLY DEFERRED);"
                      "INSERT INTO parents VALUES ('p');";

int itemCount(SqliteConnection &c, const QString &key)
{
    // count(*) returns one row even when nothing matches, so row 0 exists and an absent key gives
    // 0.
    return static_cast<int>(SqlRow(c.select("SELECT count(*) AS n FROM items WHERE key = ?", {key}), 0).integer("n"));
}

TEST(GroupedTransactions, AFailingWriteFailsAloneAndTheOthersCommit)
{
    enum class Fault { none, inBody, atCommit };
    const struct {
        const char *name;
        Fault fault;
        const char *failedPhase;
        // After a failed group every body runs again alone; one after a throwing body never ran in it.
        int runsOfFirst;
        // When body 1 throws, the group has run bodies 0 and 1 only; the runs alone then bring
        // body 0 to 2 and body 2 to 1. When the commit is refused, all three have already run, so
        // both counts are 2.
        int runsOfLast;
    } cases[] = {
        {"all good", Fault::none, "", 1, 1},
        {"body throws", Fault::inBody, "", 2, 1},
        {"commit refused", Fault::atCommit, "commit", 2, 2},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        QTemporaryDir dir;
        SqliteConnection c(dir.filePath("t.db"));
        // SQLite by default does not enforce foreign keys on a new connection; without this the
        // missing parent would be accepted and the commit case would not fail.
        c.executeScript("PRAGMA foreign_keys = ON;");
        c.executeScript(kSchema);
        std::vector<int> runs(3, 0);
        std::vector<TransactionBody> bodies;
        for (int i = 0; i < 3; ++i) {
            bodies.push_back([&, i](SqliteConnection &db) {
                // The counter lives outside the database, so a rollback doesn't undo it and runs
                // that were rolled back are counted too.
                ++runs[static_cast<size_t>(i)];
                const bool bad = i == 1;
                db.execute("INSERT INTO items VALUES (?, ?)",
                           {QString("k%1").arg(i), QString(bad && tc.fault == Fault::atCommit ? "missing" : "p")});
                // Throwing after the insert means k1 was already written, so its absence at the
                // end proves that the rollback removed it.
                if (bad && tc.fault == Fault::inBody)
                    throw std::runtime_error("refused");
            });
        }
        // The addresses are taken once the vector is full, since a later push_back could move the
        // bodies.
        const std::vector<const TransactionBody *> pointers{&bodies[0], &bodies[1], &bodies[2]};
        const auto outcomes = runGroupedTransactions(c, pointers);
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_FALSE(c.inTransaction());
        for (int i : {0, 2}) {
            EXPECT_FALSE(outcomes[static_cast<size_t>(i)].error) << i;
            EXPECT_EQ(itemCount(c, QString("k%1").arg(i)), 1) << i;
            EXPECT_EQ(runs[static_cast<size_t>(i)], i == 0 ? tc.runsOfFirst : tc.runsOfLast) << i;
        }
        EXPECT_EQ(static_cast<bool>(outcomes[1].error), tc.fault != Fault::none);
        // The phase is empty both for success and for a throwing body, so the error field alone
        // tells whether a write failed.
        EXPECT_EQ(outcomes[1].failedPhase, QString(tc.failedPhase));
        EXPECT_EQ(itemCount(c, "k1"), tc.fault == Fault::none ? 1 : 0);
    }
}

class GroupedDatabaseTest : public testing::DatabaseFixture {};

TEST_F(GroupedDatabaseTest, QueuedWritesCompleteOnlyWithTheirOwnCommit)
{
    testing::LogCapture logs;
    auto &db = openDb();
    runTask(db.execute("CREATE TABLE items (key TEXT PRIMARY KEY, parent TEXT REFERENCES sessions (local_key) "
                       "DEFERRABLE INITIALLY DEFERRED)"));
    // Started together, so that they queue behind one another on the database thread.
    std::deque<QCoro::Task<>> writes;
    for (int i = 0; i < 6; ++i) {
        // The index is captured by value because the body runs later, on the database thread, when
        // the loop has moved on.
        TransactionBody body = [i](SqliteConnection &c) {
            if (i == 2)
                throw std::runtime_error("refused");
            // A parent that does not exist: refused only when the transaction commits.
            c.execute("INSERT INTO items VALUES (?, ?)", {QString("k%1").arg(i), i == 4 ? SqlValue(QString("none")) : sqlNull()});
        };
        writes.push_back(db.groupedTransaction(std::move(body)));
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        if (i == 2)
            EXPECT_THROW(runTask(std::move(writes[2])), std::runtime_error);
        else if (i == 4)
            EXPECT_THROW(runTask(std::move(writes[4])), SqliteException);
        else
            EXPECT_NO_THROW(runTask(std::move(writes[static_cast<size_t>(i)])));
    }
    // k2 threw and k4 was refused, leaving k0, k1, k3 and k5. The null parents pass, as a null
    // foreign key refers to nothing.
    const SqlResult rows = query(db, "SELECT key FROM items ORDER BY key");
    ASSERT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(SqlRow(rows, 3).text("key"), "k5");
    EXPECT_EQ(db.queryLogger().openTransactions(), 0);
    // The single record is for k4's own commit. A refused shared commit that is retried must not
    // add another, and k2 never failed at a commit.
    EXPECT_EQ(logs.count("Database transaction commit failed."), 1);
}

TEST_F(GroupedDatabaseTest, WritesOfOneTurnShareOneCommitAndAReadAfterThemSeesThem)
{
    auto &db = openDb();
    runTask(db.execute("CREATE TABLE items (key TEXT PRIMARY KEY)"));
    // A failing write makes its group roll back and run each write again alone: every write of
    // the group then runs twice, the first one included, however soon the thread wakes.
    auto runs = std::make_shared<std::vector<int>>(4, 0);
    std::deque<QCoro::Task<>> writes;
    for (int i = 0; i < 4; ++i) {
        TransactionBody body = [i, runs](SqliteConnection &c) {
            ++(*runs)[static_cast<size_t>(i)];
            // The failing body comes last, so the three before it have already run in the group
            // when it throws.
            if (i == 3)
                throw std::runtime_error("refused");
            c.execute("INSERT INTO items VALUES (?)", {QString("k%1").arg(i)});
        };
        writes.push_back(db.groupedTransaction(std::move(body)));
    }
    // Started before any write is awaited, so it queues behind them and must count their three
    // rows.
    auto read = db.select("SELECT count(*) AS n FROM items");
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(runTask(std::move(writes[static_cast<size_t>(i)])));
    EXPECT_THROW(runTask(std::move(writes[3])), std::runtime_error);
    // All fours and no ones would be wrong alike: two runs each mean one shared attempt and one
    // alone. Had the thread taken the first write by itself, its count would be 1.
    EXPECT_EQ(*runs, (std::vector<int>{2, 2, 2, 2}));
    const SqlResult counted = runTask(std::move(read));
    EXPECT_EQ(SqlRow(counted, 0).integer("n"), 3);
}

// A group whose commit or whose BEGIN fails, with more groups queued behind it: every caller
// is resumed with its own outcome, nothing committed before is lost, and writes work again
// once the fault is gone.
TEST_F(GroupedDatabaseTest, EveryCallerOfAFailedGroupAndOfTheGroupsBehindIsResumed)
{
    enum class Fault { atCommit, atBegin };
    for (Fault fault : {Fault::atCommit, Fault::atBegin}) {
        SCOPED_TRACE(fault == Fault::atCommit ? "commit" : "begin");
        auto &db = openDb();
        // Both rounds open the same file, so the second finds the tables and the rows of the first
        // and has to clear the items.
        runTask(db.batch({{"CREATE TABLE IF NOT EXISTS parents (key TEXT PRIMARY KEY)", {{}}},
                          {"CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY, parent TEXT REFERENCES parents (key) "
                           "DEFERRABLE INITIALLY DEFERRED)",
                           {{}}},
                          {"DELETE FROM items", {{}}},
                          {"INSERT OR IGNORE INTO parents VALUES ('p')", {{}}}}));
        // With no busy timeout a refused BEGIN fails at once and doesn't wait for the lock.
        query(db, "PRAGMA busy_timeout = 0");
        std::unique_ptr<SqliteConnection> holder;
        if (fault == Fault::atBegin) {
            holder = std::make_unique<SqliteConnection>(dbPath());
            holder->begin(); // holds the write lock: BEGIN IMMEDIATE is refused
        }
        auto write = [&db](const QString &key, const QString &parent) {
            return db.groupedTransaction([key, parent](SqliteConnection &c) {
                c.execute("INSERT INTO items VALUES (?, ?)", {key, parent});
            });
        };
        std::deque<QCoro::Task<>> writes;
        for (int i = 0; i < 4; ++i)
            writes.push_back(write(QString("bad%1").arg(i), QString("missing"))); // refused at commit
        // The wrapper gives the read the same task type as the writes. It takes the read as a
        // parameter, which lives in the coroutine frame, whereas a capture would die with the
        // temporary lambda.
        writes.push_back([](QCoro::Task<SqlResult> read) -> QCoro::Task<> { co_await std::move(read); }(db.select("SELECT 1")));
        for (int i = 0; i < 3; ++i)
            writes.push_back(write(QString("ok%1").arg(i), QString("p")));
        const std::vector<std::exception_ptr> errors = runTask(awaitEveryTask(std::move(writes)));
        ASSERT_EQ(errors.size(), 8u);
        for (size_t i = 0; i < errors.size(); ++i) {
            SCOPED_TRACE(i);
            // Index 4 is the read, which the held write lock doesn't block. A refused commit fails
            // writes 0 to 3 only; a refused BEGIN also fails 5 to 7.
            const bool fails = i < 4 || (fault == Fault::atBegin && i != 4);
            ASSERT_EQ(static_cast<bool>(errors[i]), fails);
            if (!fails)
                continue;
            try {
                std::rethrow_exception(errors[i]);
            } catch (const SqliteException &e) {
                EXPECT_EQ(e.primaryCode(), fault == Fault::atCommit ? SQLITE_CONSTRAINT : SQLITE_BUSY) << e.what();
            }
        }
        EXPECT_EQ(db.queryLogger().openTransactions(), 0);
        // The lock has to be released before the later writes, which must succeed on the same
        // database.
        if (holder)
            holder->rollback();
        holder.reset();
        EXPECT_EQ(query(db, "SELECT key FROM parents").rowCount(), 1);
        EXPECT_EQ(query(db, "SELECT key FROM items").rowCount(), fault == Fault::atCommit ? 3 : 0);
        std::deque<QCoro::Task<>> again;
        for (int i = 0; i < 3; ++i)
            again.push_back(write(QString("later%1").arg(i), QString("p")));
        for (const std::exception_ptr &error : runTask(awaitEveryTask(std::move(again))))
            EXPECT_FALSE(error);
        EXPECT_EQ(query(db, "SELECT key FROM items WHERE key LIKE 'later%'").rowCount(), 3);
        // TearDown closes every opened database again, so close() has to accept a second call.
        runTask(db.close());
    }
}

TEST_F(GroupedDatabaseTest, AWriteAfterCloseFailsWithTheStateError)
{
    auto &db = openDb();
    query(db, "SELECT 1");
    runTask(db.close());
    // The error may come from the call or from awaiting the task; either way the caller is not
    // left waiting.
    EXPECT_THROW(runTask(db.groupedTransaction([](SqliteConnection &) {})), SessionDatabaseStateError);
    EXPECT_EQ(db.queryLogger().openTransactions(), 0);
}

} // namespace
} // namespace quintrel
