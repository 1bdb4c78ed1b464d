#pragma once

#include "quintrel_core/platform/sqlite/sql_bound_values.h"
#include "quintrel_core/platform/sqlite/sql_column_map.h"
#include "quintrel_core/platform/sqlite/sql_value.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <string>
#include <vector>

namespace quintrel {

enum class SqlColumnType { text, integer, boolean };

struct SqlColumnSpec {
    QString name;           // SQL name, snake_case
    QString field;          // lowerCamelCase name of the row field
    SqlColumnType type;
    bool nullable = false;
    QString defaultSql;     // empty: no default
    QString references;     // column constraint naming a parent, empty when none

    bool requiredOnInsert() const { return !nullable && defaultSql.isEmpty(); }
    // The column as it appears in CREATE TABLE and ALTER TABLE ADD COLUMN.
    QString definition() const;
};

// One table of the session database: its columns in order and its keys.
struct SqlTableSpec {
    QString name;
    std::vector<SqlColumnSpec> columns;
    QStringList primaryKey;
    QStringList unique;

    const SqlColumnSpec *column(const QString &name) const;
    // The column whose row field has this lowerCamelCase name, for conditions and orderings.
    const SqlColumnSpec *fieldColumn(const QString &field) const;
    int columnIndex(const QString &name) const;
    QString createSql(const QString &tableName = {}) const;
};

// A partial row: every column is absent or present with a value, NULL included.
class SqlCompanion {
public:
    explicit SqlCompanion(const SqlTableSpec &table);

    const SqlTableSpec &table() const { return *m_table; }
    SqlCompanion &set(const QString &column, SqlValue value);
    // The same for a column named in the code: no text is built, and the column after the one
    // set last is tried first, since rows are mostly filled in table order. That try compares
    // the name with the literal's characters in place.
    template <size_t N>
    SqlCompanion &set(const char (&column)[N], SqlValue &&value)
    {
        const size_t next = static_cast<size_t>(m_lastSet + 1);
        if (next < m_slots.size() && hasName<N - 1>(m_table->columns[next].name, column)) {
            m_slots[next] = std::move(value);
            m_lastSet = static_cast<int>(next);
            return *this;
        }
        return setNamed(QLatin1StringView(column, static_cast<qsizetype>(N - 1)), std::move(value));
    }
    template <size_t N>
    SqlCompanion &set(const char (&column)[N], const SqlValue &value)
    {
        return set(column, SqlValue(value));
    }
    SqlCompanion &unset(const QString &column);
    bool isPresent(const QString &column) const;
    const std::optional<SqlValue> &slot(const QString &column) const;
    // A copy with the given columns absent.
    SqlCompanion without(const QStringList &columns) const;

    // Present columns in table order.
    QStringList presentColumns() const;
    // Bit i is set when column i is present; a key for statements built from the present columns.
    quint64 presentMask() const;
    SqlArgs presentValues() const;
    // Appends the present values in table order, encoded.
    void appendPresentValuesTo(SqlBoundValues &out) const;
    // The present slots by SQL name, in table order; a present NULL writes NULL.
    SqlColumnMap toColumns() const;
    // "<Table>Companion(<field>: <value or absent>, ..., rowid: absent)"; rowid is never set here.
    QString toString() const;

    // Refuses ill-typed values, NULL in NOT NULL columns and, on insert, missing required
    // columns; the message names the fields.
    void validateIntegrity(bool isInsert) const;

    // "INSERT [OR <conflict>] INTO t (..) VALUES (..)" over the present columns.
    std::string insertSql(const QString &conflict = {}) const;
    // Insert, or update the given columns of the row with the same primary key.
    std::string upsertSql(const QStringList &updateColumns) const;

    bool operator==(const SqlCompanion &other) const;

private:
    template <size_t Size>
    static bool hasName(const QString &name, const char *column)
    {
        if (name.size() != static_cast<qsizetype>(Size))
            return false;
        const QChar *units = name.constData();
        for (size_t i = 0; i < Size; ++i) {
            if (units[i].unicode() != static_cast<unsigned char>(column[i]))
                return false;
        }
        return true;
    }
    SqlCompanion &setNamed(QLatin1StringView column, SqlValue &&value);
    void setAt(int index, SqlValue &&value);
    [[noreturn]] void throwNoColumn(const QString &column) const;

    const SqlTableSpec *m_table;
    std::vector<std::optional<SqlValue>> m_slots;
    int m_lastSet = -1;
};

} // namespace quintrel
