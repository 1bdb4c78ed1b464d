#pragma once

#include "quintrel_core/platform/sqlite/sql_bound_values.h"
#include "quintrel_core/platform/sqlite/sql_column_map.h"
#include "quintrel_core/platform/sqlite/sql_value.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <type_traits>
#include <string>
#include <vector>

namespace quintrel {

enum class SqlColumnType { text, integer, boolean };

// A setter's value of exactly this type; any other value takes the SqlValue setter.
template <typename Given, typename T>
concept SqlExactly = std::is_same_v<std::remove_cvref_t<Given>, T>;

struct SqlColumnSpec {
    QString name;           // SQL name, snake_case
    QString field;          // lowerCamelCase name of the row field
    SqlColumnType type;
    bool nullable = false;
    QString defaultSql;     // empty: no default
    QString references;     // column constraint naming a parent, empty when none

    bool requiredOnInsert() const { return !nullable && defaultSql.isEmpty(); }
    // Whether the column takes the value: NULL where it is nullable, else a value of its type.
    bool accepts(const SqlValue &value) const;
    // The same for an encoded value; number is an integer's value.
    bool accepts(SqlBoundValues::Type given, qint64 number) const
    {
        using Type = SqlBoundValues::Type;
        switch (given) {
        case Type::null: return nullable;
        case Type::text: return type == SqlColumnType::text;
        case Type::integer: return type == SqlColumnType::integer || (type == SqlColumnType::boolean && (number == 0 || number == 1));
        case Type::real: return false;
        }
        return false;
    }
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
    int columnIndex(const QString &name) const;
    // The same for a column named in the code, trying the column after the one set last first,
    // since rows are mostly filled in table order; that try compares the name with the
    // literal's characters in place. -1 when there is no such column.
    template <size_t N>
    int columnIndexAfter(const char (&column)[N], int last) const
    {
        const size_t next = static_cast<size_t>(last + 1);
        if (next < columns.size() && hasName<N - 1>(columns[next].name, column))
            return static_cast<int>(next);
        return columnIndexAfter(QLatin1StringView(column, static_cast<qsizetype>(N - 1)), last);
    }
    int columnIndexAfter(QLatin1StringView column, int last) const;
    [[noreturn]] void throwNoColumn(const QString &column) const;
    QString createSql(const QString &tableName = {}) const;
    // The names of the columns whose bits are set, in table order.
    QStringList columnNames(quint64 mask) const;
    // "INSERT [OR <conflict>] INTO t (..) VALUES (..)" over the given columns.
    std::string insertSql(const QStringList &columnNames, const QString &conflict = {}) const;
    // Insert, or update the given columns of the row with the same primary key.
    std::string upsertSql(const QStringList &columnNames, const QStringList &updateColumns) const;
    // Bit i stands for column i, so a table gives at most 64 columns to a mask.
    void checkMaskable() const;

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
};

// A partial row: every column is absent or present with a value, NULL included.
class SqlCompanion {
public:
    explicit SqlCompanion(const SqlTableSpec &table);

    const SqlTableSpec &table() const { return *m_table; }
    SqlCompanion &set(const QString &column, SqlValue value);
    // The same for a column named in the code: no text is built.
    template <size_t N>
    SqlCompanion &set(const char (&column)[N], SqlValue &&value)
    {
        const int index = m_table->columnIndexAfter(column, m_lastSet);
        if (index < 0)
            m_table->throwNoColumn(QString::fromLatin1(column, static_cast<qsizetype>(N - 1)));
        setAt(index, std::move(value));
        return *this;
    }
    template <size_t N>
    SqlCompanion &set(const char (&column)[N], const SqlValue &value)
    {
        return set(column, SqlValue(value));
    }
    template <size_t N, typename T>
        requires SqlExactly<T, QString> || SqlExactly<T, qint64>
    SqlCompanion &set(const char (&column)[N], const T &value)
    {
        return set(column, SqlValue(value));
    }
    // An absent optional sets NULL.
    template <size_t N, typename T>
        requires SqlExactly<T, std::optional<QString>> || SqlExactly<T, std::optional<qint64>>
    SqlCompanion &set(const char (&column)[N], const T &value)
    {
        return set(column, sqlValue(value));
    }
    SqlCompanion &unsetForTesting(const QString &column);
    bool isPresentForTesting(const QString &column) const;
    const std::optional<SqlValue> &slot(const QString &column) const;

    // Present columns in table order.
    QStringList presentColumns() const;
    // Bit i is set when column i is present; a key for statements built from the present columns.
    quint64 presentMaskForTesting() const;
    SqlArgs presentValues() const;
    // Appends the present values in table order, encoded.
    void appendPresentValuesToForTesting(SqlBoundValues &out) const;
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
    void setAt(int index, SqlValue &&value);

    const SqlTableSpec *m_table;
    std::vector<std::optional<SqlValue>> m_slots;
    int m_lastSet = -1;
};

} // namespace quintrel
