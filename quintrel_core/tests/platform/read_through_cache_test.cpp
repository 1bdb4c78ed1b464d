/*
 * Checks a cache that loads missing values on demand, lets concurrent readers of a key share one
 * load, and drops entries by age and by count. Time is virtual, so a load stays pending until a
 * test advances the clock, which leaves room to store, clear or read in between. A load hands its
 * value to its readers in any case, but the cache keeps that value only if nothing invalidated it
 * while it ran. The fixture counts started loads, which separates a cached answer from a repeated
 * load.
 */
#include "quintrel_core/platform/read_through_cache.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <stdexcept>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {
// In milliseconds, like the other times here.
constexpr qint64 kTtl = 60'000;

// The clock is declared before the cache that is built on it. Loaders capture this, so the fixture
// must outlive the loads it starts.
struct CacheFixture {
    FakeTime time;
    ReadThroughCache<QString, QString> cache{kTtl, time};
    int loads = 0;

    // A loader that answers `value` after `ms` of virtual time.
    ReadThroughCache<QString, QString>::Loader loader(QString value, qint64 ms = 100, bool fail = false)
    {
        return [this, value, ms, fail]() -> QCoro::Task<QString> {
            // Counted when the load starts, so failed loads are included.
            ++loads;
            co_await time.delay(ms);
            if (fail)
                throw std::runtime_error("remote read failed");
            co_return value;
        };
    }
    // Reads and moves the virtual clock in steps of 100 ms, enough for one default load. A read
    // that has to load therefore also ages the other entries.
    QString readNow(const QString &key, QString value)
    {
        return runTask(cache.read(key, loader(std::move(value))), &time, 100);
    }
};

const QString kKey = QStringLiteral("k");
} // namespace

TEST(ReadThroughCache, ConcurrentReadsOfOneKeyShareOneLoadAndThenHit)
{
    CacheFixture f;
    auto a = f.cache.read(kKey, f.loader(QStringLiteral("v1")));
    // Joins the load already running, so its own loader is not run and "other" appears nowhere.
    auto b = f.cache.read(kKey, f.loader(QStringLiteral("other")));
    f.time.advance(100);
    EXPECT_EQ(runTask(std::move(a)), QStringLiteral("v1"));
    EXPECT_EQ(runTask(std::move(b)), QStringLiteral("v1"));
    EXPECT_EQ(f.readNow(kKey, QStringLiteral("other")), QStringLiteral("v1"));
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(f.cache.hits(), 1);
    // Joining a running load counts as a miss: a and b are the two misses, and the later read is
    // the hit.
    EXPECT_EQ(f.cache.misses(), 2);
}

TEST(ReadThroughCache, EntriesExpireExactlyAtTheTimeToLiveOnTheMonotonicClock)
{
    CacheFixture f;
    f.cache.put(kKey, QStringLiteral("stored"));
    f.time.jumpWallClock(-24 * 3600 * 1000LL); // a wall-clock change neither ages nor keeps entries
    // At 59,999 ms the entry is still valid; one more millisecond makes its age equal to the time
    // to live, and it is gone.
    f.time.advance(kTtl - 1);
    EXPECT_EQ(f.cache.peek(kKey), QStringLiteral("stored"));
    f.time.advance(1);
    EXPECT_EQ(f.cache.peek(kKey), std::nullopt); // peek never loads
    EXPECT_EQ(f.loads, 0);
    EXPECT_EQ(f.cache.length(), 0);
    EXPECT_EQ(f.readNow(kKey, QStringLiteral("fresh")), QStringLiteral("fresh"));
    EXPECT_EQ(f.loads, 1);
}

