#pragma once

#include "quintrel_core/platform/sqlite/sql_value.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringView>

#include <string_view>
#include <vector>

namespace quintrel {

// The cells of one or more rows, encoded once for binding: numbers as they are and every text
// as UTF-8 in one buffer, so that the thread that runs the statements binds each cell where it
// lies and converts, allocates and frees nothing per cell.
class SqlBoundValues {
public:
    enum class Type : quint8 { null, integer, real, text };
    struct Cell {
        qint64 number = 0; // an integer, a real's bits, or where a text starts in the buffer
        quint32 size = 0;  // a text's bytes
        Type type = Type::null;
    };

    void reserve(size_t cells, size_t textBytes);
    void appendNull() { m_cells.push_back({}); }
    void appendInteger(qint64 value) { m_cells.push_back({value, 0, Type::integer}); }
    void appendReal(double value);
    void appendText(QStringView text);
    void append(const SqlValue &value);

    size_t size() const { return m_cells.size(); }
    const Cell &cell(size_t index) const { return m_cells[index]; }
    double real(const Cell &cell) const;
    // Valid until the next append.
    std::string_view text(const Cell &cell) const
    {
        return {m_texts.constData() + cell.number, static_cast<size_t>(cell.size)};
    }

private:
    std::vector<Cell> m_cells;
    QByteArray m_texts;
};

} // namespace quintrel
