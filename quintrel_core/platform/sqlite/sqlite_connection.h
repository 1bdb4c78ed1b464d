#pragma once

#include "quintrel_core/platform/sqlite/sql_bound_values.h"
#include "quintrel_core/platform/sqlite/sql_value.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace quintrel {

// A failure reported by SQLite; code is the extended result code.
class SqliteException : public std::runtime_error {
public:
    SqliteException(int code, const std::string &message);
    int code() const { return m_code; }
    int primaryCode() const { return m_code & 0xff; }

private:
    int m_code;
};

// One statement of a batch run once over encoded values, cells [first, first + count).
struct SqlBoundRun {
    std::string_view sql;
    size_t first = 0;
    size_t count = 0;
};

// A write refused before it reached SQLite (missing or ill-typed columns).
class SqlInvalidDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The current row of a statement being stepped, read by column index straight from SQLite.
// Texts repeated down a column (keys, kinds, names) share one string. Reads follow the rules
// of SqlRow: a NULL where a value is required, or text in a number column, is a SqlRowError.
class SqliteRowCursor {
public:
    bool isNull(int column) const;
    QString text(int column) const;
    std::optional<QString> optText(int column) const;
    qint64 integer(int column) const;
    std::optional<qint64> optInteger(int column) const;
    bool boolean(int column) const { return integer(column) != 0; }
    std::optional<bool> optBoolean(int column) const;
    // Whether the cell holds exactly this value: the same type and the same value.
    bool holds(int column, const SqlValue &value) const;
    // The same for an encoded value: a text holds the same bytes.
    bool holds(int column, const SqlBoundValues &values, size_t cell) const;

private:
    friend class SqliteConnection;
    SqliteRowCursor(sqlite3_stmt *stmt, int columnCount);
    const QString &sharedText(int column, sqlite3_value *value) const;

    sqlite3_stmt *m_stmt;
    int m_columnCount;
    // The last few distinct texts of a column: kinds and ids often cycle through a few values.
    struct RecentTexts {
        static constexpr int size = 4;
        std::string bytes[size]; // keep their capacity from row to row
        QString texts[size];
        int next = 0;
    };
    mutable std::vector<RecentTexts> m_recent;
};

// The one connection to a database file. Not thread-safe: it lives on the database thread.
// Prepared statements are cached by their SQL text and reused; a full cache finalises the
// least recently used statement that is not being stepped.
class SqliteConnection {
public:
    // Called after each statement (op "select", "insert", "update", "delete", "custom")
    // and each batch (op "batch", empty SQL) with the time it took.
    using TimingHook = std::function<void(const char *op, std::string_view sql, qint64 elapsedMs)>;

    explicit SqliteConnection(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    void setTimingHook(TimingHook hook) { m_timing = std::move(hook); }

    SqlResult select(std::string_view sql, const SqlArgs &args = {});
    // Hands each row to fn as it is stepped, read by column index, without collecting the result.
    void forEachCursorRow(std::string_view sql, const SqlArgs &args, const std::function<void(const SqliteRowCursor &)> &fn);
    // Runs one statement that returns no rows; gives the number of rows it changed.
    qint64 execute(std::string_view sql, const SqlArgs &args = {});
    // The same over encoded values, cells [first, first + count) as its arguments in order.
    qint64 execute(std::string_view sql, const SqlBoundValues &values, size_t first, size_t count);
    // The same for an insert into a table with rowids that may update a stored row instead (an
    // upsert); `inserted` says whether it inserted a new row.
    qint64 executeUpsert(std::string_view sql, const SqlBoundValues &values, size_t first, size_t count, bool &inserted);
    void forEachCursorRow(std::string_view sql, const SqlBoundValues &values, size_t first, size_t count,
                          const std::function<void(const SqliteRowCursor &)> &fn);
    // Runs a script of statements without arguments (schema changes, pragmas).
    void executeScript(std::string_view sql);
    // Runs every statement of the batch, each once per argument list, in one transaction
    // unless one is already open.
    void runBatch(const std::vector<SqlBatchStatement> &batch);
    // The same over several batches in turn, as one: joining them would copy every statement.
    void runBatches(std::initializer_list<std::reference_wrapper<const std::vector<SqlBatchStatement>>> batches);
    // The same for statements over encoded values, each run once.
    void runBatch(std::span<const SqlBoundRun> runs, const SqlBoundValues &values);

    void begin();
    void commit();
    void rollback();
    bool inTransaction() const;

    // Turns foreign key checks off for writes that keep their own references intact, until
    // resumeForeignKeys(); stays as it is inside a transaction. Each switch makes SQLite
    // prepare every statement again, so it holds across consecutive such writes.
    void suspendForeignKeys();
    // Gives the checks back as they were before the suspension; a transaction the suspended
    // writes left open is rolled back first, so that nothing else runs without them.
    void resumeForeignKeys();

    static const char *operationOf(std::string_view sql);

private:
    struct CachedStatement {
        sqlite3_stmt *stmt = nullptr;
        int borrowers = 0;
        quint64 lastUse = 0;
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using StatementMap = std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>>;
    // Statements found lately by where their SQL text lies: callers that run the same texts
    // again (kept in a string of their own) find theirs by comparing the bytes instead of
    // hashing them. A slot points at the map's entry, which stays put until it is erased.
    struct RecentStatement {
        const char *text = nullptr;
        StatementMap::value_type *entry = nullptr;
    };
    static constexpr size_t recentStatementSlots = 16;
    class StatementGuard;

    CachedStatement &prepare(std::string_view sql);
    void evictIdleStatements();
    // The UTF-8 of the texts bound to a statement, which must outlast its steps: SQLite then
    // keeps no copy of its own. ASCII texts share one buffer, kept from one run to the next.
    struct BoundTexts {
        std::vector<char> ascii;
        std::vector<QByteArray> others;
    };
    void bind(sqlite3_stmt *stmt, const SqlArgs &args, BoundTexts &texts);
    void bind(sqlite3_stmt *stmt, const SqlBoundValues &values, size_t first, size_t count);
    void checkArgumentCount(sqlite3_stmt *stmt, size_t given);
    template <typename Body>
    void inBatch(Body body);
    qint64 step(sqlite3_stmt *stmt);
    [[noreturn]] void fail(int rc);
    // Steps a bound statement to its end, handing each row to fn.
    void stepRows(sqlite3_stmt *stmt, const std::function<void(const SqliteRowCursor &)> &fn);
    void timed(const char *op, std::string_view sql, qint64 startNs);

    sqlite3 *m_db = nullptr;
    StatementMap m_statements;
    std::array<RecentStatement, recentStatementSlots> m_recentStatements{};
    quint64 m_useCount = 0;
    TimingHook m_timing;
    bool m_inBatch = false;
    bool m_keysSuspended = false;
};

} // namespace quintrel