TEST(ReadThroughCache, PutOrClearDuringALoadWinsOverTheLoadedValue)
{
    CacheFixture f;
    auto reading = f.cache.read(kKey, f.loader(QStringLiteral("loaded")));
    f.cache.put(kKey, QStringLiteral("newer"));
    f.time.advance(100);
    // The reader gets the value it asked for, but storing that value would overwrite the newer
    // one, so it is not kept.
    EXPECT_EQ(runTask(std::move(reading)), QStringLiteral("loaded"));
    EXPECT_EQ(f.cache.peek(kKey), QStringLiteral("newer"));

    const QString other = QStringLiteral("other");
    auto cleared = f.cache.read(other, f.loader(QStringLiteral("loaded")));
    // The key has no entry yet, only a running load, so clear has to invalidate running loads as
    // well as stored values.
    f.cache.clear();
    f.time.advance(100);
    EXPECT_EQ(runTask(std::move(cleared)), QStringLiteral("loaded"));
    EXPECT_EQ(f.cache.peek(other), std::nullopt);
    EXPECT_EQ(f.cache.length(), 0);
}

TEST(ReadThroughCache, AFailedLoadReachesItsReadersAndStoresNothing)
{
    CacheFixture f;
    auto a = f.cache.read(kKey, f.loader(QString(), 100, true));
    auto b = f.cache.read(kKey, f.loader(QString(), 100, true));
    f.time.advance(100);
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    EXPECT_EQ(f.cache.length(), 0);
    // The failure is not remembered, so this read starts a fresh load.
    EXPECT_EQ(f.readNow(kKey, QStringLiteral("ok")), QStringLiteral("ok"));
}

TEST(ReadThroughCache, The65thKeyEvictsTheLeastRecentlyStoredOrRead)
{
    CacheFixture f;
    for (int i = 0; i < 64; ++i)
        f.cache.put(QString::number(i), QStringLiteral("v"));
    // Peeking counts as use. Without it, 0 would be the oldest entry and the one evicted below.
    EXPECT_TRUE(f.cache.peek(QStringLiteral("0")).has_value()); // 0 is now the most recent; 1 the oldest
    f.cache.put(QStringLiteral("64"), QStringLiteral("v"));
    EXPECT_EQ(f.cache.length(), 64);
    EXPECT_FALSE(f.cache.peek(QStringLiteral("1")).has_value());
    EXPECT_TRUE(f.cache.peek(QStringLiteral("0")).has_value());
    EXPECT_TRUE(f.cache.peek(QStringLiteral("64")).has_value());
}

TEST(ReadThroughCache, The513thStoredKeyInvalidatesEveryRunningLoad)
{
    for (const bool newKey : {false, true}) {
        CacheFixture f;
        // Only the last 64 of these values stay cached, but an epoch is remembered for all 512
        // keys. That is why key 3 still counts as known below, although its value was evicted long
        // ago.
        for (int i = 0; i < 512; ++i)
            f.cache.put(QString::number(i), QStringLiteral("v"));
        auto running = f.cache.read(QStringLiteral("loading"), f.loader(QStringLiteral("loaded")));
        // Storing a key that already has an epoch resets nothing; a 513th key resets the table.
        f.cache.put(newKey ? QStringLiteral("new key") : QStringLiteral("3"), QStringLiteral("v"));
        f.time.advance(100);
        EXPECT_EQ(runTask(std::move(running)), QStringLiteral("loaded"));
        // Resetting the table makes it impossible to tell whether the loading key was changed
        // meanwhile, so the loaded value is not stored.
        EXPECT_EQ(f.cache.peek(QStringLiteral("loading")).has_value(), !newKey) << newKey;
    }
}

// An empty optional is a legitimate answer here and has to be told apart from a missing entry, or
// the second read would load again.
TEST(ReadThroughCache, NullableValuesAreCachedAsValues)
{
    FakeTime time;
    ReadThroughCache<QString, std::optional<int>> cache(600'000, time);
    int loads = 0;
    ReadThroughCache<QString, std::optional<int>>::Loader noProfile = [&]() -> QCoro::Task<std::optional<int>> {
        ++loads;
        co_return std::nullopt;
    };
    EXPECT_EQ(runTask(cache.read(QStringLiteral("uid"), noProfile)), std::nullopt);
    EXPECT_EQ(runTask(cache.read(QStringLiteral("uid"), noProfile)), std::nullopt);
    EXPECT_EQ(loads, 1);
}
