/*
 * Builds the SQL text of a table from its column list and holds partial rows that can be checked
 * against that list. A column's position ties the parts together: it is the index of its slot in a
 * companion and its bit in a mask, and names, values and ? marks agree because they are walked in
 * table order. insertSql() and upsertSql() do not check the values; validateIntegrity() does that
 * when called.
 */
#include "quintrel_core/platform/sqlite/sql_table.h"

#include "quintrel_core/platform/sqlite/sqlite_connection.h"

namespace quintrel {

// A boolean becomes an INTEGER held to 0 and 1, for example "done" INTEGER NOT NULL DEFAULT 0
// CHECK ("done" IN (0, 1)).
QString SqlColumnSpec::definition() const
{
    QString sql = '"' + name + "\" " + (type == SqlColumnType::text ? "TEXT" : "INTEGER");
    if (!nullable)
        sql += " NOT NULL";
    if (!defaultSql.isEmpty())
        sql += " DEFAULT " + defaultSql;
    if (type == SqlColumnType::boolean)
        sql += " CHECK (\"" + name + "\" IN (0, 1))";
    if (!references.isEmpty())
        sql += ' ' + references;
    return sql;
}

const SqlColumnSpec *SqlTableSpec::column(const QString &columnName) const
{
    const int i = columnIndex(columnName);
    return i < 0 ? nullptr : &columns[static_cast<size_t>(i)];
}

int SqlTableSpec::columnIndex(const QString &columnName) const
{
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == columnName)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// Column names are ASCII: comparing their units directly skips the general text comparison,
// which a save would otherwise run for each of its few hundred cells.
bool isNamed(const QString &name, QLatin1StringView column)
{
    const qsizetype size = column.size();
    if (name.size() != size)
        return false;
    const QChar *units = name.constData();
    const char *chars = column.data();
    for (qsizetype i = 0; i < size; ++i) {
        if (units[i].unicode() != static_cast<unsigned char>(chars[i]))
            return false;
    }
    return true;
}

} // namespace

int SqlTableSpec::columnIndexAfter(QLatin1StringView column, int last) const
{
    const int count = static_cast<int>(columns.size());
    // k counts the tries while i wraps, so no column is tried twice: with five columns and last 3
    // the order is 4, 0, 1, 2, 3. A last of -1 starts at 0.
    for (int k = 0, i = last + 1; k < count; ++k, ++i) {
        if (i >= count)
            i = 0;
        if (isNamed(columns[static_cast<size_t>(i)].name, column))
            return i;
    }
    return -1;
}

void SqlTableSpec::throwNoColumn(const QString &column) const
{
    throw SqlInvalidDataError("Table " + name.toStdString() + " has no column " + column.toStdString() + ".");
}

// Shifting a 64-bit value by 64 or more is undefined, so code that builds masks calls this first.
void SqlTableSpec::checkMaskable() const
{
    if (columns.size() > 64)
        throw std::logic_error("Table " + name.toStdString() + " has too many columns for a column mask.");
}

QStringList SqlTableSpec::columnNames(quint64 mask) const
{
    QStringList names;
    for (size_t i = 0; i < columns.size() && i < 64; ++i) {
        if (mask & (quint64(1) << i))
            names << columns[i].name;
    }
    return names;
}

std::string SqlTableSpec::insertSql(const QStringList &columnNames, const QString &conflict) const
{
    // The marks are positional, so values must be bound in the order of columnNames: a and b with
    // IGNORE give INSERT OR IGNORE INTO t (a, b) VALUES (?, ?).
    QStringList marks;
    for (qsizetype i = 0; i < columnNames.size(); ++i)
        marks << QStringLiteral("?");
    QString sql = "INSERT " + (conflict.isEmpty() ? QString() : "OR " + conflict + ' ') + "INTO " + name + " ("
        + columnNames.join(", ") + ") VALUES (" + marks.join(", ") + ')';
    return sql.toStdString();
}

std::string SqlTableSpec::upsertSql(const QStringList &columnNames, const QStringList &updateColumns) const
{
    // excluded is the row the insert could not add, so the update takes the new values without
    // binding them again. With no columns to update, a conflict leaves the stored row as it is.
    QStringList sets;
    for (const auto &c : updateColumns)
        sets << c + " = excluded." + c;
    QString sql = QString::fromStdString(insertSql(columnNames)) + " ON CONFLICT (" + primaryKey.join(", ") + ") DO "
        + (sets.isEmpty() ? QStringLiteral("NOTHING") : "UPDATE SET " + sets.join(", "));
    return sql.toStdString();
}

bool SqlColumnSpec::accepts(const SqlValue &v) const
{
    using Type = SqlBoundValues::Type;
    const auto *n = std::get_if<qint64>(&v);
    // Real is what remains once NULL, integer and text are ruled out. The number matters only to a
    // boolean column, which takes 1 and refuses 2.
    const Type given = isSqlNull(v) ? Type::null : n ? Type::integer : std::holds_alternative<QString>(v) ? Type::text : Type::real;
    return accepts(given, n ? *n : 0);
}

