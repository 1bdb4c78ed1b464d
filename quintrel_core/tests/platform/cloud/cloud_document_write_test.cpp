/*
 * Runs the document write rules as plain functions on JSON values, with no store behind them: a
 * set or an update takes the stored document, the written data and a commit time, and returns the
 * resulting document. Table rows hold documents as JSON text, in which marker strings are swapped
 * for the sentinels a caller would pass. A second test lists writes that must be refused as
 * invalid arguments.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_document_write.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {
// Fixed, so that resolved server times compare exactly. The final 1 is a single microsecond, which
// cutting the time to milliseconds would lose.
const CloudTimestamp kWriteTestCommit{1'700'000'000'000'001};

Json writeTestJson(const char *text)
{
    Json j = Json::parse(text);
    // "@delete" and "@now" stand for the sentinels, "@commit" for the resolved commit time.
    std::function<void(Json &)> expand = [&](Json &v) {
        // A value takes one branch only, so what replaces a marker is not expanded again.
        if (v == "@delete")
            v = cloudDeleteField();
        else if (v == "@now")
            v = cloudServerTimestamp();
        else if (v == "@commit")
            v = toJson(kWriteTestCommit);
        else if (v.is_structured())
            for (auto &item : v)
                expand(item);
    };
    expand(j);
    return j;
}
} // namespace

TEST(CloudDocumentWrite, SetAndUpdateLeaveTheDocumentTheStoreWould)
{
    struct SetCase {
        const char *name;
        // No value means that the document does not exist yet.
        std::optional<const char *> stored;
        const char *data;
        CloudSetMode mode;
        const char *expected;
    };
    // Merging goes through maps key by key: {"y": {"q": 3}} laid onto m changes q and leaves x and
    // p alone. Arrays and plain values are not merged, so [3] replaces [1, 2] whole. On a missing
    // document a delete leaves nothing behind.
    const SetCase sets[] = {
        {"overwrite replaces", R"({"a": 1, "b": 2})", R"({"b": 3})", CloudSetMode::Overwrite, R"({"b": 3})"},
        {"overwrite resolves nested times", std::nullopt, R"({"m": {"at": "@now"}})", CloudSetMode::Overwrite, R"({"m": {"at": "@commit"}})"},
        {"merge keeps other fields", R"({"a": 1, "b": 2})", R"({"b": 3})", CloudSetMode::Merge, R"({"a": 1, "b": 3})"},
        {"merge merges maps deeply", R"({"m": {"x": 1, "y": {"p": 1, "q": 2}}})", R"({"m": {"y": {"q": 3}}})", CloudSetMode::Merge,
         R"({"m": {"x": 1, "y": {"p": 1, "q": 3}}})"},
        {"merge deletes", R"({"a": 1, "m": {"x": 1, "y": 2}})", R"({"a": "@delete", "m": {"x": "@delete"}})", CloudSetMode::Merge, R"({"m": {"y": 2}})"},
        {"merge replaces a map by a value", R"({"m": {"x": 1}})", R"({"m": 5})", CloudSetMode::Merge, R"({"m": 5})"},
        {"merge into nothing", std::nullopt, R"({"m": {"x": "@delete", "y": "@now"}})", CloudSetMode::Merge, R"({"m": {"y": "@commit"}})"},
        {"arrays replace whole", R"({"t": [1, 2]})", R"({"t": [3]})", CloudSetMode::Merge, R"({"t": [3]})"},
    };
    for (const auto &c : sets) {
        const std::optional<Json> stored = c.stored ? std::optional<Json>(writeTestJson(*c.stored)) : std::nullopt;
        EXPECT_EQ(applyCloudSet(stored, writeTestJson(c.data), c.mode, kWriteTestCommit), writeTestJson(c.expected)) << c.name;
    }

    struct UpdateCase {
        const char *name;
        const char *stored;
        std::vector<CloudFieldUpdate> fields;
        const char *expected;
    };
    // An update differs from a merge in its values: a map given for m replaces all of m, while the
    // path m.x reaches inside and leaves y. Where m holds 3, the path m.n.o puts new maps in its
    // place. Deleting m.y where there is no m must not create an empty m.
    const UpdateCase updates[] = {
        {"top-level field", R"({"a": 1, "b": 2})", {{"a", 5}}, R"({"a": 5, "b": 2})"},
        {"dotted path keeps siblings", R"({"m": {"x": 1, "y": 2}})", {{"m.x", 7}}, R"({"m": {"x": 7, "y": 2}})"},
        {"map value replaces whole", R"({"m": {"x": 1, "y": 2}})", {{"m", Json::parse(R"({"x": 9})")}}, R"({"m": {"x": 9}})"},
        {"creates maps on the way", R"({"m": 3})", {{"m.n.o", true}}, R"({"m": {"n": {"o": true}}})"},
        {"deletes a nested field", R"({"m": {"x": 1, "y": 2}})", {{"m.y", cloudDeleteField()}}, R"({"m": {"x": 1}})"},
        {"deleting a missing field changes nothing", R"({"a": 1})", {{"m.y", cloudDeleteField()}}, R"({"a": 1})"},
        {"server time", R"({})", {{"at", cloudServerTimestamp()}, {"n", 1}}, R"({"at": "@commit", "n": 1})"},
    };
    for (const auto &c : updates)
        EXPECT_EQ(applyCloudUpdate(writeTestJson(c.stored), c.fields, kWriteTestCommit), writeTestJson(c.expected)) << c.name;
}

TEST(CloudDocumentWrite, RefusesWritesTheStoreRefuses)
{
    const Json stored = Json::parse(R"({"a": 1})");
    // Returning normally is recorded as a failure under the given name; an exception of another
    // type escapes and fails the test too.
    auto expectInvalid = [](const char *name, const std::function<void()> &write) {
        try {
            write();
            ADD_FAILURE() << name;
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.code(), QStringLiteral("invalid-argument")) << name;
        }
    };
    expectInvalid("not a map", [&] { applyCloudSet(stored, Json::array(), CloudSetMode::Merge, kWriteTestCommit); });
    expectInvalid("delete in an overwrite", [&] { applyCloudSet(stored, writeTestJson(R"({"a": "@delete"})"), CloudSetMode::Overwrite, kWriteTestCommit); });
    expectInvalid("sentinel in an array", [&] { applyCloudSet(stored, writeTestJson(R"({"t": ["@now"]})"), CloudSetMode::Merge, kWriteTestCommit); });
    // In an update, a delete is valid as the value of a path itself but not deeper inside that
    // value.
    expectInvalid("delete nested in an update value", [&] { applyCloudUpdate(stored, {{"m", writeTestJson(R"({"x": "@delete"})")}}, kWriteTestCommit); });
    // The result would depend on which of the two is applied first.
    expectInvalid("overlapping paths", [&] { applyCloudUpdate(stored, {{"m", 1}, {"m.x", 2}}, kWriteTestCommit); });
    expectInvalid("repeated path", [&] { applyCloudUpdate(stored, {{"a", 1}, {"a", 2}}, kWriteTestCommit); });
    expectInvalid("empty segment", [&] { applyCloudUpdate(stored, {{"m..x", 1}}, kWriteTestCommit); });
}
