/*
 * Pins down how special values are encoded in JSON and how stored values are ordered. Timestamps
 * and field sentinels travel as JSON objects with a reserved key, so recognition has to be strict
 * or ordinary user data would be mistaken for them. The comparison defines one total order over
 * mixed types.
 */
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query_evaluation.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"

#include <gtest/gtest.h>

using namespace quintrel;

TEST(CloudValues, TimestampsAndSentinelsAreRecognisedOnlyInTheirExactForm)
{
    const CloudTimestamp t{1'700'000'000'123'456};
    EXPECT_EQ(cloudTimestampFromJson(toJson(t)), t);
    // The stored count is in microseconds, so the last three digits, 456, are dropped.
    EXPECT_EQ(t.ms(), 1'700'000'000'123);
    // Plain integer division would give -1 / 1000 = 0 and move the instant forward to the epoch.
    EXPECT_EQ(CloudTimestamp{-1}.ms(), -1); // floors before the epoch
    // A fractional count or an extra key makes the object ordinary data.
    EXPECT_FALSE(cloudTimestampFromJson(Json::parse(R"({"$timestamp": 1.5})")));
    EXPECT_FALSE(cloudTimestampFromJson(Json::parse(R"({"$timestamp": 1, "x": 2})")));

    EXPECT_EQ(cloudFieldSentinelOf(cloudDeleteField()), CloudFieldSentinel::Delete);
    EXPECT_EQ(cloudFieldSentinelOf(cloudServerTimestamp()), CloudFieldSentinel::ServerTimestamp);
    EXPECT_FALSE(cloudFieldSentinelOf(Json::parse(R"({"$sentinel": "other"})")));
    EXPECT_FALSE(cloudFieldSentinelOf(Json("delete")));
}

TEST(CloudValues, CompareFollowsTheStoreOrderAcrossAndWithinTypes)
{
    // Each strictly before the next.
    const std::vector<Json> ascending = {
        Json(),
        Json(false),
        Json(true),
        Json(-5),
        Json(0.5),
        Json(1),
        Json(std::numeric_limits<quint64>::max()),
        toJson(CloudTimestamp{-10}),
        toJson(CloudTimestamp{10}),
        Json(""),
        Json("B"),
        Json("a"),
        Json("é"), // after "z" by UTF-8 bytes
        Json::array(),
        Json::parse("[1]"),
        Json::parse("[1, 0]"),
        Json::parse("[2]"),
        Json::object(),
        Json::parse(R"({"a": 1})"),
        Json::parse(R"({"a": 2})"),
        Json::parse(R"({"b": 0})"),
    };
    for (size_t i = 0; i < ascending.size(); ++i) {
        // Comparing all 21 by 21 pairs covers both argument orders as well as each value with
        // itself, so a comparison that is not antisymmetric or transitive over this list fails.
        // The largest quint64 is included because a conversion to a signed integer would turn it
        // into -1.
        for (size_t j = 0; j < ascending.size(); ++j) {
            const int c = compareCloudValues(ascending[i], ascending[j]);
            EXPECT_EQ(c < 0, i < j) << ascending[i].dump() << " vs " << ascending[j].dump();
            EXPECT_EQ(c == 0, i == j) << ascending[i].dump() << " vs " << ascending[j].dump();
        }
    }
    EXPECT_EQ(compareCloudValues(Json(3), Json(3.0)), 0);
    // Converting the integer to a double would round it to 9'007'199'254'740'992 and make the two
    // equal, so mixed numbers must be compared without that loss.
    EXPECT_EQ(compareCloudValues(Json(9'007'199'254'740'993LL), Json(9'007'199'254'740'992.0)), 1);
    EXPECT_EQ(compareCloudValues(Json::parse(R"({"a": 1, "b": 2})"), Json::parse(R"({"b": 2, "a": 1})")), 0);
}
