#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

QByteArray catalogWithVenue(const char *venueId)
{
    return QByteArray(R"({"schemaVersion": 1, "catalogVersion": 39, "tracks": [{"id": ")") + venueId
        + R"(", "name": "Venue", "layouts": [{"id": "full", "name": "Full"}]}]})";
}

template <typename T> QCoro::Task<T> awaitSharedCatalog(SharedFuture<T> future) { co_return co_await future; }

bool loggedMessage(testing::LoggingTestScope &logging, const QString &message, Json *fields = nullptr)
{
    for (const auto &entry : logging.entries()) {
        if (entry.message == message) {
            if (fields)
                *fields = entry.fields.value_or(Json::object());
            return true;
        }
    }
    return false;
}

class TrackCatalogLoaderTest : public ::testing::Test {
protected:
    void storeCache(qint64 catalogVersion, qint64 schemaVersion, const QByteArray &text)
    {
        runTask(m_store->write(
            QString::fromUtf8(text), {catalogVersion, schemaVersion, QStringLiteral("e"), std::nullopt}));
    }
    TrackCatalogLoader loader()
    {
        return TrackCatalogLoader(
            [this] {
                ++m_builtInLoads;
                return catalogWithVenue("built_in");
            },
            m_store);
    }

    testing::LoggingTestScope m_logging;
    QTemporaryDir m_dir;
    std::shared_ptr<TrackCatalogCacheStore> m_store
        = std::make_shared<TrackCatalogCacheStore>(m_dir.filePath(QStringLiteral("track_catalog")));
    int m_builtInLoads = 0;
};

TEST_F(TrackCatalogLoaderTest, ServesTheCacheOnlyWhenItsMetadataWinsAndItsTextParses)
{
    struct Case {
        const char *name;
        std::optional<qint64> catalogVersion; // none: nothing cached
        qint64 schemaVersion;
        QByteArray text;
        bool removeText;
        const char *expectedVenue;
        bool expectCacheKept;
        const char *expectedWarning; // nullptr: none
    };
    const Case cases[] = {
        {"nothing cached", std::nullopt, 1, {}, false, "built_in", false, nullptr},
        {"version equal to the built-in one", 38, 1, catalogWithVenue("cached"), false, "built_in", true, nullptr},
        {"newer version", 39, 1, catalogWithVenue("cached"), false, "cached", true, nullptr},
        {"schema this build cannot read", 40, 2, catalogWithVenue("cached"), false, "built_in", true, nullptr},
        {"text that is not JSON", 39, 1, "<html>", false, "built_in", false,
            "Cached catalog unusable; cleared, serving bundle"},
        {"root that is not an object", 39, 1, "[1]", false, "built_in", false,
            "Cached catalog unusable; cleared, serving bundle"},
        {"no tracks array", 39, 1, "{}", false, "built_in", false, "Cached catalog unusable; cleared, serving bundle"},
        {"text missing", 39, 1, catalogWithVenue("cached"), true, "built_in", false,
            "Catalog cache body missing; serving bundle"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(m_logging.log.clear());
        QDir(m_store->folder()).removeRecursively();
        if (c.catalogVersion)
            storeCache(*c.catalogVersion, c.schemaVersion, c.text);
        if (c.removeText)
            QFile::remove(m_store->catalogFilePath());
        auto catalog = loader();
        const auto tracks = runTask(catalog.loadTracks());
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].id, QString::fromLatin1(c.expectedVenue));
        EXPECT_EQ(QFile::exists(m_store->metadataFilePath()), c.expectCacheKept);
        EXPECT_EQ(QFile::exists(m_store->catalogFilePath()), c.expectCacheKept);
        Json fields;
        if (c.expectedWarning) {
            EXPECT_TRUE(loggedMessage(m_logging, QString::fromLatin1(c.expectedWarning), &fields));
            EXPECT_EQ(fields.value("catalogVersion", 0), 39);
        }
        if (c.removeText) {
            EXPECT_EQ(fields.value("staleMetadataCleared", false), true);
        }
        const bool cacheServed = QString::fromLatin1(c.expectedVenue) == u"cached";
        EXPECT_EQ(loggedMessage(m_logging, QStringLiteral("Catalog loaded from cache"), &fields), cacheServed);
        const bool recorded
            = loggedMessage(m_logging, QStringLiteral("Cached catalog unusable; cleared, serving bundle"));
        EXPECT_EQ(m_logging.backend->events.empty() ? false
                                                    : m_logging.backend->events.back().first == u"cache_expand_failed",
            recorded);
        m_logging.backend->events.clear();
    }
}

