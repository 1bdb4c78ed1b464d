#pragma once

#include "quintrel_core/platform/sqlite/sql_value.h"

#include <QtCore/QStringView>

#include <memory>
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
    void appendReal(double value) { m_cells.push_back(encodeReal(value)); }
    void appendText(QStringView text) { m_cells.push_back(encodeText(text)); }
    void append(const SqlValue &value) { m_cells.push_back(encode(value)); }
    // A cell encoded earlier, in the place of the next one: a row's cells may be encoded in
    // any order and appended in the order of its columns.
    void appendCell(const Cell &cell) { m_cells.push_back(cell); }
    // Forgets the cells from first on; their texts stay in the buffer unused.
    void dropCellsFrom(size_t first) { m_cells.resize(first); }

    // The cell of a value; a text's bytes go into the buffer now.
    Cell encode(const SqlValue &value)
    {
        switch (value.index()) {
        case 1: return {*std::get_if<qint64>(&value), 0, Type::integer};
        case 2: return encodeReal(*std::get_if<double>(&value));
        case 3: return encodeText(*std::get_if<QString>(&value));
        default: return {};
        }
    }
    Cell encodeText(QStringView text)
    {
        // Most texts are ASCII: their UTF-8 is their units, copied in one pass.
        const size_t offset = m_textSize;
        const size_t size = static_cast<size_t>(text.size());
        char *out = extendTexts(size);
        const char16_t *units = text.utf16();
        char16_t seen = 0;
        for (size_t i = 0; i < size; ++i) {
            seen |= units[i];
            out[i] = static_cast<char>(units[i]);
        }
        if (seen >= 0x80)
            appendUtf8Instead(offset, text);
        return {static_cast<qint64>(offset), static_cast<quint32>(m_textSize - offset), Type::text};
    }
    static Cell encodeReal(double value);

    size_t size() const { return m_cells.size(); }
    const Cell &cell(size_t index) const { return m_cells[index]; }
    double real(const Cell &cell) const;
    // Valid until the next append.
    std::string_view text(const Cell &cell) const
    {
        // An empty text binds as '', never as NULL.
        if (cell.size == 0)
            return {"", 0};
        return {m_texts.get() + cell.number, static_cast<size_t>(cell.size)};
    }

private:
    char *extendTexts(size_t bytes)
    {
        if (bytes > m_textCapacity - m_textSize)
            growTexts(bytes);
        char *out = m_texts.get() + m_textSize;
        m_textSize += bytes;
        return out;
    }
    void growTexts(size_t bytes);
    void appendUtf8Instead(size_t offset, QStringView text);

    std::vector<Cell> m_cells;
    std::unique_ptr<char[]> m_texts;
    size_t m_textSize = 0;
    size_t m_textCapacity = 0;
};

} // namespace quintrel
