/*
 * Serves square map tiles from memory, then disk, then the network, with backed-off retries.
 * request() and prefetch() fill two queues, which pump() drains into load(), while ensure() calls
 * load() directly. A load reads the disk file, or waits for a slot, fetches, decodes on a worker
 * and ends in storeTile() or recordFailure(). Viewers that still want a tile are told to look
 * again through the change notifier, either on arrival or from one shared wake timer. Work handed
 * to workers captures values and not the cache, so the maps and queues are touched only by the
 * cache's own methods.
 */
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/net/bounded_http_get.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_overlay/features/chase_map/data/chase_image_decoding.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

#include <algorithm>

namespace quintrel {

namespace {

constexpr qint64 kChaseTileMaxBodyBytes = 4LL * 1024 * 1024;
constexpr qint64 kChaseTileFetchTimeoutMs = 15'000;
constexpr int kChasePauseAfterFailures = 12;
constexpr qint64 kChasePauseMs = 30'000;
constexpr qint64 kChasePruneIntervalMs = 24LL * 3600 * 1000;

AppLogger &chaseMapLog() { return AppLog::of("desktop.chase_map"); }

// Marks bytes that arrived but are no usable tile. It carries no status, so in the failure log its
// type name is what tells it apart from a connection error.
class ChaseTileFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Meant to run on a worker, so it takes the path and time as values. A file that is absent,
// expired, oversized or not a tile gives nullopt, and loadUncached() then goes on to the network.
std::optional<QImage> readChaseDiskTile(const QString &path, qint64 nowUtcMs)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    if (nowUtcMs - info.lastModified().toMSecsSinceEpoch() > ChaseMapTileCache::kMaxDiskAgeMs)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte over the limit is requested so that an oversized file shows itself: a 5 MiB file
    // yields 4,194,305 bytes and is refused without being read whole.
    const QByteArray bytes = file.read(kChaseTileMaxBodyBytes + 1);
    if (bytes.size() > kChaseTileMaxBodyBytes || !chaseTileHeaderAcceptable(bytes))
        return std::nullopt;
    return decodeImageBytesNow(bytes);
}

std::optional<QImage> decodeChaseTileBytes(const QByteArray &bytes)
{
    if (!chaseTileHeaderAcceptable(bytes))
        return std::nullopt;
    return decodeImageBytesNow(bytes);
}

} // namespace

ChaseTileFetchException::ChaseTileFetchException(int status)
    : std::runtime_error("ChaseTileFetchException(" + std::to_string(status) + ")")
    , m_status(status)
{
}

// QImageReader::size() gets the dimensions without decoding the pixels, so a small file that
// claims huge dimensions is turned away cheaply. For unreadable data the size is -1 by -1, which
// passes the square test but fails the 256 or 512 test.
bool chaseTileHeaderAcceptable(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    return size.width() == size.height() && (size.width() == 256 || size.width() == 512);
}

// The returned lambda is a coroutine that reaches the timer service through its closure, so both
// the function object and the service must outlive a running fetch. In the cache m_fetcher holds
// the closure, and a load holds the cache.
ChaseTileFetcher chaseTileHttpFetcher(TimerService &timers)
{
    return [&timers](QUrl url, QByteArray userAgent) -> QCoro::Task<QByteArray> {
        BoundedHttpGetLimits limits;
        limits.connectAndHeadersMs = kChaseTileFetchTimeoutMs;
        limits.chunkPauseMs = kChaseTileFetchTimeoutMs;
        limits.maxBodyBytes = kChaseTileMaxBodyBytes;
        auto get = boundedHttpGet(std::move(url), {{"User-Agent", userAgent.isEmpty() ? QByteArray(kChaseTileUserAgent) : userAgent}},
                                  timers, limits);
        // The limits above bound the wait for headers and each pause between chunks, but a body
        // trickling in with short pauses could pass both for minutes. This outer limit bounds the
        // whole transfer.
        auto limited = withTimeLimit(std::move(get), kChaseTileFetchTimeoutMs, timers);
        const BoundedHttpGetResponse response = co_await limited;
        // An empty body with status 200 also throws, and the exception then carries 200.
        if (response.statusCode != 200 || response.body.isEmpty())
            throw ChaseTileFetchException(response.statusCode);
        co_return response.body;
    };
}

