#include "quintrel_core/platform/cloud/cloud_query.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"

namespace quintrel {

namespace {

bool holdsCloudSentinel(const Json &value)
{
    if (cloudFieldSentinelOf(value))
        return true;
    if (value.is_array() || value.is_object()) {
        for (const auto &item : value)
            if (holdsCloudSentinel(item))
                return true;
    }
    return false;
}

} // namespace

CloudQuery CloudQuery::whereEqualTo(QString fieldPath, Json value) const
{
    CloudQuery q = *this;
    q.m_filters.push_back({std::move(fieldPath), CloudFilterOp::Equal, std::move(value)});
    return q;
}

CloudQuery CloudQuery::whereArrayContains(QString fieldPath, Json value) const
{
    CloudQuery q = *this;
    q.m_filters.push_back({std::move(fieldPath), CloudFilterOp::ArrayContains, std::move(value)});
    return q;
}

CloudQuery CloudQuery::whereIn(QString fieldPath, std::vector<Json> values) const
{
    Json array = Json::array();
    for (auto &v : values)
        array.push_back(std::move(v));
    CloudQuery q = *this;
    q.m_filters.push_back({std::move(fieldPath), CloudFilterOp::In, std::move(array)});
    return q;
}

CloudQuery CloudQuery::orderBy(QString fieldPath, bool descending) const
{
    CloudQuery q = *this;
    q.m_orders.push_back({std::move(fieldPath), descending});
    return q;
}

CloudQuery CloudQuery::limit(int count) const
{
    CloudQuery q = *this;
    q.m_limit = count;
    return q;
}

CloudQuery CloudQuery::startAfter(CloudQueryCursor cursor) const
{
    CloudQuery q = *this;
    q.m_cursor = std::move(cursor);
    return q;
}

std::optional<QString> cloudFieldPathProblem(const QString &fieldPath)
{
    if (fieldPath.isEmpty())
        return QStringLiteral("The field path is empty.");
    if (fieldPath.contains(QChar(u'\0')))
        return QStringLiteral("A field path contains a NUL character.");
    if (fieldPath.split(u'.').contains(QString()))
        return QStringLiteral("The field path \"%1\" has an empty segment.").arg(fieldPath);
    return std::nullopt;
}

std::optional<QString> cloudQueryProblem(const CloudQuery &query)
{
    int arrayContains = 0;
    for (const auto &filter : query.filters()) {
        if (auto problem = cloudFieldPathProblem(filter.fieldPath))
            return problem;
        if (holdsCloudSentinel(filter.value))
            return QStringLiteral("The filter on \"%1\" compares with a write-only value.").arg(filter.fieldPath);
        switch (filter.op) {
        case CloudFilterOp::Equal:
            break;
        case CloudFilterOp::ArrayContains:
            if (++arrayContains > 1)
                return QStringLiteral("A query may hold only one array-contains filter.");
            break;
        case CloudFilterOp::In:
            if (!filter.value.is_array())
                return QStringLiteral("The 'in' filter on \"%1\" needs an array of values.").arg(filter.fieldPath);
            if (filter.value.empty())
                return QStringLiteral("The 'in' filter on \"%1\" needs at least one value.").arg(filter.fieldPath);
            if (filter.value.size() > static_cast<size_t>(kCloudInFilterMaxValues))
                return QStringLiteral("The 'in' filter on \"%1\" has %2 values; at most %3 are allowed.")
                    .arg(filter.fieldPath)
                    .arg(filter.value.size())
                    .arg(kCloudInFilterMaxValues);
            break;
        }
    }
    for (const auto &order : query.orders()) {
        if (auto problem = cloudFieldPathProblem(order.fieldPath))
            return problem;
    }
    if (query.limitCount() && *query.limitCount() <= 0)
        return QStringLiteral("The limit must be positive, not %1.").arg(*query.limitCount());
    if (const auto &cursor = query.cursor()) {
        const size_t orderCount = query.orders().size();
        if (cursor->values.size() > orderCount)
            return QStringLiteral("The cursor has %1 values for %2 order-by fields.").arg(cursor->values.size()).arg(orderCount);
        if (cursor->documentPath) {
            if (cursor->values.size() != orderCount)
                return QStringLiteral("A cursor with a document needs a value for every order-by field.");
            if (auto problem = cloudPathProblem(*cursor->documentPath, CloudPathKind::Document))
                return problem;
        }
        if (cursor->values.empty() && !cursor->documentPath)
            return QStringLiteral("The cursor is empty.");
        for (const auto &value : cursor->values)
            if (holdsCloudSentinel(value))
                return QStringLiteral("The cursor holds a write-only value.");
    }
    return std::nullopt;
}

void checkCloudQuery(const CloudQuery &query)
{
    if (auto problem = cloudQueryProblem(query))
        throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(), *problem);
}

} // namespace quintrel
