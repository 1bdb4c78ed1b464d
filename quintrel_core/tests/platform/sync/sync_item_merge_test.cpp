#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/sync/sync_item_merge.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Items are their JSON; an object without a string "id" does not decode.
SyncItemMerge<Json> layoutMerge()
{
    return SyncItemMerge<Json>(
        QStringLiteral("video_layout_sync"), [](const Json &j) { return j; },
        [](const Json &j) -> std::optional<Json> {
            if (!j.contains("id") || !j["id"].is_string())
                return std::nullopt;
            return j;
        });
}

class SyncItemMergeTest : public ::testing::Test {
protected:
    void SetUp() override { installAppLogging(); }
    void TearDown() override { uninstallAppLogging(); }
    FakeTime time;
    DiagnosticLog log{time};
    DiagnosticLog::ScopedInstance current{log};
};

TEST_F(SyncItemMergeTest, MergesFieldsAndLogsWhatItKept)
{
    const auto merge = layoutMerge();
    const Json base = {{"id", "a"}, {"name", "Base"}, {"size", 1}};
    EXPECT_EQ(merge.threeWay(base, QStringLiteral("a"), base, base), base);
    EXPECT_TRUE(log.visibleEntriesSnapshot().empty());

    const Json remote = {{"id", "a"}, {"name", "Remote"}, {"size", 1}};
    EXPECT_EQ(merge.threeWay(base, QStringLiteral("a"), base, remote)["name"], "Remote");
    auto entries = log.visibleEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, QStringLiteral("Kept changes from another device in an edited item"));
    EXPECT_EQ(*entries[0].fields, (Json{{"itemId", "a"}, {"conflicts", ""}}));

    const Json local = {{"id", "a"}, {"name", "Local"}, {"size", 2}};
    const Json both = {{"id", "a"}, {"name", "Remote"}, {"size", 3}, {"extra", true}};
    const Json merged = merge.threeWay(base, QStringLiteral("a"), local, both);
    EXPECT_EQ(merged, (Json{{"id", "a"}, {"name", "Local"}, {"size", 2}, {"extra", true}}));
    EXPECT_EQ(log.visibleEntriesSnapshot().back().fields.value()["conflicts"], "name,size");

    // A merged object the decoder rejects: the local copy is kept with a warning.
    const Json badRemote = {{"id", 5}, {"name", "Base"}, {"size", 1}};
    EXPECT_EQ(merge.threeWay(base, QStringLiteral("a"), local, badRemote), local);
    EXPECT_EQ(log.visibleEntriesSnapshot().back().level, DiagnosticLogLevel::warning);
}

TEST_F(SyncItemMergeTest, MergesListsByElementId)
{
    const SyncJsonMerge merge;
    const Json w1 = {{"id", "w1"}, {"x", 1}};
    const Json w2 = {{"id", "w2"}, {"x", 2}};
    const Json w2edited = {{"id", "w2"}, {"x", 20}};
    const Json base = {{"widgets", {w1, w2}}};

    // Removed locally, edited remotely: it survives with the edit; removed and unchanged: gone.
    auto r = merge.merge(base, Json{{"widgets", {w1}}}, Json{{"widgets", {w1, w2edited}}});
    EXPECT_EQ(r.merged["widgets"], (Json{w1, w2edited}));
    r = merge.merge(base, Json{{"widgets", {w1}}}, base);
    EXPECT_EQ(r.merged["widgets"], (Json{w1}));

    // The whole list removed locally while the remote side edited one element.
    r = merge.merge(base, Json::object(), Json{{"widgets", {w1, w2edited}}});
    EXPECT_EQ(r.merged, (Json{{"widgets", {w2edited}}}));
    // ... and when the remote side only removed elements, the field stays removed.
    r = merge.merge(base, Json::object(), Json{{"widgets", {w1}}});
    EXPECT_EQ(r.merged, Json::object());

    // Elements without ids: merged as one value, local wins and the list is a conflict.
    r = merge.merge(Json{{"tags", {1, 2}}}, Json{{"tags", {1}}}, Json{{"tags", {2}}});
    EXPECT_EQ(r.merged["tags"], (Json{1}));
    EXPECT_EQ(r.conflicts, QStringList{QStringLiteral("tags")});

    // Conflicts inside elements name the list, the id and the member.
    r = merge.merge(base, Json{{"widgets", {Json{{"id", "w1"}, {"x", 5}}, w2}}}, Json{{"widgets", {Json{{"id", "w1"}, {"x", 6}}, w2}}});
    EXPECT_EQ(r.conflicts, QStringList{QStringLiteral("widgets.w1.x")});
}

TEST(SyncedJsonEquals, IgnoresKeyOrderButNotListOrder)
{
    EXPECT_TRUE(syncedJsonEquals(Json{{"a", 1}, {"b", 2}}, Json{{"b", 2}, {"a", 1}}));
    EXPECT_FALSE(syncedJsonEquals(Json{1, 2}, Json{2, 1}));
    EXPECT_TRUE(syncedJsonEquals(Json(1), Json(1.0)));
    EXPECT_FALSE(syncedJsonEquals(Json::object(), Json::array()));
    EXPECT_TRUE(syncedContentChanged<Json>(std::nullopt, Json{{"a", 1}}, [](const Json &j) { return j; }));
}

} // namespace
} // namespace quintrel
