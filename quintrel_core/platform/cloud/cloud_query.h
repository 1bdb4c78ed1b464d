#pragma once

#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

enum class CloudFilterOp { Equal, ArrayContains, In };

struct CloudQueryFilter {
    QString fieldPath; // dotted: "meta.owner"
    CloudFilterOp op = CloudFilterOp::Equal;
    Json value;        // for In: an array of the accepted values

    bool operator==(const CloudQueryFilter &) const = default;
};

struct CloudQueryOrder {
    QString fieldPath;
    bool descending = false;

    bool operator==(const CloudQueryOrder &) const = default;
};

// Values for the leading order-by fields; documentPath, when given, places the cursor
// among documents with equal values (it needs a value for every order-by field).
struct CloudQueryCursor {
    std::vector<Json> values;
    std::optional<QString> documentPath;

    bool operator==(const CloudQueryCursor &) const = default;
};

inline constexpr int kCloudInFilterMaxValues = 30;

// A query over one collection. The builders return a new query; checkCloudQuery reports
// what the store would refuse.
class CloudQuery {
public:
    explicit CloudQuery(CollectionRef collection) : m_collection(std::move(collection)) {}

    CloudQuery whereEqualTo(QString fieldPath, Json value) const;
    CloudQuery whereArrayContains(QString fieldPath, Json value) const;
    CloudQuery whereIn(QString fieldPath, std::vector<Json> values) const;
    CloudQuery orderBy(QString fieldPath, bool descending = false) const;
    CloudQuery limit(int count) const;
    CloudQuery startAfter(CloudQueryCursor cursor) const;

    const CollectionRef &collection() const { return m_collection; }
    const std::vector<CloudQueryFilter> &filters() const { return m_filters; }
    const std::vector<CloudQueryOrder> &orders() const { return m_orders; }
    const std::optional<int> &limitCount() const { return m_limit; }
    const std::optional<CloudQueryCursor> &cursor() const { return m_cursor; }

    bool operator==(const CloudQuery &) const = default;

private:
    CollectionRef m_collection;
    std::vector<CloudQueryFilter> m_filters;
    std::vector<CloudQueryOrder> m_orders;
    std::optional<int> m_limit;
    std::optional<CloudQueryCursor> m_cursor;
};

// Why the store would refuse the query, or nullopt.
std::optional<QString> cloudQueryProblem(const CloudQuery &query);
// Throws CloudBackendException "invalid-argument" with that problem.
void checkCloudQuery(const CloudQuery &query);
// Why a dotted field path is unusable ("", "a..b", ".a"), or nullopt.
std::optional<QString> cloudFieldPathProblem(const QString &fieldPath);

} // namespace quintrel
