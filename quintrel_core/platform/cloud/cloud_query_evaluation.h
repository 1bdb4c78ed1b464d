#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <vector>

namespace quintrel {

class CloudQuery;

struct CloudStoredDocument {
    QString path;
    Json data = Json::object();

    bool operator==(const CloudStoredDocument &) const = default;
};

// The value at a dotted field path, or null when a segment is missing or not a map.
const Json *cloudFieldValue(const Json &data, const QString &fieldPath);

// The backend's total order of values: null < booleans < numbers (integers and reals
// together) < timestamps < strings (by UTF-8 bytes) < arrays < maps (by sorted keys).
// Negative, zero or positive.
int compareCloudValues(const Json &a, const Json &b);

// The query's answer over the given documents: the direct children of its collection that
// pass every filter and have every order-by field, ordered (ties by document path in the
// direction of the last order-by, as the hosted store does), after the cursor, limited.
// Throws CloudBackendException "invalid-argument" for a query the store would refuse.
std::vector<CloudStoredDocument> evaluateCloudQuery(const CloudQuery &query, std::vector<CloudStoredDocument> documents);

} // namespace quintrel