// Appends in arrival order and refuses duplicates, so a repeated tile keeps its place. The index
// stores list iterators, which stay valid while other entries come and go; that lets erase() take
// a tile out of the middle without a search. List and index must change together.
bool ChaseMapTileCache::OrderedTiles::push(const ChaseTileId &id)
{
    if (m_index.contains(id))
        return false;
    m_order.push_back(id);
    m_index.emplace(id, std::prev(m_order.end()));
    return true;
}

bool ChaseMapTileCache::OrderedTiles::erase(const ChaseTileId &id)
{
    const auto it = m_index.find(id);
    if (it == m_index.end())
        return false;
    // The list node goes first because its iterator is read from the index entry erased next.
    m_order.erase(it->second);
    m_index.erase(it);
    return true;
}

// Requires a non-empty queue. The id is copied before its node is destroyed, as the index still
// needs it.
ChaseTileId ChaseMapTileCache::OrderedTiles::popFront()
{
    const ChaseTileId id = m_order.front();
    m_order.pop_front();
    m_index.erase(id);
    return id;
}

void ChaseMapTileCache::OrderedTiles::clear()
{
    m_order.clear();
    m_index.clear();
}

// The constructor is private so that a cache is born owned by a shared_ptr; the loads call
// shared_from_this(), which throws without such an owner. std::make_shared could not reach the
// private constructor.
std::shared_ptr<ChaseMapTileCache> ChaseMapTileCache::create(std::optional<QString> diskDirectory,
    std::shared_ptr<const ChaseMapImagery> imagery, Clock &clock, TimerService &timers, ChaseTileFetcher fetcher)
{
    return std::shared_ptr<ChaseMapTileCache>(
        new ChaseMapTileCache(std::move(diskDirectory), std::move(imagery), clock, timers, std::move(fetcher)));
}

// An empty fetcher selects the HTTP one.
ChaseMapTileCache::ChaseMapTileCache(std::optional<QString> diskDirectory,
    std::shared_ptr<const ChaseMapImagery> imagery, Clock &clock, TimerService &timers, ChaseTileFetcher fetcher)
    : m_diskDirectory(std::move(diskDirectory))
    , m_imagery(std::move(imagery))
    , m_clock(clock)
    , m_timers(timers)
    , m_fetcher(fetcher ? std::move(fetcher) : chaseTileHttpFetcher(timers))
{
}

ChaseMapTileCache::~ChaseMapTileCache() = default;

// Back-off, pause and wake times use this monotonic clock, so a change of the system time cannot
// stretch or cut them. File ages are compared in UTC instead, since they must hold across runs.
qint64 ChaseMapTileCache::nowMs() const { return m_clock.monotonicMs(); }

std::optional<QString> ChaseMapTileCache::tileFilePath(const ChaseTileId &id) const
{
    if (!m_diskDirectory)
        return std::nullopt;
    return QStringLiteral("%1/%2/%3/%4/%5%6.tile")
        .arg(*m_diskDirectory, m_imagery->source())
        .arg(id.key.z)
        .arg(id.key.x)
        .arg(id.key.y)
        .arg(id.retina ? QStringLiteral("@2x") : QString());
}

bool ChaseMapTileCache::isNetworkPaused() const { return m_pausedUntilMs && nowMs() < *m_pausedUntilMs; }

// A failure entry outlives its back-off, because its attempt count sets the next delay. The tile
// is free again at exactly retryAtMs, so a wake at that millisecond finds it loadable.
bool ChaseMapTileCache::isInBackOff(const ChaseTileId &id) const
{
    const auto it = m_failures.find(id);
    return it != m_failures.end() && it->second.retryAtMs > nowMs();
}

