/*
 * Chooses between the cached and the built-in catalogue and keeps the first result for later
 * callers. loadSnapshot() answers from m_snapshot or joins the load in m_flight; that load runs
 * loadAndKeep(), which stores what loadEffectiveSnapshot() chose. Problems found in the cached
 * data lead to a guarded clear and the built-in catalogue, so the remaining failures are mainly
 * those of the store and of the built-in document. The free functions at the end apply all this to
 * the shared loader, whose store has to be registered before the first load to have an effect.
 */
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"

#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/tracks/domain/track_catalog_document.h"
#include "quintrel_core/features/tracks/domain/track_format_error.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <utility>

namespace quintrel {

namespace {

const QString kTrackCatalogLoadScope = QStringLiteral("track_catalog");

AppLogger &trackCatalogLoadLog() { return AppLog::of(kTrackCatalogLoadScope); }

} // namespace

std::vector<TestTrack> AssetTrackCatalog::loadTracks() const
{
    // Calling an empty std::function would throw std::bad_function_call, so a missing source is
    // turned into the format error first.
    if (!m_bytes)
        throw TrackFormatError("the built-in track catalog is not available in this build");
    const QByteArray bytes = m_bytes();
    if (bytes.isEmpty())
        throw TrackFormatError("the built-in track catalog is empty");
    return parseTrackCatalogDocument(bytes);
}

TrackCatalogLoader::TrackCatalogLoader(
    TrackCatalogBytesSource builtInBytes, std::shared_ptr<TrackCatalogCacheStore> cacheStore)
    : m_builtInBytes(std::move(builtInBytes))
    , m_cacheStore(std::move(cacheStore))
{
}

TrackCatalogLoader &TrackCatalogLoader::shared()
{
    // Built on the first call and without a cache store, so it serves the built-in catalogue until
    // registerCacheStore() supplies one.
    static TrackCatalogLoader loader(builtInTrackCatalogBytes);
    return loader;
}

void TrackCatalogLoader::registerCacheStore(std::shared_ptr<TrackCatalogCacheStore> cacheStore)
{
    // A snapshot already kept is not dropped, and a load that has begun goes on with the store it
    // copied.
    m_cacheStore = std::move(cacheStore);
}

TrackCatalogSnapshot TrackCatalogLoader::builtInSnapshot() const
{
    // Parses the document anew on each call, on the calling thread; reuse comes from m_snapshot.
    return {std::make_shared<const std::vector<TestTrack>>(AssetTrackCatalog(m_builtInBytes).loadTracks())};
}

QCoro::Task<TrackCatalogSnapshot> TrackCatalogLoader::loadSnapshot()
{
    if (m_snapshot) {
        // A copy: co_return of a non-const lvalue moves it out of the member.
        TrackCatalogSnapshot kept = *m_snapshot;
        co_return kept;
    }
    // Callers that arrive before m_snapshot is set wait for the same load, so the cache is read
    // and parsed once for all of them.
    auto shared = m_flight.run([this] { return loadAndKeep(); });
    co_return co_await shared;
}

QCoro::Task<std::vector<TestTrack>> TrackCatalogLoader::loadTracks()
{
    auto load = loadSnapshot();
    const TrackCatalogSnapshot snapshot = co_await load;
    // The snapshot's vector is const and shared, so each caller gets a copy of its own to change
    // or move from.
    co_return copyOf(*snapshot.tracks);
}

QCoro::Task<TrackCatalogSnapshot> TrackCatalogLoader::loadAndKeep()
{
    auto load = loadEffectiveSnapshot();
    // When this await throws, m_snapshot stays empty, which is what lets the next call start over.
    TrackCatalogSnapshot snapshot = co_await load;
    if (!m_snapshot)
        m_snapshot = snapshot;
    TrackCatalogSnapshot kept = *m_snapshot;
    co_return kept;
}

QCoro::Task<TrackCatalogSnapshot> TrackCatalogLoader::loadEffectiveSnapshot()
{
    // The local copy keeps one store alive and in use across the awaits below, even if
    // registerCacheStore() swaps the member meanwhile.
    const auto store = m_cacheStore;
    if (!store)
        co_return builtInSnapshot();
    auto read = store->readEntryIfMetadataWins();
    TrackCatalogCacheEntry entry = co_await read;
    // wins() is asked again because an empty catalogText alone does not tell a losing cache from a
    // missing body.
    if (!entry.metadata || !entry.metadata->wins())
        co_return builtInSnapshot();
    const TrackCatalogCacheMetadata metadata = *entry.metadata;
    const Json versionField = {{"catalogVersion", metadata.catalogVersion}};

    if (!entry.catalogText) {
        // Metadata left without a readable body would keep offering its entity tag, and a
        // not-modified answer brings no body to repair the cache with.
        auto clear = store->clearUnlessMetadataReplaced(metadata);
        const bool cleared = co_await clear;
        trackCatalogLoadLog().warning(QStringLiteral("Catalog cache body missing; serving bundle"),
            {{"catalogVersion", metadata.catalogVersion}, {"staleMetadataCleared", cleared}});
        co_return builtInSnapshot();
    }

    std::optional<std::vector<TestTrack>> tracks;
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the clear below has to be awaited.
    std::optional<ErrorInfo> failure;
    try {
        // The worker gets its own UTF-8 bytes and shares no data with this coroutine.
        auto parse = [bytes = entry.catalogText->toUtf8()] { return parseTrackCatalogDocument(bytes); };
        auto parsing = runOnWorker(std::move(parse));
        tracks = co_await parsing;
    } catch (...) {
        failure = ErrorInfo::current();
    }
    if (tracks) {
        trackCatalogLoadLog().info(QStringLiteral("Catalog loaded from cache"), versionField);
        co_return TrackCatalogSnapshot {std::make_shared<const std::vector<TestTrack>>(std::move(*tracks))};
    }

    auto clear = store->clearUnlessMetadataReplaced(metadata);
    // A false result means other metadata was stored while the parse ran. That newer entry is left
    // in place, and this load still falls back to the built-in tracks.
    const bool cleared = co_await clear;
    AppObservability::recordNonFatal(*failure, {}, QStringLiteral("cache_expand_failed"), kTrackCatalogLoadScope,
        std::nullopt, {{"stale_cache_cleared", cleared}});
    trackCatalogLoadLog().warning(cleared
            ? QStringLiteral("Cached catalog unusable; cleared, serving bundle")
            : QStringLiteral("Stale catalog parse failed after cache replacement; serving bundle"),
        versionField);
    co_return builtInSnapshot();
}

QCoro::Task<> TrackCatalogLoader::populateRuntimeCatalog(RuntimeTrackCatalog &catalog)
{
    try {
        auto load = loadTracks();
        std::vector<TestTrack> tracks = co_await load;
        // Tested after the await, since the catalogue may have been filled while the load was
        // running; those tracks are not overwritten.
        if (!catalog.tracks().empty()) {
            trackCatalogLoadLog().debug(QStringLiteral("Track catalogue already loaded; startup fill skipped."));
            co_return;
        }
        // Counted before the vector is moved into the catalogue.
        const auto count = static_cast<qint64>(tracks.size());
        catalog.replaceTracks(std::move(tracks));
        trackCatalogLoadLog().info(QStringLiteral("Track catalogue loaded."), {{"tracks", count}});
    } catch (const std::exception &error) {
        trackCatalogLoadLog().warning(
            QStringLiteral("Track catalogue load failed; layouts are named from sessions alone."),
            {{"errorType", typeNameOf(typeid(error))}});
    } catch (...) {
        trackCatalogLoadLog().warning(
            QStringLiteral("Track catalogue load failed; layouts are named from sessions alone."),
            {{"errorType", "unknown"}});
    }
}

QCoro::Task<std::vector<TestTrack>> loadSharedTrackCatalog()
{
    auto load = loadSharedTrackCatalogSnapshot();
    const TrackCatalogSnapshot snapshot = co_await load;
    co_return copyOf(*snapshot.tracks);
}

QCoro::Task<TrackCatalogSnapshot> loadSharedTrackCatalogSnapshot()
{
    return TrackCatalogLoader::shared().loadSnapshot();
}

QCoro::Task<> populateRuntimeTrackCatalog()
{
    return TrackCatalogLoader::shared().populateRuntimeCatalog(RuntimeTrackCatalog::shared());
}

} // namespace quintrel
