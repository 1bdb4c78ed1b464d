#include "quintrel_core/platform/cloud/cloud_query_evaluation.h"

#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"

#include <algorithm>
#include <map>

namespace quintrel {

namespace {

int cloudValueRank(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return 0;
    case Json::value_t::boolean:
        return 1;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return 2;
    case Json::value_t::string:
        return 4;
    case Json::value_t::binary:
    case Json::value_t::array:
        return 5;
    case Json::value_t::object:
        return cloudTimestampFromJson(v) ? 3 : 6;
    }
    return 0;
}

template <typename T>
int cloudThreeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareCloudNumbers(const Json &a, const Json &b)
{
    if (a.is_number_float() || b.is_number_float()) {
        // long double holds every 64-bit integer exactly; NaN sorts before every number.
        const long double x = a.get<long double>();
        const long double y = b.get<long double>();
        const bool xNan = x != x;
        const bool yNan = y != y;
        if (xNan || yNan)
            return cloudThreeWay(int(!xNan), int(!yNan));
        return cloudThreeWay(x, y);
    }
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return cloudThreeWay(a.get<quint64>(), b.get<quint64>());
    if (a.is_number_unsigned())
        return b.get<qint64>() < 0 ? 1 : cloudThreeWay(a.get<quint64>(), b.get<quint64>());
    if (b.is_number_unsigned())
        return a.get<qint64>() < 0 ? -1 : cloudThreeWay(a.get<quint64>(), b.get<quint64>());
    return cloudThreeWay(a.get<qint64>(), b.get<qint64>());
}

int compareCloudPaths(const QString &a, const QString &b)
{
    // Segment by segment, each by UTF-8 bytes, so "a/b" sorts before "a-b/c".
    const QStringList x = a.split(u'/');
    const QStringList y = b.split(u'/');
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (const int c = cloudThreeWay(x[i].toStdString(), y[i].toStdString()))
            return c;
    }
    return cloudThreeWay(x.size(), y.size());
}

bool cloudValuesEqual(const Json &a, const Json &b) { return compareCloudValues(a, b) == 0; }

bool cloudFilterPasses(const CloudQueryFilter &filter, const Json &data)
{
    const Json *field = cloudFieldValue(data, filter.fieldPath);
    if (!field)
        return false;
    switch (filter.op) {
    case CloudFilterOp::Equal:
        return cloudValuesEqual(*field, filter.value);
    case CloudFilterOp::ArrayContains:
        return field->is_array()
            && std::any_of(field->begin(), field->end(), [&](const Json &item) { return cloudValuesEqual(item, filter.value); });
    case CloudFilterOp::In:
        return std::any_of(filter.value.begin(), filter.value.end(), [&](const Json &item) { return cloudValuesEqual(*field, item); });
    }
    return false;
}

struct CloudQueryRow {
    CloudStoredDocument document;
    std::vector<const Json *> keys; // one per order-by field, into document.data
};

} // namespace

const Json *cloudFieldValue(const Json &data, const QString &fieldPath)
{
    const Json *current = &data;
    for (const QString &segment : fieldPath.split(u'.')) {
        if (!current->is_object())
            return nullptr;
        const auto it = current->find(segment.toStdString());
        if (it == current->end())
            return nullptr;
        current = &*it;
    }
    return current;
}