std::optional<QImage> ChaseMapTileCache::tileImage(const ChaseTileId &id)
{
    const auto it = m_memoryIndex.find(id);
    if (it == m_memoryIndex.end())
        return std::nullopt;
    // Splicing moves the node to the most recently used end without invalidating the iterator kept
    // in m_memoryIndex.
    m_memory.splice(m_memory.end(), m_memory, it->second);
    return it->second->second;
}

// Replaces the viewer's whole wanted set instead of adding to it: tiles left out of this call are
// dropped from the queue unless another viewer wants them. Loads already running are not stopped.
// Tiles in memory are skipped, so a viewer is registered only while it waits for something.
void ChaseMapTileCache::request(const std::vector<ChaseTileKey> &tiles, bool highDensity, const void *viewer,
                                QByteArray userAgent)
{
    if (m_disposed)
        return;
    auto &wanted = m_viewers[viewer];
    const auto previous = std::move(wanted);
    wanted.clear();
    bool appended = false;
    for (const auto &key : tiles) {
        const ChaseTileId id = tileIdFor(key, highDensity);
        if (m_memoryIndex.contains(id))
            continue;
        // A tile in back-off is not queued or held in the viewer's set. Its failure entry is
        // marked wanted instead, and the wake at the end of the back-off notifies listeners, who
        // must call request() again to get it loaded.
        if (isInBackOff(id)) {
            wakeForRetry(id);
            continue;
        }
        wanted.insert(id);
        if (!m_inFlight.contains(id) && !m_wantedQueue.contains(id)) {
            // A tile waiting as a prefetch is promoted, so it is not queued twice and no longer
            // waits behind other prefetches.
            m_prefetchQueue.erase(id);
            appended = m_wantedQueue.push(id) || appended;
            // emplace() leaves an existing entry alone, so the first viewer's User-Agent stays
            // when a second one asks.
            if (!userAgent.isEmpty())
                m_userAgents.emplace(id, userAgent);
        }
    }
    if (wanted.empty())
        m_viewers.erase(viewer);
    for (const auto &id : previous) {
        const bool stillWanted = std::any_of(
            m_viewers.begin(), m_viewers.end(), [&](const auto &entry) { return entry.second.contains(id); });
        if (!stillWanted) {
            m_wantedQueue.erase(id);
            if (!m_inFlight.contains(id))
                m_userAgents.erase(id);
        }
    }
    // Pumping comes last because a load can end at once, for instance during a pause without a
    // disk directory, and takeWanted() may then erase entries of m_viewers that the code above
    // refers to.
    if (appended)
        pump();
}

// Has the effect of request() with an empty list. The viewer's entry is removed before the check,
// so its own set cannot count as still wanting a tile.
void ChaseMapTileCache::releaseViewer(const void *viewer)
{
    const auto it = m_viewers.find(viewer);
    if (it == m_viewers.end())
        return;
    const auto previous = std::move(it->second);
    m_viewers.erase(it);
    for (const auto &id : previous) {
        const bool stillWanted = std::any_of(
            m_viewers.begin(), m_viewers.end(), [&](const auto &entry) { return entry.second.contains(id); });
        if (!stillWanted) {
            m_wantedQueue.erase(id);
            if (!m_inFlight.contains(id))
                m_userAgents.erase(id);
        }
    }
}

// Registers no viewer, so an arriving tile notifies nobody unless a viewer asked for it meanwhile.
// Tiles in back-off are passed over without a wake.
void ChaseMapTileCache::prefetch(const std::vector<ChaseTileKey> &tiles, bool highDensity)
{
    if (m_disposed)
        return;
    bool appended = false;
    for (const auto &key : tiles) {
        const ChaseTileId id = tileIdFor(key, highDensity);
        if (m_memoryIndex.contains(id) || m_inFlight.contains(id) || m_wantedQueue.contains(id)
            || m_prefetchQueue.contains(id) || isInBackOff(id))
            continue;
        appended = m_prefetchQueue.push(id) || appended;
    }
    if (appended)
        pump();
}

