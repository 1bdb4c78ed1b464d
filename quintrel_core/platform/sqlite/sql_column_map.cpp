/*
 * Turns one row into JSON, a column map, a text or a hash. Values are matched to columns by
 * position alone, so the forms that take a table check the counts first and throw before building
 * anything. A boolean arrives as an integer, and only the column's type tells jsonOf() and
 * textOf() to show it as true or false.
 */
#include "quintrel_core/platform/sqlite/sql_column_map.h"

#include "quintrel_core/platform/sqlite/sql_table.h"

#include <QtCore/QHashFunctions>

#include <stdexcept>

namespace quintrel {

namespace {

// Too few values would silently leave columns out and too many would read past table.columns, so
// both are refused.
void requireAllColumns(const SqlTableSpec &table, size_t count)
{
    if (count != table.columns.size())
        throw std::logic_error("A row of " + table.name.toStdString() + " needs a value for every column.");
}

Json jsonOf(const SqlColumnSpec &column, const SqlValue &value)
{
    if (isSqlNull(value))
        return nullptr;
    if (const auto *number = std::get_if<qint64>(&value))
        return column.type == SqlColumnType::boolean ? Json(*number != 0) : Json(*number);
    if (const auto *real = std::get_if<double>(&value))
        return *real;
    return std::get<QString>(value).toStdString();
}

QString textOf(const SqlColumnSpec &column, const SqlValue &value)
{
    if (isSqlNull(value))
        return QStringLiteral("null");
    if (const auto *number = std::get_if<qint64>(&value))
        return column.type == SqlColumnType::boolean ? QString::fromLatin1(*number != 0 ? "true" : "false")
                                                     : QString::number(*number);
    if (const auto *real = std::get_if<double>(&value))
        return QString::number(*real);
    return std::get<QString>(value);
}

} // namespace

Json sqlRowJson(const SqlTableSpec &table, const SqlArgs &values)
{
    requireAllColumns(table, values.size());
    Json json = Json::object();
    for (size_t i = 0; i < values.size(); ++i)
        json[table.columns[i].field.toStdString()] = jsonOf(table.columns[i], values[i]);
    return json;
}

SqlColumnMap sqlRowColumns(const SqlTableSpec &table, const SqlArgs &values)
{
    requireAllColumns(table, values.size());
    SqlColumnMap columns;
    columns.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // A NULL in a column that is not nullable is kept, so that it stays visible in the map
        // instead of vanishing.
        if (table.columns[i].nullable && isSqlNull(values[i]))
            continue;
        columns.emplace_back(table.columns[i].name, values[i]);
    }
    return columns;
}

QString sqlRecordText(const QString &className, const SqlTableSpec &table, const std::vector<std::optional<SqlValue>> &slots,
                      bool withRowId)
{
    requireAllColumns(table, slots.size());
    QStringList parts;
    for (size_t i = 0; i < slots.size(); ++i)
        parts << table.columns[i].field + ": " + (slots[i] ? textOf(table.columns[i], *slots[i]) : QStringLiteral("absent"));
    if (withRowId)
        parts << QStringLiteral("rowid: absent");
    return className + '(' + parts.join(QStringLiteral(", ")) + ')';
}

QString sqlRecordText(const QString &className, const SqlTableSpec &table, const SqlArgs &values)
{
    // Each value is wrapped as a present slot, so a NULL reads "null" here and never "absent".
    return sqlRecordText(className, table, std::vector<std::optional<SqlValue>>(values.begin(), values.end()), false);
}

size_t qHash(const SqlArgs &values, size_t seed)
{
    QtPrivate::QHashCombine combine;
    for (const SqlValue &value : values) {
        // The kind goes in before the value, so integer 1 and real 1.0 feed the hash differently;
        // a NULL adds its kind alone.
        seed = combine(seed, value.index());
        std::visit(
            [&](const auto &v) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                    seed = combine(seed, v);
            },
            value);
    }
    return seed;
}

} // namespace quintrel
