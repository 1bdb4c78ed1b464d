/*
 * Runs SQL over one SQLite handle. Apart from scripts, each run borrows a cached prepared
 * statement through a guard, binds its arguments without SQLite copying the texts, steps it to the
 * end and hands it back reset when the guard leaves scope. Rows come out collected into a
 * SqlResult or one by one through a cursor over the live statement. Transactions are themselves
 * cached statements, and a batch opens one only when none is open. SQLite failures become
 * SqliteException, and the timing hook hears of successful runs only.
 */
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include "quintrel_core/platform/private_paths.h"
#include "quintrel_core/platform/sqlite/sqlite_wal_write_buffer.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>

namespace quintrel {

namespace {

// Eviction runs before a new statement is added, so a cache with idle entries goes down to 255 and
// then back to 256.
constexpr size_t kStatementCacheLimit = 256;

// The steady clock never runs backwards, so a change of the system time cannot make an elapsed
// time negative.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Lends a cached statement for one use: the cache does not finalise it meanwhile, and it goes
// back reset with its bindings cleared, also when the use throws. Uses over encoded values
// keep the bindings: every use binds each parameter before the first step, so no stale one is
// ever read, and clearing would pass once more over every parameter of the long inserts.
class SqliteConnection::StatementGuard {
public:
    enum class Bindings { cleared, kept };
    StatementGuard(SqliteConnection &connection, std::string_view sql, Bindings bindings = Bindings::cleared)
        : m_entry(connection.prepare(sql))
        , m_bindings(bindings)
    {
        // From here on eviction passes this entry over. A row callback may therefore prepare other
        // statements without the one being stepped getting finalised.
        ++m_entry.borrowers;
    }
    ~StatementGuard()
    {
        // The return value repeats the error of the last step, which has already been thrown, so
        // it is ignored.
        if (m_bindings == Bindings::kept)
            sqlite3_reset(m_entry.stmt);
        else
            reset();
        --m_entry.borrowers;
    }
    // A copy would lower borrowers twice for one raise.
    StatementGuard(const StatementGuard &) = delete;
    StatementGuard &operator=(const StatementGuard &) = delete;

    sqlite3_stmt *stmt() const { return m_entry.stmt; }
    // Makes the statement ready for another run under the same guard: SQLite refuses to bind to a
    // statement that has been stepped and not reset.
    void reset()
    {
        sqlite3_reset(m_entry.stmt);
        sqlite3_clear_bindings(m_entry.stmt);
    }

private:
    CachedStatement &m_entry; // map nodes stay put, and a borrowed one is never erased
    Bindings m_bindings;
};

SqliteException::SqliteException(int code, const std::string &message)
    : std::runtime_error("SqliteException(" + std::to_string(code) + "): " + message)
    , m_code(code)
{
}

SqliteConnection::SqliteConnection(const QString &path)
{
    // SQLite creates a database with mode 0644 and gives its journal files the database's
    // mode, so a file made private first keeps all of them private. A failure here shows
    // again, with SQLite's own reason, when the database opens.
    if (!path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:")))
        makePrivateFile(path);
    const QByteArray utf8 = path.toUtf8();
    const int rc = sqlite3_open_v2(utf8.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, sqliteWalWriteBufferVfs());
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that holds the reason. The message is copied
        // before the handle closes, and the handle is closed here because the destructor does not
        // run when a constructor throws.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqliteException(rc, message);
    }
    // Later failures then carry the detailed code: a broken UNIQUE constraint is 2067, whose low
    // byte, 2067 & 0xff = 19, is the general constraint code that primaryCode gives.
    sqlite3_extended_result_codes(m_db, 1);
    // A lock held by another connection is waited for up to five seconds before SQLITE_BUSY comes
    // back.
    sqlite3_busy_timeout(m_db, 5000);
}

SqliteConnection::~SqliteConnection()
{
    // Statements go before the handle: sqlite3_close_v2 keeps a connection alive for as long as
    // one of its statements is not finalised.
    for (auto &[sql, cached] : m_statements)
        sqlite3_finalize(cached.stmt);
    m_statements.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
}

// Call it directly after the failing call, since SQLite keeps only the latest error of a handle.
// The exception is built before the stack unwinds, so the guard's reset cannot disturb the
// message. rc is used only when the handle has no error recorded.
void SqliteConnection::fail(int rc)
{
    throw SqliteException(sqlite3_extended_errcode(m_db) ? sqlite3_extended_errcode(m_db) : rc, sqlite3_errmsg(m_db));
}

const char *SqliteConnection::operationOf(std::string_view sql)
{
    size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '('))
        ++i;
    auto startsWith = [&](std::string_view word) {
        if (sql.size() - i < word.size())
            return false;
        for (size_t k = 0; k < word.size(); ++k) {
            // Only the SQL side is raised to upper case, so the words passed in must be in upper
            // case already.
            if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k])
                return false;
        }
        return true;
    };
    if (startsWith("SELECT") || startsWith("WITH"))
        return "select";
    if (startsWith("INSERT") || startsWith("REPLACE"))
        return "insert";
    if (startsWith("UPDATE"))
        return "update";
    if (startsWith("DELETE"))
        return "delete";
    return "custom";
}