void ChaseMapTileCache::pump()
{
    while (m_loadsRunning < kFetchSlots && !m_disposed) {
        // The queue is chosen anew on each turn, so prefetches start only while no wanted tile is
        // waiting.
        OrderedTiles &queue = m_wantedQueue.empty() ? m_prefetchQueue : m_wantedQueue;
        if (queue.empty())
            return;
        const ChaseTileId id = queue.popFront();
        // The tile may have got into memory by another way since it was queued, such as a direct
        // storeTile().
        if (m_memoryIndex.contains(id) || m_inFlight.contains(id))
            continue;
        load(id);
    }
}

// Joins a running load of the same tile instead of starting a second. ensure() calls this without
// the check in pump(), so m_loadsRunning can exceed kFetchSlots; the slots still cap the fetches.
SharedFuture<bool> ChaseMapTileCache::load(const ChaseTileId &id)
{
    if (m_memoryIndex.contains(id))
        return SharedFuture<bool>::ready(true);
    if (const auto it = m_inFlight.find(id); it != m_inFlight.end())
        return it->second;
    // Counted before the task starts, since runLoad() may finish, and count down, before
    // fromTask() returns. In that case its erase from m_inFlight has already run, and adding the
    // finished future below would leave an entry that nothing removes.
    ++m_loadsRunning;
    auto future = SharedFuture<bool>::fromTask(runLoad(id));
    if (!future.isReady())
        m_inFlight.emplace(id, future);
    return future;
}

// Turns every outcome, exceptions included, into a bool so that the bookkeeping below always runs.
// The count and the in-flight entry are cleared before pump(), which reads both to decide what may
// start next.
QCoro::Task<bool> ChaseMapTileCache::runLoad(ChaseTileId id)
{
    auto self = shared_from_this();
    bool result = false;
    try {
        auto uncached = loadUncached(id);
        result = co_await uncached;
    } catch (...) {
        result = false;
    }
    --m_loadsRunning;
    m_inFlight.erase(id);
    pump();
    co_return result;
}

SharedFuture<> ChaseMapTileCache::acquireSlot()
{
    if (m_slotsInUse < kFetchSlots) {
        ++m_slotsInUse;
        return SharedFuture<>::ready();
    }
    m_slotWaiters.emplace_back();
    return m_slotWaiters.back().future();
}

// On a handover m_slotsInUse stays as it is, so a newcomer cannot take the slot ahead of the
// waiter. The waiter leaves the list before it is completed, because completing it may resume code
// that uses the slots again.
void ChaseMapTileCache::releaseSlot()
{
    if (!m_slotWaiters.empty()) {
        // The slot passes straight to the oldest waiter.
        auto waiter = std::move(m_slotWaiters.front());
        m_slotWaiters.pop_front();
        waiter.setValue();
        return;
    }
    --m_slotsInUse;
}

