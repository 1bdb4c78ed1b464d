/*
 * Turns optional and boolean values into SQL cells, and reads cells of a collected result back by
 * column name. The result keeps its names in UTF-16 and in UTF-8, so a lookup compares the form
 * the caller's view has without converting it. Row readers find their cell through columnIndex,
 * which notes its last hit in the result, so rows of one result share that note. The optional
 * readers give an empty optional for NULL and for a missing column alike; text, integer and
 * boolean make that a SqlRowError.
 */
#include "quintrel_core/platform/sqlite/sql_value.h"

#include <cstring>

namespace quintrel {

SqlValue sqlValue(const std::optional<QString> &v) { return v ? SqlValue(*v) : sqlNull(); }
SqlValue sqlValue(const std::optional<qint64> &v) { return v ? SqlValue(*v) : sqlNull(); }
SqlValue sqlBool(bool v) { return SqlValue(qint64(v ? 1 : 0)); }
SqlValue sqlBool(const std::optional<bool> &v) { return v ? sqlBool(*v) : sqlNull(); }

SqlResult::SqlResult(std::vector<QString> columns, std::vector<SqlValue> cells)
    : m_cells(std::move(cells))
    , m_columnCount(static_cast<int>(columns.size()))
{
    auto utf8 = std::make_shared<std::vector<QByteArray>>();
    for (const auto &c : columns)
        utf8->push_back(c.toUtf8());
    m_utf8Columns = std::move(utf8);
    // Moved from last: the UTF-8 loop above and the count in the initialiser list still read
    // columns.
    m_columns = std::make_shared<const std::vector<QString>>(std::move(columns));
}

int SqlResult::columnIndex(QAnyStringView name) const
{
    const auto &columns = *m_columns;
    const auto &utf8 = *m_utf8Columns;
    // Without columns the modulo below would divide by zero.
    if (m_columnCount == 0)
        return -1;
    // Column names in code are ASCII literals: compare their bytes.
    auto matches = [&](int i) {
        return name.visit([&](auto view) {
            if constexpr (std::is_same_v<decltype(view), QStringView>) {
                return columns[static_cast<size_t>(i)] == view;
            } else {
                const QByteArray &n = utf8[static_cast<size_t>(i)];
                return n.size() == view.size() && std::memcmp(n.constData(), view.data(), static_cast<size_t>(n.size())) == 0;
            }
        });
    };
    // Starts at -1, so the first lookup tries column 0. With three columns, a hit on 2 makes the
    // next guess (2 + 1) % 3 = 0, the start of the following row.
    const int next = (m_lastIndex + 1) % m_columnCount;
    if (matches(next)) {
        m_lastIndex = next;
        return next;
    }
    for (int i = 0; i < m_columnCount; ++i) {
        if (matches(i)) {
            m_lastIndex = i;
            return i;
        }
    }
    // A miss leaves m_lastIndex alone, so asking for an absent column does not upset the guess for
    // the next one.
    return -1;
}

const SqlValue &SqlRow::value(QAnyStringView column) const
{
    const int index = m_result->columnIndex(column);
    // Only a missing column throws here; a NULL cell is returned as it is.
    if (index < 0)
        throw SqlRowError("The row has no column " + column.toString().toStdString() + ".");
    return m_result->cell(m_row, index);
}

std::optional<QString> SqlRow::optText(QAnyStringView column) const
{
    const int index = m_result->columnIndex(column);
    if (index < 0)
        return std::nullopt;
    const SqlValue &v = m_result->cell(m_row, index);
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    // Six significant digits by default: 3.14159265 reads as "3.14159".
    if (const auto *d = std::get_if<double>(&v))
        return QString::number(*d);
    return std::nullopt;
}

QString SqlRow::text(QAnyStringView column) const
{
    auto v = optText(column);
    if (!v)
        throw SqlRowError("Column " + column.toString().toStdString() + " is NULL or missing.");
    return *v;
}

std::optional<qint64> SqlRow::optInteger(QAnyStringView column) const
{
    const int index = m_result->columnIndex(column);
    if (index < 0)
        return std::nullopt;
    const SqlValue &v = m_result->cell(m_row, index);
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (const auto *d = std::get_if<double>(&v))
        return static_cast<qint64>(*d);
    if (std::holds_alternative<QString>(v))
        throw SqlRowError("Column " + column.toString().toStdString() + " holds text where a number belongs.");
    return std::nullopt;
}

qint64 SqlRow::integer(QAnyStringView column) const
{
    auto v = optInteger(column);
    if (!v)
        throw SqlRowError("Column " + column.toString().toStdString() + " is NULL or missing.");
    return *v;
}

// A real is cut to an integer first, so 0.5 reads as false.
std::optional<bool> SqlRow::optBoolean(QAnyStringView column) const
{
    auto v = optInteger(column);
    if (!v)
        return std::nullopt;
    return *v != 0;
}

bool SqlRow::boolean(QAnyStringView column) const
{
    return integer(column) != 0;
}

} // namespace quintrel