// Looks in the slot for the text's address, then in the map, and compiles only when both miss. The
// entry comes back not yet borrowed, so the caller must raise borrowers before anything else is
// prepared.
SqliteConnection::CachedStatement &SqliteConnection::prepare(std::string_view sql)
{
    const quint64 use = ++m_useCount;
    // Text at address 0x1230 gives 0x123 = 291, and 291 % 16 = slot 3. Addresses 256 bytes apart
    // share a slot, where the later one replaces the earlier.
    RecentStatement &recent = m_recentStatements[(reinterpret_cast<quintptr>(sql.data()) >> 4) % recentStatementSlots];
    // The same address is not enough: its memory may hold another text by now, so the bytes are
    // compared with the map's own copy of the key.
    if (recent.entry && recent.text == sql.data() && recent.entry->first == sql) {
        recent.entry->second.lastUse = use;
        return recent.entry->second;
    }
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        it->second.lastUse = use;
        recent = {sql.data(), &*it};
        return it->second;
    }
    sqlite3_stmt *stmt = nullptr;
    // The length is passed because a string_view need not end in a zero byte. Only the first
    // statement of the text is compiled, so several in one text belong in executeScript.
    const int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
    // SQLite reports success with no statement for a text of only blanks or comments.
    if (!stmt)
        throw SqliteException(SQLITE_MISUSE, "empty statement");
    // Comes after compiling, so bad SQL costs no cached statement, and before the insert, so the
    // new entry, which has no borrower yet, cannot be the one evicted.
    evictIdleStatements();
    const auto added = m_statements.emplace(std::string(sql), CachedStatement{stmt}).first;
    added->second.lastUse = use;
    recent = {sql.data(), &*added};
    return added->second;
}