// The disk is tried before a slot is taken, so cached tiles need not queue behind slow downloads
// and are still served during a network pause. A disk error counts as a miss. Each wait can span a
// dispose(), so m_disposed is tested again before results are stored or recorded.
QCoro::Task<bool> ChaseMapTileCache::loadUncached(ChaseTileId id)
{
    auto self = shared_from_this();
    if (const auto path = tileFilePath(id)) {
        auto read = [path = *path, now = m_clock.nowUtcMs()] { return readChaseDiskTile(path, now); };
        auto task = runOnWorker(std::move(read));
        std::optional<QImage> fromDisk;
        try {
            fromDisk = co_await task;
        } catch (...) {
        }
        if (fromDisk) {
            ++m_counters.tilesFromDisk;
            storeTile(id, std::move(*fromDisk));
            co_return !m_disposed;
        }
    }

    auto slot = acquireSlot();
    co_await slot;
    // Frees the slot on every way out, exceptions included. It is declared after self and so
    // destroyed before it, which keeps the cache alive during the release. The slot is held
    // through decoding as well as the fetch.
    struct SlotRelease {
        ChaseMapTileCache *cache;
        ~SlotRelease() { cache->releaseSlot(); }
    } release {this};

    if (m_disposed)
        co_return false;
    // Tested after the wait for a slot, because the pause may have begun meanwhile. The tile is
    // deferred to the end of the pause with its attempt count unchanged: nothing was fetched, so
    // its next back-off must not grow.
    if (isNetworkPaused()) {
        const bool wanted = takeWanted(id);
        const auto previous = m_failures.find(id);
        m_failures[id]
            = Failure {previous == m_failures.end() ? 0 : previous->second.attempts, *m_pausedUntilMs, wanted};
        if (wanted)
            scheduleWake(*m_pausedUntilMs);
        co_return false;
    }

    ++m_counters.tilesFetched;
    QByteArray bytes;
    try {
        QByteArray userAgent;
        if (const auto agent = m_userAgents.find(id); agent != m_userAgents.end()) {
            userAgent = std::move(agent->second);
            m_userAgents.erase(agent);
        }
        auto fetch = m_fetcher(m_imagery->urlFor(id.key, id.retina), std::move(userAgent));
        bytes = co_await fetch;
    } catch (const std::exception &error) {
        if (!m_disposed)
            recordFailure(id, error);
        co_return false;
    }
    if (m_disposed)
        co_return false;
    // The lambda takes its own copy of the byte array, which shares the data; the bytes are needed
    // again for the disk file.
    auto decode = [bytes] { return decodeChaseTileBytes(bytes); };
    auto decoding = runOnWorker(std::move(decode));
    std::optional<QImage> image = co_await decoding;
    if (m_disposed)
        co_return false;
    if (!image) {
        recordFailure(id, ChaseTileFormatError("undecodable tile"));
        co_return false;
    }
    // Success is recorded only after decoding, so a service that answers 200 with unusable bodies
    // still runs into back-off and the pause.
    recordSuccess(id);
    writeDisk(id, std::move(bytes));
    storeTile(id, std::move(*image));
    co_return true;
}

// Replaces an older image of the same tile, then evicts from the least recently used end. Size is
// reckoned at 4 bytes a pixel: a 256 pixel tile counts 262,144 bytes, so the default budget holds
// 640 of them, or 160 of 512 pixels. The newest tile stays even if it alone exceeds the budget.
void ChaseMapTileCache::storeTile(const ChaseTileId &id, QImage image)
{
    if (m_disposed)
        return;
    if (const auto it = m_memoryIndex.find(id); it != m_memoryIndex.end()) {
        m_memoryBytes -= qint64 {it->second->second.width()} * it->second->second.height() * 4;
        m_memory.erase(it->second);
        m_memoryIndex.erase(it);
    }
    m_memoryBytes += qint64 {image.width()} * image.height() * 4;
    m_memory.emplace_back(id, std::move(image));
    m_memoryIndex.emplace(id, std::prev(m_memory.end()));
    while (m_memoryBytes > m_memoryBudget && m_memory.size() > 1) {
        const auto &oldest = m_memory.front();
        m_memoryBytes -= qint64 {oldest.second.width()} * oldest.second.height() * 4;
        m_memoryIndex.erase(oldest.first);
        m_memory.pop_front();
    }
    if (takeWanted(id))
        notifyListeners();
}

// Clears the tile from every viewer's set and tells whether one held it, so two viewers waiting
// for one tile cause a single notification. Viewers with nothing left to wait for are dropped.
bool ChaseMapTileCache::takeWanted(const ChaseTileId &id)
{
    bool any = false;
    for (auto it = m_viewers.begin(); it != m_viewers.end();) {
        if (it->second.erase(id) > 0)
            any = true;
        if (it->second.empty())
            it = m_viewers.erase(it);
        else
            ++it;
    }
    return any;
}

