#pragma once

#include "quintrel_core/platform/sqlite/sql_value.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <utility>
#include <vector>

namespace quintrel {

struct SqlTableSpec;

// SQL column names with their values, in table order.
using SqlColumnMap = std::vector<std::pair<QString, SqlValue>>;

// The forms of one complete row, given every column's value in table order (NULL for none).
// JSON keys are the field names; boolean columns give JSON booleans.
Json sqlRowJson(const SqlTableSpec &table, const SqlArgs &values);
// What a write of the whole row sets: NULLs of nullable columns are left out.
SqlColumnMap sqlRowColumns(const SqlTableSpec &table, const SqlArgs &values);
// "<className>(<field>: <value>, ...)"; an absent slot (none in values) reads "absent".
QString sqlRecordText(const QString &className, const SqlTableSpec &table, const std::vector<std::optional<SqlValue>> &slots,
                      bool withRowId);
QString sqlRecordText(const QString &className, const SqlTableSpec &table, const SqlArgs &values);
size_t qHash(const SqlArgs &values, size_t seed = 0);

} // namespace quintrel