// Statements being stepped stay, so while more than the limit are in use at once the cache
// runs over it; later misses bring it back down.
void SqliteConnection::evictIdleStatements()
{
    while (m_statements.size() >= kStatementCacheLimit) {
        auto oldest = m_statements.end();
        for (auto it = m_statements.begin(); it != m_statements.end(); ++it) {
            // lastUse is a running count of prepare calls, not a time, so the smallest value marks
            // the statement unused for longest.
            if (it->second.borrowers == 0 && (oldest == m_statements.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        }
        if (oldest == m_statements.end())
            return;
        sqlite3_finalize(oldest->second.stmt);
        // Slots pointing at the entry are emptied before it is erased; otherwise prepare would
        // follow a pointer into a freed map node.
        for (RecentStatement &recent : m_recentStatements) {
            if (recent.entry == &*oldest)
                recent = {};
        }
        m_statements.erase(oldest);
    }
}

// SQLite runs an unbound parameter as NULL, or with its previous value where bindings were kept,
// so a wrong count is refused before the first step.
void SqliteConnection::checkArgumentCount(sqlite3_stmt *stmt, size_t given)
{
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(given))
        throw SqliteException(SQLITE_RANGE, "statement takes " + std::to_string(expected) + " arguments, "
                                                + std::to_string(given) + " given");
}

void SqliteConnection::bind(sqlite3_stmt *stmt, const SqlBoundValues &values, size_t first, size_t count)
{
    // Written as a subtraction so that first + count cannot overflow. With 10 values and first 8,
    // a count of 3 fails because 3 > 2; first 10 with count 0 passes.
    if (first > values.size() || count > values.size() - first)
        throw SqliteException(SQLITE_RANGE, "arguments past the end of the values");
    checkArgumentCount(stmt, count);
    for (size_t i = 0; i < count; ++i) {
        const SqlBoundValues::Cell &cell = values.cell(first + i);
        // SQLite numbers parameters from 1.
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        switch (cell.type) {
        case SqlBoundValues::Type::integer: rc = sqlite3_bind_int64(stmt, index, cell.number); break;
        case SqlBoundValues::Type::real: rc = sqlite3_bind_double(stmt, index, values.real(cell)); break;
        case SqlBoundValues::Type::text: {
            // The values outlast the statement's steps: SQLite keeps no copy.
            const std::string_view text = values.text(cell);
            rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            break;
        }
        case SqlBoundValues::Type::null: rc = sqlite3_bind_null(stmt, index); break;
        }
        if (rc != SQLITE_OK)
            fail(rc);
    }
}

// Works in two passes: the first adds up the text lengths so that the shared buffer can be sized
// once, the second binds. The caller must keep texts alive, and not use it for another bind, until
// the statement has been reset.
void SqliteConnection::bind(sqlite3_stmt *stmt, const SqlArgs &args, BoundTexts &texts)
{
    checkArgumentCount(stmt, args.size());
    const int expected = static_cast<int>(args.size());
    size_t textUnits = 0;
    for (const SqlValue &v : args) {
        if (const auto *s = std::get_if<QString>(&v))
            textUnits += static_cast<size_t>(s->size());
    }
    // Sized before any text is bound, so that the bound pointers stay valid.
    if (texts.ascii.size() < textUnits)
        texts.ascii.resize(textUnits);
    // Frees the converted texts of the previous run; runBatches has cleared the bindings to them
    // by then.
    texts.others.clear();
    texts.others.reserve(args.size());
    size_t used = 0;
    for (int i = 0; i < expected; ++i) {
        const SqlValue &v = args[static_cast<size_t>(i)];
        int rc = SQLITE_OK;
        if (const auto *n = std::get_if<qint64>(&v))
            rc = sqlite3_bind_int64(stmt, i + 1, *n);
        else if (const auto *d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(stmt, i + 1, *d);
        else if (const auto *s = std::get_if<QString>(&v)) {
            const qsizetype size = s->size();
            const ushort *units = s->utf16();
            char *out = texts.ascii.data() + used;
            // Gathers the bits of all units while copying, so one test at the end tells whether
            // the text is ASCII. "ab" gives 0x61 | 0x62 = 0x63, below 0x80; a single 0xE9 lifts
            // the result past it.
            ushort seen = 0;
            for (qsizetype k = 0; k < size; ++k) {
                seen |= units[k];
                out[k] = static_cast<char>(units[k]);
            }
            // When no argument has any characters the buffer may be empty and its pointer null,
            // which SQLite would bind as NULL instead of a text of length zero.
            if (size == 0) {
                rc = sqlite3_bind_text(stmt, i + 1, "", 0, SQLITE_STATIC);
            } else if (seen < 0x80) {
                // Advanced only for ASCII texts: the narrowed copy of any other text is useless,
                // and the next text overwrites it.
                used += static_cast<size_t>(size);
                rc = sqlite3_bind_text(stmt, i + 1, out, static_cast<int>(size), SQLITE_STATIC);
            } else {
                const QByteArray &utf8 = texts.others.emplace_back(s->toUtf8());
                rc = sqlite3_bind_text(stmt, i + 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC);
            }
        } else
            rc = sqlite3_bind_null(stmt, i + 1);
        if (rc != SQLITE_OK)
            fail(rc);
    }
}

// Stays silent inside a batch, which inBatch reports as a whole. Times are cut to whole
// milliseconds, so 1,999,999 ns is reported as 1.
void SqliteConnection::timed(const char *op, std::string_view sql, qint64 startNs)
{
    if (m_timing && !m_inBatch)
        m_timing(op, sql, (nowNs() - startNs) / 1'000'000);
}

SqlResult SqliteConnection::select(std::string_view sql, const SqlArgs &args)
{
    const qint64 start = nowNs();
    // Declared before the guard and so destroyed after it: the bindings are cleared while the
    // buffers they point into still exist.
    BoundTexts texts;
    const StatementGuard guard(*this, sql);
    sqlite3_stmt *stmt = guard.stmt();
    bind(stmt, args, texts);
    const int columnCount = sqlite3_column_count(stmt);
    std::vector<QString> columns;
    columns.reserve(columnCount);
    for (int c = 0; c < columnCount; ++c)
        columns.push_back(QString::fromUtf8(sqlite3_column_name(stmt, c)));
    std::vector<SqlValue> cells;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(rc);
        // Cells are appended row after row, the order in which SqlResult::cell computes its index.
        for (int c = 0; c < columnCount; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                cells.emplace_back(static_cast<qint64>(sqlite3_column_int64(stmt, c)));
                break;
            case SQLITE_FLOAT:
                cells.emplace_back(sqlite3_column_double(stmt, c));
                break;
            case SQLITE_NULL:
                cells.emplace_back(std::monostate{});
                break;
            default: {
                // The text is fetched before its size, because fetching may convert the value and
                // change the byte count. Blobs also land here and are read as UTF-8.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                cells.emplace_back(QString::fromUtf8(text, sqlite3_column_bytes(stmt, c)));
                break;
            }
            }
        }
    }
    SqlResult result(std::move(columns), std::move(cells));
    timed("select", sql, start);
    return result;
}