void ChaseMapTileCache::recordFailure(const ChaseTileId &id, const std::exception &error)
{
    ++m_counters.tileFetchFailures;
    const auto previous = m_failures.find(id);
    const int attempts = previous == m_failures.end() ? 0 : previous->second.attempts;
    // The delay doubles with each earlier failure of this tile: 5 s, 10 s, 20 s and so on to 160
    // s. From the seventh failure the shift would give 320 s, which the clamp cuts to 300 s.
    const qint64 backOffMs = std::clamp<qint64>(5'000LL << std::min(std::max(attempts, 0), 6), 5'000, 300'000);
    const bool wanted = takeWanted(id);
    const qint64 retryAt = nowMs() + backOffMs;
    m_failures[id] = Failure {attempts + 1, retryAt, wanted};
    if (wanted)
        scheduleWake(retryAt);

    const int before = m_consecutiveFailures++;
    // Only the first failure of a streak is logged, so an outage does not write a line per tile.
    if (before == 0) {
        const auto *fetch = dynamic_cast<const ChaseTileFetchException *>(&error);
        chaseMapLog().debug(QStringLiteral("Chase map tile fetch failed."),
            Json {{"source", m_imagery->source().toStdString()}, {"zoom", id.key.z},
                {"status", fetch ? Json(fetch->status()) : Json("transport")},
                {"error", typeNameOf(typeid(error)).toStdString()}});
    }
    // The streak counts failures across all tiles and is reset only by a success. After a pause
    // runs out, a single further failure therefore starts the next one. m_pausedUntilMs still
    // holds the old time then, which keeps the warning from being repeated.
    if (m_consecutiveFailures >= kChasePauseAfterFailures) {
        const bool firstPause = !m_pausedUntilMs;
        m_pausedUntilMs = nowMs() + kChasePauseMs;
        if (std::any_of(m_failures.begin(), m_failures.end(), [](const auto &entry) { return entry.second.wanted; }))
            scheduleWake(*m_pausedUntilMs);
        if (firstPause)
            chaseMapLog().warning(QStringLiteral("Chase map imagery unreachable; pausing tile fetches."),
                Json {{"source", m_imagery->source().toStdString()}, {"consecutiveFailures", m_consecutiveFailures},
                    {"pauseSeconds", kChasePauseMs / 1000}});
    }
}

void ChaseMapTileCache::recordSuccess(const ChaseTileId &id)
{
    m_failures.erase(id);
    if (m_consecutiveFailures >= kChasePauseAfterFailures)
        chaseMapLog().info(
            QStringLiteral("Chase map imagery reachable again."), Json {{"source", m_imagery->source().toStdString()}});
    m_consecutiveFailures = 0;
    m_pausedUntilMs.reset();
    // Entries with no attempts come from the pause alone, as recordFailure() stores at least 1.
    // With the service back they need not wait out the pause, while tiles that failed themselves
    // keep their back-off.
    std::erase_if(m_failures, [](const auto &entry) { return entry.second.attempts == 0; });
}

// Requires a failure entry for the tile, as at() throws otherwise; request() calls it only after
// isInBackOff() found one. The flag makes repeated requests during one back-off cost nothing.
void ChaseMapTileCache::wakeForRetry(const ChaseTileId &id)
{
    auto &failure = m_failures.at(id);
    if (failure.wanted)
        return;
    failure.wanted = true;
    scheduleWake(failure.retryAtMs);
}

// One timer serves all tiles and is set for the earliest time asked. With a wake due at 5,000 a
// call for 10,000 is dropped, since onWake() looks through the failures and sets the next one. The
// weak pointer keeps a pending timer from holding the cache alive.
void ChaseMapTileCache::scheduleWake(qint64 atMs)
{
    if (m_disposed)
        return;
    if (m_wakeDueMs && *m_wakeDueMs <= atMs)
        return;
    m_wakeTimer.cancel();
    m_wakeDueMs = atMs;
    std::weak_ptr<ChaseMapTileCache> weak = weak_from_this();
    m_wakeTimer = m_timers.singleShot(std::max<qint64>(0, atMs - nowMs()), [weak] {
        if (const auto cache = weak.lock())
            cache->onWake();
    });
}

void ChaseMapTileCache::onWake()
{
    // Cleared before listeners run, because their requests may call scheduleWake(), which would
    // otherwise take the spent wake for a pending one.
    m_wakeDueMs.reset();
    if (m_disposed)
        return;
    notifyListeners();
    std::optional<qint64> next;
    const qint64 now = nowMs();
    for (const auto &[id, failure] : m_failures) {
        if (failure.wanted && failure.retryAtMs > now && (!next || failure.retryAtMs < *next))
            next = failure.retryAtMs;
    }
    if (next)
        scheduleWake(*next);
}

// Stores the bytes as downloaded, not the decoded pixels. They go to a ".part" file that is
// renamed when complete, so a reader never finds a half-written tile under the final name. A
// failure is only logged, as the tile is already on its way to memory.
void ChaseMapTileCache::writeDisk(const ChaseTileId &id, QByteArray bytes)
{
    const auto path = tileFilePath(id);
    if (!path)
        return;
    auto job = [path = *path, bytes = std::move(bytes)]() -> std::optional<QString> {
        try {
            if (!QDir().mkpath(QFileInfo(path).path()))
                return QStringLiteral("FileSystemException");
            const QString part = path + QStringLiteral(".part");
            QFile file(part);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
                || !file.flush())
                return QStringLiteral("FileSystemException");
            file.close();
            // QFile::rename() does not overwrite, so the old file must go first. remove() also
            // returns false when there was no file, hence the second test.
            if (!QFile::remove(path) && QFile::exists(path))
                return QStringLiteral("FileSystemException");
            if (!QFile::rename(part, path))
                return QStringLiteral("FileSystemException");
            return std::nullopt;
        } catch (const std::exception &error) {
            return typeNameOf(typeid(error));
        }
    };
    // The coroutine takes the job as a parameter and captures nothing: parameters live in its
    // frame, while captures would be lost with this local lambda when writeDisk() returns.
    auto write = [](decltype(job) work) -> QCoro::Task<> {
        auto task = runOnWorker(std::move(work));
        const auto failure = co_await task;
        if (failure)
            chaseMapLog().trace(QStringLiteral("Chase map tile could not be cached to disk."),
                Json {{"error", failure->toStdString()}});
    };
    std::erase_if(m_diskWrites, [](const SharedFuture<> &f) { return f.isReady(); });
    m_diskWrites.push_back(SharedFuture<>::fromTask(write(std::move(job))));
}

