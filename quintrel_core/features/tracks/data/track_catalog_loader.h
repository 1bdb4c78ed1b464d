#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;
class TrackCatalogCacheStore;

// The tracks of the run's effective catalogue; immutable once built.
struct TrackCatalogSnapshot {
    std::shared_ptr<const std::vector<TestTrack>> tracks;
};

// Gives the bytes of the built-in catalogue document; may throw when it cannot.
using TrackCatalogBytesSource = std::function<QByteArray()>;
// What consumers of catalogue tracks are handed, so they all share the one load.
using TrackListLoader = std::function<QCoro::Task<std::vector<TestTrack>>()>;

// The catalogue shipped with the application.
class AssetTrackCatalog {
public:
    explicit AssetTrackCatalog(TrackCatalogBytesSource bytes)
        : m_bytes(std::move(bytes))
    {
    }
    // Throws TrackFormatError when there is no source or no bytes, JsonParseError for text that
    // is not JSON (or not UTF-8), and whatever parseTrackCatalogDocument refuses.
    std::vector<TestTrack> loadTracks() const;

private:
    TrackCatalogBytesSource m_bytes;
};

// Decides once per run which catalogue is effective: a cached hosted one when its metadata
// wins and its text parses (on a worker), else the built-in one. A bad cache is cleared
// through the store's guarded clear. The first successful load is kept for the run;
// concurrent first callers share one load; a failed load is tried again by the next call.
// Catalogues the refresher downloads during the run apply from the next launch. UI loop only.
class TrackCatalogLoader {
public:
    explicit TrackCatalogLoader(
        TrackCatalogBytesSource builtInBytes = {}, std::shared_ptr<TrackCatalogCacheStore> cacheStore = nullptr);
    TrackCatalogLoader(const TrackCatalogLoader &) = delete;
    TrackCatalogLoader &operator=(const TrackCatalogLoader &) = delete;

    // The process's loader, which start-up configures before anything loads.
    static TrackCatalogLoader &shared();
    // Without a store the built-in catalogue is served.
    void registerCacheStore(std::shared_ptr<TrackCatalogCacheStore> cacheStore);

    // Fails with the built-in catalogue's error when that cannot be loaded.
    QCoro::Task<TrackCatalogSnapshot> loadSnapshot();
    QCoro::Task<std::vector<TestTrack>> loadTracks();
    // Fills the runtime catalogue unless it already holds tracks. Never fails.
    QCoro::Task<> populateRuntimeCatalog(RuntimeTrackCatalog &catalog);

private:
    QCoro::Task<TrackCatalogSnapshot> loadAndKeep();
    QCoro::Task<TrackCatalogSnapshot> loadEffectiveSnapshot();
    TrackCatalogSnapshot builtInSnapshot() const;

    TrackCatalogBytesSource m_builtInBytes;
    std::shared_ptr<TrackCatalogCacheStore> m_cacheStore;
    std::optional<TrackCatalogSnapshot> m_snapshot;
    SingleFlight<TrackCatalogSnapshot> m_flight;
};

// The shared loader's tracks; consumers take this function as their TrackListLoader.
QCoro::Task<std::vector<TestTrack>> loadSharedTrackCatalog();
QCoro::Task<TrackCatalogSnapshot> loadSharedTrackCatalogSnapshot();
// Fills RuntimeTrackCatalog::shared() from the shared loader. Never fails.
QCoro::Task<> populateRuntimeTrackCatalog();

} // namespace quintrel