SqliteRowCursor::SqliteRowCursor(sqlite3_stmt *stmt, int columnCount)
    : m_stmt(stmt)
    , m_columnCount(columnCount)
{
}

namespace {

[[noreturn]] void columnError(sqlite3_stmt *stmt, int column, const char *problem)
{
    // SQLite may return a null name, which std::string must not be given.
    const char *name = sqlite3_column_name(stmt, column);
    throw SqlRowError(std::string("Column ") + (name ? name : "?") + problem);
}

} // namespace

// One column call per cell: the value functions skip the statement's lock and checks.
bool SqliteRowCursor::isNull(int column) const
{
    return sqlite3_value_type(sqlite3_column_value(m_stmt, column)) == SQLITE_NULL;
}

// Keeps four texts per column and replaces them in turn, whether or not they were hit since.
// Values cycling through a, b, c, d are converted once each; a fifth, e, takes the place of a. The
// reference holds only until its slot is overwritten, so callers copy it or compare at once.
const QString &SqliteRowCursor::sharedText(int column, sqlite3_value *value) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    // Made on the first text read: a cursor that only compares cells needs none.
    if (m_recent.empty())
        m_recent.resize(static_cast<size_t>(m_columnCount));
    RecentTexts &recent = m_recent[static_cast<size_t>(column)];
    for (int k = 0; k < RecentTexts::size; ++k) {
        const std::string &bytes = recent.bytes[k];
        // An unused slot has zero bytes too and would match an empty text; its null string tells
        // the two apart.
        if (bytes.size() == static_cast<size_t>(size) && !recent.texts[k].isNull()
            && std::memcmp(bytes.data(), text, static_cast<size_t>(size)) == 0)
            return recent.texts[k];
    }
    const int slot = recent.next;
    recent.next = (slot + 1) % RecentTexts::size;
    recent.bytes[slot].assign(text, static_cast<size_t>(size));
    recent.texts[slot] = QString::fromUtf8(text, size);
    return recent.texts[slot];
}

