/*
 * Checks how the tile cache moves a map tile from network to disk to memory, and what it does when
 * a fetch fails. Some tests run it against a loopback HTTP server, others against an injected
 * fetch function whose shared state counts calls and switches failure on or off. Every cache here
 * gets a fake clock, so a test passes time limits and back-off by advancing it. Fetches finish
 * asynchronously, so tests run the task to its end or wait for a condition before they look at
 * counters or files.
 */
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QByteArray chaseJpegTile(int side, QColor colour = Qt::darkGreen)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Sets the modification time to ageMs before the given clock value. ReadWrite is needed because
// plain WriteOnly would truncate the tile, and setFileTime works only on an open file. A failed
// ASSERT leaves just this helper; the calling test goes on.
void setChaseFileAge(const QString &path, qint64 nowUtcMs, qint64 ageMs)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(nowUtcMs - ageMs, Qt::UTC), QFileDevice::FileModificationTime));
}

// Serves "/{z}/{x}/{y}" like a tile server: status per zoom level, a stall on zoom 9 until the
// server goes.
struct ChaseTileServer {
    // The initialiser takes a future from stalled while building server, which works because
    // stalled is declared first. The shared hit counter goes up before any branch, so refused and
    // stalled requests count too.
    explicit ChaseTileServer(std::shared_ptr<int> hits)
        : server(
            [hits, stall = stalled.future()](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
                ++*hits;
                const QStringList parts = request.path.split('/', Qt::SkipEmptyParts);
                const int z = parts.value(0).toInt();
                if (z == 4)
                    co_return HttpServerResponse::text(404, "missing");
                if (z == 5)
                    co_return HttpServerResponse {200, "image/jpeg", {}, {}};
                if (z == 6)
                    co_return HttpServerResponse {200, "image/jpeg", chaseJpegTile(300), {}};
                if (z == 9)
                    co_await stall;
                co_return HttpServerResponse {200, "image/jpeg", chaseJpegTile(256), {}};
            },
            [](const QByteArray &, const QString &) { return qint64 {0}; })
    {
        EXPECT_TRUE(server.listen());
    }
    // A stalled handler would otherwise stay parked for good.
    ~ChaseTileServer() { stalled.setValue(); }
    std::shared_ptr<const ChaseMapImagery> imagery() const
    {
        return std::make_shared<const ChaseMapImagery>("loopback", 19, false, server.origin() + "/{z}/{x}/{y}");
    }
    SharedPromise<> stalled;
    LoopbackHttpServer server;
};

// Lets a test start ensure and move the fake clock while it is pending. Cache and tiles are taken
// by value so they live in the coroutine frame; missing and done are plain pointers and must
// outlive the task. done is set last, so once it is true missing holds the answer.
QCoro::Task<> chaseEnsureInto(
    std::shared_ptr<ChaseMapTileCache> cache, std::vector<ChaseTileKey> tiles, int *missing, bool *done)
{
    *missing = co_await cache->ensure(std::move(tiles), false);
    *done = true;
}

TEST(ChaseMapImagery, BuildsTheUrlsOfBothSources)
{
    const auto esri = ChaseMapImagery::forToken("   ");
    EXPECT_EQ(esri->source(), "esri-world-imagery");
    EXPECT_EQ(esri, ChaseMapImagery::esriWorldImagery());
    // The key is zoom, x, y, yet this source's path puts y before x: {17, 5, 9} gives 17/9/5. The
    // Mapbox path below keeps x first.
    EXPECT_TRUE(esri->urlFor({17, 5, 9}, true).path().endsWith("/tile/17/9/5"));

    const auto mapbox = ChaseMapImagery::forToken(" pk.abc.def ");
    EXPECT_EQ(mapbox->source(), "mapbox-satellite");
    EXPECT_EQ(mapbox->maxZoom(), 20);
    const QUrl dense = mapbox->urlFor({17, 5, 9}, true);
    EXPECT_TRUE(dense.path().endsWith("/17/5/9@2x.jpg90")) << dense.path().toStdString();
    EXPECT_EQ(QUrlQuery(dense).queryItemValue("access_token"), "pk.abc.def");
    EXPECT_TRUE(mapbox->urlFor({17, 5, 9}, false).path().endsWith("/17/5/9.jpg90"));

    // The address already carries an access_token. It must be replaced, not joined by a second
    // one, while other query items stay.
    const ChaseMapImagery withQuery(
        "x", 10, false, "https://tiles.example/{z}/{x}/{y}?style=a&access_token=old", "tok");
    const QUrlQuery query(withQuery.urlFor({1, 0, 1}, false));
    EXPECT_EQ(query.queryItemValue("style"), "a");
    EXPECT_EQ(query.allQueryItemValues("access_token"), QStringList {"tok"});
}

