#pragma once

#include "quintrel_core/features/chase_map/domain/chase_camera_projection.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_imagery.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quintrel {

class Clock;

// A tile at one density: the same tile at the two densities is two entries and two files.
struct ChaseTileId {
    ChaseTileKey key;
    bool retina = false;
    bool operator==(const ChaseTileId &) const = default;
};

struct ChaseTileIdHash {
    std::size_t operator()(const ChaseTileId &id) const noexcept
    {
        return chaseTileKeyHash(id.key) * 2 + (id.retina ? 1 : 0);
    }
};

class ChaseTileFetchException : public std::runtime_error {
public:
    explicit ChaseTileFetchException(int status);
    int status() const { return m_status; }

private:
    int m_status;
};

// A fetch of one tile's bytes with the asker's User-Agent (empty: the cache's own).
using ChaseTileFetcher = std::function<QCoro::Task<QByteArray>(QUrl, QByteArray userAgent)>;
// The User-Agent of the chase map's own requests.
inline constexpr char kChaseTileUserAgent[] = "Quintrel desktop";

// A GET of one tile: 15 s at most, a body of at most 4 MiB; anything but a 200 with a body
// throws ChaseTileFetchException, a time-out or connection failure its own error.
ChaseTileFetcher chaseTileHttpFetcher(TimerService &timers);

// Tile bytes whose header says a 256 or 512 pixel square (checked before decoding).
bool chaseTileHeaderAcceptable(const QByteArray &bytes);

// The one satellite tile cache of the run: decoded tiles in memory under a byte budget, the
// downloaded bytes on disk for 30 days, 6 fetch slots, back-off per tile and a pause of all
// fetching when the service keeps failing. Listeners hear when a wanted tile arrived or a
// back-off ended. Lives in a shared_ptr: running loads keep it alive until they end.
class ChaseMapTileCache final : public ChangeNotifier, public std::enable_shared_from_this<ChaseMapTileCache> {
public:
    static constexpr qint64 kMemoryBudgetBytes = 167'772'160;
    static constexpr int kFetchSlots = 6;
    static constexpr qint64 kMaxDiskAgeMs = 30LL * 24 * 3600 * 1000;
    static constexpr qint64 kEnsureLimitMs = 12'000;

    struct Counters {
        int tilesFetched = 0;
        int tilesFromDisk = 0;
        int tileFetchFailures = 0;
    };

    static std::shared_ptr<ChaseMapTileCache> create(std::optional<QString> diskDirectory,
        std::shared_ptr<const ChaseMapImagery> imagery, Clock &clock, TimerService &timers,
        ChaseTileFetcher fetcher = {});
    ~ChaseMapTileCache() override;

    const ChaseMapImagery &imagery() const { return *m_imagery; }
    ChaseTileId tileIdFor(const ChaseTileKey &key, bool highDensity) const
    {
        return {key, highDensity && m_imagery->retina()};
    }
    std::optional<QString> tileFilePath(const ChaseTileId &id) const;

    // A viewer's wanted tiles; a tile first asked for by a viewer with a User-Agent of its own is
    // fetched with it.
    void request(const std::vector<ChaseTileKey> &tiles, bool highDensity, const void *viewer, QByteArray userAgent = {});
    void releaseViewer(const void *viewer);
    void prefetch(const std::vector<ChaseTileKey> &tiles, bool highDensity);
    // Loads now and waits at most 12 s; the number of tiles not available.
    QCoro::Task<int> ensure(std::vector<ChaseTileKey> tiles, bool highDensity);
    QCoro::Task<> pruneDisk();
    void dispose() override;

    // For painting: a hit becomes the most recently used tile.
    std::optional<QImage> tileImage(const ChaseTileId &id);
    bool hasTile(const ChaseTileId &id) const { return m_memoryIndex.contains(id); }
    qint64 memoryBytes() const { return m_memoryBytes; }
    int memoryTileCount() const { return static_cast<int>(m_memory.size()); }
    const Counters &counters() const { return m_counters; }
    bool isNetworkPaused() const;
    bool isInBackOff(const ChaseTileId &id) const;
    // Tests and benchmarks may lower the budget.
    void setMemoryBudgetBytes(qint64 bytes) { m_memoryBudget = bytes; }
    // The store step alone, as a decoded tile arrives.
    void storeTile(const ChaseTileId &id, QImage image);

private:
    struct Failure {
        int attempts = 0;
        qint64 retryAtMs = 0;
        bool wanted = false;
    };
    class OrderedTiles {
    public:
        bool push(const ChaseTileId &id);
        bool erase(const ChaseTileId &id);
        bool contains(const ChaseTileId &id) const { return m_index.contains(id); }
        bool empty() const { return m_order.empty(); }
        ChaseTileId popFront();
        void clear();

    private:
        std::list<ChaseTileId> m_order;
        std::unordered_map<ChaseTileId, std::list<ChaseTileId>::iterator, ChaseTileIdHash> m_index;
    };

    ChaseMapTileCache(std::optional<QString> diskDirectory, std::shared_ptr<const ChaseMapImagery> imagery,
        Clock &clock, TimerService &timers, ChaseTileFetcher fetcher);

    qint64 nowMs() const;
    void pump();
    SharedFuture<bool> load(const ChaseTileId &id);
    QCoro::Task<bool> runLoad(ChaseTileId id);
    QCoro::Task<bool> loadUncached(ChaseTileId id);
    SharedFuture<> acquireSlot();
    void releaseSlot();
    bool takeWanted(const ChaseTileId &id);
    void recordFailure(const ChaseTileId &id, const std::exception &error);
    void recordSuccess(const ChaseTileId &id);
    void wakeForRetry(const ChaseTileId &id);
    void scheduleWake(qint64 atMs);
    void onWake();
    void writeDisk(const ChaseTileId &id, QByteArray bytes);

    std::optional<QString> m_diskDirectory;
    std::shared_ptr<const ChaseMapImagery> m_imagery;
    Clock &m_clock;
    TimerService &m_timers;
    ChaseTileFetcher m_fetcher;
    qint64 m_memoryBudget = kMemoryBudgetBytes;

    std::list<std::pair<ChaseTileId, QImage>> m_memory; // least recently used first
    std::unordered_map<ChaseTileId, std::list<std::pair<ChaseTileId, QImage>>::iterator, ChaseTileIdHash> m_memoryIndex;
    qint64 m_memoryBytes = 0;
    std::unordered_map<ChaseTileId, SharedFuture<bool>, ChaseTileIdHash> m_inFlight;
    int m_loadsRunning = 0;
    std::unordered_map<ChaseTileId, Failure, ChaseTileIdHash> m_failures;
    OrderedTiles m_wantedQueue;
    std::unordered_map<ChaseTileId, QByteArray, ChaseTileIdHash> m_userAgents;
    OrderedTiles m_prefetchQueue;
    std::unordered_map<const void *, std::unordered_set<ChaseTileId, ChaseTileIdHash>> m_viewers;
    int m_slotsInUse = 0;
    std::list<SharedPromise<>> m_slotWaiters;
    int m_consecutiveFailures = 0;
    std::optional<qint64> m_pausedUntilMs;
    TimerHandle m_wakeTimer;
    std::optional<qint64> m_wakeDueMs;
    bool m_disposed = false;
    Counters m_counters;
    std::vector<SharedFuture<>> m_diskWrites;
};

} // namespace quintrel