std::optional<QString> SqliteRowCursor::optText(int column) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
        return QString::number(static_cast<qint64>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT:
        return QString::number(sqlite3_value_double(value));
    default:
        return sharedText(column, value);
    }
}

QString SqliteRowCursor::text(int column) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, column);
    // Text is returned without the detour through an optional; numbers still become text through
    // optText, and only NULL ends in the error.
    if (sqlite3_value_type(value) == SQLITE_TEXT)
        return sharedText(column, value);
    auto v = optText(column);
    if (!v)
        columnError(m_stmt, column, " is NULL or missing.");
    return *v;
}

std::optional<qint64> SqliteRowCursor::optInteger(int column) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
        return static_cast<qint64>(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return static_cast<qint64>(sqlite3_value_double(value));
    // Reached by text and blobs alike; the call does not return, so no value is needed after it.
    default:
        columnError(m_stmt, column, " holds text where a number belongs.");
    }
}

qint64 SqliteRowCursor::integer(int column) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, column);
    if (sqlite3_value_type(value) == SQLITE_INTEGER)
        return static_cast<qint64>(sqlite3_value_int64(value));
    auto v = optInteger(column);
    if (!v)
        columnError(m_stmt, column, " is NULL or missing.");
    return *v;
}

std::optional<bool> SqliteRowCursor::optBoolean(int column) const
{
    auto v = optInteger(column);
    if (!v)
        return std::nullopt;
    return *v != 0;
}

// No conversion between types: a stored integer 1 does not hold a real 1.0. Two NULLs do match,
// unlike in an SQL comparison.
bool SqliteRowCursor::holds(int column, const SqlBoundValues &values, size_t index) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, column);
    const SqlBoundValues::Cell &cell = values.cell(index);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return cell.type == SqlBoundValues::Type::null;
    case SQLITE_INTEGER:
        return cell.type == SqlBoundValues::Type::integer && cell.number == sqlite3_value_int64(value);
    case SQLITE_FLOAT:
        return cell.type == SqlBoundValues::Type::real && values.real(cell) == sqlite3_value_double(value);
    case SQLITE_TEXT: {
        if (cell.type != SqlBoundValues::Type::text)
            return false;
        const auto *text = static_cast<const char *>(static_cast<const void *>(sqlite3_value_text(value)));
        const std::string_view expected = values.text(cell);
        // Sizes are compared first, so memcmp never reads past the shorter text.
        return static_cast<size_t>(sqlite3_value_bytes(value)) == expected.size()
            && std::memcmp(text, expected.data(), expected.size()) == 0;
    }
    default:
        return false;
    }
}

bool SqliteRowCursor::holds(int column, const SqlValue &expected) const
{
    sqlite3_value *value = sqlite3_column_value(m_stmt, column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return isSqlNull(expected);
    case SQLITE_INTEGER: {
        const auto *n = std::get_if<qint64>(&expected);
        return n && *n == sqlite3_value_int64(value);
    }
    case SQLITE_FLOAT: {
        const auto *d = std::get_if<double>(&expected);
        return d && *d == sqlite3_value_double(value);
    }
    case SQLITE_TEXT: {
        const auto *text = std::get_if<QString>(&expected);
        // Converts through the recent texts, so a value repeated down the column is decoded once
        // while it stays in its slot.
        return text && sharedText(column, value) == *text;
    }
    default:
        return false;
    }
}

