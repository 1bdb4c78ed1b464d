/*
 * Pins down the log of unsynced local edits, its JSON form in the preferences, and the arithmetic
 * of the sync stamps. The record calls return a new log instead of changing the one they are
 * called on, so the tests chain them or assign the result back. The store test makes its own
 * DiagnosticLog current, because the warning about unreadable text can only be observed there.
 */
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/sync/sync_mutation_log.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

const QString a = QStringLiteral("a");
const QString b = QStringLiteral("b");

TEST(SyncMutationLog, RecordsUpsertsDeletesAndFields)
{
    const Json baseA = {{"v", 1}};
    SyncMutationLog log = SyncMutationLog{}.recordUpserts({{a, baseA}});
    log = log.recordUpserts({{a, Json{{"v", 2}}}});
    EXPECT_EQ(log.bases.at(a), baseA); // the first base stays

    // A delete takes the id out of both dirty and bases and leaves only its time. A later upsert
    // undoes the delete, and since the old base is gone, v 3 is taken as a new first base.
    log = log.recordDeletes({a}, 1000);
    EXPECT_TRUE(log.dirty.isEmpty());
    EXPECT_TRUE(log.bases.empty());
    EXPECT_EQ(log.deleted.at(a), 1000);
    log = log.recordUpserts({{a, Json{{"v", 3}}}});
    EXPECT_TRUE(log.deleted.empty());
    EXPECT_EQ(log.bases.at(a), (Json{{"v", 3}}));

    const auto withFields = log.recordFieldEdits({QStringLiteral("landscapeLayoutId")});
    EXPECT_EQ(withFields.recordFieldEdits({QStringLiteral("landscapeLayoutId")}), withFields);
    EXPECT_FALSE(withFields.isEmpty());
    // Bases alone do not count as pending work. The store relies on this when it decides whether
    // to keep its key.
    SyncMutationLog onlyBases;
    onlyBases.bases[a] = baseA;
    EXPECT_TRUE(onlyBases.isEmpty());
}

TEST(SyncMutationLog, JsonFormIsSortedAndLenient)
{
    // The ids go in as b, a and come out sorted. A nullopt base adds no entry, and the empty
    // fields and bases are left out of the text, while an empty deleted is still written.
    const auto log = SyncMutationLog{}.recordUpserts({{b, std::nullopt}, {a, std::nullopt}});
    EXPECT_EQ(log.toJson().dump(), R"({"dirty":["a","b"],"deleted":{}})");

    // An id that is both dirty and deleted stays dirty, so x loses its deletion. The repeated x
    // collapses, and entries of the wrong type are skipped one by one without failing the rest.
    // Only the base of x survives: q is not dirty, and y is neither dirty nor an object.
    const auto read = SyncMutationLog::fromJson(Json::parse(
        R"({"dirty":["x",1,"x"],"deleted":{"x":5,"y":7,"z":"no"},"fields":"bad","bases":{"x":{"v":1},"q":{"v":2},"y":3}})"));
    EXPECT_EQ(read.dirty, QStringList{QStringLiteral("x")});
    EXPECT_EQ(read.deleted, (std::map<QString, qint64>{{QStringLiteral("y"), 7}}));
    EXPECT_TRUE(read.fields.isEmpty());
    EXPECT_EQ(read.bases.size(), 1u);
    EXPECT_EQ(SyncMutationLog::fromJson(Json::array()), SyncMutationLog{});
}

TEST(SyncMutationLogStore, SavesLoadsAndWarnsAboutUnreadableLogs)
{
    FakeTime time;
    DiagnosticLog diagnostics(time);
    DiagnosticLog::ScopedInstance current(diagnostics);
    installAppLogging();

    FakePreferencesStore prefs;
    const QString key = QStringLiteral("videoLayouts.sync.mutationLog");
    SyncMutationLogStore store(prefs, key);
    EXPECT_EQ(store.load(), SyncMutationLog{});
    const auto log = SyncMutationLog{}.recordUpserts({{a, Json{{"v", 1}}}});
    store.save(log);
    EXPECT_EQ(store.load(), log);

    // The key exists from the save above, so this proves that saving an empty log removes it
    // rather than just writing nothing.
    SyncMutationLog onlyBases;
    onlyBases.bases[a] = Json::object();
    store.save(onlyBases);
    EXPECT_FALSE(prefs.contains(key));

    prefs.setString(key, QStringLiteral("{not json"));
    EXPECT_EQ(store.load(), SyncMutationLog{});
    EXPECT_TRUE(prefs.contains(key)); // left for the next save to replace
    // Exactly one entry also shows that the earlier loads, of a missing key and of a valid log,
    // gave no warning.
    const auto entries = diagnostics.visibleEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DiagnosticLogLevel::warning);

    prefs.setRefuseWrites(true);
    EXPECT_THROW(store.save(log), std::runtime_error);
    uninstallAppLogging();
}

TEST(SyncStamps, StrictlyIncrease)
{
    // The present time is used when it is later than the last baseline; otherwise the result is
    // the last baseline plus 1'000, even when the clock went back, as with 4'000 after 5'000.
    EXPECT_EQ(nextSyncBaseline(5'000, std::nullopt), 5'000);
    EXPECT_EQ(nextSyncBaseline(5'000, 5'000), 6'000);
    EXPECT_EQ(nextSyncBaseline(4'000, 5'000), 6'000);
    EXPECT_EQ(nextSyncBaseline(7'000, 5'000), 7'000);

    // The stamps are compared by whole second. 10'900 and 10'400 share second 10, so the result
    // moves to the start of second 11; 9'999 lies in second 9, so 10'900 can stand.
    EXPECT_EQ(mergedDocumentStamp(10'900, std::nullopt), 10'900);
    EXPECT_EQ(mergedDocumentStamp(10'900, 10'400), 11'000); // same millisecond
    EXPECT_EQ(mergedDocumentStamp(10'900, 9'999), 10'900);
    EXPECT_EQ(mergedDocumentStamp(10'900, 20'500), 21'000);

    // A field named in the constructor keeps the local value. For other fields a present remote
    // value wins, even a null one that clears the field, and only a missing one leaves the local
    // 1.
    const SyncScalarMerge merge({QStringLiteral("unit")});
    EXPECT_EQ(merge.resolve(SyncFieldValue<int>::of(2), QStringLiteral("unit"), std::optional<int>(1)), 1);
    EXPECT_EQ(merge.resolve(SyncFieldValue<int>::of(std::nullopt), QStringLiteral("other"), std::optional<int>(1)), std::nullopt);
    EXPECT_EQ(merge.resolve(SyncFieldValue<int>::missing(), QStringLiteral("other"), std::optional<int>(1)), 1);
}

} // namespace
} // namespace quintrel