int compareCloudValues(const Json &a, const Json &b)
{
    const int rankA = cloudValueRank(a);
    const int rankB = cloudValueRank(b);
    if (rankA != rankB)
        return cloudThreeWay(rankA, rankB);
    switch (rankA) {
    case 0:
        return 0;
    case 1:
        return cloudThreeWay(a.get<bool>(), b.get<bool>());
    case 2:
        return compareCloudNumbers(a, b);
    case 3:
        return cloudThreeWay(cloudTimestampFromJson(a)->micros, cloudTimestampFromJson(b)->micros);
    case 4:
        return cloudThreeWay(a.get_ref<const std::string &>(), b.get_ref<const std::string &>());
    case 5: {
        if (!a.is_array() || !b.is_array())
            return cloudThreeWay(int(a.is_array()), int(b.is_array()));
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (const int c = compareCloudValues(a[i], b[i]))
                return c;
        }
        return cloudThreeWay(a.size(), b.size());
    }
    default: {
        // Maps compare as their entries sorted by key, so key order in the text is irrelevant.
        std::map<std::string, const Json *> x, y;
        for (auto it = a.begin(); it != a.end(); ++it)
            x.emplace(it.key(), &it.value());
        for (auto it = b.begin(); it != b.end(); ++it)
            y.emplace(it.key(), &it.value());
        auto ix = x.begin();
        auto iy = y.begin();
        for (; ix != x.end() && iy != y.end(); ++ix, ++iy) {
            if (const int c = cloudThreeWay(ix->first, iy->first))
                return c;
            if (const int c = compareCloudValues(*ix->second, *iy->second))
                return c;
        }
        return cloudThreeWay(x.size(), y.size());
    }
    }
}

std::vector<CloudStoredDocument> evaluateCloudQuery(const CloudQuery &query, std::vector<CloudStoredDocument> documents)
{
    checkCloudQuery(query);
    const QString &collectionPath = query.collection().path();
    const auto &orders = query.orders();

    std::vector<CloudQueryRow> rows;
    for (auto &document : documents) {
        if (cloudPathProblem(document.path, CloudPathKind::Document))
            continue;
        const qsizetype slash = document.path.lastIndexOf(u'/');
        if (QStringView(document.path).left(slash) != collectionPath)
            continue;
        if (!std::all_of(query.filters().begin(), query.filters().end(),
                         [&](const CloudQueryFilter &f) { return cloudFilterPasses(f, document.data); }))
            continue;
        if (!std::all_of(orders.begin(), orders.end(),
                         [&](const CloudQueryOrder &o) { return cloudFieldValue(document.data, o.fieldPath) != nullptr; }))
            continue;
        rows.push_back(CloudQueryRow{std::move(document), {}});
    }
    // Resolved only once the rows stop moving.
    for (auto &row : rows) {
        for (const auto &order : orders)
            row.keys.push_back(cloudFieldValue(row.document.data, order.fieldPath));
    }

    const bool pathDescending = !orders.empty() && orders.back().descending;
    auto directed = [](int c, bool descending) { return descending ? -c : c; };
    std::sort(rows.begin(), rows.end(), [&](const CloudQueryRow &a, const CloudQueryRow &b) {
        for (size_t i = 0; i < orders.size(); ++i) {
            if (const int c = compareCloudValues(*a.keys[i], *b.keys[i]))
                return directed(c, orders[i].descending) < 0;
        }
        return directed(compareCloudPaths(a.document.path, b.document.path), pathDescending) < 0;
    });

    size_t first = 0;
    if (const auto &cursor = query.cursor()) {
        // Past the cursor: strictly after it in the sort order. A cursor without a document
        // skips every document equal to it on the fields it names.
        auto afterCursor = [&](const CloudQueryRow &row) {
            for (size_t i = 0; i < cursor->values.size(); ++i) {
                if (const int c = compareCloudValues(*row.keys[i], cursor->values[i]))
                    return directed(c, orders[i].descending) > 0;
            }
            if (!cursor->documentPath)
                return false;
            return directed(compareCloudPaths(row.document.path, *cursor->documentPath), pathDescending) > 0;
        };
        first = static_cast<size_t>(std::find_if(rows.begin(), rows.end(), afterCursor) - rows.begin());
    }
    size_t last = rows.size();
    if (const auto &limit = query.limitCount())
        last = std::min(last, first + static_cast<size_t>(*limit));

    std::vector<CloudStoredDocument> result;
    result.reserve(last - first);
    for (size_t i = first; i < last; ++i)
        result.push_back(std::move(rows[i].document));
    return result;
}

} // namespace quintrel