// The cursor reads the live statement, so fn must copy what it wants to keep. fn may run other SQL
// on this connection but not this same text, which would get it the same cached statement in
// mid-step. An exception from fn ends the run, and the caller's guard resets the statement.
void SqliteConnection::stepRows(sqlite3_stmt *stmt, const std::function<void(const SqliteRowCursor &)> &fn)
{
    const SqliteRowCursor cursor(stmt, sqlite3_column_count(stmt));
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(rc);
        fn(cursor);
    }
}

void SqliteConnection::forEachCursorRow(std::string_view sql, const SqlArgs &args, const std::function<void(const SqliteRowCursor &)> &fn)
{
    const qint64 start = nowNs();
    BoundTexts texts;
    const StatementGuard guard(*this, sql);
    sqlite3_stmt *stmt = guard.stmt();
    bind(stmt, args, texts);
    stepRows(stmt, fn);
    timed("select", sql, start);
}

void SqliteConnection::forEachCursorRow(std::string_view sql, const SqlBoundValues &values, size_t first, size_t count,
                                        const std::function<void(const SqliteRowCursor &)> &fn)
{
    const qint64 start = nowNs();
    const StatementGuard guard(*this, sql, StatementGuard::Bindings::kept);
    sqlite3_stmt *stmt = guard.stmt();
    bind(stmt, values, first, count);
    stepRows(stmt, fn);
    timed("select", sql, start);
}

// Rows the statement returns are stepped over and dropped. The count is that of the latest INSERT,
// UPDATE or DELETE on the connection, so after a statement such as BEGIN it says nothing about
// that statement.
qint64 SqliteConnection::step(sqlite3_stmt *stmt)
{
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return sqlite3_changes64(m_db);
        if (rc != SQLITE_ROW)
            fail(rc);
    }
}

qint64 SqliteConnection::execute(std::string_view sql, const SqlArgs &args)
{
    const qint64 start = nowNs();
    BoundTexts texts;
    const StatementGuard guard(*this, sql);
    sqlite3_stmt *stmt = guard.stmt();
    bind(stmt, args, texts);
    const qint64 changes = step(stmt);
    timed(operationOf(sql), sql, start);
    return changes;
}

qint64 SqliteConnection::execute(std::string_view sql, const SqlBoundValues &values, size_t first, size_t count)
{
    const qint64 start = nowNs();
    const StatementGuard guard(*this, sql, StatementGuard::Bindings::kept);
    bind(guard.stmt(), values, first, count);
    const qint64 changes = step(guard.stmt());
    timed(operationOf(sql), sql, start);
    return changes;
}

qint64 SqliteConnection::executeUpsert(std::string_view sql, const SqlBoundValues &values, size_t first, size_t count,
                                      bool &inserted)
{
    // Rowids SQLite picks are positive, and the update path leaves the last one as it was.
    sqlite3_set_last_insert_rowid(m_db, 0);
    const qint64 changes = execute(sql, values, first, count);
    // An insert that gets rowid 7 leaves 7 here and counts as inserted; an update leaves the 0 set
    // above.
    inserted = sqlite3_last_insert_rowid(m_db) != 0;
    return changes;
}

// Bypasses the statement cache. SQLite stops at the first failing statement, and what ran before
// it stays in effect unless the script opened a transaction of its own.
void SqliteConnection::executeScript(std::string_view sql)
{
    const qint64 start = nowNs();
    // sqlite3_exec reads up to a zero byte, which a string_view does not promise.
    const std::string text(sql);
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and then released with sqlite3_free before
        // the throw.
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteException(sqlite3_extended_errcode(m_db), message);
    }
    timed("custom", sql, start);
}

