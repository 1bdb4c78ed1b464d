#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

QByteArray readCacheTestFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeCacheTestFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TrackCatalogCacheMetadata cacheTestMetadata(
    qint64 catalogVersion, std::optional<QString> etag = QStringLiteral("\"e1\""))
{
    return {catalogVersion, 1, std::move(etag), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime)};
}

class TrackCatalogCacheStoreTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    TrackCatalogCacheStore m_store {m_dir.filePath(QStringLiteral("track_catalog"))};
};

TEST(TrackCatalogCacheMetadata, ReadsOnlyObjectsWithIntegerVersions)
{
    struct Case {
        const char *json;
        std::optional<TrackCatalogCacheMetadata> expected;
    };
    const Case cases[] = {
        {R"([1, 2])", std::nullopt},
        {R"({"catalogVersion": "39", "schemaVersion": 1})", std::nullopt},
        {R"({"catalogVersion": 39})", std::nullopt},
        {R"({"catalogVersion": 39, "schemaVersion": 1, "etag": 7})",
            TrackCatalogCacheMetadata {39, 1, std::nullopt, std::nullopt}},
        {R"({"catalogVersion": 39, "schemaVersion": 1, "etag": "x", "fetchedAt": "yesterday"})",
            TrackCatalogCacheMetadata {39, 1, QStringLiteral("x"), std::nullopt}},
        {R"({"catalogVersion": 40, "schemaVersion": 2, "fetchedAt": "2026-03-04T05:06:07.089"})",
            TrackCatalogCacheMetadata {
                40, 2, std::nullopt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime)}},
    };
    for (const auto &c : cases) {
        const auto read = TrackCatalogCacheMetadata::fromJson(parseJson(std::string_view(c.json)));
        EXPECT_EQ(read.has_value(), c.expected.has_value()) << c.json;
        if (read && c.expected) {
            EXPECT_TRUE(*read == *c.expected) << c.json;
        }
    }
    // The same instant in UTC is another kind of time, so not the metadata the caller saw.
    const auto local = cacheTestMetadata(39);
    auto utc = local;
    utc.fetchedAt = local.fetchedAt->toUTC();
    EXPECT_FALSE(local == utc);
    EXPECT_EQ(toJsonBytes(local.toJson()),
        QByteArray(R"({"catalogVersion":39,"schemaVersion":1,"etag":"\"e1\"","fetchedAt":"2026-03-04T05:06:07.089"})"));
}

TEST_F(TrackCatalogCacheStoreTest, WritesBothFilesAndReadsTheTextOnlyWhenTheMetadataWins)
{
    runTask(m_store.write(QStringLiteral("{\"tracks\": []} é"), cacheTestMetadata(38)));
    EXPECT_EQ(readCacheTestFile(m_store.catalogFilePath()), QStringLiteral("{\"tracks\": []} é").toUtf8());
    const auto status = runTask(m_store.readStatus());
    ASSERT_TRUE(status.metadata);
    EXPECT_TRUE(*status.metadata == cacheTestMetadata(38));
    EXPECT_TRUE(status.catalogFileExists);
    // Version 38 does not beat the built-in catalogue: the text is not read.
    EXPECT_FALSE(runTask(m_store.readEntryIfMetadataWins()).catalogText);

    runTask(m_store.write(QStringLiteral("cached"), cacheTestMetadata(39)));
    EXPECT_EQ(runTask(m_store.readEntryIfMetadataWins()).catalogText, QStringLiteral("cached"));

    QFile::remove(m_store.catalogFilePath());
    const auto orphaned = runTask(m_store.readEntryIfMetadataWins());
    EXPECT_TRUE(orphaned.metadata);
    EXPECT_FALSE(orphaned.catalogText);

    writeCacheTestFile(m_store.catalogFilePath(), QByteArray("bad \xff utf-8"));
    EXPECT_FALSE(runTask(m_store.readEntryIfMetadataWins()).catalogText);
    writeCacheTestFile(m_store.metadataFilePath(), "not json");
    EXPECT_FALSE(runTask(m_store.readStatus()).metadata);
}