TEST_F(TrackCatalogLoaderTest, KeepsACatalogueTheRefresherWroteAfterTheFailedRead)
{
    storeCache(39, 1, "not json");
    auto catalog = loader();
    auto loading = catalog.loadTracks();
    // Queued behind the loader's read, ahead of its guarded clear.
    auto write
        = m_store->write(QString::fromUtf8(catalogWithVenue("newer")), {40, 1, QStringLiteral("e2"), std::nullopt});
    EXPECT_EQ(runTask(std::move(loading))[0].id, QStringLiteral("built_in"));
    runTask(std::move(write));
    EXPECT_TRUE(
        loggedMessage(m_logging, QStringLiteral("Stale catalog parse failed after cache replacement; serving bundle")));
    const auto status = runTask(m_store->readStatus());
    ASSERT_TRUE(status.metadata);
    EXPECT_EQ(status.metadata->catalogVersion, 40);
    EXPECT_TRUE(status.catalogFileExists);
}

TEST_F(TrackCatalogLoaderTest, SharesOneLoadAndTriesAgainAfterAFailure)
{
    storeCache(39, 1, catalogWithVenue("cached"));
    auto catalog = loader();
    auto first = SharedFuture<TrackCatalogSnapshot>::fromTask(catalog.loadSnapshot());
    auto second = SharedFuture<TrackCatalogSnapshot>::fromTask(catalog.loadSnapshot());
    const auto a = runTask(awaitSharedCatalog(first));
    const auto b = runTask(awaitSharedCatalog(second));
    EXPECT_EQ(a.tracks, b.tracks);
    EXPECT_EQ(runTask(catalog.loadSnapshot()).tracks, a.tracks);
    // A catalogue cached later in the run applies only from the next launch.
    storeCache(40, 1, catalogWithVenue("later"));
    EXPECT_EQ(runTask(catalog.loadTracks())[0].id, QStringLiteral("cached"));

    int calls = 0;
    TrackCatalogLoader failing([&calls] {
        if (++calls == 1)
            return QByteArray("not json");
        return catalogWithVenue("built_in");
    });
    EXPECT_ANY_THROW(runTask(failing.loadTracks()));
    EXPECT_EQ(runTask(failing.loadTracks())[0].id, QStringLiteral("built_in"));
    EXPECT_EQ(calls, 2);
    EXPECT_ANY_THROW(runTask(TrackCatalogLoader().loadTracks()));
}

TEST_F(TrackCatalogLoaderTest, FillsTheRuntimeCatalogueOnceAndNeverFails)
{
    RuntimeTrackCatalog runtime;
    auto catalog = loader();
    runTask(catalog.populateRuntimeCatalog(runtime));
    ASSERT_EQ(runtime.tracks().size(), 1u);
    Json fields;
    EXPECT_TRUE(loggedMessage(m_logging, QStringLiteral("Track catalogue loaded."), &fields));
    EXPECT_EQ(fields.value("tracks", 0), 1);

    TrackCatalogLoader other([] { return catalogWithVenue("other"); });
    runTask(other.populateRuntimeCatalog(runtime));
    EXPECT_EQ(runtime.tracks()[0].id, QStringLiteral("built_in"));
    EXPECT_TRUE(loggedMessage(m_logging, QStringLiteral("Track catalogue already loaded; startup fill skipped.")));

    RuntimeTrackCatalog empty;
    TrackCatalogLoader broken([] { return QByteArray("[]"); });
    runTask(broken.populateRuntimeCatalog(empty));
    EXPECT_TRUE(empty.tracks().empty());
    EXPECT_TRUE(loggedMessage(
        m_logging, QStringLiteral("Track catalogue load failed; layouts are named from sessions alone."), &fields));
    EXPECT_EQ(fields.value("errorType", std::string()), "TrackFormatError");
}

} // namespace
} // namespace quintrel
