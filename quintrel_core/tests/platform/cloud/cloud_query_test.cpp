/*
 * Runs cloud queries over a small in-memory document set and compares the resulting ids, then
 * checks which queries are refused. Every query grows from one base query on "sessions", with
 * filters, orders, a cursor and a limit chained onto it. A query can be built in an invalid state:
 * the fault shows up when cloudQueryProblem() inspects it or evaluateCloudQuery() runs it. The
 * second test holds both to the same verdict.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_query_evaluation.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

CloudQuery sessionsQuery() { return CloudQuery(CollectionRef::at(QStringLiteral("sessions"))); }

// The documents are deliberately out of path order, so a sorted result has to come from the
// evaluation. "other/x" and "sessions/a/laps/1" carry owner "u1" and lap 0, so they would show up
// in the owner and lap results if the query took in other collections or deeper levels.
std::vector<CloudStoredDocument> querySampleDocuments()
{
    // Parsing from text keeps 3 an integer and 3.0 a real, which the numeric equality case depends
    // on.
    auto doc = [](const char *path, const char *json) { return CloudStoredDocument{QString::fromUtf8(path), Json::parse(json)}; };
    return {
        doc("sessions/d", R"({"owner": "u1", "lap": 2, "meta": {"track": "spa"}})"),
        doc("sessions/a", R"({"owner": "u1", "lap": 3, "tags": ["wet", "fast"], "meta": {"track": "spa"}})"),
        doc("sessions/c", R"({"owner": "u2", "lap": 3.0, "tags": ["wet"]})"),
        doc("sessions/b", R"({"owner": "u1", "lap": 1, "tags": ["dry"], "meta": "spa"})"),
        doc("sessions/e", R"({"owner": "u3", "lap": null})"),
        doc("other/x", R"({"owner": "u1", "lap": 0})"),
        doc("sessions/a/laps/1", R"({"owner": "u1", "lap": 0})"),
    };
}

// Keeps the order of the results and reduces each path to its last segment, so "sessions/a/laps/1"
// becomes "1".
QStringList queryResultIds(const std::vector<CloudStoredDocument> &docs)
{
    QStringList ids;
    for (const auto &d : docs)
        ids << d.path.mid(d.path.lastIndexOf(u'/') + 1);
    return ids;
}

} // namespace

TEST(CloudQuery, EvaluatesFiltersOrderCursorAndLimit)
{
    struct Case {
        const char *name;
        CloudQuery query;
        QStringList expected;
    };
    const CloudQuery q = sessionsQuery();
    // In the combined case, owner "u1" ordered by lap gives b (1), d (2), a (3); the cursor after
    // 1 leaves d and a, and the limit of 1 keeps d, so the limit applies after the cursor. A
    // cursor with a value alone passes over all documents tied on it: after lap 3 neither a nor c
    // remains. Adding the path "sessions/a" resumes inside the tie, and c follows. Ordering by
    // tags compares arrays element by element, so ["wet"] comes before ["wet", "fast"].
    const Case cases[] = {
        {"no filter: direct children by path", q, {"a", "b", "c", "d", "e"}},
        {"equality", q.whereEqualTo("owner", "u1"), {"a", "b", "d"}},
        {"integers equal reals", q.whereEqualTo("lap", 3), {"a", "c"}},
        {"null matches only a stored null", q.whereEqualTo("lap", nullptr), {"e"}},
        {"missing field never matches", q.whereEqualTo("nope", nullptr), {}},
        {"nested field", q.whereEqualTo("meta.track", "spa"), {"a", "d"}},
        {"map equality ignores key order", q.whereEqualTo("meta", Json::parse(R"({"track": "spa"})")), {"a", "d"}},
        {"array-contains", q.whereArrayContains("tags", "wet"), {"a", "c"}},
        {"array-contains on a non-array", q.whereArrayContains("owner", "u1"), {}},
        {"in", q.whereIn("owner", {"u2", "u3"}), {"c", "e"}},
        {"filters combine", q.whereEqualTo("owner", "u1").whereArrayContains("tags", "wet"), {"a"}},
        {"order-by puts null first, ties by path", q.orderBy("lap"), {"e", "b", "d", "a", "c"}},
        {"order-by skips documents without the field", q.orderBy("tags"), {"b", "c", "a"}},
        {"descending ties by path descending", q.orderBy("lap", true), {"c", "a", "d", "b", "e"}},
        {"two orders", q.orderBy("owner", true).orderBy("lap"), {"e", "c", "b", "d", "a"}},
        {"limit", q.orderBy("lap").limit(2), {"e", "b"}},
        {"start after a value", q.orderBy("lap").startAfter({{Json(2)}, {}}), {"a", "c"}},
        {"start after skips every equal value", q.orderBy("lap").startAfter({{Json(3)}, {}}), {}},
        {"start after a document", q.orderBy("lap").startAfter({{Json(3)}, QStringLiteral("sessions/a")}), {"c"}},
        {"start after, descending", q.orderBy("lap", true).startAfter({{Json(3)}, QStringLiteral("sessions/c")}), {"a", "d", "b", "e"}},
        {"start after a path alone", q.startAfter({{}, QStringLiteral("sessions/b")}), {"c", "d", "e"}},
        {"filter, cursor and limit", q.whereEqualTo("owner", "u1").orderBy("lap").startAfter({{Json(1)}, {}}).limit(1), {"d"}},
        {"subcollection", CloudQuery(CollectionRef::at(QStringLiteral("sessions/a/laps"))), {"1"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(queryResultIds(evaluateCloudQuery(c.query, querySampleDocuments())), c.expected) << c.name;
}

TEST(CloudQuery, RefusesWhatTheStoreRefusesAsInvalidArgument)
{
    const CloudQuery q = sessionsQuery();
    std::vector<Json> thirty, thirtyOne;
    for (int i = 0; i < 30; ++i)
        thirty.push_back(i);
    thirtyOne = thirty;
    thirtyOne.push_back(30);

    // Thirty values is the largest accepted list; the same list with one more value is refused
    // below.
    EXPECT_FALSE(cloudQueryProblem(q.whereIn("lap", thirty)));
    // A cursor that names a document needs one value for each order, here two values for "a" and
    // "b".
    EXPECT_FALSE(cloudQueryProblem(q.orderBy("a").orderBy("b").startAfter({{Json(1), Json(2)}, QStringLiteral("sessions/x")})));

    struct Case {
        const char *name;
        CloudQuery query;
    };
    const Case refused[] = {
        {"in with 31 values", q.whereIn("lap", thirtyOne)},
        {"in with no values", q.whereIn("lap", {})},
        {"two array-contains", q.whereArrayContains("tags", "a").whereArrayContains("tags", "b")},
        {"sentinel in a filter", q.whereEqualTo("at", cloudServerTimestamp())},
        {"empty field path", q.whereEqualTo("", 1)},
        {"empty field segment", q.orderBy("meta..track")},
        {"zero limit", q.limit(0)},
        {"cursor longer than the order", q.orderBy("a").startAfter({{Json(1), Json(2)}, {}})},
        {"cursor document without every value", q.orderBy("a").orderBy("b").startAfter({{Json(1)}, QStringLiteral("sessions/x")})},
        {"cursor document path of a collection", q.startAfter({{}, QStringLiteral("sessions")})},
        {"empty cursor", q.startAfter({})},
    };
    for (const auto &c : refused) {
        // The problem must be reported without running the query, and running it must throw for
        // the same query. The sample documents are the ones the first test evaluates, so the
        // refusal comes from the query and not from the data.
        EXPECT_TRUE(cloudQueryProblem(c.query)) << c.name;
        try {
            evaluateCloudQuery(c.query, querySampleDocuments());
            ADD_FAILURE() << c.name;
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), QStringLiteral("cloud_firestore")) << c.name;
            EXPECT_EQ(e.code(), QStringLiteral("invalid-argument")) << c.name;
        }
    }
    // The message has to state the limit itself, so that a caller can see how many values are
    // allowed.
    EXPECT_TRUE(cloudQueryProblem(q.whereIn("lap", thirtyOne))->contains(QStringLiteral("30")));
}
