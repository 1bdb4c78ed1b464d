#pragma once

#include <QtCore/QAnyStringView>
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quintrel {

// One SQLite value; booleans travel as 0/1 integers.
using SqlValue = std::variant<std::monostate, qint64, double, QString>;
using SqlArgs = std::vector<SqlValue>;

inline SqlValue sqlNull() { return std::monostate{}; }
inline bool isSqlNull(const SqlValue &v) { return std::holds_alternative<std::monostate>(v); }
SqlValue sqlValue(const std::optional<QString> &v);
SqlValue sqlValue(const std::optional<qint64> &v);
SqlValue sqlBool(bool v);
SqlValue sqlBool(const std::optional<bool> &v);

// A row read with a NULL in a NOT NULL column, a missing column or a value of the wrong type.
class SqlRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of one query, columnar by row: cells[row * columnCount + column].
class SqlResult {
public:
    SqlResult() = default;
    SqlResult(std::vector<QString> columns, std::vector<SqlValue> cells);

    int rowCount() const { return m_columnCount == 0 ? 0 : static_cast<int>(m_cells.size() / m_columnCount); }
    bool isEmpty() const { return rowCount() == 0; }
    int columnCount() const { return m_columnCount; }
    // -1 when the result has no such column. Rows are mostly read column by column in
    // order, so the column after the last one found is tried first.
    int columnIndex(QAnyStringView name) const;
    const SqlValue &cell(int row, int column) const { return m_cells[static_cast<size_t>(row) * m_columnCount + column]; }
    const std::vector<QString> &columns() const { return *m_columns; }
    // A one-row result reused by a cursor: the cells of its single row.

private:
    std::shared_ptr<const std::vector<QString>> m_columns = std::make_shared<std::vector<QString>>();
    std::shared_ptr<const std::vector<QByteArray>> m_utf8Columns = std::make_shared<std::vector<QByteArray>>();
    std::vector<SqlValue> m_cells;
    int m_columnCount = 0;
    mutable int m_lastIndex = -1;
};

// Reads one row of a result by column name.
class SqlRow {
public:
    SqlRow(const SqlResult &result, int row) : m_result(&result), m_row(row) {}

    bool has(QAnyStringView column) const { return m_result->columnIndex(column) >= 0; }
    const SqlValue &value(QAnyStringView column) const;

    QString text(QAnyStringView column) const;
    std::optional<QString> optText(QAnyStringView column) const;
    qint64 integer(QAnyStringView column) const;
    std::optional<qint64> optInteger(QAnyStringView column) const;
    bool boolean(QAnyStringView column) const;
    std::optional<bool> optBoolean(QAnyStringView column) const;

private:
    const SqlResult *m_result;
    int m_row;
};

// One statement of a batch: its SQL and its argument lists, one run per list.
struct SqlBatchStatement {
    std::string sql;
    std::vector<SqlArgs> runs;
};

} // namespace quintrel