QString SqlTableSpec::createSql(const QString &tableName) const
{
    QStringList parts;
    for (const auto &c : columns)
        parts << c.definition();
    parts << "PRIMARY KEY (" + primaryKey.join(", ") + ')';
    if (!unique.isEmpty())
        parts << "UNIQUE (" + unique.join(", ") + ')';
    // An existing table of that name is left untouched, even when its columns differ.
    return "CREATE TABLE IF NOT EXISTS " + (tableName.isEmpty() ? name : tableName) + " (" + parts.join(", ") + ')';
}

// The table is kept by pointer and must outlive the companion. The slots start absent, which is
// not the same as a present NULL.
SqlCompanion::SqlCompanion(const SqlTableSpec &table)
    : m_table(&table)
    , m_slots(table.columns.size())
{
}

SqlCompanion &SqlCompanion::set(const QString &column, SqlValue value)
{
    const int index = m_table->columnIndex(column);
    if (index < 0)
        m_table->throwNoColumn(column);
    setAt(index, std::move(value));
    return *this;
}

void SqlCompanion::setAt(int index, SqlValue &&value)
{
    m_slots[static_cast<size_t>(index)] = std::move(value);
    // The next setter that names its column by a literal starts its search after this one.
    m_lastSet = index;
}

SqlCompanion &SqlCompanion::unsetForTesting(const QString &column)
{
    const int i = m_table->columnIndex(column);
    if (i >= 0)
        m_slots[static_cast<size_t>(i)].reset();
    return *this;
}

bool SqlCompanion::isPresentForTesting(const QString &column) const
{
    return slot(column).has_value();
}

const std::optional<SqlValue> &SqlCompanion::slot(const QString &column) const
{
    // Gives the returned reference something lasting to name; an unknown column reads like an
    // unset one.
    static const std::optional<SqlValue> absent;
    const int i = m_table->columnIndex(column);
    return i < 0 ? absent : m_slots[static_cast<size_t>(i)];
}

QStringList SqlCompanion::presentColumns() const
{
    QStringList names;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i])
            names << m_table->columns[i].name;
    }
    return names;
}

quint64 SqlCompanion::presentMaskForTesting() const
{
    m_table->checkMaskable();
    quint64 mask = 0;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i])
            mask |= quint64(1) << i;
    }
    return mask;
}

// Takes the same slots in the same order as presentColumns(), so the k-th value belongs to the
// k-th mark of insertSql().
SqlArgs SqlCompanion::presentValues() const
{
    SqlArgs values;
    values.reserve(m_slots.size());
    for (const auto &s : m_slots) {
        if (s)
            values.push_back(*s);
    }
    return values;
}

void SqlCompanion::appendPresentValuesToForTesting(SqlBoundValues &out) const
{
    for (const auto &s : m_slots) {
        if (s)
            out.append(*s);
    }
}

// Problems are gathered over the whole row before the single throw, so one message names them all.
// Unless isInsert is set, an absent column is passed over and not reported as missing.
void SqlCompanion::validateIntegrity(bool isInsert) const
{
    QStringList missing;
    QStringList invalid;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const SqlColumnSpec &c = m_table->columns[i];
        if (!m_slots[i]) {
            if (isInsert && c.requiredOnInsert())
                missing << c.field;
            continue;
        }
        if (!c.accepts(*m_slots[i]))
            invalid << c.field;
    }
    if (missing.isEmpty() && invalid.isEmpty())
        return;
    QString message = "Invalid data for " + m_table->name + ':';
    if (!missing.isEmpty())
        message += " missing " + missing.join(", ") + '.';
    if (!invalid.isEmpty())
        message += " invalid " + invalid.join(", ") + '.';
    throw SqlInvalidDataError(message.toStdString());
}

std::string SqlCompanion::insertSql(const QString &conflict) const
{
    return m_table->insertSql(presentColumns(), conflict);
}

std::string SqlCompanion::upsertSql(const QStringList &updateColumns) const
{
    return m_table->upsertSql(presentColumns(), updateColumns);
}

bool SqlCompanion::operator==(const SqlCompanion &other) const
{
    // Tables are compared by address, so equal specs in two places differ; the order in which
    // columns were set does not count.
    return m_table == other.m_table && m_slots == other.m_slots;
}

SqlColumnMap SqlCompanion::toColumns() const
{
    SqlColumnMap columns;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i])
            columns.emplace_back(m_table->columns[i].name, *m_slots[i]);
    }
    return columns;
}

QString SqlCompanion::toString() const
{
    QString className;
    // Each part of the name gets a capital: session_items gives SessionItemsCompanion.
    for (const QString &word : m_table->name.split('_'))
        className += word.left(1).toUpper() + word.mid(1);
    return sqlRecordText(className + QStringLiteral("Companion"), *m_table, m_slots, true);
}

} // namespace quintrel