TEST(ChaseMapTileCache, FetchesWantedTilesOnceAndServesThemFromDiskNextRun)
{
    QTemporaryDir dir;
    FakeTime time;
    auto hits = std::make_shared<int>(0);
    ChaseTileServer server(hits);
    const std::vector<ChaseTileKey> tiles {{10, 1, 2}, {10, 1, 3}};
    {
        auto cache = ChaseMapTileCache::create(dir.path(), server.imagery(), time, time);
        int notified = 0;
        auto subscription = cache->addListener([&] { ++notified; });
        const int viewer = 0;
        cache->request(tiles, false, &viewer);
        ASSERT_TRUE(testing::waitUntil([&] { return cache->memoryTileCount() == 2; }));
        EXPECT_EQ(notified, 2);
        // Each decoded tile counts 256 × 256 pixels at 4 bytes, 262,144 bytes, whatever the size
        // of its JPEG.
        EXPECT_EQ(cache->memoryBytes(), 2 * 256 * 256 * 4);
        cache->request(tiles, false, &viewer);
        EXPECT_EQ(*hits, 2);
        const QString file = *cache->tileFilePath(cache->tileIdFor(tiles[0], false));
        EXPECT_EQ(file, dir.path() + "/loopback/10/1/2.tile");
        // A tile can be in memory before its file is written, so the files need a wait of their
        // own.
        ASSERT_TRUE(testing::waitUntil(
            [&] { return QFile::exists(file) && QFile::exists(dir.path() + "/loopback/10/1/3.tile"); }));
        EXPECT_FALSE(QFile::exists(file + ".part"));
        EXPECT_EQ(cache->counters().tilesFetched, 2);
    }
    auto again = ChaseMapTileCache::create(dir.path(), server.imagery(), time, time);
    // ensure returns how many of the tiles are still missing. This cache starts with empty memory,
    // so 0 means both came from the folder.
    EXPECT_EQ(testing::runTask(again->ensure(tiles, false)), 0);
    EXPECT_EQ(again->counters().tilesFromDisk, 2);
    EXPECT_EQ(again->counters().tilesFetched, 0);
    EXPECT_EQ(*hits, 2);
    // Everything in memory: nothing is loaded.
    EXPECT_EQ(testing::runTask(again->ensure(tiles, false)), 0);
}

