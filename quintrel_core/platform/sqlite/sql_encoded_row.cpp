/*
 * Writes a row's cells straight to the shared values while its columns come in rising order, and
 * falls back to storage per column once one does not. Nothing else may append to the same values
 * while a row is being set, because holdBack() drops everything from m_first on.
 */
#include "quintrel_core/platform/sqlite/sql_encoded_row.h"

#include <bit>

namespace quintrel {

SqlColumnOrder::SqlColumnOrder(const SqlTableSpec &table)
    : m_table(&table)
{
    table.checkMaskable();
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].requiredOnInsert())
            m_required |= quint64(1) << i;
    }
}

SqlEncodedRow::SqlEncodedRow(SqlColumnOrder &order, SqlBoundValues &out)
    : m_order(&order)
    , m_table(&order.table())
    , m_out(&out)
    , m_first(out.size())
{
}

void SqlEncodedRow::holdBack()
{
    if (!m_inOrder)
        return;
    m_inOrder = false;
    size_t next = m_first;
    // Cells went out by rising column, so the lowest set bit belongs to the next cell: mask 0b1101
    // moves three cells to columns 0, 2 and 3.
    for (quint64 rest = m_present; rest != 0; rest &= rest - 1) {
        const SqlBoundValues::Cell &cell = m_out->cell(next++);
        m_cells[static_cast<size_t>(std::countr_zero(rest))] = {cell.number, cell.size, cell.type};
    }
    m_out->dropCellsFrom(m_first);
}

bool SqlEncodedRow::isValid() const
{
    return m_refused == 0 && (m_order->requiredMask() & ~m_present) == 0;
}

quint64 SqlEncodedRow::finish()
{
    if (m_inOrder)
        return m_present;
    for (quint64 rest = m_present; rest != 0; rest &= rest - 1) {
        const RawCell &cell = m_cells[static_cast<size_t>(std::countr_zero(rest))];
        m_out->appendCell({cell.number, cell.size, cell.type});
    }
    m_inOrder = true; // the row's cells are out in order again
    return m_present;
}

} // namespace quintrel