TEST_F(TrackCatalogCacheStoreTest, GuardedClearsDeleteOnlyWhatTheCallerSaw)
{
    struct Case {
        const char *name;
        bool storeMetadata;
        qint64 storedVersion;
        bool unlessReplaced; // clearUnlessMetadataReplaced, else clearIfMetadataMatches
        bool expectCleared;
    };
    const Case cases[] = {
        {"matches: same metadata", true, 39, false, true},
        {"matches: other metadata", true, 40, false, false},
        {"matches: no metadata", false, 0, false, false},
        {"unless replaced: same metadata", true, 39, true, true},
        {"unless replaced: other metadata", true, 40, true, false},
        {"unless replaced: no metadata", false, 0, true, true},
    };
    for (const auto &c : cases) {
        QDir(m_store.folder()).removeRecursively();
        runTask(m_store.write(QStringLiteral("text"), cacheTestMetadata(c.storedVersion)));
        if (!c.storeMetadata)
            QFile::remove(m_store.metadataFilePath());
        const auto expected = cacheTestMetadata(39);
        const bool cleared = runTask(c.unlessReplaced ? m_store.clearUnlessMetadataReplaced(expected)
                                                      : m_store.clearIfMetadataMatches(expected));
        EXPECT_EQ(cleared, c.expectCleared) << c.name;
        EXPECT_EQ(QFile::exists(m_store.catalogFilePath()), !c.expectCleared) << c.name;
        EXPECT_FALSE(c.expectCleared && QFile::exists(m_store.metadataFilePath())) << c.name;
    }
}

TEST_F(TrackCatalogCacheStoreTest, RunsOperationsInCallOrderAndAFailedWriteDoesNotBlockTheNext)
{
    runTask(m_store.write(QStringLiteral("old"), cacheTestMetadata(39)));
    // Queued in this order: a read, a write of new metadata, then a clear decided on the read.
    auto read = m_store.readEntryIfMetadataWins();
    auto write = m_store.write(QStringLiteral("new"), cacheTestMetadata(40));
    auto clear = m_store.clearUnlessMetadataReplaced(cacheTestMetadata(39));
    EXPECT_EQ(runTask(std::move(read)).catalogText, QStringLiteral("old"));
    runTask(std::move(write));
    EXPECT_FALSE(runTask(std::move(clear)));
    EXPECT_EQ(runTask(m_store.readEntryIfMetadataWins()).catalogText, QStringLiteral("new"));

    // A folder that cannot be created fails the write; the next operation still runs.
    QTemporaryDir dir;
    writeCacheTestFile(dir.filePath(QStringLiteral("blocked")), "a file where the folder should be");
    TrackCatalogCacheStore blocked(dir.filePath(QStringLiteral("blocked/track_catalog")));
    auto failing = blocked.write(QStringLiteral("x"), cacheTestMetadata(39));
    auto after = blocked.readStatus();
    EXPECT_ANY_THROW(runTask(std::move(failing)));
    EXPECT_FALSE(runTask(std::move(after)).metadata);
}

TEST_F(TrackCatalogCacheStoreTest, NeverReadsOrWritesThroughALinkOutOfItsFolder)
{
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("elsewhere.json"));
    writeCacheTestFile(target, "keep me");
    ASSERT_TRUE(QDir().mkpath(m_store.folder()));
    ASSERT_TRUE(QFile::link(target, m_store.catalogFilePath()));
    runTask(m_store.write(QStringLiteral("{}"), cacheTestMetadata(39)));
    EXPECT_EQ(readCacheTestFile(target), QByteArray("keep me"));
    EXPECT_EQ(readCacheTestFile(m_store.catalogFilePath()), QByteArray("{}"));

    QFile::remove(m_store.catalogFilePath());
    ASSERT_TRUE(QFile::link(target, m_store.catalogFilePath()));
    EXPECT_FALSE(runTask(m_store.readEntryIfMetadataWins()).catalogText);
    EXPECT_TRUE(runTask(m_store.clearIfMetadataMatches(cacheTestMetadata(39))));
    EXPECT_EQ(readCacheTestFile(target), QByteArray("keep me"));
}

} // namespace
} // namespace quintrel
