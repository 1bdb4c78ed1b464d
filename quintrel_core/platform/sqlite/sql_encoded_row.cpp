#include "quintrel_core/platform/sqlite/sql_encoded_row.h"

namespace quintrel {

SqlEncodedRow::SqlEncodedRow(SqlColumnOrder &order, SqlBoundValues &out)
    : m_order(&order)
    , m_table(&order.table())
    , m_out(&out)
{
}

SqlEncodedRow &SqlEncodedRow::setAt(int index, const SqlBoundValues::Cell &cell)
{
    const quint64 bit = quint64(1) << index;
    m_cells[static_cast<size_t>(index)] = {cell.number, cell.size, cell.type};
    m_present |= bit;
    if (m_table->columns[static_cast<size_t>(index)].accepts(cell.type, cell.number))
        m_refused &= ~bit;
    else
        m_refused |= bit;
    m_lastSet = index;
    return *this;
}

bool SqlEncodedRow::isValid() const
{
    if (m_refused != 0)
        return false;
    for (size_t i = 0; i < m_table->columns.size(); ++i) {
        if (!(m_present & (quint64(1) << i)) && m_table->columns[i].requiredOnInsert())
            return false;
    }
    return true;
}

quint64 SqlEncodedRow::finish()
{
    for (size_t i = 0; i < m_table->columns.size(); ++i) {
        if (m_present & (quint64(1) << i)) {
            const RawCell &cell = m_cells[i];
            m_out->appendCell({cell.number, cell.size, cell.type});
        }
    }
    return m_present;
}

} // namespace quintrel