// Deletes expired files of the current source only, at most once in 24 hours. The marker's
// modification time decides that, not its text.
QCoro::Task<> ChaseMapTileCache::pruneDisk()
{
    if (!m_diskDirectory)
        co_return;
    auto self = shared_from_this();
    const QString sourceDir = *m_diskDirectory + QLatin1Char('/') + m_imagery->source();
    struct PruneOutcome {
        int removed = 0;
        std::optional<QString> error;
    };
    auto job = [sourceDir, now = m_clock.nowUtcMs()]() -> PruneOutcome {
        PruneOutcome outcome;
        try {
            const QFileInfo dirInfo(sourceDir);
            if (!dirInfo.isDir() || dirInfo.isSymLink())
                return outcome;
            const QString marker = sourceDir + QStringLiteral("/.last_prune");
            const QFileInfo markerInfo(marker);
            if (markerInfo.exists() && now - markerInfo.lastModified().toMSecsSinceEpoch() < kChasePruneIntervalMs)
                return outcome;
            // Written before the walk, so a prune that stops on an error also waits a day before
            // it is tried again.
            QFile markerFile(marker);
            if (!markerFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("cannot write the prune marker");
            markerFile.write(QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8());
            markerFile.close();
            // Symbolic links are neither followed nor deleted through.
            QDirIterator it(sourceDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QFileInfo info = it.fileInfo();
                if (info.isSymLink() || !info.isFile() || info.fileName() == QStringLiteral(".last_prune"))
                    continue;
                if (now - info.lastModified().toMSecsSinceEpoch() > ChaseMapTileCache::kMaxDiskAgeMs) {
                    if (!QFile::remove(path))
                        throw std::runtime_error("cannot delete an expired tile");
                    ++outcome.removed;
                }
            }
        } catch (const std::exception &error) {
            outcome.error = typeNameOf(typeid(error));
        }
        return outcome;
    };
    auto task = runOnWorker(std::move(job));
    const PruneOutcome outcome = co_await task;
    if (outcome.error)
        chaseMapLog().debug(QStringLiteral("Chase map tile cache prune stopped early."),
            Json {{"error", outcome.error->toStdString()}, {"removed", outcome.removed}});
    else if (outcome.removed > 0)
        chaseMapLog().debug(QStringLiteral("Pruned expired chase map tiles."), Json {{"removed", outcome.removed}});
}

// Tiles in back-off count as unavailable at once and are not retried. The others leave the queues
// and start now, ahead of waiting tiles. When the limit is reached the loads go on, and their
// tiles can still arrive later.
QCoro::Task<int> ChaseMapTileCache::ensure(std::vector<ChaseTileKey> tiles, bool highDensity)
{
    auto self = shared_from_this();
    int unavailable = 0;
    std::vector<SharedFuture<bool>> loads;
    for (const auto &key : tiles) {
        const ChaseTileId id = tileIdFor(key, highDensity);
        if (m_memoryIndex.contains(id))
            continue;
        if (isInBackOff(id)) {
            ++unavailable;
            continue;
        }
        if (m_disposed) {
            ++unavailable;
            continue;
        }
        m_wantedQueue.erase(id);
        m_prefetchQueue.erase(id);
        loads.push_back(load(id));
    }
    if (loads.empty())
        co_return unavailable;

    // Shared ownership is needed because the callbacks can run after this coroutine has returned
    // on the time limit.
    auto race = std::make_shared<SharedPromise<>>();
    auto remaining = std::make_shared<int>(static_cast<int>(loads.size()));
    for (const auto &future : loads) {
        future.onComplete([race, remaining] {
            if (--*remaining == 0)
                race->setValue();
        });
    }
    TimerHandle limit = m_timers.singleShot(kEnsureLimitMs, [race] { race->setValue(); });
    auto first = race->future();
    co_await first;
    if (*remaining == 0) {
        for (const auto &future : loads) {
            bool ok = false;
            if (!future.hasFailed()) {
                try {
                    ok = co_await future;
                } catch (...) {
                }
            }
            if (!ok)
                ++unavailable;
        }
        co_return unavailable;
    }
    // Counted afresh from memory rather than added to the earlier number: tiles in back-off are
    // absent from memory too and would be counted twice.
    int missing = 0;
    for (const auto &key : tiles)
        if (!m_memoryIndex.contains(tileIdFor(key, highDensity)))
            ++missing;
    co_return missing;
}

// Leaves m_inFlight, the slots and their waiters alone. Running loads hold the cache, see
// m_disposed when they resume, and clear their own entries; waiters still receive their slot in
// turn and then end with false.
void ChaseMapTileCache::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_wakeTimer.cancel();
    m_wakeDueMs.reset();
    m_memory.clear();
    m_memoryIndex.clear();
    m_memoryBytes = 0;
    m_wantedQueue.clear();
    m_prefetchQueue.clear();
    m_viewers.clear();
    ChangeNotifier::dispose();
}

} // namespace quintrel
