#pragma once

#include "quintrel_core/platform/sqlite/sql_bound_values.h"
#include "quintrel_core/platform/sqlite/sql_table.h"

#include <algorithm>
#include <array>

namespace quintrel {

// Where each setter call of a row found its column, kept for the next rows of the table: rows
// are set by the same code in the same order, so the k-th call names the same literal and a
// comparison of its address replaces the comparison of the name.
class SqlColumnOrder {
public:
    explicit SqlColumnOrder(const SqlTableSpec &table);
    const SqlTableSpec &table() const { return *m_table; }
    // The columns an insert cannot do without.
    quint64 requiredMask() const { return m_required; }

    template <size_t N>
    int indexOf(const char (&column)[N], size_t call, int last)
    {
        if (call < m_count && m_names[call] == column)
            return m_indexes[call];
        const int index = m_table->columnIndexAfter(column, last);
        if (index < 0)
            m_table->throwNoColumn(QString::fromLatin1(column, static_cast<qsizetype>(N - 1)));
        if (call < m_names.size()) {
            m_names[call] = column;
            m_indexes[call] = index;
            m_count = std::max(m_count, call + 1);
        }
        return index;
    }

private:
    const SqlTableSpec *m_table;
    quint64 m_required = 0;
    std::array<const char *, 64> m_names{};
    std::array<int, 64> m_indexes{};
    size_t m_count = 0;
};

// A partial row written straight into encoded values, with the setters of SqlCompanion: no
// slot is allocated, copied or freed per cell. Columns may be set in any order; finish()
// leaves the present cells in table order (set in that order, they go out as they are set). Values are checked as validateIntegrity checks
// an insert, and a refused row says so instead of throwing, so that the caller can name the
// fields through a SqlCompanion of the same row.
class SqlEncodedRow {
public:
    SqlEncodedRow(SqlColumnOrder &order, SqlBoundValues &out);

    template <size_t N>
    SqlEncodedRow &set(const char (&column)[N], const SqlValue &value)
    {
        return setAt(indexOf(column), m_out->encode(value));
    }
    // Texts and numbers held by the caller are encoded where they lie, without a SqlValue.
    template <size_t N, SqlExactly<QString> T>
    SqlEncodedRow &set(const char (&column)[N], const T &text)
    {
        return setAt(indexOf(column), m_out->encodeText(text));
    }
    template <size_t N, SqlExactly<qint64> T>
    SqlEncodedRow &set(const char (&column)[N], T value)
    {
        return setAt(indexOf(column), {value, 0, SqlBoundValues::Type::integer});
    }
    template <size_t N, SqlExactly<std::optional<QString>> T>
    SqlEncodedRow &set(const char (&column)[N], const T &text)
    {
        return setAt(indexOf(column), text ? m_out->encodeText(*text) : SqlBoundValues::Cell{});
    }
    template <size_t N, SqlExactly<std::optional<qint64>> T>
    SqlEncodedRow &set(const char (&column)[N], const T &value)
    {
        return setAt(indexOf(column), value ? SqlBoundValues::Cell{*value, 0, SqlBoundValues::Type::integer} : SqlBoundValues::Cell{});
    }

    // Whether every value fits its column and every column an insert needs is present.
    bool isValid() const;
    // Puts the present cells in table order after the values' earlier cells; gives the mask of
    // the present columns.
    quint64 finish();

private:
    template <size_t N>
    int indexOf(const char (&column)[N])
    {
        return m_order->indexOf(column, m_calls++, m_lastSet);
    }
    // Inline, so that a setter that knows its value's type checks only that type.
    SqlEncodedRow &setAt(int index, const SqlBoundValues::Cell &cell)
    {
        const quint64 bit = quint64(1) << index;
        if (m_table->columns[static_cast<size_t>(index)].accepts(cell.type, cell.number))
            m_refused &= ~bit;
        else
            m_refused |= bit;
        if (m_inOrder && index > m_lastSet) {
            m_out->appendCell(cell);
        } else {
            holdBack();
            m_cells[static_cast<size_t>(index)] = {cell.number, cell.size, cell.type};
        }
        m_present |= bit;
        m_lastSet = index;
        return *this;
    }
    // Takes the cells set so far in table order back from the values, for a set out of order.
    void holdBack();

    // A cell without initialisers: only the present ones are ever written and read.
    struct RawCell {
        qint64 number;
        quint32 size;
        SqlBoundValues::Type type;
    };

    SqlColumnOrder *m_order;
    const SqlTableSpec *m_table;
    SqlBoundValues *m_out;
    size_t m_first; // the row's first cell in the values, while its cells go out as set
    bool m_inOrder = true;
    std::array<RawCell, 64> m_cells;
    quint64 m_present = 0;
    quint64 m_refused = 0;
    size_t m_calls = 0;
    int m_lastSet = -1;
};

} // namespace quintrel
