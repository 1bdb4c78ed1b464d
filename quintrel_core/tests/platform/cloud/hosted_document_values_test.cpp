/*
 * Checks the conversion between plain JSON and the document service's typed values, where each
 * value is wrapped in an object naming its type, and the quoting of field paths. Encoding is
 * compared as text and then read back, so both directions have to agree. Decoding is also given
 * values the encoder does not write, some to be accepted and some to be refused as data loss.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/hosted/hosted_document_values.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(CloudHostedValues, EncodeAsTheProtocolTypesThem)
{
    // Timestamps count microseconds since 1970, so 1'000'001 is one second and one microsecond:
    // 00:00:01.000001.
    const Json data = {{"z", 1}, {"a", {{"at", toJson(CloudTimestamp {1'000'001})}, {"list", Json::array({nullptr, 2.5})}}}};
    const Json expected = Json::parse(R"({
        "z": {"integerValue": "1"},
        "a": {"mapValue": {"fields": {
            "at": {"timestampValue": "1970-01-01T00:00:01.000001Z"},
            "list": {"arrayValue": {"values": [{"nullValue": null}, {"doubleValue": 2.5}]}}}}}})");
    const Json fields = hostedFieldsOf(data);
    EXPECT_EQ(fields.dump(), Json(expected).dump()); // key order too
    EXPECT_EQ(dataOfHostedFields(fields), data);
}

TEST(CloudHostedValues, ReadWhatTheServiceSendsAndRefuseWhatItShouldNot)
{
    struct Case {
        const char *name;
        const char *value;
        Json expected;
    };
    // Accepted forms include a missing "fields" or "values", which means empty, and a time before
    // 1970, which is negative: one second before it is -1'000'000. Of .123456789 the last three
    // digits are dropped, not rounded.
    const Case readable[] = {
        {"integer as text", R"({"integerValue": "-9223372036854775808"})", Json(std::numeric_limits<qint64>::min())},
        {"nanoseconds cut to microseconds", R"({"timestampValue": "2024-05-01T10:00:00.123456789Z"})",
            toJson(CloudTimestamp {1'714'557'600'123'456})},
        {"timestamp without a fraction", R"({"timestampValue": "1969-12-31T23:59:59Z"})", toJson(CloudTimestamp {-1'000'000})},
        {"empty map", R"({"mapValue": {}})", Json::object()},
        {"empty array", R"({"arrayValue": {}})", Json::array()},
        {"reference as its path", R"({"referenceValue": "projects/p/databases/(default)/documents/users/u"})", Json("users/u")},
        {"double as text", R"({"doubleValue": "Infinity"})", Json(std::numeric_limits<double>::infinity())},
    };
    for (const auto &c : readable)
        EXPECT_EQ(dataOfHostedValue(Json::parse(c.value)), c.expected) << c.name;

    // One integer inside 100 nested arrays: each level is valid, but the depth is refused.
    std::string deep = R"({"integerValue": "1"})";
    for (int i = 0; i < 100; ++i)
        deep = R"({"arrayValue": {"values": [)" + deep + "]}}";
    // In turn: text after the digits, a number beyond 64 bits, a time without a zone, a value of
    // the wrong type, an unknown type, two types at once, and a list where a map of fields
    // belongs.
    const std::string refused[] = {
        R"({"integerValue": "12x"})",
        R"({"integerValue": "99999999999999999999"})",
        R"({"timestampValue": "2024-05-01T10:00:00"})",
        R"({"stringValue": 5})",
        R"({"vectorOfThings": 1})",
        R"({"stringValue": "a", "integerValue": "1"})",
        R"({"mapValue": {"fields": [1]}})",
        deep,
    };
    for (const auto &value : refused) {
        try {
            dataOfHostedValue(Json::parse(value));
            // Reached only if the value was accepted. The text is cut to 80 characters because the
            // nested one runs to some 3,000.
            ADD_FAILURE() << "read " << value.substr(0, 80);
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("data-loss")) << value.substr(0, 80);
        }
    }
}

TEST(CloudHostedValues, FieldPathsQuoteWhatIsNotAPlainName)
{
    EXPECT_EQ(hostedFieldPath({"meta", "owner_1"}), QStringLiteral("meta.owner_1"));
    // A dot inside a name would read as a separator and a leading digit is not plain, so both are
    // quoted. Inside the quotes, backticks and backslashes get a backslash.
    EXPECT_EQ(hostedFieldPath({"a.b", "1st", "x`y\\z"}), QStringLiteral("`a.b`.`1st`.`x\\`y\\\\z`"));
}

} // namespace
} // namespace quintrel
