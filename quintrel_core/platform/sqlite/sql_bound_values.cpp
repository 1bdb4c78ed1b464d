#include "quintrel_core/platform/sqlite/sql_bound_values.h"

#include <cstring>

namespace quintrel {

void SqlBoundValues::reserve(size_t cells, size_t textBytes)
{
    m_cells.reserve(cells);
    m_texts.reserve(static_cast<qsizetype>(textBytes));
}

void SqlBoundValues::appendReal(double value)
{
    Cell cell{0, 0, Type::real};
    std::memcpy(&cell.number, &value, sizeof value);
    m_cells.push_back(cell);
}

double SqlBoundValues::real(const Cell &cell) const
{
    double value = 0;
    std::memcpy(&value, &cell.number, sizeof value);
    return value;
}

void SqlBoundValues::appendText(QStringView text)
{
    const qsizetype offset = m_texts.size();
    const qsizetype size = text.size();
    // Most texts are ASCII: their UTF-8 is their units, copied in one pass.
    m_texts.resize(offset + size);
    char *out = m_texts.data() + offset;
    const char16_t *units = text.utf16();
    char16_t seen = 0;
    for (qsizetype i = 0; i < size; ++i) {
        seen |= units[i];
        out[i] = static_cast<char>(units[i]);
    }
    if (seen >= 0x80) {
        m_texts.truncate(offset);
        m_texts += text.toUtf8();
    }
    m_cells.push_back({offset, static_cast<quint32>(m_texts.size() - offset), Type::text});
}

void SqlBoundValues::append(const SqlValue &value)
{
    if (const auto *n = std::get_if<qint64>(&value))
        appendInteger(*n);
    else if (const auto *d = std::get_if<double>(&value))
        appendReal(*d);
    else if (const auto *s = std::get_if<QString>(&value))
        appendText(*s);
    else
        appendNull();
}

} // namespace quintrel