TEST(ChaseMapTileCache, BadRepliesAndStallsAreFailuresWithBackOff)
{
    FakeTime time;
    auto hits = std::make_shared<int>(0);
    ChaseTileServer server(hits);
    auto cache = ChaseMapTileCache::create(std::nullopt, server.imagery(), time, time);
    const struct {
        const char *name;
        int zoom;
    } cases[] = {{"404", 4}, {"empty body", 5}, {"not a tile size", 6}};
    // Each case asks for a different tile, which keeps the back-off of one from blocking the next.
    for (const auto &c : cases) {
        bool done = false;
        int missing = -1;
        auto task = chaseEnsureInto(cache, {{c.zoom, 0, 0}}, &missing, &done);
        ASSERT_TRUE(testing::waitUntil([&] { return done; })) << c.name;
        EXPECT_EQ(missing, 1) << c.name;
        EXPECT_TRUE(cache->isInBackOff(cache->tileIdFor({c.zoom, 0, 0}, false))) << c.name;
    }
    EXPECT_EQ(cache->counters().tileFetchFailures, 3);

    // A server that never answers: the 15 s limit makes it a transport failure, and ensure
    // gives up on its own after 12 s.
    bool done = false;
    int missing = -1;
    const int before = *hits;
    auto task = chaseEnsureInto(cache, {{9, 0, 0}}, &missing, &done);
    // The clock may move only once the request has reached the server; earlier, the time could
    // pass before the limits had begun to run.
    ASSERT_TRUE(testing::waitUntil([&] { return *hits > before; }));
    time.advance(12'000);
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    EXPECT_EQ(missing, 1);
    // 12 s and 3 s add up to the 15 s limit. Only now does the fetch itself fail, as the fourth
    // after the three cases above.
    time.advance(3'000);
    ASSERT_TRUE(testing::waitUntil([&] { return cache->counters().tileFetchFailures == 4; }));
    EXPECT_TRUE(cache->isInBackOff(cache->tileIdFor({9, 0, 0}, false)));
    server.server.close();
}

struct ChaseFakeFetches {
    int calls = 0;
    bool fail = true;
};

// state is a by-value parameter, so the coroutine frame keeps it alive. A call is counted whether
// or not it then throws.
QCoro::Task<QByteArray> chaseFakeFetch(std::shared_ptr<ChaseFakeFetches> state, QUrl)
{
    ++state->calls;
    if (state->fail)
        throw ChaseTileFetchException(503);
    co_return chaseJpegTile(256);
}

TEST(ChaseMapTileCache, BacksOffPerTileAndPausesAfterTwelveFailuresInARow)
{
    testing::LoggingTestScope logging;
    FakeTime &time = logging.time;
    auto fetches = std::make_shared<ChaseFakeFetches>();
    auto cache = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [fetches](QUrl url, QByteArray) { return chaseFakeFetch(fetches, std::move(url)); });
    const ChaseTileKey key {12, 7, 7};
    const ChaseTileId id = cache->tileIdFor(key, false);
    // The wait doubles with each failure of the same tile: 5, 10, 20 and so on up to 160 s; the
    // next would be 320 and is held at 300.
    const qint64 expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
    for (const qint64 seconds : expected) {
        EXPECT_EQ(testing::runTask(cache->ensure({key}, false)), 1);
        // One millisecond short of the wait the tile must still be blocked, and the last
        // millisecond must free it, so an off-by-one on either side shows.
        time.advance(seconds * 1000 - 1);
        EXPECT_TRUE(cache->isInBackOff(id)) << seconds;
        const int calls = fetches->calls;
        EXPECT_EQ(testing::runTask(cache->ensure({key}, false)), 1); // in back-off: counted, not fetched
        EXPECT_EQ(fetches->calls, calls);
        time.advance(1);
        EXPECT_FALSE(cache->isInBackOff(id)) << seconds;
    }
    ASSERT_EQ(fetches->calls, 8);
    EXPECT_FALSE(cache->isNetworkPaused());
    // Four new tiles, none of them in back-off, bring the failures in a row from 8 to 12. The
    // pause thus counts across tiles, unlike the back-off.
    for (int i = 0; i < 4; ++i)
        testing::runTask(cache->ensure({{12, 100 + i, 0}}, false));
    EXPECT_TRUE(cache->isNetworkPaused());
    EXPECT_EQ(fetches->calls, 12);

    const auto warnings = [&] {
        int n = 0;
        for (const auto &entry : logging.entries())
            n += entry.message == "Chase map imagery unreachable; pausing tile fetches." ? 1 : 0;
        return n;
    };
    // While paused a tile is parked without reaching the fetcher.
    EXPECT_EQ(testing::runTask(cache->ensure({{12, 300, 0}}, false)), 1);
    EXPECT_EQ(fetches->calls, 12);
    EXPECT_EQ(warnings(), 1);

    // After 30 s a fetch is let through again; its success ends the pause and is logged.
    time.advance(30'000);
    fetches->fail = false;
    EXPECT_EQ(testing::runTask(cache->ensure({{12, 301, 0}}, false)), 0);
    EXPECT_FALSE(cache->isNetworkPaused());
    bool reachable = false;
    for (const auto &entry : logging.entries())
        reachable = reachable || entry.message == "Chase map imagery reachable again.";
    EXPECT_TRUE(reachable);
    for (const auto &entry : logging.entries())
        EXPECT_FALSE(entry.formatted().contains("access_token"));
}

TEST(ChaseMapTileCache, AViewerIsWokenWhenItsTileMayBeFetchedAgain)
{
    FakeTime time;
    auto fetches = std::make_shared<ChaseFakeFetches>();
    auto cache = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [fetches](QUrl url, QByteArray) { return chaseFakeFetch(fetches, std::move(url)); });
    int notified = 0;
    auto subscription = cache->addListener([&] { ++notified; });
    const int viewer = 0;
    cache->request({{12, 1, 1}}, false, &viewer);
    // The call is counted before it throws, so the failure counter is awaited too; otherwise the
    // clock could move before the back-off had begun.
    ASSERT_TRUE(testing::waitUntil([&] { return fetches->calls == 1 && cache->counters().tileFetchFailures == 1; }));
    time.advance(4'999);
    // The failure itself sends no notice. The first one comes when the 5 s back-off ends, at 4,999
    // + 1 ms, and the second when the tile arrives.
    EXPECT_EQ(notified, 0);
    time.advance(1);
    EXPECT_EQ(notified, 1);
    fetches->fail = false;
    cache->request({{12, 1, 1}}, false, &viewer);
    ASSERT_TRUE(testing::waitUntil([&] { return cache->memoryTileCount() == 1; }));
    EXPECT_EQ(notified, 2);
}

TEST(ChaseMapTileCache, StoringOverBudgetEvictsTheOldestButNeverTheNewTile)
{
    FakeTime time;
    auto cache = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [](QUrl, QByteArray) -> QCoro::Task<QByteArray> { co_return QByteArray(); });
    cache->setMemoryBudgetBytes(3 * 256 * 256 * 4);
    for (int i = 0; i < 3; ++i)
        cache->storeTile({{10, i, 0}, false}, QImage(256, 256, QImage::Format_RGB32));
    ASSERT_TRUE(cache->tileImage({{10, 0, 0}, false})); // now the most recently used
    // The budget has room for exactly three tiles. Reading tile 0 just before has made tile 1 the
    // least recently used, so tile 1 has to go.
    cache->storeTile({{10, 3, 0}, false}, QImage(256, 256, QImage::Format_RGB32));
    EXPECT_TRUE(cache->hasTile({{10, 0, 0}, false}));
    EXPECT_FALSE(cache->hasTile({{10, 1, 0}, false}));
    // This tile alone takes 1024 × 1024 × 4 = 4,194,304 bytes against a budget of 786,432. The
    // others are dropped for it but it stays itself, so memory can exceed the budget by one large
    // tile.
    cache->storeTile({{10, 9, 0}, false}, QImage(1024, 1024, QImage::Format_RGB32));
    EXPECT_EQ(cache->memoryTileCount(), 1);
    EXPECT_TRUE(cache->hasTile({{10, 9, 0}, false}));
}

TEST(ChaseMapTileCache, DiskTilesExpireAfterThirtyDaysAndThePruneRunsDaily)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    // The fake clock starts at the real time because files the cache writes get their modification
    // time from the system, and the two are compared below.
    FakeTime time(QDateTime::currentMSecsSinceEpoch());
    // The 64-bit type matters: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
    const qint64 day = 24LL * 3600 * 1000;
    auto fetches = std::make_shared<ChaseFakeFetches>();
    fetches->fail = false;
    auto cache = ChaseMapTileCache::create(dir.path(), ChaseMapImagery::esriWorldImagery(), time, time,
        [fetches](QUrl url, QByteArray) { return chaseFakeFetch(fetches, std::move(url)); });
    // Puts a tile where the cache will look for it. The age is set after close, since writing
    // would bring the modification time back to now.
    const auto writeTile = [&](const ChaseTileKey &key, qint64 age) {
        const QString path = *cache->tileFilePath(cache->tileIdFor(key, false));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(chaseJpegTile(256));
        file.close();
        setChaseFileAge(path, time.nowUtcMs(), age);
        return path;
    };
    // One minute on either side of 30 days: the first is read from disk, the second is too old and
    // fetched again.
    const QString exactly = writeTile({8, 1, 1}, 30 * day - 60'000);
    const QString older = writeTile({8, 1, 2}, 30 * day + 60'000);
    EXPECT_EQ(testing::runTask(cache->ensure({{8, 1, 1}, {8, 1, 2}}, false)), 0);
    EXPECT_EQ(cache->counters().tilesFromDisk, 1);
    EXPECT_EQ(fetches->calls, 1);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return QFileInfo(older).lastModified().toMSecsSinceEpoch() > time.nowUtcMs() - day; }));

    const QString stale = writeTile({8, 1, 3}, 31 * day);
    const QString leftover = stale + "2.part";
    QFile::copy(stale, leftover);
    setChaseFileAge(leftover, time.nowUtcMs(), 40 * day);
    // A planted link to a folder elsewhere is neither followed nor deleted through.
    const QString victim = outside.filePath("keep.tile");
    // At 60 days the file would be deleted if the prune went through the link, so its survival
    // shows that the link was not followed.
    QFile::copy(stale, victim);
    setChaseFileAge(victim, time.nowUtcMs(), 60 * day);
    ASSERT_TRUE(QFile::link(outside.path(), dir.path() + "/esri-world-imagery/8/link"));

    testing::runTask(cache->pruneDisk());
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(exactly));
    EXPECT_TRUE(QFile::exists(older)); // fetched again, so young
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_TRUE(QFile::exists(dir.path() + "/esri-world-imagery/.last_prune"));

    const QString second = writeTile({8, 1, 4}, 31 * day);
    // 23 h after the first prune the day is not over, so the call leaves even a 31-day-old tile
    // alone.
    time.advance(23 * 3600 * 1000);
    testing::runTask(cache->pruneDisk());
    EXPECT_TRUE(QFile::exists(second));
    time.jumpWallClock(2 * 3600 * 1000);
    // The mark file's modification time tells when the last prune ran. At 25 h it is more than a
    // day old, and the next call prunes again.
    setChaseFileAge(dir.path() + "/esri-world-imagery/.last_prune", time.nowUtcMs(), 25 * 3600 * 1000);
    testing::runTask(cache->pruneDisk());
    EXPECT_FALSE(QFile::exists(second));
}

} // namespace
} // namespace quintrel
