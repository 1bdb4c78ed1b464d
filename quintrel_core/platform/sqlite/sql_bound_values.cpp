/*
 * Grows and fills the one text buffer behind the encoded cells and turns reals into bits and back.
 * Cells hold offsets into that buffer, not pointers, so they stay right when it moves.
 */
#include "quintrel_core/platform/sqlite/sql_bound_values.h"

#include <QtCore/QByteArray>

#include <algorithm>
#include <cstring>

namespace quintrel {

void SqlBoundValues::reserve(size_t cells, size_t textBytes)
{
    m_cells.reserve(cells);
    if (textBytes > m_textCapacity - m_textSize)
        growTexts(textBytes);
}

void SqlBoundValues::growTexts(size_t bytes)
{
    // Doubling keeps repeated growth cheap: with 90 of 100 bytes used, 20 more give max(110, 200)
    // = 200.
    const size_t capacity = std::max(m_textSize + bytes, 2 * m_textCapacity);
    auto texts = std::make_unique_for_overwrite<char[]>(capacity);
    if (m_textSize > 0)
        std::memcpy(texts.get(), m_texts.get(), m_textSize);
    m_texts = std::move(texts);
    m_textCapacity = capacity;
}

void SqlBoundValues::appendUtf8Instead(size_t offset, QStringView text)
{
    // Rewinds over the bytes encodeText() has just narrowed; UTF-8 can need three bytes per unit,
    // so the buffer may grow again.
    m_textSize = offset;
    const QByteArray utf8 = text.toUtf8();
    std::memcpy(extendTexts(static_cast<size_t>(utf8.size())), utf8.constData(), static_cast<size_t>(utf8.size()));
}

SqlBoundValues::Cell SqlBoundValues::encodeReal(double value)
{
    Cell cell{0, 0, Type::real};
    std::memcpy(&cell.number, &value, sizeof value);
    return cell;
}

double SqlBoundValues::real(const Cell &cell) const
{
    double value = 0;
    std::memcpy(&value, &cell.number, sizeof value);
    return value;
}

} // namespace quintrel