void SqliteConnection::runBatch(const std::vector<SqlBatchStatement> &batch)
{
    // The braces hold a reference wrapper, so the batch is not copied.
    runBatches({batch});
}

// Runs body in one transaction unless one is already open, timed as one batch.
template <typename Body>
void SqliteConnection::inBatch(Body body)
{
    const qint64 start = nowNs();
    // An open transaction belongs to the caller: on failure it is left open and the exception
    // passes through, so the caller decides what to undo.
    const bool ownTransaction = !inTransaction();
    if (ownTransaction)
        begin();
    // Set after begin and cleared before commit, so those two report as "custom" statements of
    // their own, while the statements in between stay silent.
    m_inBatch = true;
    try {
        body();
        m_inBatch = false;
        // Kept inside the try: a commit that fails, for instance as busy, can leave the
        // transaction open, and the handler then rolls it back.
        if (ownTransaction)
            commit();
    } catch (...) {
        m_inBatch = false;
        // SQLite ends the transaction by itself on some errors, such as a full disk. A ROLLBACK
        // would then fail and its exception would replace the real one.
        if (ownTransaction && inTransaction())
            rollback();
        throw;
    }
    if (m_timing)
        m_timing("batch", {}, (nowNs() - start) / 1'000'000);
}

void SqliteConnection::runBatches(std::initializer_list<std::reference_wrapper<const std::vector<SqlBatchStatement>>> batches)
{
    inBatch([&] {
        BoundTexts texts;
        for (const std::vector<SqlBatchStatement> &batch : batches) {
            for (const auto &statement : batch) {
                StatementGuard guard(*this, statement.sql);
                // A statement with no argument lists is prepared but never run; to run it once
                // without arguments, give it one empty list.
                for (const auto &args : statement.runs) {
                    bind(guard.stmt(), args, texts);
                    step(guard.stmt());
                    // Must come before the next bind, which reuses the buffers that the current
                    // bindings point into.
                    guard.reset();
                }
            }
        }
    });
}

void SqliteConnection::runBatch(std::span<const SqlBoundRun> runs, const SqlBoundValues &values)
{
    inBatch([&] {
        for (const SqlBoundRun &run : runs) {
            // Bindings stay in the cached statement after the run, and the next use binds every
            // parameter anew before stepping.
            const StatementGuard guard(*this, run.sql, StatementGuard::Bindings::kept);
            bind(guard.stmt(), values, run.first, run.count);
            step(guard.stmt());
        }
    });
}

// IMMEDIATE takes the write lock at once, so a conflict with another writer shows here and not
// halfway through the writes.
void SqliteConnection::begin() { execute("BEGIN IMMEDIATE"); }
void SqliteConnection::commit() { execute("COMMIT"); }
void SqliteConnection::rollback() { execute("ROLLBACK"); }
// Asks SQLite instead of keeping a flag, so a transaction that SQLite rolled back by itself is
// seen as closed.
bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

void SqliteConnection::suspendForeignKeys()
{
    if (m_keysSuspended || inTransaction())
        return;
    int on = 0;
    // The -1 only asks for the setting. When the checks are off already nothing is marked as
    // suspended, so resumeForeignKeys will not turn on what was never on.
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &on) != SQLITE_OK || !on)
        return;
    int now = 1;
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, &now) != SQLITE_OK)
        fail(sqlite3_errcode(m_db));
    // Takes the state SQLite reports back, not the one asked for.
    m_keysSuspended = now == 0;
}

void SqliteConnection::resumeForeignKeys()
{
    if (!m_keysSuspended)
        return;
    if (inTransaction())
        rollback();
    int now = 0;
    // Success alone is not enough: the reported state must be on as well. When this throws,
    // m_keysSuspended stays set, so a later call tries again.
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &now) != SQLITE_OK || !now)
        throw SqliteException(SQLITE_ERROR, "foreign key checks could not be turned back on");
    m_keysSuspended = false;
}

} // namespace quintrel
